#include "platform/component.h"
