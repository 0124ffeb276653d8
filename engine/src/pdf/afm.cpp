#include "engine/src/pdf/afm.h"

// Design: one pass over the lines of the compiled-in table; a "font" or "encoding" line opens a
// section, data lines fill the open one. Every name is a view of the table text, which lives as long
// as the program. The parsed tables sit in a function-local static, so the first caller parses and
// concurrent first callers wait for it.

#include <charconv>

#include "embedded/engine.h"
#include "engine/src/unicode.h"

namespace pdf::afm {
namespace {

// Fields of a line split at single spaces (empty fields kept, as a double space makes one).
std::array<std::string_view, 4> fields(std::string_view line, std::size_t& count) {
  std::array<std::string_view, 4> out{};
  count = 0;
  for (;;) {
    const std::size_t sp = line.find(' ');
    if (count < out.size()) out[count] = line.substr(0, sp);
    ++count;
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  return out;
}

template <typename T>
std::optional<T> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  T value{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

Tables parse(std::string_view text) {
  Tables t;
  CoreFont* font = nullptr;
  Encoding* enc = nullptr;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t n = 0;
    const auto f = fields(line, n);
    if (f[0] == "font" && n >= 2) {
      CoreFont& cf = t.fonts[f[1]];
      cf = CoreFont{};
      cf.name = f[1];
      cf.ascent = read_number<std::int32_t>(f[2]).value_or(0);
      cf.descent = read_number<std::int32_t>(f[3]).value_or(0);
      font = &cf;
      enc = nullptr;
    } else if (f[0] == "encoding" && n >= 2) {
      enc = &t.encodings[f[1]];
      *enc = Encoding{};
      font = nullptr;
    } else if (n >= 2 && font) {
      if (auto w = read_number<std::uint16_t>(f[1])) font->widths[f[0]] = *w;
    } else if (n >= 2 && enc) {
      if (auto code = read_number<std::uint32_t>(f[0]); code && *code < 256) (*enc)[*code] = f[1];
    }
  }
  return t;
}

const Tables& tables() {
  static const Tables TABLES = parse(embedded::engine::core14_txt());
  return TABLES;
}

const CoreFont* core_font(std::string_view name) {
  const auto& fonts = tables().fonts;
  const auto it = fonts.find(name);
  return it == fonts.end() ? nullptr : &it->second;
}

const Encoding* encoding(std::string_view name) {
  const auto& encodings = tables().encodings;
  const auto it = encodings.find(name);
  return it == encodings.end() ? nullptr : &it->second;
}

std::optional<std::uint8_t> win_ansi_code(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
  struct Pair {
    char32_t c;
    std::uint8_t code;
  };
  static constexpr Pair HIGH[] = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
      {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
      {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
      {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
      {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
  };
  for (const Pair& p : HIGH) {
    if (p.c == c) return p.code;
  }
  return std::nullopt;
}

std::optional<std::string_view> standard_name(std::string_view font_name) {
  std::string kept;
  for (std::size_t at = 0; at < font_name.size();) {
    const unicode::Char c = unicode::decode_at(font_name, at);
    if (!unicode::is_white_space(c.cp) && c.cp != '-' && c.cp != '_')
      kept.append(font_name.substr(at, c.len));
    at += c.len;
  }
  const std::string name = unicode::to_lower(kept);
  const std::string_view n = name;

  enum class Family { Helvetica, Times, Courier };
  struct Prefix {
    std::string_view text;
    Family family;
  };
  static constexpr Prefix PREFIXES[] = {
      {"helvetica", Family::Helvetica}, {"arial", Family::Helvetica},    {"timesnewroman", Family::Times},
      {"times", Family::Times},         {"couriernew", Family::Courier}, {"courier", Family::Courier},
  };
  for (const Prefix& p : PREFIXES) {
    if (!n.starts_with(p.text)) continue;
    const std::string_view rest = n.substr(p.text.size());
    auto has = [&](std::string_view w) { return rest.find(w) != std::string_view::npos; };
    if (has("narrow") || has("black") || has("light") || has("condensed")) return std::nullopt;
    const int style = (has("bold") || has("heavy") ? 1 : 0) + (has("italic") || has("oblique") ? 2 : 0);
    static constexpr std::string_view NAMES[3][4] = {
        {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"},
        {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"},
        {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"},
    };
    return NAMES[static_cast<int>(p.family)][style];
  }
  if (n == "symbol" || n == "symbolmt") return "Symbol";
  if (n == "zapfdingbats" || n == "dingbats" || n == "zapfdingbatsitc") return "ZapfDingbats";
  return std::nullopt;
}

}  // namespace pdf::afm
