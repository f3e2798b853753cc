#include "net/io_handler.h"

#include <gtest/gtest.h>
