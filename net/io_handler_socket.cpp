#include "net/io_handler_socket.h"
