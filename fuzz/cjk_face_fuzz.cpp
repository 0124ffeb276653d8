// The TrueType face parser and the subsetter on arbitrary bytes: parsing either refuses with one of
// its texts or gives a face whose lookups stay in range, and a subset of it carries valid checksums.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "engine/src/pdf/cjk_font.h"

namespace {

std::uint32_t word_sum(const std::string& s) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < s.size() ? std::uint8_t(s[i + k]) : 0);
    sum += w;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto face = pdf::cjk_font::Face::parse(in);
  if (!face) {
    const std::string& m = face.error().message;
    const bool known = m == "not a TrueType font" || m == "truncated table directory" || m == "empty face" ||
                       m == "no Unicode cmap" || (m.starts_with("table ") && m.ends_with(" out of range")) ||
                       (m.starts_with("no ") && m.ends_with(" table"));
    if (!known) std::abort();
    return 0;
  }
  std::map<std::uint16_t, std::uint16_t> glyphs;
  for (const char32_t c : {U'A', U'a', U' ', U'中', char32_t(0xFFFF), char32_t(0x1F600)}) {
    const std::uint16_t id = face->gid(c);
    if (id != 0 && id >= face->num_glyphs) std::abort();
    const std::string_view g = face->glyph(id);
    if (!g.empty() && (g.data() < in.data() || g.data() + g.size() > in.data() + in.size())) std::abort();
    (void)face->advance_units(id);
    if (c <= 0xFFFF) glyphs[std::uint16_t(c)] = id;
  }
  const pdf::cjk_font::Subset s = pdf::cjk_font::subset(*face, glyphs);
  if (s.new_ids.size() != glyphs.size()) std::abort();
  if (face->table("head").size() >= 12 && word_sum(s.font) != 0xB1B0AFBA) std::abort();
  return 0;
}
