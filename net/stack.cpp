#include "net/stack.h"
