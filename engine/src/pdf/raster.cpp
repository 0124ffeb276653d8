#include "engine/src/pdf/raster.h"

// Raster pages in four steps. Forbidden values are searched in the page text built from PDFium's
// characters (surrogate pairs joined), each hit's boxes merged line by line. OCR lines are placed
// character by character on the image, and a label's own reading is dropped from them. Rendering
// paints the boxes in place in the RGB buffer, reduces a grey picture to one byte a pixel and
// deflates it. The all-raster writer appends objects in their numeric order, so the i-th offset it
// records belongs to object i; it uses no object model.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "engine/src/mapping.h"
#include "engine/src/pdf/cjk_font.h"
#include "engine/src/pdf/pdfium.h"
#include "engine/src/pdf/placeholder.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"

namespace pdf {
namespace {

constexpr char32_t OBJECT_REPLACEMENT = 0xFFFC;

std::u32string without_white_space(std::string_view text) {
  std::u32string out;
  for (auto c : unicode::chars(text)) {
    if (!unicode::is_white_space(c.cp)) out.push_back(c.cp);
  }
  return out;
}

// One character of the page text: its bytes and its box when usable.
struct PageChar {
  std::size_t start = 0, end = 0;
  char32_t cp = 0;
  Rect box;
};

float area(const Rect& r) { return (r.x1 - r.x0) * (r.y1 - r.y0); }

// Overlap with positive width and height covering at least half the smaller area.
bool duplicates(const Rect& a, const Rect& b) {
  const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  if (w <= 0 || h <= 0) return false;
  return 2 * w * h >= std::min(area(a), area(b));
}

std::string two_decimals(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}

// A PDF name's characters: ASCII letters and digits, "-", "." and "_".
std::string info_key(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (keep) out += c;
  }
  return out;
}

// A literal string when printable ASCII, otherwise UTF-16BE hex with a byte-order mark.
std::string info_value(std::string_view value) {
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c >= ' ' && c <= '~'; });
  std::string out;
  if (plain) {
    out += '(';
    for (char c : value) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ')';
  }
  out = "<FEFF";
  char buf[8];
  auto unit = [&](unsigned u) {
    std::snprintf(buf, sizeof buf, "%04X", u);
    out += buf;
  };
  for (auto c : unicode::chars(value)) {
    if (c.cp >= 0x10000) {
      const char32_t v = c.cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(c.cp);
    }
  }
  return out + '>';
}

std::string placeholder_ops(const RenderedPage& page, const PlaceholderFonts& fonts) {
  std::string out;
  for (const PixelBox& b : page.boxes) {
    const Rect r = page.box_points(b);
    out += placeholder_text_ops(b.label, fonts, r.x0, r.y0, r.x1, r.y1);
  }
  return out;
}

std::vector<std::string_view> labels_of(const RenderedPage& page) {
  std::vector<std::string_view> out;
  for (const PixelBox& b : page.boxes) out.push_back(b.label);
  return out;
}

}  // namespace

bool counts_as_drawn(const PdfRedaction& r) {
  if (r.placeholder.empty()) return false;
  const std::string_view t = unicode::trim(r.kept.empty() ? std::string_view(r.original) : r.kept);
  const std::string_view p = r.placeholder;
  if (t.empty() || t.size() > p.size() || !(p.starts_with(t) || p.ends_with(t))) return true;
  return mapping::shows_only_the_kept_surname(p, t);
}

std::vector<Forbidden> forbidden_surfaces(std::span<const PdfRedaction> redactions) {
  std::vector<Forbidden> out;
  for (const PdfRedaction& r : redactions) {
    const std::string_view surface = unicode::trim(r.original);
    if (!surface::forbiddable(surface)) continue;
    auto same =
        std::find_if(out.begin(), out.end(), [&](const Forbidden& f) { return f.surface == surface; });
    if (same == out.end()) {
      out.push_back({std::string(surface), r.placeholder});
    } else if (same->placeholder.empty()) {
      same->placeholder = r.placeholder;
    }
  }
  return out;
}

