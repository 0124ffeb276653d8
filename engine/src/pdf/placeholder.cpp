#include "engine/src/pdf/placeholder.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/src/pdf/afm.h"
#include "engine/src/pdf/cjk_font.h"
#include "engine/src/unicode.h"

namespace pdf {
namespace {

constexpr char HEX[] = "0123456789ABCDEF";

void append_hex(std::string& out, std::uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(HEX[(v >> (4 * i)) & 0xF]);
}

}  // namespace

void append_fixed2(std::string& out, float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  out.append(buf, r.ptr);
}

std::optional<LatinText> latin_placeholder(std::string_view text) {
  const afm::Encoding* encoding = afm::encoding("WinAnsiEncoding");
  const afm::CoreFont* helvetica = afm::core_font("Helvetica");
  if (encoding == nullptr || helvetica == nullptr || helvetica->widths.empty()) return std::nullopt;
  LatinText out;
  for (const unicode::CharAt c : unicode::chars(text)) {
    const std::optional<std::uint8_t> code = afm::win_ansi_code(c.cp);
    if (!code) return std::nullopt;
    const std::optional<std::string_view>& glyph = (*encoding)[*code];
    if (!glyph) return std::nullopt;
    const auto width = helvetica->widths.find(*glyph);
    if (width == helvetica->widths.end()) return std::nullopt;
    out.codes.push_back(static_cast<char>(*code));
    out.width += static_cast<float>(width->second) / 1000.0f;
  }
  return out;
}

std::string placeholder_text_ops(std::string_view text, const PlaceholderFonts& fonts, float x0, float y0,
                                 float x1, float y1) {
  if (text.empty()) return {};
  std::string_view font;
  std::string hex;
  float width = 0;
  if (const std::optional<LatinText> latin = latin_placeholder(text)) {
    font = fonts.latin;
    for (const char code : latin->codes) append_hex(hex, static_cast<unsigned char>(code), 2);
    width = latin->width;
  } else {
    font = fonts.cjk;
    for (const unicode::CharAt c : unicode::chars(text)) {
      if (c.cp > 0xFFFF) {
        const char32_t v = c.cp - 0x10000;
        append_hex(hex, 0xD800 + (v >> 10), 4);
        append_hex(hex, 0xDC00 + (v & 0x3FF), 4);
        width += 2.0f;
      } else {
        append_hex(hex, c.cp, 4);
        width += cjk_font::advance(c.cp) / 1000.0f;
      }
    }
  }
  const float w = x1 - x0, h = y1 - y0;
  float size = 0.8f * h;
  if (width * size > w) size = w / width;
  if (std::isnan(size) || size < 3.0f) size = 3.0f;
  const float x = x0 + std::max((w - width * size) * 0.5f, 0.0f);
  const float y = y0 + std::max((h - size) * 0.5f, 0.0f) + 0.15f * size;
  // q x0 y0 w h re W n 0 g BT /font size Tf 1 0 0 1 x y Tm <hex> Tj ET Q
  std::string out = "q";
  for (const float v : {x0, y0, w, h}) {
    out += ' ';
    append_fixed2(out, v);
  }
  out += " re W n 0 g BT /";
  out += font;
  out += ' ';
  append_fixed2(out, size);
  out += " Tf 1 0 0 1 ";
  append_fixed2(out, x);
  out += ' ';
  append_fixed2(out, y);
  out += " Tm <" + hex + "> Tj ET Q\n";
  return out;
}

void append_cjk_chars(std::string_view text, std::vector<char32_t>& out) {
  if (text.empty() || latin_placeholder(text)) return;
  for (const unicode::CharAt c : unicode::chars(text)) out.push_back(c.cp);
}

}  // namespace pdf
