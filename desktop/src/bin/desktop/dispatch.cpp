#include "desktop/src/bin/desktop/dispatch.h"

#include <map>
#include <string>

#include "desktop/src/bin/desktop/handlers.h"
#include "desktop/src/commands/refusal_dto.h"
#include "desktop/src/commands/runner.h"
#include "desktop/src/launcher.h"

namespace shell {

namespace {

struct Table {
  std::vector<CommandInfo> infos;
  std::map<std::string, detail::Entry, std::less<>> by_name;
};

const Table& table() {
  static const Table t = [] {
    Table t;
    for (auto group : {detail::sync_entries(), detail::long_entries(), detail::update_entries()})
      for (const auto& e : group) {
        t.infos.push_back({e.name, e.runs});
        t.by_name.emplace(std::string(e.name), e);
      }
    return t;
  }();
  return t;
}

}  // namespace

commands::Installation Context::installation() const {
  commands::Installation inst{handle.app, open_vault};
  if (!inst.open_vault) inst.open_vault = [](const host::Host& h) { return h.vault(); };
  return inst;
}

commands::AppContext Context::app_context() const { return {handle.app, open_vault, ner_loader, load_doc}; }

handoff::Launcher Context::system_launcher() const {
  handoff::Launcher l = launcher;
  if (!l.open_file || !l.open_url || !l.reveal) {
    const handoff::Launcher system = launcher::system();
    if (!l.open_file) l.open_file = system.open_file;
    if (!l.open_url) l.open_url = system.open_url;
    if (!l.reveal) l.reveal = system.reveal;
  }
  return l;
}

updater::Options Context::update_options() const {
  updater::Options o = updates;
  if (!o.busy)
    o.busy = updater::work_running(handle.state<states::BatchShared>("batchShared"),
                                   handle.state<states::TaskShared>("tasks"));
  return o;
}

const std::vector<CommandInfo>& command_table() { return table().infos; }

bool dispatch(const Context& ctx, bridge::Invocation& call) {
  const auto& t = table().by_name;
  const auto at = t.find(call.command);
  if (at == t.end()) return false;
  const detail::Entry& entry = at->second;
  if (entry.runs == Runs::Main) {
    entry.handler(ctx, call);
    return true;
  }
  // The task owns copies of the context and the call; the main loop goes on at once.
  const bridge::Reply reply = call.reply;
  // A task that cannot start answers in its command's failure shape.
  commands::detail::spawn([ctx, call, handler = entry.handler]() mutable { handler(ctx, call); },
                          [reply, name = entry.name](std::string text) {
                            if (name == "detect_file" || name == "preview_file")
                              reply.fail(commands::TaskFailure{std::move(text), false}.to_json());
                            else if (name == "process_file")
                              reply.fail(commands::ProcessFailure(std::move(text)).to_json());
                            else
                              reply.fail_text(text);
                          });
  return true;
}

void emit(const bridge::Sink& sink, std::string_view event, std::string_view json_value) {
  sink(bridge::event_script(event, json_value));
}

}  // namespace shell
