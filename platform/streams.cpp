#include "platform/streams.h"
