#include "text/mime_table.h"
