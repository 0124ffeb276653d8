// Surface search over arbitrary bytes: the input is a term, a zero byte, then the text. The haystack's
// tables agree in length; hits are ascending, distinct, non-empty and lie on character boundaries
// inside the text; whole-word ranges are hits; places of the one term are its hits; a term searched
// in the compact view has no hit left once its hits are cut out; declined and English forms of the
// term lie inside the text; the one-pass search of several terms agrees with each term's own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/src/inflections.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"
#include "fuzz/char_starts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  if (zero == std::string_view::npos || zero > 64) return 0;
  const std::string_view term = input.substr(0, zero);
  const std::string_view text = input.substr(zero + 1);

  const surface::Haystack h{std::string(text)};
  if (h.starts().size() != h.spans().size()) std::abort();
  const std::vector<bool> start = char_starts(text);
  auto boundary = [&](std::size_t at) { return at <= text.size() && start[at]; };

  const std::vector<surface::Hit> hits = h.hits(term);
  std::vector<surface::Range> hit_ranges;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const surface::Hit& hit = hits[i];
    if (hit.end <= hit.start || hit.end > text.size()) std::abort();
    if (!boundary(hit.start) || !boundary(hit.end)) std::abort();
    if (i > 0 && surface::Range{hits[i - 1].start, hits[i - 1].end} >= surface::Range{hit.start, hit.end})
      std::abort();
    hit_ranges.emplace_back(hit.start, hit.end);
  }
  for (const surface::Range& r : h.find_words(term)) {
    if (std::ranges::find(hit_ranges, r) == hit_ranges.end()) std::abort();
  }
  const std::string_view terms[] = {term};
  if (h.places(terms) != hit_ranges) std::abort();
  // The one-pass search of many terms finds each as its own search does.
  const std::string upper = unicode::to_upper(term);
  const std::string_view many[] = {term, upper, text.substr(0, std::min<std::size_t>(text.size(), 5))};
  const auto each = h.hits_of(many);
  for (std::size_t i = 0; i < std::size(many); ++i)
    if (each[i] != h.hits(many[i])) std::abort();

  // Every occurrence of a term searched in the compact view overlaps one of its hits, and the cuts
  // are not ignored, so nothing of the term is left once its hits are cut out.
  if (!surface::is_short_word(term) && term.find("\uFFFC") == std::string_view::npos &&
      surface::Haystack(surface::without_inserted(text, hit_ranges)).shows(term))
    std::abort();

  for (const auto& r : inflections::declined_in(text, term, false)) {
    if (r.first >= r.second || r.second > text.size()) std::abort();
  }
  for (const auto& r : inflections::english_in(text, term, false, true)) {
    if (r.first >= r.second || r.second > text.size()) std::abort();
  }
  if (inflections::name_bases(term).size() > inflections::MAX_NAME_BASES) std::abort();
  (void)surface::breaks_off_a_number(term, text);
  (void)surface::ends_in_a_broken_word(text);
  return 0;
}
