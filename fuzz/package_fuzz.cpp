// Hidden-content removal and the package rebuild on arbitrary bytes, in each format, with small
// inflation caps: never a crash; whatever succeeds is a readable archive that scans again, and a
// rebuild with nothing changed keeps every entry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/hidden.h"
#include "engine/src/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const zipfile::Limits limits{.entry_bytes = 1 << 20, .total_bytes = 4 << 20};
  for (const auto format : {docx::Format::Docx, docx::Format::Xlsx, docx::Format::Pptx}) {
    auto out = hidden::strip_as(in, hidden::StripOptions::all(), format, limits);
    if (!out) continue;
    if (!zipfile::Archive::open(out->bytes)) std::abort();
    auto again = hidden::scan_own(out->bytes, format, limits);
    if (!again && again.error().kind == package::HiddenError::Kind::Zip && !again.error().limit) std::abort();
  }
  if (auto copy = package::rebuild(in, {}, {})) {
    auto a = zipfile::Archive::open(in), b = zipfile::Archive::open(*copy);
    if (!a || !b || package::entry_names(*a) != package::entry_names(*b)) std::abort();
  }
  return 0;
}
