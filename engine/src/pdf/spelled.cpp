#include "engine/src/pdf/spelled.h"

// Each stream's shows become one text, glyph after glyph, with a space between shows (a break for
// short values, ignored by the search of longer ones) and U+FFFC for a glyph that does not count
// (placed in the text layer, masked, or unreadable);
// the byte range of every glyph's characters is kept, so that a hit marks the glyphs it overlaps.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/src/pdf/afm.h"
#include "engine/src/pdf/fonts.h"
#include "engine/src/pdf/interp.h"
#include "engine/src/text.h"
#include "engine/src/unicode.h"

namespace pdf::spelled {
namespace {

// What a glyph without known characters reads as: it breaks a value.
constexpr std::string_view UNKNOWN = "\xEF\xBF\xBC";  // U+FFFC

// Whether no text layer places the glyph: it lies too far away or nowhere.
bool unplaced(const interp::Glyph& g) {
  const double x = g.centre.x, y = g.centre.y;
  return !(std::fabs(x) < PLACED_WITHIN) || !(std::fabs(y) < PLACED_WITHIN);
}

bool masked(const interp::Glyph& g, std::span<const Rect> masks) {
  return std::any_of(masks.begin(), masks.end(), [&](const Rect& m) {
    return g.centre.x >= m.x0 && g.centre.x <= m.x1 && g.centre.y >= m.y0 && g.centre.y <= m.y1;
  });
}

std::optional<std::string> from_glyph_name(std::string_view name) {
  if (const afm::Encoding* win = afm::encoding("WinAnsiEncoding")) {
    for (std::size_t c = 0; c < win->size(); ++c) {
      if ((*win)[c] == name) {
        const char byte = static_cast<char>(c);
        return text::whatwg::decode_windows_1252(std::string_view(&byte, 1)).text;
      }
    }
  }
  if (name.size() == 7 && name.starts_with("uni")) {
    char32_t cp = 0;
    for (const char h : name.substr(3)) {
      const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      cp = cp * 16 + static_cast<char32_t>(d);
    }
    std::string out;
    unicode::append_utf8(out, cp);
    return out;
  }
  return std::nullopt;
}

// Whether `text` spells a value as a word; `places` gets the byte ranges of the hits.
bool search(const std::string& text, const Values& values, std::vector<surface::Range>* places) {
  const surface::Haystack hay(text);
  const auto hits = hay.hits_of(values.terms());
  bool found = false;
  for (std::size_t v = 0; v < values.list().size(); ++v) {
    if (hits[v].empty()) continue;
    for (const surface::Range& r : hay.words_among(hits[v], values.list()[v], surface::WordContext{})) {
      found = true;
      if (places == nullptr) return true;
      places->push_back(r);
    }
  }
  return found;
}

}  // namespace

Values::Values(std::span<const std::string> values) {
  std::set<std::string_view> seen;
  for (const std::string& v : values) {
    if (surface::forbiddable(v) && seen.insert(v).second) list_.push_back(v);
  }
  const std::vector<std::string_view> views(list_.begin(), list_.end());
  terms_ = std::make_shared<const surface::TermSet>(views);
}

std::optional<std::string> chars_of(const fonts::Font& font, std::uint32_t code) {
  if (auto text = font.text_of(code)) return text;
  if (font.kind == fonts::FontKind::Composite || code > 255) return std::nullopt;
  if (font.glyph_names) {
    const auto& name = (*font.glyph_names)[code];
    return name ? from_glyph_name(*name) : std::nullopt;
  }
  const char byte = static_cast<char>(code);
  return text::whatwg::decode_windows_1252(std::string_view(&byte, 1)).text;
}

std::vector<std::vector<bool>> in_shows(const interp::Analysis& a, const Values& values,
                                        std::span<const Rect> masks) {
  std::vector<std::vector<bool>> out(a.shows.size());
  for (std::size_t i = 0; i < a.shows.size(); ++i) out[i].assign(a.shows[i].glyphs.size(), false);
  if (values.empty()) return out;
  // Per stream: its text and, per glyph, (show, glyph, start, end) in it.
  struct Place {
    std::size_t show, glyph, start, end;
  };
  std::map<interp::StreamKey, std::pair<std::string, std::vector<Place>>> streams;
  for (std::size_t i = 0; i < a.shows.size(); ++i) {
    const interp::TextShow& s = a.shows[i];
    auto& [text, places] = streams[s.stream];
    text += ' ';
    for (std::size_t g = 0; g < s.glyphs.size(); ++g) {
      std::optional<std::string> chars;
      const interp::Glyph& glyph = s.glyphs[g];
      if (s.font && (s.painted || unplaced(glyph)) && !masked(glyph, masks))
        chars = chars_of(*s.font, glyph.code);
      const std::size_t start = text.size();
      text += chars ? *chars : std::string(UNKNOWN);
      places.push_back({i, g, start, text.size()});
    }
  }
  for (const auto& [key, stream] : streams) {
    const auto& [text, places] = stream;
    std::vector<surface::Range> hits;
    if (!search(text, values, &hits)) continue;
    for (const Place& p : places) {
      for (const auto& [start, end] : hits) {
        if (p.start < end && start < p.end) out[p.show][p.glyph] = true;
      }
    }
  }
  return out;
}

bool in_bytes(std::string_view bytes, std::span<const fonts::Font> fonts, const Values& values) {
  if (values.empty()) return false;
  if (search(text::whatwg::decode_windows_1252(bytes).text, values, nullptr)) return true;
  for (const fonts::Font& font : fonts) {
    std::string text;
    for (const fonts::CodeSplit& c : font.codes(bytes)) {
      const auto chars = chars_of(font, c.code);
      text += chars ? *chars : std::string(UNKNOWN);
    }
    if (search(text, values, nullptr)) return true;
  }
  return false;
}

}  // namespace pdf::spelled
