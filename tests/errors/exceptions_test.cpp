#include "errors/exceptions.h"

#include <gtest/gtest.h>
