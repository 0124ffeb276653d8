// Reading a report file from arbitrary bytes: a clean error or a record, never a crash. A record that
// reads is written again and must read back as the same record; its verification must not fail hard.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = report::RedactionReport::parse(bytes);
  if (!read) return 0;
  (void)read->verify();
  auto again = report::RedactionReport::from_json(read->to_json());
  if (!again || !(*again == *read)) std::abort();
  return 0;
}
