// Picture segment reading on arbitrary bytes: never a crash or a read outside the input (the
// sanitizers watch); a stripped picture is a picture that stripping leaves as it is, never longer
// than the input (JPEG 2000 alike), and the text ranges lie inside the input in order without overlap.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto stripped = picture::strip_metadata(in);
  const auto ranges = picture::text_ranges(in);
  if (stripped.has_value() != ranges.has_value()) std::abort();
  if (stripped) {
    if (stripped->size() > size) std::abort();
    const auto again = picture::strip_metadata(*stripped);
    if (!again || *again != *stripped) std::abort();
  }
  if (ranges) {
    std::size_t at = 0;
    for (const auto& [from, to] : *ranges) {
      if (from < at || to <= from || to > size) std::abort();
      at = to;
    }
  }
  if (const auto jp2 = picture::strip_jpeg2000_metadata(in)) {
    if (jp2->size() > size) std::abort();
    const auto again = picture::strip_jpeg2000_metadata(*jp2);
    if (!again || *again != *jp2) std::abort();
  }
  return 0;
}
