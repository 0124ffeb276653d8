// The page's settings and about commands: the e-mail attachment policy, the switch that keeps chart
// data, the message language and the about view's facts. Settings are read from and written to the
// file anew on every call; a setting with an effect in memory is applied only after its save.
//
// Runs on the event-loop thread, one call at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/commands/matters_cmd.h"
#include "desktop/src/settings.h"

namespace commands {

// The known attachment types, in the order they are offered and kept.
inline constexpr std::string_view EML_TYPES[] = {"docx", "xlsx", "pptx", "pdf", "txt", "md", "eml"};
inline constexpr std::uint64_t EML_MAX_DEPTH = 5;

struct EmlPolicyDto {
  std::uint64_t max_depth = 0;
  std::vector<std::string> types;  // as stored
  std::string to_json() const;     // with "allTypes" after "types"
};

struct AppInfo {
  std::string app_version;
  std::string rules_version;
  std::uint64_t rule_count = 0;
  std::string settings_path;
  std::string to_json() const;  // "fixedRuntime" always true
};

// The given types trimmed, stripped of leading full stops and ASCII lower-cased, then the known
// types that match, in their own order.
std::vector<std::string> normalise_eml_types(const std::vector<std::string>& types);

Answer<EmlPolicyDto> get_eml_policy(const Installation& inst);
Answer<EmlPolicyDto> set_eml_policy(const Installation& inst, std::uint64_t max_depth,
                                    const std::vector<std::string>& types);
Answer<bool> get_keep_chart_data(const Installation& inst);
Answer<bool> set_keep_chart_data(const Installation& inst, bool keep);
void set_ui_language(std::string_view lang);
Answer<AppInfo> app_info(const Installation& inst);

}  // namespace commands
