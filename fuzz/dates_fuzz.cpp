// Date finding on arbitrary text: hits are in text order, do not overlap, lie on character
// boundaries and hold their own text; a found date is a real calendar date, and shifting it by any
// offset (the 64-bit extremes included) gives a date text or nothing, never a crash or overflow; a
// zero shift gives a text that reads as the same date.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/src/dates.h"
#include "fuzz/char_starts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::int64_t offset = 0;
  std::memcpy(&offset, data, sizeof offset);
  const bool day_first = data[8] & 1, roc = data[8] & 2;
  const std::string_view text(reinterpret_cast<const char*>(data + 9), size - 9);
  auto hits = dates::find_dates_with(text, day_first, roc);
  if (!hits) return 0;
  const std::vector<bool> start = char_starts(text);
  auto boundary = [&](std::size_t at) { return at <= text.size() && start[at]; };
  std::size_t last_end = 0;
  for (const dates::DateHit& h : *hits) {
    if (h.start < last_end || h.end <= h.start || h.end > text.size()) std::abort();
    if (!boundary(h.start) || !boundary(h.end)) std::abort();
    if (text.substr(h.start, h.end - h.start) != h.text) std::abort();
    if (h.month < 1 || h.month > 12 || h.day < 1) std::abort();
    last_end = h.end;
    for (std::int64_t days : {offset, std::int64_t{0}, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max()}) {
      auto moved = dates::shift(h, days);
      if (days == 0 && moved) {
        // A zero shift writes the same date again (a misspelt ordinal may come back mended).
        auto again = dates::find_dates_with(*moved, day_first, roc || h.roc);
        if (!again || again->size() != 1) std::abort();
        const dates::DateHit& g = again->front();
        if (g.year != h.year || g.month != h.month || g.day != h.day) std::abort();
      }
    }
  }
  return 0;
}
