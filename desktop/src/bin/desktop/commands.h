// The command table of the page's calls that the program serves: app_info, system_language and
// set_ui_language, each run on the main loop during the dispatch.
#pragma once

#include <string>

#include "desktop/src/bin/desktop/bridge.h"
#include "desktop/src/bin/desktop/startup.h"
#include "desktop/src/host.h"

namespace commands {

// {"appVersion","rulesVersion","ruleCount","settingsPath","fixedRuntime"}; fails with the folders'
// error text.
host::Result<std::string> app_info(const host::App& app);

// Runs the named command when the table has it (names compared exactly); answers whether it did.
bool dispatch(const startup::AppHandle& handle, bridge::Invocation& call);

}  // namespace commands
