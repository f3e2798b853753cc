#include "net/component.h"
