// The refill scans on arbitrary text. The input is pairs, a NUL byte, then the text; each pair is a
// line "placeholder TAB original". Known-placeholder spans must match a plain reading of the rule
// (pairs tried longest first at each character), lie on character boundaries, in order, without
// overlap; shapes lie on character boundaries in order; each unread placeholder is text of the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/refill.h"
#include "engine/src/unicode.h"
#include "fuzz/char_starts.h"

namespace {

std::vector<refill::Pair> read_pairs(std::string_view listing) {
  std::vector<refill::Pair> pairs;
  while (!listing.empty() && pairs.size() < 64) {
    const auto eol = listing.find('\n');
    const std::string_view line = listing.substr(0, eol);
    listing = eol == std::string_view::npos ? std::string_view() : listing.substr(eol + 1);
    const auto tab = line.find('\t');
    pairs.push_back({std::string(line.substr(0, tab)),
                     tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1))});
  }
  return pairs;
}

// The rule read plainly: at each character the first pair, longest placeholder first, that stands there.
std::vector<refill::Span> plain_spans(std::string_view text, std::vector<refill::Pair> pairs) {
  std::erase_if(pairs, [](const refill::Pair& p) {
    return p.placeholder.empty() || !unicode::is_valid_utf8(p.placeholder);
  });
  std::stable_sort(pairs.begin(), pairs.end(), [](const refill::Pair& a, const refill::Pair& b) {
    if (a.placeholder.size() != b.placeholder.size()) return a.placeholder.size() > b.placeholder.size();
    return a.placeholder < b.placeholder;
  });
  std::vector<refill::Span> spans;
  for (std::size_t at = 0; at < text.size();) {
    const auto hit = std::find_if(pairs.begin(), pairs.end(), [&](const refill::Pair& p) {
      return text.substr(at).starts_with(p.placeholder) &&
             refill::stands_as_placeholder(text, at, at + p.placeholder.size());
    });
    if (hit == pairs.end()) {
      at += unicode::decode_at(text, at).len;
      continue;
    }
    spans.push_back({at, at + hit->placeholder.size(), hit->original});
    at += hit->placeholder.size();
  }
  return spans;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);
  const std::vector<refill::Pair> pairs =
      nul == std::string_view::npos ? std::vector<refill::Pair>() : read_pairs(input.substr(0, nul));
  const std::vector<bool> start = char_starts(text);

  const std::vector<refill::Span> spans = refill::refill_spans_pairs(text, pairs);
  if (spans != plain_spans(text, pairs)) std::abort();
  std::size_t last_end = 0;
  for (const auto& s : spans) {
    if (s.start < last_end || s.end <= s.start || s.end > text.size() || !start[s.start] || !start[s.end]) {
      std::abort();
    }
    last_end = s.end;
  }

  auto shapes = refill::placeholder_shapes(text);
  if (!shapes) return 0;
  last_end = 0;
  for (const auto& s : *shapes) {
    if (s.start < last_end || s.name_start < s.start || s.end <= s.name_start || s.end > text.size())
      std::abort();
    if (!start[s.start] || !start[s.name_start] || !start[s.end]) std::abort();
    last_end = s.end;
  }

  auto unread = refill::unread_placeholders(text, pairs);
  if (!unread || unread->size() > shapes->size()) std::abort();
  for (const auto& u : *unread) {
    if (u.empty() || text.find(u) == std::string_view::npos) std::abort();
  }
  return 0;
}
