// Compressed RTF and TNEF files on arbitrary bytes: never a crash or a read outside the input (the
// sanitizers watch), never more RTF than the budget, and the bodies of a TNEF file within it too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/src/tnef.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto rtf = tnef::decompress_rtf(bytes); rtf && rtf->size() > tnef::MAX_RTF_BYTES) std::abort();
  // The same bytes as the body of a TNEF file.
  const std::string file = std::string("\x78\x9F\x3E\x22\x01\x00", 6) + std::string(bytes);
  if (const auto bodies = tnef::rtf_bodies(file)) {
    std::size_t total = 0;
    for (const std::string& b : *bodies) total += b.size();
    if (total > tnef::MAX_RTF_BYTES) std::abort();
  }
  return 0;
}
