#include "desktop/src/bin/desktop/bridge.h"

#include <glib.h>

namespace bridge {

namespace {

using json = nlohmann::json;

std::string dump(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

std::string receive(std::string_view body) {
  std::string s = "window.__zrReceive(";
  s.append(body);
  s.append(");");
  return s;
}

}  // namespace

std::expected<Message, std::string> parse(std::string_view text) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string("not JSON: ") + e.what());
  }
  if (!j.is_object()) return std::unexpected("not an object");
  Message m;
  const auto kind = j.find("k");
  if (kind == j.end() || !kind->is_string()) return std::unexpected("no kind");
  m.kind = kind->get<std::string>();
  const auto id = j.find("id");
  if (id == j.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0)
    return std::unexpected("no call id");
  m.id = id->get<std::uint64_t>();
  if (m.kind == "invoke") {
    const auto command = j.find("command");
    if (command == j.end() || !command->is_string()) return std::unexpected("no command");
    m.command = command->get<std::string>();
    const auto args = j.find("args");
    if (args != j.end() && !args->is_null()) {
      if (!args->is_object()) return std::unexpected("arguments are not an object");
      m.args = *args;
    }
  } else if (m.kind == "open" || m.kind == "save") {
    const auto options = j.find("options");
    if (options != j.end() && options->is_object()) m.args = *options;
  } else {
    return std::unexpected("unknown kind " + m.kind);
  }
  return m;
}

std::string answer_script(std::uint64_t id, bool ok, std::string_view json_value) {
  std::string body =
      R"({"k":"a","id":)" + std::to_string(id) + R"(,"ok":)" + (ok ? "true" : "false") + R"(,"v":)";
  body.append(json_value);
  body.push_back('}');
  return receive(body);
}

std::string bytes_answer_script(std::uint64_t id, std::string_view bytes) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string body = R"({"k":"a","id":)" + std::to_string(id) + R"(,"ok":true,"b64":")" + b64 + "\"}";
  g_free(b64);
  return receive(body);
}

std::string progress_script(std::uint64_t channel, std::uint64_t index, std::string_view json_value) {
  std::string body =
      R"({"k":"p","ch":)" + std::to_string(channel) + R"(,"i":)" + std::to_string(index) + R"(,"v":)";
  body.append(json_value);
  body.push_back('}');
  return receive(body);
}

std::string event_script(std::string_view event, std::string_view json_value) {
  std::string body = R"({"k":"e","name":)" + dump(std::string(event)) + R"(,"v":)";
  body.append(json_value);
  body.push_back('}');
  return receive(body);
}

std::string drop_script(std::string_view type, const std::vector<std::string>& paths) {
  return receive(dump(json{{"k", "d"}, {"type", std::string(type)}, {"paths", paths}}));
}

struct Reply::State {
  Sink sink;
  std::uint64_t id;
  std::atomic<bool> done{false};
  // A call dropped without an answer still settles the page's promise.
  ~State() {
    if (!done.exchange(true) && sink)
      sink(answer_script(id, false, dump("the call ended without an answer")));
  }
  bool claim() { return !done.exchange(true); }
};

Reply::Reply(Sink sink, std::uint64_t id) : state_(std::make_shared<State>(std::move(sink), id)) {}

void Reply::ok(std::string_view json_value) const {
  if (state_->claim()) state_->sink(answer_script(state_->id, true, json_value));
}
void Reply::fail(std::string_view json_value) const {
  if (state_->claim()) state_->sink(answer_script(state_->id, false, json_value));
}
void Reply::fail_text(std::string_view text) const { fail(dump(std::string(text))); }
void Reply::bytes(std::string_view raw) const {
  if (state_->claim()) state_->sink(bytes_answer_script(state_->id, raw));
}
bool Reply::answered() const { return state_->done.load(); }

struct Channel::State {
  Sink sink;
  std::uint64_t id;
  std::atomic<std::uint64_t> next{0};
};

Channel::Channel(Sink sink, std::uint64_t id) : state_(std::make_shared<State>(std::move(sink), id)) {}

void Channel::send(std::string_view json_value) const {
  state_->sink(progress_script(state_->id, state_->next.fetch_add(1), json_value));
}
std::uint64_t Channel::id() const { return state_->id; }

std::optional<Channel> channel_arg(const Sink& sink, const nlohmann::json& args, std::string_view key) {
  const auto at = args.find(key);
  if (at == args.end() || !at->is_object()) return std::nullopt;
  const auto id = at->find("__channel");
  if (id == at->end() || !id->is_number_integer() || id->get<std::int64_t>() < 0) return std::nullopt;
  return Channel(sink, id->get<std::uint64_t>());
}

std::string not_found(std::string_view command) {
  return dump(json{{"kind", "not_found"}, {"message", "command " + std::string(command) + " not found"}});
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view what) {
  return dump(json{{"kind", "invalid_argument"},
                   {"command", std::string(command)},
                   {"key", std::string(key)},
                   {"message", "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                                   "`: " + std::string(what)}});
}

void serve(std::string_view text, const Sink& sink, const Dispatcher& dispatch, const Dialogs& dialogs) {
  auto m = parse(text);
  if (!m) return;
  Reply reply(sink, m->id);
  if (m->kind == "invoke") {
    Invocation call{m->command, std::move(m->args), reply, sink};
    if (!dispatch || !dispatch(call)) reply.fail(not_found(m->command));
    return;
  }
  if (dialogs) dialogs(*m, reply);
}

}  // namespace bridge
