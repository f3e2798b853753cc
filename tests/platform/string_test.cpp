#include "platform/string.h"

#include <gtest/gtest.h>
