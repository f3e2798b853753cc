#include "text/ip.h"
