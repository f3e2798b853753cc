#include "text/uri.h"
