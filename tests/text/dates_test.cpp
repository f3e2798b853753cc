#include "text/dates.h"

#include <gtest/gtest.h>
