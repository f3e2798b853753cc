#include "net/io_handler.h"
