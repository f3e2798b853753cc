#include "platform/encoding.h"

#include <gtest/gtest.h>
