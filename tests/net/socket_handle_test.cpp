#include "net/socket_handle.h"

#include <gtest/gtest.h>
