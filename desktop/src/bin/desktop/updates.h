// The program's update check, as start-up uses it.
#pragma once

#include "desktop/src/bin/desktop/startup.h"

namespace updates {

// Starts the background update check (settings read, manifest fetched, the page told through
// "update-available") without waiting for it. Until the updater is built it does nothing.
void start_background_check(const startup::AppHandle& handle);

}  // namespace updates
