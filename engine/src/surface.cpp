#include "engine/src/surface.h"

#include "engine/src/unicode.h"

namespace surface {

bool is_latin_letter(char32_t ch) {
  if (unicode::is_ascii_alpha(ch)) return true;
  if (ch >= 0x00C0 && ch <= 0x024F) return ch != 0x00D7 && ch != 0x00F7;
  return ch >= 0x1E00 && ch <= 0x1EFF;
}

bool is_latin(std::string_view text) {
  bool letter = false;
  for (const auto c : unicode::chars(text)) {
    if (!unicode::is_alphabetic(c.cp)) continue;
    if (!is_latin_letter(c.cp)) return false;
    letter = true;
  }
  return letter;
}

bool is_short_word(std::string_view text) {
  if (!is_latin(text)) return false;
  std::size_t alphanumeric = 0;
  for (const auto c : unicode::chars(text)) {
    if (unicode::is_alphanumeric(c.cp) && ++alphanumeric >= 4) return false;
  }
  return true;
}

}  // namespace surface
