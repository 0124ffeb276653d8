// Paragraph detection on arbitrary text with the built-in pack: every detection lies on character
// boundaries inside the text, holds exactly its slice of the text, the list is sorted and free of
// overlaps, and every byte a must-redact term finds is inside a detection. The first byte chooses up
// to three entity-model hits (bits 0-1) and up to three must-redact terms (bits 2-3); the next six
// bytes place both on character boundaries, the terms as slices of the text itself, so that they
// cross the rule hits, model readings and role captures found there.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/detect.h"
#include "engine/src/honorifics.h"
#include "engine/src/lexicon.h"
#include "engine/src/rules.h"
#include "engine/src/zhconv.h"
#include "fuzz/char_starts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7 || size > 4096) return 0;
  const std::size_t hit_count = data[0] % 4;
  const std::size_t term_count = (data[0] / 4) % 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 7), size - 7);
  const std::vector<bool> start = char_starts(text);
  std::vector<std::size_t> bounds;
  for (std::size_t at = 0; at <= text.size(); ++at)
    if (start[at]) bounds.push_back(at);
  const auto span = [&](std::size_t x, std::size_t y) {
    std::size_t a = bounds[x % bounds.size()], b = bounds[y % bounds.size()];
    if (a > b) std::swap(a, b);
    return std::pair(a, b);
  };

  static const char* const LABELS[] = {"person", "organization", "address"};
  std::vector<detect::ExternalNerHit> hits;
  for (std::size_t i = 0; i < hit_count; ++i) {
    const auto [a, b] = span(data[1 + 2 * i], data[2 + 2 * i]);
    hits.push_back({LABELS[i % 3], a, b, static_cast<float>(data[1 + 2 * i]) / 255.0f});
  }
  std::vector<std::string> terms;
  for (std::size_t i = 0; i < term_count; ++i) {
    // Shifted from the hit bytes, so that a term starts or ends inside a hit rather than on its edge.
    const auto [a, b] = span(data[1 + 2 * i] + 1, data[2 + 2 * i] + 2);
    terms.emplace_back(text.substr(a, b - a));
  }

  static const honorifics::HonorificEngine engine;
  const lexicon::Lexicon lexicon(terms, {});
  auto found = detect::compose_with_firms(text, rules::builtin_pack(), engine, lexicon, hits,
                                          detect::DetectThresholds{}, {});
  if (!found) return 0;  // a budget error is a loud failure, not a finding
  std::vector<bool> covered(text.size(), false);
  std::size_t last_end = 0;
  for (const detect::Detection& d : *found) {
    if (d.start > d.end || d.end > text.size()) std::abort();
    if (!start[d.start] || !start[d.end]) std::abort();
    if (text.substr(d.start, d.end - d.start) != d.text) std::abort();
    if (d.start < last_end) std::abort();
    last_end = d.end;
    for (std::size_t i = d.start; i < d.end; ++i) covered[i] = true;
  }
  const zhconv::Simplified folded = zhconv::t2s_normalize(text);
  for (const lexicon::LexiconHit& h : lexicon.deny_hits(folded.view()))
    for (std::size_t i = h.start; i < h.end; ++i)
      if (!covered[i]) std::abort();
  return 0;
}
