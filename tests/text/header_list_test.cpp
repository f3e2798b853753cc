#include "text/header_list.h"

#include <gtest/gtest.h>
