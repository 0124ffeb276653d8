// Paragraph detection on arbitrary text with the built-in pack and an empty lexicon: every detection
// lies on character boundaries inside the text, holds exactly its slice of the text, and the list is
// sorted and free of overlaps. The first byte chooses up to three entity-model hits, placed on
// character boundaries by the next bytes, so that the model paths run too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/detect.h"
#include "engine/src/honorifics.h"
#include "engine/src/lexicon.h"
#include "engine/src/rules.h"
#include "fuzz/char_starts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7 || size > 4096) return 0;
  const std::size_t hit_count = data[0] % 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 7), size - 7);
  const std::vector<bool> start = char_starts(text);
  std::vector<std::size_t> bounds;
  for (std::size_t at = 0; at <= text.size(); ++at)
    if (start[at]) bounds.push_back(at);

  static const char* const LABELS[] = {"person", "organization", "address"};
  std::vector<detect::ExternalNerHit> hits;
  for (std::size_t i = 0; i < hit_count; ++i) {
    std::size_t a = bounds[data[1 + 2 * i] % bounds.size()], b = bounds[data[2 + 2 * i] % bounds.size()];
    if (a > b) std::swap(a, b);
    hits.push_back({LABELS[i % 3], a, b, static_cast<float>(data[1 + 2 * i]) / 255.0f});
  }

  static const honorifics::HonorificEngine engine;
  static const lexicon::Lexicon lexicon;
  auto found = detect::compose_with_firms(text, rules::builtin_pack(), engine, lexicon, hits,
                                          detect::DetectThresholds{}, {});
  if (!found) return 0;  // a budget error is a loud failure, not a finding
  std::size_t last_end = 0;
  for (const detect::Detection& d : *found) {
    if (d.start > d.end || d.end > text.size()) std::abort();
    if (!start[d.start] || !start[d.end]) std::abort();
    if (text.substr(d.start, d.end - d.start) != d.text) std::abort();
    if (d.start < last_end) std::abort();
    last_end = d.end;
  }
  return 0;
}
