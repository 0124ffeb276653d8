// The native side of the bridge between the page and the program. The page's shim posts one JSON text
// per call ({"k": "invoke" | "open" | "save", "id", ...}); everything going back is a script for the
// view, built here and handed to a `Sink`, which runs the scripts on the main loop in the order they
// were handed over. A call is answered exactly once; the progress messages of a call's channel are
// numbered from 0 and, being handed over before the answer, always run before it.
//
// `Reply` and `Channel` are cheap handles that may be copied to and used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bridge {

// Hands a script to the view. Thread-safe; scripts run in the order handed over.
using Sink = std::function<void(std::string script)>;

// One message of the page.
struct Message {
  std::string kind;  // "invoke", "open" or "save"
  std::uint64_t id = 0;
  std::string command;                             // invoke only
  nlohmann::json args = nlohmann::json::object();  // invoke: the arguments; dialogs: the options
};

// Reads a message of the shim; the reason when it is not one.
std::expected<Message, std::string> parse(std::string_view text);

// Scripts for the view. Values are JSON texts, written as they are.
std::string answer_script(std::uint64_t id, bool ok, std::string_view json_value);
std::string bytes_answer_script(std::uint64_t id, std::string_view bytes);
std::string progress_script(std::uint64_t channel, std::uint64_t index, std::string_view json_value);
std::string event_script(std::string_view event, std::string_view json_value);
// A drop notice: type "over", "drop" (with the paths) or "leave".
std::string drop_script(std::string_view type, const std::vector<std::string>& paths);

// The answer of one call.
class Reply {
 public:
  Reply(Sink sink, std::uint64_t id);
  // The first answer wins; later ones are dropped.
  void ok(std::string_view json_value) const;
  void fail(std::string_view json_value) const;
  // A failure carrying a text (written as a JSON string).
  void fail_text(std::string_view text) const;
  // Raw bytes, given to the page as a Uint8Array.
  void bytes(std::string_view raw) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A progress channel of a call: its messages, numbered from 0 in the order sent.
class Channel {
 public:
  Channel(Sink sink, std::uint64_t id);
  void send(std::string_view json_value) const;
  std::uint64_t id() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The channel placed among the arguments under `key` ({"__channel": id}), or nothing.
std::optional<Channel> channel_arg(const Sink& sink, const nlohmann::json& args, std::string_view key);

// One command call of the page, as the dispatcher sees it.
struct Invocation {
  std::string command;
  nlohmann::json args;
  Reply reply;
  Sink sink;  // for channels
};

// Answers whether the command was handled (and so will be answered). An unhandled call is answered by
// the bridge with its not-found error.
using Dispatcher = std::function<bool(Invocation&)>;

// The bridge's own rejections, as JSON objects {"kind","message"} that the page tells apart from an
// operation's failure by `kind`: "not_found" (no such command) or "invalid_argument" (also with
// "command" and "key"). The message names the command (and the key); the page shows it as it is.
std::string not_found(std::string_view command);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view what);

// Serves one message of the page: an invoke goes to the dispatcher (not handled: the not-found
// rejection), a dialog to `dialogs`. A message that does not parse is dropped.
using Dialogs = std::function<void(const Message&, Reply)>;
void serve(std::string_view text, const Sink& sink, const Dispatcher& dispatch, const Dialogs& dialogs);

}  // namespace bridge
