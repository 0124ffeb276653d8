// The usage records' line reader on arbitrary bytes: each line it reads writes a line that reads back
// to the same record and is written again byte for byte. The input is read whole and line by line, as
// records.jsonl is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/src/usage_stats.h"

namespace {

void round_trip(std::string_view line) {
  const auto read = usage_stats::UsageRecord::parse(line);
  if (!read) return;
  const std::string written = read->to_json();
  if (written.find('\n') != std::string::npos) std::abort();
  const auto again = usage_stats::UsageRecord::parse(written);
  if (!again || !(*again == *read) || again->to_json() != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    round_trip(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
