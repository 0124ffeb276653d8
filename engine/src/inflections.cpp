#include "engine/src/inflections.h"

#include "engine/src/unicode.h"

namespace inflections {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Chinese, Japanese and Korean blocks and the half- and full-width forms.
constexpr Range CJK[] = {
    {0x1100, 0x11FF}, {0x2E80, 0x2FDF}, {0x3040, 0x30FF},   {0x3100, 0x31FF},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA960, 0xA97F},   {0xAC00, 0xD7FF},
    {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}, {0x20000, 0x3FFFF},
};

bool in_cjk(char32_t ch) {
  for (const Range& r : CJK) {
    if (ch >= r.first && ch <= r.last) return true;
  }
  return false;
}

}  // namespace

bool word_char(char32_t ch) { return unicode::is_alphanumeric(ch) && !in_cjk(ch); }

}  // namespace inflections
