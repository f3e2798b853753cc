#include "text/buffer.h"
