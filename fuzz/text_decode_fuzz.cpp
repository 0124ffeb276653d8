// Text decoding of arbitrary bytes: every WHATWG decoder (each family of encodings) yields valid UTF-8 of at
// most three bytes per input byte, and a text that decodes without error encodes and decodes back to itself
// when its encoding is a Unicode one, and back to its bytes when it is a code page.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/src/text.h"
#include "engine/src/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& d : {text::whatwg::decode_gb18030(bytes), text::whatwg::decode_big5(bytes),
                        text::whatwg::decode_windows_1252(bytes), text::whatwg::decode_utf8(bytes)}) {
    if (!unicode::is_valid_utf8(d.text) || d.text.size() > 3 * size + 3) std::abort();
  }
  for (const std::string_view name :
       {"IBM866", "ISO-8859-8-I", "macintosh", "windows-874", "EUC-JP", "ISO-2022-JP", "Shift_JIS", "EUC-KR",
        "replacement", "UTF-16BE", "UTF-16LE", "x-user-defined"}) {
    const auto d = text::whatwg::decode_as(bytes, name);
    if (!unicode::is_valid_utf8(d.text) || d.text.size() > 3 * size + 3) std::abort();
  }
  const auto decoded = text::decode(bytes);
  if (!decoded) return 0;
  if (!unicode::is_valid_utf8(decoded->text)) std::abort();
  const std::string again = text::encode(decoded->text, decoded->encoding);
  switch (decoded->encoding) {
    case text::SourceEncoding::Utf8:
    case text::SourceEncoding::Utf16Le:
    case text::SourceEncoding::Utf16Be: {
      const auto back = text::decode(again);
      if (!back || back->text != decoded->text) std::abort();
      break;
    }
    case text::SourceEncoding::Windows1252:
    case text::SourceEncoding::Windows1250:
    case text::SourceEncoding::Iso8859_2:
      // every byte of a code page's reading maps to a character and back
      if (again != bytes) std::abort();
      break;
    default:
      break;
  }
  (void)text::rejoin_lines(decoded->text, {});
  return 0;
}
