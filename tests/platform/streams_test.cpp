#include "platform/streams.h"

#include <gtest/gtest.h>
