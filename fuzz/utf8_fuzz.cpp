// UTF-8 stepping over arbitrary bytes: every step lands inside the text and moves forward, stepping
// back from a boundary returns the character stepped over, and valid text re-encodes to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/src/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string again;
  std::size_t at = 0;
  while (at < text.size()) {
    const unicode::Char c = unicode::decode_at(text, at);
    if (c.len == 0 || at + c.len > text.size()) std::abort();
    const unicode::Char back = unicode::decode_before(text, at + c.len);
    if (c.len > 1 && (back.cp != c.cp || back.len != c.len)) std::abort();
    unicode::append_utf8(again, c.cp);
    at += c.len;
  }
  if (unicode::is_valid_utf8(text)) {
    if (again != text) std::abort();
    (void)unicode::to_lower(text);
    (void)unicode::trim(text);
  }
  return 0;
}
