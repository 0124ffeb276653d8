#include "engine/src/stoplist.h"

#include "engine/src/unicode.h"

namespace stoplist {
namespace {

// The edge characters besides White_Space: ASCII and Latin quotation marks, brackets and stops.
constexpr std::u32string_view EDGE_MARKS = U"!\"'(),.:;?[]{}«»’“”„…‹›";

}  // namespace

bool edge(char32_t ch) {
  return EDGE_MARKS.find(ch) != std::u32string_view::npos || unicode::is_white_space(ch);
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
