#include "platform/component.h"

#include <gtest/gtest.h>
