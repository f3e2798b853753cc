#include "text/buffer.h"

#include <gtest/gtest.h>
