#include "platform/format.h"

#include <gtest/gtest.h>
