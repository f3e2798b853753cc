#include "net/socket_handle.h"
