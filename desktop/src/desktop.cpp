#include "desktop/src/desktop.h"
