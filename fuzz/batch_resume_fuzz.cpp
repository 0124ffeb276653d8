// The batch resume record's reader on arbitrary bytes: a record it reads writes a text that reads back
// to the same record and is written again byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/src/batch/resume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = batch::parse_record(text);
  if (!read) return 0;
  const std::string written = batch::to_text(*read);
  const auto again = batch::parse_record(written);
  if (!again || !(*again == *read) || batch::to_text(*again) != written) std::abort();
  return 0;
}