Result<std::vector<PdfRedaction>> occurrences_on(const pdfium::Page& page, std::size_t index,
                                                 std::span<const Forbidden> forbidden) {
  std::vector<PdfRedaction> out;
  if (forbidden.empty()) return out;
  auto text_page = pdfium::TextPage::load(page);
  if (!text_page) return std::unexpected(text_page.error());
  std::string text;
  std::vector<PageChar> chars;
  const int n = pdfium::api().FPDFText_CountChars(text_page->get());
  for (int i = 0; i < n; ++i) {
    const TextChar c = text_char(*text_page, i, n);
    const std::size_t start = text.size();
    unicode::append_utf8(text, c.cp);
    chars.push_back({start, text.size(), c.cp, c.box});
  }
  if (unicode::trim(text).empty()) return out;
  const surface::Haystack hay(text);
  for (const Forbidden& f : forbidden) {
    for (const surface::Hit& hit : hay.hits(f.surface)) {
      std::vector<Rect> boxes;
      auto first = std::lower_bound(chars.begin(), chars.end(), hit.start,
                                    [](const PageChar& c, std::size_t at) { return c.start < at; });
      for (auto c = first; c != chars.end() && c->end <= hit.end; ++c) {
        if (unicode::is_white_space(c->cp)) continue;
        if (!c->box.has_area())
          return std::unexpected(PdfError::refused(Refusal::position_unknown(index + 1)));
        if (!boxes.empty()) {
          Rect& last = boxes.back();
          const float overlap = std::min(last.y1, c->box.y1) - std::max(last.y0, c->box.y0);
          const float need = std::max(std::min(last.y1 - last.y0, c->box.y1 - c->box.y0), 0.01f) / 3;
          if (overlap >= need) {
            last = {std::min(last.x0, c->box.x0), std::min(last.y0, c->box.y0), std::max(last.x1, c->box.x1),
                    std::max(last.y1, c->box.y1)};
            continue;
          }
        }
        boxes.push_back(c->box);
      }
      for (std::size_t b = 0; b < boxes.size(); ++b) {
        out.push_back({b == 0 ? f.placeholder : std::string(), f.surface, "", index, boxes[b], false});
      }
    }
  }
  return out;
}

std::vector<OcrCharCentre> ocr_char_centres(const OcrTextLine& line) {
  std::vector<OcrCharCentre> out;
  if (line.text.empty()) return out;
  std::vector<OcrTextChar> parts;
  std::string joined;
  for (const OcrTextChar& c : line.chars) joined += c.text;
  if (!line.chars.empty() && joined == line.text) {
    parts = line.chars;
  } else {
    const std::size_t n = std::max<std::size_t>(unicode::char_count(line.text), 1);
    std::size_t i = 0;
    for (auto c : unicode::chars(line.text)) {
      parts.push_back({std::string(line.text.substr(c.at, c.len)), static_cast<float>(i) / n,
                       static_cast<float>(i + 1) / n});
      ++i;
    }
  }
  const auto& [tl, tr, br, bl] = line.corners;
  for (OcrTextChar& c : parts) {
    const float t = (c.start + c.end) / 2;
    const float top_x = tl.x + t * (tr.x - tl.x), top_y = tl.y + t * (tr.y - tl.y);
    const float bottom_x = bl.x + t * (br.x - bl.x), bottom_y = bl.y + t * (br.y - bl.y);
    out.push_back({std::move(c.text), (top_x + bottom_x) / 2, (top_y + bottom_y) / 2});
  }
  return out;
}

