// Inside the dispatcher: the rows of the command table, grouped by where they run, and the answer
// helpers the handlers share. Only dispatch.cpp and the handler files include this.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "desktop/src/bin/desktop/dispatch.h"
#include "desktop/src/commands/json_out.h"

namespace shell::detail {

// A shared state the application registered at start-up.
template <typename T>
T& state(const Context& ctx, const char* name) {
  return ctx.handle.state<T>(name);
}

using Handler = void (*)(const Context& ctx, bridge::Invocation& call);

struct Entry {
  std::string_view name;
  Runs runs;
  Handler handler;  // Main: answers before it returns; Task and Update: run on a task thread
};

// The 56 commands answered on the main loop.
std::vector<Entry> sync_entries();
// The 11 long commands.
std::vector<Entry> long_entries();
// check_update and install_update.
std::vector<Entry> update_entries();

// The JSON answers of the operations' results.
inline std::string json_of(bool b) { return b ? "true" : "false"; }
inline std::string json_of(std::uint64_t n) { return std::to_string(n); }
inline std::string json_of(const std::string& s) { return commands::json_out::quoted(s); }
inline std::string json_of(const std::vector<std::string>& list) { return commands::terms_json(list); }
template <typename T>
  requires requires(const T& t) { t.to_json(); }
std::string json_of(const T& record) {
  return record.to_json();
}
template <typename T>
std::string json_of(const std::optional<T>& value) {
  return value ? json_of(*value) : std::string("null");
}
template <typename T>
std::string json_of(const std::vector<T>& list) {
  std::string out = "[";
  for (const auto& item : list) {
    if (out.size() > 1) out += ',';
    out += json_of(item);
  }
  out += ']';
  return out;
}

// Answers the call with an operation's result: its JSON (null for no result) or its error text.
template <typename T>
void respond(const bridge::Invocation& call, const std::expected<T, std::string>& result) {
  if (!result) return call.reply.fail_text(result.error());
  if constexpr (std::is_void_v<T>)
    call.reply.ok("null");
  else
    call.reply.ok(json_of(*result));
}

// The sink events go to: the context's, else the call's.
inline bridge::Sink event_sink(const Context& ctx, const bridge::Invocation& call) {
  return ctx.events ? ctx.events : call.sink;
}

}  // namespace shell::detail
