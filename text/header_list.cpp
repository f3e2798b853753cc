#include "text/header_list.h"
