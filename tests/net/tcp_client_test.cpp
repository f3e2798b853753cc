#include "net/tcp_client.h"

#include <gtest/gtest.h>
