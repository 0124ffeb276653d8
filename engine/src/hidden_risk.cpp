#include "engine/src/hidden_risk.h"

#include <array>

namespace hidden_risk {

std::string_view kind_name(std::uint8_t kind) {
  static constexpr std::array<std::string_view, 8> NAMES = {
      "metadata",    "custom_properties", "comments",        "tracked_changes",
      "hidden_text", "field_code",        "embedded_object", "hidden_sheet",
  };
  return kind < NAMES.size() ? NAMES[kind] : NAMES[0];
}

}  // namespace hidden_risk
