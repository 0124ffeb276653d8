// Writing JSON piece by piece, in the form the records are read back from: the same bytes as
// nlohmann's compact dump without ASCII escaping, without building a value first.
#pragma once

#include <string>
#include <string_view>

namespace json_write {

// Appends `text` as a JSON string (escapes as nlohmann writes them, U+FFFD for a malformed byte).
void append_string(std::string& out, std::string_view text);

}  // namespace json_write
