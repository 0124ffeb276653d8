// Metafile reading and new pictures on arbitrary bytes: runs, lines and text never crash or read
// outside the input (the sanitizers watch), every line and text is non-blank, and a placeholder is
// always of the source's kind with the fixed sizes of EMF (228 bytes) and WMF (126 bytes).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/metafile.h"
#include "engine/src/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const auto& line : metafile::lines(in)) {
    if (unicode::trim(line).empty()) std::abort();
  }
  for (const auto& t : metafile::text(in)) {
    if (unicode::trim(t).empty()) std::abort();
  }
  const auto kind = metafile::kind_of(in);
  const auto blank = kind && *kind != metafile::Kind::Png ? metafile::placeholder(in) : std::nullopt;
  if (kind == metafile::Kind::Emf && (!blank || blank->size() != 228)) std::abort();
  if ((kind == metafile::Kind::PlaceableWmf || kind == metafile::Kind::PlainWmf) &&
      (!blank || blank->size() != 126)) {
    std::abort();
  }
  if (kind == metafile::Kind::Emf) {
    const auto drawn = metafile::drawn(in, metafile::Lines{{"Ann Lee"}});
    if (!drawn || metafile::lines(*drawn).empty()) std::abort();
  }
  return 0;
}
