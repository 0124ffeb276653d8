// The lexicon's JSON reader on arbitrary bytes: it fails with an error or gives a lexicon that writes
// back to JSON which reads to the same lexicon and writes the same bytes again. Searching the input
// with the lexicon read from it ends, and every hit and range is a non-empty slice of the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/src/lexicon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lx = lexicon::Lexicon::from_json(text);
  if (!lx) return 0;
  const std::string written = lx->to_json();
  const auto again = lexicon::Lexicon::from_json(written);
  if (!again || !(*again == *lx) || again->to_json() != written) std::abort();
  for (const lexicon::LexiconHit& h : lx->deny_hits(text)) {
    if (h.end <= h.start || h.end > text.size() || text.substr(h.start, h.end - h.start) != h.text)
      std::abort();
  }
  for (const auto& [start, end] : lx->allow_ranges(text)) {
    if (end <= start || end > text.size()) std::abort();
  }
  return 0;
}
