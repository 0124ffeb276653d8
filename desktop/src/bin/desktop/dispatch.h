// The command dispatcher of the desktop program: the table of the page's 69 commands and the one
// function the bridge calls for every invocation. A name is matched exactly (case included); an
// unknown one is left to the bridge (not found). The arguments are read under their camelCase keys,
// in the operation's order, and the first missing or ill-typed one is answered with the bridge's
// invalid-argument rejection before anything runs.
//
// Where a command runs:
//   Main   on the calling (main-loop) thread, answered before `dispatch` returns;
//   Task   on a task thread of its own: arguments read there, the body on a worker, answered later;
//   Update on a task thread of its own that only waits for the network.
// Every handled invocation is answered exactly once, through its `Reply`, which may be used from any
// thread (the window moves the answer to its main loop).
#pragma once

#include <string_view>
#include <vector>

#include "desktop/src/batch/run.h"
#include "desktop/src/bin/desktop/bridge.h"
#include "desktop/src/bin/desktop/startup.h"
#include "desktop/src/commands/batch_cmd.h"
#include "desktop/src/commands/context.h"
#include "desktop/src/commands/matters_cmd.h"
#include "desktop/src/handoff.h"
#include "desktop/src/updater.h"

namespace shell {

// What the commands are given: the application handle and the seams tests substitute. Empty seams
// take the program's own behaviour. Copied into every task, so it must be cheap to copy and the
// handle's registry must outlive every task.
struct Context {
  startup::AppHandle handle;
  commands::VaultOpener open_vault;  // empty: the user's Secret Service (Host::vault)
  models::NerLoader ner_loader;      // empty: ensure_ner's own loader
  commands::DocLoader load_doc;      // empty: the pipeline's loader
  handoff::Launcher launcher;        // fields left empty: the system's launcher
  updater::Options updates;          // `busy` empty: a batch or a document task is running
  commands::BatchBody batch_body;    // empty: the real batch
  // Where events go ("batch-event", "update-progress", "update-available"); empty: the calling
  // invocation's sink. Callable from any thread; events arrive in the order sent.
  bridge::Sink events;

  commands::Installation installation() const;
  commands::AppContext app_context() const;
  handoff::Launcher system_launcher() const;
  updater::Options update_options() const;
};

enum class Runs { Main, Task, Update };

struct CommandInfo {
  std::string_view name;
  Runs runs;
};

// The table's commands in table order.
const std::vector<CommandInfo>& command_table();

// Handles the invocation when the table has its name (answering it now or from a task); answers
// whether it did.
bool dispatch(const Context& ctx, bridge::Invocation& call);

// Sends an event to the page through `sink` (any thread).
void emit(const bridge::Sink& sink, std::string_view event, std::string_view json_value);

}  // namespace shell
