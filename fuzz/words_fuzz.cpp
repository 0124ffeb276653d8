// Word lookup and the simplified view on arbitrary bytes: the view keeps the byte length and every
// character's length, and every word found starts at the asked offset and ends inside the text on a
// character boundary.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/unicode.h"
#include "engine/src/words.h"
#include "engine/src/zhconv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zhconv::Simplified simple = zhconv::t2s_normalize(text);
  const std::string_view view = simple.view();
  if (view.size() != text.size()) std::abort();
  for (std::size_t at = 0; at < text.size();) {
    const unicode::Char c = unicode::decode_at(text, at);
    if (unicode::decode_at(view, at).len != c.len) std::abort();
    for (const words::WordAt& w : words::words_at(view, at, 1, 4)) {
      if (w.end <= at || w.end > view.size()) std::abort();
      if (w.end < view.size() && (static_cast<unsigned char>(view[w.end]) & 0xC0) == 0x80) std::abort();
    }
    at += c.len;
  }
  (void)words::words_at(view, size / 2, 0, 9);  // possibly inside a character
  return 0;
}