std::vector<std::string> ocr_lines_without(std::span<const OcrTextLine> lines,
                                           std::span<const OcrLabel> labels) {
  std::vector<std::vector<OcrCharCentre>> entries;
  std::vector<std::vector<bool>> dropped;
  for (const OcrTextLine& line : lines) {
    entries.push_back(ocr_char_centres(line));
    dropped.emplace_back(entries.back().size(), false);
  }
  struct Readable {
    char32_t cp;
    std::size_t pos;  // index into `inside`
  };
  for (const OcrLabel& label : labels) {
    std::vector<std::pair<std::size_t, std::size_t>> inside;
    for (std::size_t l = 0; l < entries.size(); ++l) {
      for (std::size_t e = 0; e < entries[l].size(); ++e) {
        const OcrCharCentre& c = entries[l][e];
        if (c.x >= label.x0 && c.x <= label.x1 && c.y >= label.y0 && c.y <= label.y1)
          inside.emplace_back(l, e);
      }
    }
    std::vector<Readable> readable;
    std::u32string read;
    for (std::size_t p = 0; p < inside.size(); ++p) {
      for (auto c : unicode::chars(entries[inside[p].first][inside[p].second].text)) {
        if (unicode::is_white_space(c.cp)) continue;
        readable.push_back({c.cp, p});
        read.push_back(c.cp);
      }
    }
    if (readable.empty()) continue;
    const std::u32string whole = without_white_space(label.text);
    std::vector<bool> drop(inside.size(), false);
    if (whole.find(read) != std::u32string::npos) {
      drop.assign(inside.size(), true);
    } else {
      std::size_t from = 0, to = whole.size();
      while (from < to && !unicode::is_alphanumeric(whole[from])) ++from;
      while (to > from && !unicode::is_alphanumeric(whole[to - 1])) --to;
      const std::u32string core = whole.substr(from, to - from);
      // Per position: whether it has readable characters in the run, and outside it.
      std::vector<bool> in_run(inside.size(), false), outside(inside.size(), false);
      if (core.empty()) {
        // Nothing to look for: the label's own marks go, whatever reads a letter or digit stays.
        for (const Readable& r : readable) (unicode::is_alphanumeric(r.cp) ? outside : in_run)[r.pos] = true;
      } else if (const std::size_t at = read.find(core); at != std::u32string::npos) {
        for (std::size_t k = 0; k < readable.size(); ++k) {
          (k >= at && k < at + core.size() ? in_run : outside)[readable[k].pos] = true;
        }
      }
      for (std::size_t p = 0; p < inside.size(); ++p) drop[p] = in_run[p] && !outside[p];
    }
    for (std::size_t p = 0; p < inside.size(); ++p) {
      if (drop[p]) dropped[inside[p].first][inside[p].second] = true;
    }
  }
  std::vector<std::string> out;
  for (std::size_t l = 0; l < entries.size(); ++l) {
    std::string text;
    for (std::size_t e = 0; e < entries[l].size(); ++e) {
      if (!dropped[l][e]) {
        text += entries[l][e].text;
      } else if (e == 0 || !dropped[l][e - 1]) {
        unicode::append_utf8(text, OBJECT_REPLACEMENT);
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

Rect RenderedPage::box_points(const PixelBox& box) const {
  return {box.x0 / scale, height_pt - box.y1 / scale, box.x1 / scale, height_pt - box.y0 / scale};
}

bool is_grey(std::span<const std::uint8_t> rgb) {
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    if (std::abs(r - g) > 8 || std::abs(r - b) > 8 || std::abs(g - b) > 8) return false;
  }
  return true;
}

Result<RenderedPage> render_page(const pdfium::Page& page, std::size_t index,
                                 std::span<const PdfRedaction* const> redactions, float scale) {
  auto picture = render_rgb(page, index, scale);
  if (!picture) return std::unexpected(picture.error());
  RenderedPage out;
  out.width = picture->width;
  out.height = picture->height;
  out.scale = scale;
  out.width_pt = static_cast<float>(out.width) / scale;
  out.height_pt = static_cast<float>(out.height) / scale;
  std::vector<std::uint8_t>& rgb = picture->rgb;
  const auto width = static_cast<std::int64_t>(out.width), height = static_cast<std::int64_t>(out.height);
  std::vector<Rect> seen;
  for (const PdfRedaction* r : redactions) {
    const bool duplicate =
        std::any_of(seen.begin(), seen.end(), [&](const Rect& s) { return duplicates(s, r->rect); });
    auto device = device_box(picture->settings, page, unite(r->rect, r->cover));
    if (!device) return std::unexpected(device.error());
    std::int64_t pad_x = 1, pad_y = 1;
    if (r->image) {
      const std::int64_t h = std::max<std::int64_t>(std::int64_t{device->y1} - device->y0, 1);
      pad_x = (h + 3) / 4 + 1;
      pad_y = (h + 5) / 6 + 1;
    }
    const std::int64_t x0 = std::max<std::int64_t>(std::int64_t{device->x0} - pad_x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(std::int64_t{device->y0} - pad_y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{device->x1} + pad_x, width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{device->y1} + pad_y, height);
    if (x1 <= x0 || y1 <= y0) return std::unexpected(PdfError::refused(Refusal::no_pixels(index + 1)));
    const bool labelled = !duplicate && !r->placeholder.empty();
    if (labelled) seen.push_back(r->rect);
    for (std::int64_t y = y0; y < y1; ++y) {
      auto row = rgb.begin() + (y * width + x0) * 3;
      std::fill(row, row + (x1 - x0) * 3, std::uint8_t{255});
    }
    PixelBox box{labelled ? r->placeholder : std::string(), static_cast<std::uint32_t>(x0),
                 static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1),
                 static_cast<std::uint32_t>(y1)};
    if (labelled && counts_as_drawn(*r)) out.placed.emplace_back(out.box_points(box), r->placeholder);
    out.boxes.push_back(std::move(box));
  }
  if (is_grey(rgb)) {
    out.components = 1;
    for (std::size_t i = 0, n = out.width * out.height; i < n; ++i) rgb[i] = rgb[i * 3 + 1];
    rgb.resize(out.width * out.height);
  }
  // The in-memory compressor has no failure to report.
  out.data = cjk_font::deflate(std::string_view(reinterpret_cast<const char*>(rgb.data()), rgb.size()));
  return out;
}

vector::RasterPage raster_page(const RenderedPage& page) {
  vector::RasterPage out;
  out.image = page.data;
  out.text_ops = placeholder_ops(page, {RASTER_LATIN_FONT, RASTER_CJK_FONT});
  out.placed = page.placed;
  out.width = page.width;
  out.height = page.height;
  out.components = page.components;
  const auto labels = labels_of(page);
  for (char32_t c : cjk_chars(labels)) out.cjk_chars.insert(c);
  out.size = {page.width_pt, page.height_pt};
  out.latin = fonts_used(labels).latin;
  return out;
}

std::string write_pdf(std::span<const RenderedPage> pages,
                      std::span<const std::pair<std::string, std::string>> info) {
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  auto begin = [&](std::size_t number) {
    offsets.push_back(out.size());
    out += std::to_string(number) + " 0 obj\n";
  };
  begin(1);
  out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  begin(2);
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += (i ? " " : "") + std::to_string(11 + 3 * i) + " 0 R";
  out += "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>\nendobj\n";

  std::set<char32_t> cjk;
  for (const RenderedPage& p : pages) {
    for (char32_t c : cjk_chars(labels_of(p))) cjk.insert(c);
  }
  const auto font = cjk_font::embed(cjk).objects({3, 4, 5, 8, 9, 10});
  for (std::size_t b = 0; b < 3; ++b) {
    begin(3 + b);
    out += font[b] + "endobj\n";
  }
  begin(6);
  out += "<< /Producer (" + std::string(PRODUCER) + ")";
  for (const auto& [name, value] : info) {
    const std::string key = info_key(name);
    if (!key.empty()) out += " /" + key + " " + info_value(value);
  }
  out += " >>\nendobj\n";
  begin(7);
  out += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n";
  for (std::size_t b = 3; b < 6; ++b) {
    begin(5 + b);
    out += font[b] + "endobj\n";
  }

  for (std::size_t i = 0; i < pages.size(); ++i) {
    const RenderedPage& p = pages[i];
    const FontsUsed used = fonts_used(labels_of(p));
    std::string fonts;
    if (used.cjk || used.latin) {
      fonts = std::string(" /Font <<") + (used.cjk ? " /F1 3 0 R" : "") + (used.latin ? " /F2 7 0 R" : "") +
              " >>";
    }
    const std::string w = two_decimals(p.width_pt), h = two_decimals(p.height_pt);
    const std::size_t number = 11 + 3 * i;
    begin(number);
    out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
           "] /Resources << /XObject << /Im0 " + std::to_string(number + 1) + " 0 R >>" + fonts +
           " >> /Contents " + std::to_string(number + 2) + " 0 R >>\nendobj\n";
    begin(number + 1);
    out += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.width) + " /Height " +
           std::to_string(p.height) + " /ColorSpace " + (p.components == 3 ? "/DeviceRGB" : "/DeviceGray") +
           " /BitsPerComponent 8 /Filter /FlateDecode /Length " + std::to_string(p.data.size()) +
           " >>\nstream\n";
    out += p.data;
    out += "\nendstream\nendobj\n";
    const std::string content =
        "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n" + placeholder_ops(p, {"F2", "F1"});
    begin(number + 2);
    out +=
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
  }

  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (std::size_t offset : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace pdf
