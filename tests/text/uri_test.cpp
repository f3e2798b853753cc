#include "text/uri.h"

#include <gtest/gtest.h>
