#include "ner/src/seg.h"

#include "engine/src/unicode.h"

namespace seg {

bool is_spaceless_char(char32_t cp) {
  if (cp < 0x0E00) return false;
  if (cp <= 0x0EFF) return true;  // Thai, Lao
  if (cp < 0x1000) return false;
  if (cp <= 0x109F) return true;  // Myanmar
  if (cp < 0x1780) return false;
  if (cp <= 0x17FF) return true;  // Khmer
  if (cp < 0x2E80) return false;
  if (cp <= 0x30FF) return true;  // CJK radicals, symbols and punctuation, kana
  if (cp < 0x3100) return false;
  if (cp <= 0x318F) return true;  // bopomofo, Hangul compatibility jamo
  if (cp < 0x31A0) return false;
  if (cp <= 0x31EF) return true;  // bopomofo extended, CJK strokes
  if (cp < 0x3200) return false;
  if (cp <= 0x4DBF) return true;  // enclosed CJK, compatibility, extension A
  if (cp < 0x4E00) return false;
  if (cp <= 0x9FFF) return true;          // CJK unified ideographs
  if (cp <= 0xA4CF) return cp >= 0xA000;  // Yi
  if (cp < 0xAC00) return false;
  if (cp <= 0xD7AF) return true;  // Hangul syllables
  if (cp < 0xF900) return false;
  if (cp <= 0xFAFF) return true;  // CJK compatibility ideographs
  if (cp < 0xFE30) return false;
  if (cp <= 0xFE4F) return true;  // CJK compatibility forms
  if (cp < 0xFF00) return false;
  if (cp <= 0xFFEF) return true;          // half-width and full-width forms
  return cp >= 0x20000 && cp <= 0x3FFFF;  // planes 2 and 3
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  return !is_spaceless_char(cp) && unicode::is_alphanumeric(cp);
}

bool is_space(char32_t cp) {
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  return unicode::is_white_space(cp);
}

bool is_breaking_space(char32_t cp) {
  if (cp == 0x00A0 || cp == 0x2007 || cp == 0x202F) return false;
  return is_space(cp);
}

SegMap SegMap::build(std::string_view chunk) {
  SegMap out;
  out.text.reserve(2 * chunk.size());
  out.map.reserve(unicode::char_count(chunk));
  bool have_prev = false;
  bool prev_word = false;
  bool space_before = false;
  for (const auto c : unicode::chars(chunk)) {
    if (is_space(c.cp)) {
      space_before = true;
      continue;
    }
    const bool word = is_word_char(c.cp);
    if (have_prev && (space_before || !prev_word || !word)) out.text.push_back(' ');
    out.map.push_back({out.text.size(), c.at, c.at + c.len});
    if (c.cp == unicode::REPLACEMENT && c.len == 1) {
      unicode::append_utf8(out.text, unicode::REPLACEMENT);  // a malformed byte: keep the model's text valid
    } else {
      out.text.append(chunk.substr(c.at, c.len));
    }
    have_prev = true;
    prev_word = word;
    space_before = false;
  }
  return out;
}

}  // namespace seg
