#include "engine/src/json_write.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace json_write {

void append_string(std::string& out, std::string_view text) {
  // Printable ASCII without a quote or a backslash stands as it is; anything else goes through the
  // library, which escapes and replaces.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace json_write
