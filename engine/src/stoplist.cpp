#include "engine/src/stoplist.h"

#include "engine/src/unicode.h"

namespace stoplist {

bool edge(char32_t ch) {
  switch (ch) {
    case U'!': case U'"': case U'\'': case U'(': case U')': case U',': case U'.': case U':':
    case U';': case U'?': case U'[': case U']': case U'{': case U'}':
    case U'\u00AB': case U'\u00BB':                  // « »
    case U'\u2019':                                  // ’
    case U'\u201C': case U'\u201D': case U'\u201E':  // “ ” „
    case U'\u2026':                                  // …
    case U'\u2039': case U'\u203A':                  // ‹ ›
      return true;
    default:
      return unicode::is_white_space(ch);
  }
}

std::string_view trim_edges(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const unicode::Char c = unicode::decode_at(text, begin);
    if (!edge(c.cp)) break;
    begin += c.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const unicode::Char c = unicode::decode_before(text, end);
    if (!edge(c.cp)) break;
    end -= c.len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace stoplist
