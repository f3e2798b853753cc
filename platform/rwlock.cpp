#include "platform/rwlock.h"
