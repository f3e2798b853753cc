#include "text/mime_table.h"

#include <gtest/gtest.h>
