// The CMap parser on arbitrary bytes: it either refuses with one of its two texts or gives a map
// with at least one code-space range of 1 to 4 bytes, whose code splitting always moves forward.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/pdf/cmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto map = pdf::cmap::CMap::parse(in);
  if (!map) {
    const std::string& m = map.error().message;
    if (m != "malformed usecmap" && !m.starts_with("CMap uses the predefined parent ")) std::abort();
    return 0;
  }
  if (map->codespace.empty()) std::abort();
  for (const auto& r : map->codespace) {
    if (r.bytes < 1 || r.bytes > 4) std::abort();
  }
  for (std::size_t at = 0; at < in.size();) {
    const auto [code, len] = map->next_code(in.substr(at));
    if (len < 1 || len > 4 || len > in.size() - at) std::abort();
    (void)map->cid(code);
    at += len;
  }
  return 0;
}
