#include "desktop/src/commands/settings_cmd.h"

#include <algorithm>

#include "desktop/src/commands/json_out.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/usage_stats.h"

namespace commands {

namespace {

// Unicode White_Space at either end of UTF-8 text.
std::string_view trim_white(std::string_view s) {
  static constexpr std::string_view SPACES[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  const auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  for (bool moved = true; moved && !s.empty();) {
    moved = false;
    if (ascii(s.front())) {
      s.remove_prefix(1);
      moved = true;
      continue;
    }
    for (auto sp : SPACES)
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        moved = true;
        break;
      }
  }
  for (bool moved = true; moved && !s.empty();) {
    moved = false;
    if (ascii(s.back())) {
      s.remove_suffix(1);
      moved = true;
      continue;
    }
    for (auto sp : SPACES)
      if (s.ends_with(sp)) {
        s.remove_suffix(sp.size());
        moved = true;
        break;
      }
  }
  return s;
}

Answer<settings::AppSettings> load(const Installation& inst) {
  auto h = inst.host();
  if (!h) return std::unexpected(h.error());
  return h->load_settings();
}

Answer<void> save(const Installation& inst, const settings::AppSettings& s) {
  auto h = inst.host();
  if (!h) return std::unexpected(h.error());
  return h->save_settings(s);
}

}  // namespace

std::string EmlPolicyDto::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.member("maxDepth", max_depth);
  w.key("types");
  w.begin_array();
  for (const auto& t : types) w.string(t);
  w.end_array();
  w.key("allTypes");
  w.begin_array();
  for (auto t : EML_TYPES) w.string(t);
  w.end_array();
  w.end_object();
  return w.take();
}

std::string AppInfo::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.member("appVersion", app_version);
  w.member("rulesVersion", rules_version);
  w.member("ruleCount", rule_count);
  w.member("settingsPath", settings_path);
  w.member("fixedRuntime", true);
  w.end_object();
  return w.take();
}

std::vector<std::string> normalise_eml_types(const std::vector<std::string>& types) {
  std::vector<std::string> given;
  for (const auto& t : types) {
    std::string_view s = trim_white(t);
    while (s.starts_with('.')) s.remove_prefix(1);
    std::string low(s);
    for (char& c : low)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    given.push_back(std::move(low));
  }
  std::vector<std::string> kept;
  for (auto known : EML_TYPES)
    if (std::find(given.begin(), given.end(), known) != given.end()) kept.emplace_back(known);
  return kept;
}

Answer<EmlPolicyDto> get_eml_policy(const Installation& inst) {
  auto s = load(inst);
  if (!s) return std::unexpected(s.error());
  return EmlPolicyDto{s->eml_policy.max_depth, s->eml_policy.types};
}

Answer<EmlPolicyDto> set_eml_policy(const Installation& inst, std::uint64_t max_depth,
                                    const std::vector<std::string>& types) {
  settings::EmlPolicy policy{std::min(max_depth, EML_MAX_DEPTH), normalise_eml_types(types)};
  auto s = load(inst);
  if (!s) return std::unexpected(s.error());
  s->eml_policy = policy;
  if (auto saved = save(inst, *s); !saved) return std::unexpected(saved.error());
  pipeline::set_eml_policy(policy);
  return get_eml_policy(inst);
}

Answer<bool> get_keep_chart_data(const Installation& inst) {
  auto s = load(inst);
  if (!s) return std::unexpected(s.error());
  return s->keep_embedded_chart_data;
}

Answer<bool> set_keep_chart_data(const Installation& inst, bool keep) {
  auto s = load(inst);
  if (!s) return std::unexpected(s.error());
  s->keep_embedded_chart_data = keep;
  if (auto saved = save(inst, *s); !saved) return std::unexpected(saved.error());
  pipeline::KEEP_CHART_DATA = keep;
  return keep;
}

void set_ui_language(std::string_view lang) { messages::set_lang(lang); }

Answer<AppInfo> app_info(const Installation& inst) {
  const auto rules = rulepack::active();
  auto h = inst.host();
  if (!h) return std::unexpected(h.error());
  auto path = h->settings_path();
  if (!path) return std::unexpected(path.error());
  return AppInfo{std::string(usage_stats::APP_VERSION), rules->version, rules->rule_count,
                 host::display(*path)};
}

}  // namespace commands
