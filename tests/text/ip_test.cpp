#include "text/ip.h"

#include <gtest/gtest.h>
