#include "net/tcp_client.h"
