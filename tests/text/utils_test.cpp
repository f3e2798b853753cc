#include "text/utils.h"

#include <gtest/gtest.h>
