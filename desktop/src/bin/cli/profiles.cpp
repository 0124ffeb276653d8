// The command "profiles": the four built-in presets as one line each, or as JSON.

#include "desktop/src/bin/cli/cli.h"

#include "desktop/src/profiles.h"

namespace cli {

Result<> cmd_profiles(Ctx& ctx, const Args&) {
  std::string text;
  for (const profiles::Profile& p : profiles::all()) {
    if (!text.empty()) text += '\n';
    std::string hides;
    for (const std::string& label : p.excluded_labels) hides += (hides.empty() ? "" : ", ") + label;
    text += p.id + ": hides all but " + (hides.empty() ? "nothing" : hides) + "; ticks " +
            (p.tick_all ? "every listed row" : "the lines' defaults") + "; dates " +
            (p.date_shift == "off" ? "kept as written" : "as the matter's switch says");
  }
  // Read back into sorted objects, so every level prints its keys in byte order.
  Json presets = Json::parse(profiles::export_json(), nullptr, false);
  if (presets.is_discarded()) presets = nullptr;
  ctx.print(text, Json{{"profiles", std::move(presets)}});
  return {};
}

}  // namespace cli
