#include "desktop/src/bin/desktop/commands.h"

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "desktop/src/bin/desktop/config.h"
#include "desktop/src/messages.h"
#include "desktop/src/rulepack.h"

namespace commands {

namespace {

using json = nlohmann::json;

// A text argument, or the bridge's rejection naming the key.
std::expected<std::string, std::string> text_arg(const bridge::Invocation& call, const char* key) {
  const auto at = call.args.find(key);
  if (at == call.args.end()) return std::unexpected(bridge::invalid_argument(call.command, key, "missing"));
  if (!at->is_string())
    return std::unexpected(bridge::invalid_argument(
        call.command, key, "expected a string, got " + std::string(at->type_name())));
  return at->get<std::string>();
}

using Handler = std::function<void(const startup::AppHandle&, bridge::Invocation&)>;

const std::map<std::string, Handler, std::less<>>& table() {
  static const std::map<std::string, Handler, std::less<>> t = {
      {"app_info",
       [](const startup::AppHandle& h, bridge::Invocation& call) {
         auto info = app_info(h.app);
         if (info)
           call.reply.ok(*info);
         else
           call.reply.fail_text(info.error());
       }},
      {"system_language", [](const startup::AppHandle&, bridge::Invocation& call) { call.reply.ok("null"); }},
      {"set_ui_language",
       [](const startup::AppHandle&, bridge::Invocation& call) {
         auto lang = text_arg(call, "lang");
         if (!lang) return call.reply.fail_text(lang.error());
         messages::set_lang(*lang);
         call.reply.ok("null");
       }},
  };
  return t;
}

}  // namespace

host::Result<std::string> app_info(const host::App& app) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  const auto settings = h->config_dir() / "settings.json";
  const auto rules = rulepack::active();
  nlohmann::ordered_json o;
  o["appVersion"] = config::VERSION;
  o["rulesVersion"] = rules->version;
  o["ruleCount"] = rules->rule_count;
  o["settingsPath"] = host::display(settings);
  o["fixedRuntime"] = true;
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool dispatch(const startup::AppHandle& handle, bridge::Invocation& call) {
  const auto& t = table();
  const auto at = t.find(call.command);
  if (at == t.end()) return false;
  at->second(handle, call);
  return true;
}

}  // namespace commands
