#include "platform/datetime.h"

#include <gtest/gtest.h>
