#include "text/header_values.h"

#include <gtest/gtest.h>
