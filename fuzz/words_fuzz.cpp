// Word lookup and the simplified view on arbitrary bytes: the view keeps the byte length and every
// character's length, and every word found starts at the asked offset and ends inside the text on a
// character boundary.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/src/unicode.h"
#include "engine/src/words.h"
#include "engine/src/zhconv.h"
#include "fuzz/char_starts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zhconv::Simplified simple = zhconv::t2s_normalize(text);
  const std::string_view view = simple.view();
  if (view.size() != text.size()) std::abort();
  const std::vector<bool> start = char_starts(text);
  for (std::size_t at = 0; at < text.size(); at += unicode::decode_at(text, at).len) {
    if (unicode::decode_at(view, at).len != unicode::decode_at(text, at).len) std::abort();
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!start[at]) continue;
    for (const words::WordAt& w : words::words_at(view, at, 1, 4)) {
      if (w.end <= at || w.end > view.size() || !start[w.end]) std::abort();
    }
  }
  (void)words::words_at(view, size / 2, 0, 9);  // possibly inside a character
  return 0;
}
