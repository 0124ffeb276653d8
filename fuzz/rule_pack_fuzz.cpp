// Reading and compiling a rule pack from arbitrary bytes: a clean error with a message, or a pack. A
// pack that compiles scans a fixed mixed-script text: every hit lies on character boundaries inside
// the text, carries the bytes it spans, and the list is sorted by (start, end).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/rules.h"
#include "fuzz/char_starts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto pack = rules::CompiledPack::from_json(bytes);
  if (!pack) {
    if (pack.error().message().empty()) std::abort();
    return 0;
  }
  if (pack->rules().size() > 8) return 0;  // keeps a unit fast
  static constexpr std::string_view TEXT =
      "原告北京星辰科技有限公司 Zoë O'Brien, tel. +48 601 234 567; 1,234.56 EUR, 12 345\n"
      "cafe\xcc\x81 ŁÓDŹ ２０２３年３月５日 a@b.cn 4111 1111 1111 1111 \xff\xfe end";
  auto hits = pack->scan(TEXT);
  if (!hits) return 0;
  static const std::vector<bool> start = char_starts(TEXT);
  for (std::size_t i = 0; i < hits->size(); ++i) {
    const rules::Hit& h = (*hits)[i];
    if (h.start > h.end || h.end > TEXT.size() || !start[h.start] || !start[h.end]) std::abort();
    if (h.text != TEXT.substr(h.start, h.end - h.start)) std::abort();
    if (i > 0) {
      const rules::Hit& p = (*hits)[i - 1];
      if (p.start > h.start || (p.start == h.start && p.end > h.end)) std::abort();
    }
  }
  return 0;
}
