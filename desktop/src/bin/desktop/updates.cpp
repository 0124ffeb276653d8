#include "desktop/src/bin/desktop/updates.h"

namespace updates {

void start_background_check(const startup::AppHandle&) {}

}  // namespace updates
