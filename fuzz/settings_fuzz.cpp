// The settings reader on arbitrary bytes: a text it reads writes a settings text that reads back to
// the same settings and is written again byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/src/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = settings::from_text(text);
  if (!read) {
    if (read.error().empty()) std::abort();
    return 0;
  }
  const std::string written = settings::to_text(*read);
  const auto again = settings::from_text(written);
  if (!again || !(*again == *read) || settings::to_text(*again) != written) std::abort();
  return 0;
}
