// The simplified view of a text: each traditional Chinese character that has a simplified
// counterpart of the same UTF-8 byte length is replaced by it; every other byte stays as it is.
//
// No replacement changes a byte length, so every byte offset and character boundary of the view is
// that of the unconverted text: a range found on the view is a range of the text as written.
// Each character is converted once (薴 becomes 苧, not 苎). The table is built from the embedded
// list on first use and is read-only afterwards; every function here is thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace zhconv {

// A view that borrows the caller's text when nothing changed and owns the converted copy otherwise.
class Simplified {
 public:
  explicit Simplified(std::string_view borrowed) : text_(borrowed) {}
  explicit Simplified(std::string owned) : text_(std::move(owned)) {}

  // The simplified text; valid while this object (and, when borrowed, the caller's text) lives.
  std::string_view view() const& {
    if (const auto* owned = std::get_if<std::string>(&text_)) return *owned;
    return std::get<std::string_view>(text_);
  }
  // A temporary's owned text would dangle.
  std::string_view view() const&& = delete;
  // True when the view is the caller's text itself (no character was converted).
  bool borrowed() const { return std::holds_alternative<std::string_view>(text_); }

 private:
  std::variant<std::string_view, std::string> text_;
};

using Table = std::unordered_map<char32_t, char32_t>;

// The simplified view of `text`. Never fails; allocates only when a character is converted, and
// then once, the text's byte length.
Simplified t2s_normalize(std::string_view text);

// Every key of the process-wide table is at or above this code point (CJK), so a text without such
// characters is returned as it is without the table being built.
constexpr char32_t TABLE_KEYS_FROM = 0x3000;

// The process-wide table, built from the embedded list on first call.
const Table& table();

// Builds a table from lines "traditional TAB simplified" (the first character of each of the first
// two fields); a pair whose characters differ in UTF-8 byte length is dropped, and a later row for
// the same character replaces an earlier one.
Table build_table(std::string_view list);

}  // namespace zhconv
