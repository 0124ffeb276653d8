#include "desktop/src/bin/desktop/updates.h"

#include <string>
#include <string_view>

#include "desktop/src/bin/desktop/handlers.h"
#include "desktop/src/commands/runner.h"

namespace updates {

namespace {

updater::EventSink to_page(bridge::Sink sink) {
  return [sink = std::move(sink)](std::string_view event, std::string_view json) {
    if (sink) shell::emit(sink, event, json);
  };
}

const shell::detail::Entry UPDATES[] = {
    {"check_update", shell::Runs::Update,
     [](const shell::Context& c, bridge::Invocation& call) {
       shell::detail::respond(call, updater::check_update(c.handle.app, c.update_options()));
     }},
    // A successful install restarts the program: the page gets no answer then.
    {"install_update", shell::Runs::Update,
     [](const shell::Context& c, bridge::Invocation& call) {
       shell::detail::respond(call, updater::install_update(c.handle.app, to_page(shell::detail::event_sink(c, call)),
                                                            c.update_options()));
     }},
};

}  // namespace

void start_background_check(const shell::Context& ctx, std::function<void()> done) {
  commands::detail::spawn(
      [ctx, done] {
        updater::background_check(ctx.handle.app, to_page(ctx.events), ctx.update_options());
        if (done) done();
      },
      [done](std::string) {
        if (done) done();
      });
}

}  // namespace updates

namespace shell::detail {

std::vector<Entry> update_entries() { return {std::begin(updates::UPDATES), std::end(updates::UPDATES)}; }

}  // namespace shell::detail
