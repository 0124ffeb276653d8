#include "engine/src/html_entities.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace html_entities {
namespace {

#include "engine/src/html_entities.inc"

}  // namespace

std::optional<std::string_view> named(std::string_view name) {
  const auto it = std::lower_bound(NAMED.begin(), NAMED.end(), name,
                                   [](const auto& entry, std::string_view n) { return entry.first < n; });
  if (it == NAMED.end() || it->first != name) return std::nullopt;
  return it->second;
}

}  // namespace html_entities
