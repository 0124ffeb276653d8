// Party-name extraction over arbitrary UTF-8: every hit lies on character boundaries inside the text,
// its name is the text of its range, and the hits come sorted by (start, end) without repeats. Short
// inputs also run the name end, the name shapes and the edge repairs at every boundary.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/honorifics.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace {

void check_span(const std::vector<bool>& boundary, std::size_t start, std::size_t end) {
  if (start > end || end >= boundary.size() || !boundary[start] || !boundary[end]) std::abort();
}

void check_end(const std::vector<bool>& boundary, std::size_t pos, const std::optional<std::size_t>& end) {
  if (end) check_span(boundary, pos, *end);
}

void check_name(const std::vector<bool>& boundary, const std::optional<honorifics::NameSpan>& span) {
  if (span) check_span(boundary, span->start, span->end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // one paragraph
  const std::string_view written(reinterpret_cast<const char*>(data), size);
  if (!unicode::is_valid_utf8(written)) return 0;  // paragraphs are decoded text
  static const honorifics::HonorificEngine engine;
  const auto simplified = zhconv::t2s_normalize(written);
  const std::string_view text = simplified.view();
  std::vector<bool> boundary(text.size() + 1, false);
  std::vector<std::size_t> starts;
  for (auto c : unicode::chars(text)) {
    boundary[c.at] = true;
    starts.push_back(c.at);
  }
  boundary[text.size()] = true;
  starts.push_back(text.size());

  const auto hits = engine.extract_from(text, written);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& h = hits[i];
    check_span(boundary, h.start, h.end);
    if (h.start == h.end || h.name != text.substr(h.start, h.end - h.start)) std::abort();
    if (h.sure > 1 || h.role_at > text.size() || h.after_role > text.size()) std::abort();
    if (i > 0 && std::pair(hits[i - 1].start, hits[i - 1].end) >= std::pair(h.start, h.end)) std::abort();
  }

  if (size > 512) return 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t p = starts[i];
    check_end(boundary, p, engine.name_end(text, p));
    check_end(boundary, p, honorifics::opener_run(text, p));
    check_end(boundary, p, honorifics::name_ending_in_ti(text, p));
    check_name(boundary, engine.dotted_from(text, p));
    check_name(boundary, engine.name_past_openers(text, p, true));
    check_name(boundary, engine.name_past_openers(text, p, false));
    check_name(boundary, engine.tibetan_name_past_openers(text, p));
    check_name(boundary, engine.kin_name_at(text, p, false));
    check_name(boundary, engine.compound_name_at(text, p, true, 0));
    check_name(boundary, engine.compound_name_at(text, p, false, 2));
    if (const auto g = honorifics::second_given_end(text, p); g.flag) check_span(boundary, p, g.at);
    for (std::size_t j = i + 1; j < starts.size() && j <= i + 6; ++j) {
      const std::size_t end = starts[j];
      check_end(boundary, p, engine.dotted_end(text, p, end));
      if (const auto f = engine.kin_name_start(text, p, end); f.flag) check_span(boundary, p, f.at);
      if (const auto f = honorifics::compound_surname_start(text, p, end); f.flag)
        check_span(boundary, f.at, p);
      if (const auto f = honorifics::compound_surname_before(text, p, end); f.flag)
        check_span(boundary, f.at, p);
      if (const auto f = honorifics::compound_surname_end(text, p, p, end); f.flag)
        check_span(boundary, end, f.at);
      if (const auto f = honorifics::compound_given_name_end(text, p, p, end); f.flag)
        check_span(boundary, end, f.at);
      if (const auto f = honorifics::title_cut_end(text, p, end); f.flag) check_span(boundary, p, f.at);
      if (j + 2 < starts.size()) (void)engine.capture_heads_name(text, p, starts[j + 1], end, starts[j + 2]);
    }
  }
  return 0;
}
