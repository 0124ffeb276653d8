// The pattern translator and compiler on arbitrary patterns: translation either refuses or yields a
// pattern the engine may still refuse, never a crash; a compiled pattern's matches on a fixed
// mixed-script text lie on character boundaries, in order, inside the text, and the search for all
// spans at once (which takes its own way for word boundaries at a pattern's ends) finds the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/pattern.h"
#include "fuzz/char_starts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  auto re = pattern::Regex::compile(source);
  if (!re) return 0;
  static constexpr std::string_view TEXT =
      "原告张三与被告李四 Zoë O'Brien, tel. +48 123 456 789; 1,234.56 EUR\n"
      "cafe\xcc\x81 ŁÓDŹ ２０２３年３月５日 a@b.cn";
  auto found = re->find_all(TEXT);
  if (!found) std::abort();  // matching cannot fail
  static const std::vector<bool> start = char_starts(TEXT);
  auto boundary = [](std::size_t at) { return at <= TEXT.size() && start[at]; };
  std::size_t last_end = 0;
  for (const auto& m : *found) {
    if (m.whole.start > m.whole.end || m.whole.end > TEXT.size() || m.whole.start < last_end) std::abort();
    if (!boundary(m.whole.start) || !boundary(m.whole.end)) std::abort();
    for (const auto& g : m.groups) {
      if (g && (g->start > g->end || g->end > TEXT.size() || !boundary(g->start) || !boundary(g->end)))
        std::abort();
    }
    last_end = m.whole.end;
  }
  const auto spans = re->find_all_spans(TEXT);
  if (spans.size() != found->size()) std::abort();
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (spans[i].start != (*found)[i].whole.start || spans[i].end != (*found)[i].whole.end) std::abort();
  return 0;
}
