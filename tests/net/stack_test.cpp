#include "net/stack.h"

#include <gtest/gtest.h>
