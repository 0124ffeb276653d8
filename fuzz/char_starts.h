// Character starts of a text as the UTF-8 decoder steps through it (a stray byte is a character of
// its own), with the end of the text included: the places a range may begin or end.
#pragma once

#include <string_view>
#include <vector>

#include "engine/src/unicode.h"

inline std::vector<bool> char_starts(std::string_view text) {
  std::vector<bool> start(text.size() + 1, false);
  for (std::size_t at = 0; at < text.size(); at += unicode::decode_at(text, at).len) start[at] = true;
  start[text.size()] = true;
  return start;
}
