#include "engine/src/error.h"
