// The program's side of updates: the commands check_update and install_update, and the start-up
// check. Each sets up a new updater from the settings as they are, on a thread of its own that only
// waits for the network; events go to the context's sink.
#pragma once

#include <functional>

#include "desktop/src/bin/desktop/dispatch.h"

namespace updates {

// Starts the background update check without waiting for it: "update-available" {"version","notes"}
// when a newer version is offered; every failure stays silent. `done`, when given, runs on the
// check's thread once it has ended.
void start_background_check(const shell::Context& ctx, std::function<void()> done = {});

}  // namespace updates
