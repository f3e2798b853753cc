#include "text/header_values.h"
