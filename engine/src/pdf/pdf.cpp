#include "engine/src/pdf/pdf.h"

// Extraction reads each page once, in order: size and rotation, annotation counts, the text layer
// (one pass over PDFium's characters, splitting lines at PDFium's line breaks and at vertical jumps),
// then either the OCR reader (a page with almost no text) or a search for images, depth first over
// form XObjects on an explicit stack; with a reader, the images of a page with text are read too,
// from a picture of the page without its text objects; without one, the page gets an unread note.
// A page whose Type3 glyphs draw text of their own (found through the object model) is read the
// same way, its Type3 text objects left on the picture. A page showing text whose characters cannot
// be read back (fonts without a Unicode map, found through the object model) or text under an
// /ActualText (which PDFium reads in place of the glyphs) that reads as other characters than its
// glyphs (a ligature's expansion reads the same) is read whole by OCR, as a page without text.
// The preview renders one page and unions character boxes per span. Every operation holds GUARD from
// start to end.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/src/pdf/outline.h"
#include "engine/src/pdf/page_window.h"
#include "engine/src/pdf/pdfium.h"
#include "engine/src/pdf/vector.h"
#include "engine/src/unicode.h"

namespace pdf {

Rect unite(const Rect& a, const Rect& b) {
  if (!a.has_area()) return b;
  if (!b.has_area()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

std::string_view mode_name(RedactMode mode) { return mode == RedactMode::Auto ? "Auto" : "RasterOnly"; }

Refusal Refusal::preview_page_out_of_range(std::size_t page, std::size_t page_count) {
  Refusal r;
  r.kind = Kind::PreviewPageOutOfRange;
  r.page = page;
  r.page_count = page_count;
  return r;
}

Refusal Refusal::page_out_of_range(std::size_t page, std::size_t page_count) {
  Refusal r = preview_page_out_of_range(page, page_count);
  r.kind = Kind::PageOutOfRange;
  return r;
}

Refusal Refusal::no_position() { return Refusal{}; }

Refusal Refusal::no_pixels(std::size_t page) {
  Refusal r;
  r.kind = Kind::NoPixels;
  r.page = page;
  return r;
}

Refusal Refusal::still_readable(std::size_t page, bool scan, bool long_piece, bool common_word,
                                bool in_image) {
  Refusal r;
  r.kind = Kind::StillReadable;
  r.page = page;
  r.scan = scan;
  r.long_piece = long_piece;
  r.common_word = common_word;
  r.in_image = in_image;
  return r;
}

Refusal Refusal::position_unknown(std::size_t page) {
  Refusal r;
  r.kind = Kind::PositionUnknown;
  r.page = page;
  return r;
}

std::string_view kind_name(Refusal::Kind kind) {
  switch (kind) {
    case Refusal::Kind::PreviewPageOutOfRange:
      return "PreviewPageOutOfRange";
    case Refusal::Kind::PageOutOfRange:
      return "PageOutOfRange";
    case Refusal::Kind::NoPosition:
      return "NoPosition";
    case Refusal::Kind::NoPixels:
      return "NoPixels";
    case Refusal::Kind::StillReadable:
      return "StillReadable";
    case Refusal::Kind::PositionUnknown:
      return "PositionUnknown";
  }
  return "NoPosition";
}

PdfError PdfError::unavailable(std::string detail) {
  PdfError e;
  e.kind = Kind::Unavailable;
  e.detail = std::move(detail);
  return e;
}

PdfError PdfError::bound_elsewhere(std::string bound, std::string requested) {
  PdfError e;
  e.kind = Kind::BoundElsewhere;
  e.bound = std::move(bound);
  e.requested = std::move(requested);
  return e;
}

PdfError PdfError::processing(std::string detail) {
  PdfError e;
  e.detail = std::move(detail);
  return e;
}

PdfError PdfError::ocr(std::string message, std::size_t page, bool after_painting) {
  PdfError e;
  e.kind = Kind::Ocr;
  e.detail = std::move(message);
  e.page = page;
  e.after_painting = after_painting;
  return e;
}

PdfError PdfError::refused(Refusal refusal) {
  PdfError e;
  e.kind = Kind::Refused;
  e.refusal = refusal;
  return e;
}

PdfError PdfError::stopped() {
  PdfError e;
  e.kind = Kind::Stopped;
  return e;
}

std::string_view kind_name(PdfError::Kind kind) {
  switch (kind) {
    case PdfError::Kind::Unavailable:
      return "Unavailable";
    case PdfError::Kind::BoundElsewhere:
      return "BoundElsewhere";
    case PdfError::Kind::Processing:
      return "Processing";
    case PdfError::Kind::Ocr:
      return "Ocr";
    case PdfError::Kind::Refused:
      return "Refused";
    case PdfError::Kind::Stopped:
      return "Stopped";
  }
  return "Processing";
}

PagesDone::PagesDone(std::size_t total, Progress progress)
    : progress_(std::move(progress)), done_(total, false) {}

void PagesDone::page(std::size_t i) {
  if (i >= done_.size() || done_[i]) return;
  done_[i] = true;
  ++count_;
  if (progress_) progress_(count_, done_.size());
}

void PagesDone::all() {
  const std::size_t total = done_.size();
  if (total == 0) {
    count_ = 0;
    return;
  }
  done_.assign(total, true);
  if (count_ < total) {
    count_ = total;
    if (progress_) progress_(total, total);
  }
}

std::optional<PdfLine> comb_letters_joined(const PdfLine& line, std::span<const std::uintptr_t> objects) {
  const std::size_t n = line.chars.size();
  if (objects.size() != n || n < 3) return std::nullopt;
  std::vector<char32_t> cps(n);
  std::vector<bool> white(n);
  for (std::size_t k = 0; k < n; ++k) {
    cps[k] = line.chars[k].start < line.text.size() ? unicode::decode_at(line.text, line.chars[k].start).cp : U' ';
    white[k] = unicode::is_white_space(cps[k]);
  }
  // A letter in a box of its own: the only character of its text object that is not white space.
  std::map<std::uintptr_t, std::size_t> per_object;
  for (std::size_t k = 0; k < n; ++k)
    if (!white[k] && objects[k] != 0) ++per_object[objects[k]];
  const auto boxed = [&](std::size_t k) {
    return objects[k] != 0 && per_object[objects[k]] == 1 && unicode::is_alphanumeric(cps[k]) &&
           line.chars[k].rect.has_area();
  };
  // Words of the line as read (runs of characters between white space): [first, last].
  struct Token {
    std::size_t first = 0, last = 0;
    bool eligible = false;  // one boxed letter, or two boxed letters read as one word (boxes close)
  };
  std::vector<Token> tokens;
  for (std::size_t k = 0; k < n;) {
    if (white[k]) {
      ++k;
      continue;
    }
    Token t{k, k, true};
    while (k < n && !white[k]) {
      t.eligible = t.eligible && boxed(k);
      t.last = k++;
    }
    t.eligible = t.eligible && t.last - t.first < 2;
    tokens.push_back(t);
  }
  const auto centre = [&](std::size_t k) { return (line.chars[k].rect.x0 + line.chars[k].rect.x1) / 2.0; };
  // Per token: whether the white space before it stays (a word break inside a run, or no run).
  std::vector<bool> joined(tokens.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < tokens.size();) {
    if (!tokens[i].eligible) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::size_t singles = 0, pairs = 0;
    while (j < tokens.size() && tokens[j].eligible) {
      (tokens[j].first == tokens[j].last ? singles : pairs) += 1;
      ++j;
    }
    // Letters spaced apart, a close pair now and then: per-letter text of ordinary words ("I am a")
    // reads otherwise.
    if (singles >= 2 && 3 * pairs <= singles) {
      std::vector<double> steps;
      for (std::size_t t = i; t < j; ++t) {
        if (tokens[t].last > tokens[t].first) steps.push_back(std::abs(centre(tokens[t].last) - centre(tokens[t].first)));
        if (t + 1 < j) steps.push_back(std::abs(centre(tokens[t + 1].first) - centre(tokens[t].last)));
      }
      std::vector<double> sorted = steps;
      std::sort(sorted.begin(), sorted.end());
      const double usual = sorted[(sorted.size() - 1) / 2];
      for (std::size_t t = i + 1; t < j; ++t) {
        const double step = std::abs(centre(tokens[t].first) - centre(tokens[t - 1].last));
        if (usual > 0 && step <= COMB_WORD_STEP * usual) {
          joined[t] = true;
          any = true;
        }
      }
    }
    i = j;
  }
  if (!any) return std::nullopt;
  PdfLine out;
  out.page = line.page;
  out.ocr = line.ocr;
  out.outline = line.outline;
  std::size_t next = 0;  // the next token
  for (std::size_t k = 0; k < n; ++k) {
    if (next < tokens.size() && k == tokens[next].first) ++next;
    // White space before a token joined to the one before it is left out.
    if (white[k] && next < tokens.size() && joined[next]) continue;
    const PdfChar& c = line.chars[k];
    const std::size_t start = out.text.size();
    out.text.append(line.text, c.start, c.end - c.start);
    out.chars.push_back({c.rect, start, out.text.size()});
  }
  return out;
}

std::string resolve_library_path(std::string_view path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) return (p / "libpdfium.so").string();
  return std::string(path);
}

}  // namespace pdf

namespace pdf {
namespace {

using hidden_risk::HiddenRisk;
using pdfium::Api;

// PDFium's keys of the document information, with the names the notes use.
constexpr std::pair<const char*, std::string_view> INFO_KEYS[] = {{"Title", "Title"},
                                                                  {"Author", "Author"},
                                                                  {"Subject", "Subject"},
                                                                  {"Keywords", "Keywords"},
                                                                  {"Creator", "Creator"},
                                                                  {"Producer", "Producer"},
                                                                  {"CreationDate", "CreationDate"},
                                                                  {"ModDate", "ModificationDate"}};

// Reads a UTF-16LE string that PDFium writes into a caller's buffer: `fill(buffer, bytes)` returns
// the byte length needed, terminator included.
template <typename Fill>
std::string read_utf16(Fill fill) {
  const unsigned long need = fill(nullptr, 0);
  if (need <= 2) return {};
  std::vector<pdfium::FPDF_WCHAR> buffer(need / 2 + 1, 0);
  const unsigned long got = fill(buffer.data(), static_cast<unsigned long>(buffer.size() * 2));
  std::size_t units = std::min<std::size_t>(std::min(got, need) / 2, buffer.size());
  while (units > 0 && buffer[units - 1] == 0) --units;
  return utf16_to_utf8(std::span(buffer.data(), units));
}

bool is_space_char(char32_t cp) {
  return cp == '\t' || cp == '\n' || cp == 0x0B || cp == 0x0C || cp == '\r' || cp == ' ' ||
         unicode::is_white_space(cp);
}

bool is_scalar(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// How far below and above its baseline a character's box may reach, in units of its font size. A
// font whose declared box reaches further (a Type 3 font's FontBBox, say) would give every character
// a box that takes in the lines above and below.
constexpr double BOX_BELOW = 0.35;
constexpr double BOX_ABOVE = 1.2;

// PDFium's loose box of character i, cut to BOX_BELOW and BOX_ABOVE across its writing direction.
Rect loose_box(const Api& f, pdfium::FPDF_TEXTPAGE text, int i) {
  pdfium::FS_RECTF r{};
  if (!f.FPDFText_GetLooseCharBox(text, i, &r)) return {};
  const Rect loose{r.left, r.bottom, r.right, r.top};
  pdfium::FS_MATRIX m{};
  double ox = 0, oy = 0;
  const double size = f.FPDFText_GetFontSize(text, i);
  if (!loose.has_area() || !f.FPDFText_GetMatrix(text, i, &m) ||
      !f.FPDFText_GetCharOrigin(text, i, &ox, &oy) || !(size > 0)) {
    return loose;
  }
  // The text space of the character: x along its advance, y up its glyphs, one unit a font size.
  const double a = m.a * size, b = m.b * size, c = m.c * size, d = m.d * size;
  const double det = a * d - b * c;
  if (!std::isfinite(det) || std::abs(det) < 1e-9) return loose;
  double lo = 0, hi = 0, left = 0, right = 0;
  bool first = true;
  for (const auto& [px, py] : {std::pair{loose.x0, loose.y0}, std::pair{loose.x1, loose.y0},
                               std::pair{loose.x0, loose.y1}, std::pair{loose.x1, loose.y1}}) {
    const double dx = px - ox, dy = py - oy;
    const double u = (d * dx - c * dy) / det, v = (a * dy - b * dx) / det;
    if (first) {
      left = right = u;
      lo = hi = v;
      first = false;
    } else {
      left = std::min(left, u), right = std::max(right, u), lo = std::min(lo, v), hi = std::max(hi, v);
    }
  }
  if (lo >= -BOX_BELOW && hi <= BOX_ABOVE) return loose;
  lo = std::max(lo, -BOX_BELOW);
  hi = std::min(hi, BOX_ABOVE);
  if (lo >= hi) return loose;
  Rect cut{};
  first = true;
  for (const auto& [u, v] :
       {std::pair{left, lo}, std::pair{right, lo}, std::pair{left, hi}, std::pair{right, hi}}) {
    const auto x = static_cast<float>(ox + a * u + c * v), y = static_cast<float>(oy + b * u + d * v);
    cut = first ? Rect{x, y, x, y}
                : Rect{std::min(cut.x0, x), std::min(cut.y0, y), std::max(cut.x1, x), std::max(cut.y1, y)};
    first = false;
  }
  // Never wider than PDFium's own box.
  cut = {std::max(cut.x0, loose.x0), std::max(cut.y0, loose.y0), std::min(cut.x1, loose.x1),
         std::min(cut.y1, loose.y1)};
  return cut.has_area() ? cut : loose;
}

void add_info_risks(const Api& f, const pdfium::Document& doc, PdfText& out) {
  for (const auto& [key, name] : INFO_KEYS) {
    const std::string value = read_utf16([&](pdfium::FPDF_WCHAR* buf, unsigned long len) {
      return f.FPDF_GetMetaText(doc.get(), key, buf, len);
    });
    const std::string_view trimmed = unicode::trim(value);
    if (trimmed.empty() || trimmed == PRODUCER) continue;
    out.risks.push_back({concat(name, ": ", trimmed), "pdf:info", true, hidden_risk::METADATA});
  }
}

void add_attachment_risks(const Api& f, const pdfium::Document& doc, PdfText& out) {
  const int count = std::clamp(f.FPDFDoc_GetAttachmentCount(doc.get()), 0, 0xFFFF);
  for (int i = 0; i < count; ++i) {
    pdfium::FPDF_ATTACHMENT att = f.FPDFDoc_GetAttachment(doc.get(), i);
    if (att == nullptr) continue;
    const std::string name = read_utf16(
        [&](pdfium::FPDF_WCHAR* buf, unsigned long len) { return f.FPDFAttachment_GetName(att, buf, len); });
    out.risks.push_back({concat("附件: ", name), "pdf:attachments", true, hidden_risk::EMBEDDED_OBJECT});
  }
}

void add_annotation_risks(const Api& f, const pdfium::Page& page, std::size_t p, PdfText& out) {
  std::size_t notes = 0, fields = 0, chars = 0;
  const int count = f.FPDFPage_GetAnnotCount(page.get());
  for (int i = 0; i < count; ++i) {
    pdfium::FPDF_ANNOTATION annot = f.FPDFPage_GetAnnot(page.get(), i);
    if (annot == nullptr) continue;
    const int subtype = f.FPDFAnnot_GetSubtype(annot);
    if (subtype == pdfium::FPDF_ANNOT_WIDGET || subtype == pdfium::FPDF_ANNOT_XFAWIDGET) {
      ++fields;
    } else if (subtype != pdfium::FPDF_ANNOT_LINK) {
      ++notes;
      chars += unicode::char_count(read_utf16([&](pdfium::FPDF_WCHAR* buf, unsigned long len) {
        return f.FPDFAnnot_GetStringValue(annot, "Contents", buf, len);
      }));
    }
    f.FPDFPage_CloseAnnot(annot);
  }
  const std::string part = concat("pdf:page ", p + 1);
  if (notes > 0) {
    out.risks.push_back({concat(notes, " 条批注（备注文本共 ", chars, " 字，输出中不携带）"), part, true,
                         hidden_risk::COMMENTS});
  }
  if (fields > 0) {
    out.risks.push_back({concat(fields, " 个表单字段（输出中不携带）"), part, true, hidden_risk::FIELD_CODE});
  }
}

// True when `found` holds for an object of the page that is not a form XObject, inside form
// XObjects at any depth too.
template <class Found>
bool any_page_object(const Api& f, const pdfium::Page& page, Found found) {
  std::vector<pdfium::FPDF_PAGEOBJECT> stack;
  for (int i = f.FPDFPage_CountObjects(page.get()) - 1; i >= 0; --i) {
    if (pdfium::FPDF_PAGEOBJECT o = f.FPDFPage_GetObject(page.get(), i)) stack.push_back(o);
  }
  while (!stack.empty()) {
    pdfium::FPDF_PAGEOBJECT o = stack.back();
    stack.pop_back();
    const int type = f.FPDFPageObj_GetType(o);
    if (type != pdfium::FPDF_PAGEOBJ_FORM) {
      if (found(o, type)) return true;
      continue;
    }
    for (int i = f.FPDFFormObj_CountObjects(o) - 1; i >= 0; --i) {
      if (pdfium::FPDF_PAGEOBJECT child = f.FPDFFormObj_GetObject(o, static_cast<unsigned long>(i)))
        stack.push_back(child);
    }
  }
  return false;
}

// True when a text object of the page, one inside a form XObject at any depth too, is marked with an
// /ActualText: PDFium's text layer holds that text in place of what the glyphs show. False when the
// library cannot tell.
bool page_has_actual_text(const Api& f, const pdfium::Page& page) {
  if (f.FPDFPageObj_CountMarks == nullptr || f.FPDFPageObj_GetMark == nullptr ||
      f.FPDFPageObjMark_GetParamValueType == nullptr)
    return false;
  return any_page_object(f, page, [&](pdfium::FPDF_PAGEOBJECT o, int type) {
    if (type != pdfium::FPDF_PAGEOBJ_TEXT) return false;
    for (int m = f.FPDFPageObj_CountMarks(o) - 1; m >= 0; --m) {
      pdfium::FPDF_PAGEOBJECTMARK mark = f.FPDFPageObj_GetMark(o, static_cast<unsigned long>(m));
      if (mark != nullptr && f.FPDFPageObjMark_GetParamValueType(mark, "ActualText") != 0) return true;
    }
    return false;
  });
}

// True when the page draws an image, inside form XObjects at any depth too.
bool page_has_image(const Api& f, const pdfium::Page& page) {
  return any_page_object(
      f, page, [](pdfium::FPDF_PAGEOBJECT, int type) { return type == pdfium::FPDF_PAGEOBJ_IMAGE; });
}

// `m`, then `n`: a point mapped by m and then by n.
pdfium::FS_MATRIX then(const pdfium::FS_MATRIX& m, const pdfium::FS_MATRIX& n) {
  return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
          m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

// The filled subpaths of a page, forms at any depth included, as shapes in page points (see
// `outline::ShapeBuilder`); none when the library cannot tell.
std::vector<outline::Shape> filled_shapes(const Api& f, const pdfium::Page& page) {
  if (f.FPDFPath_CountSegments == nullptr || f.FPDFPath_GetPathSegment == nullptr ||
      f.FPDFPathSegment_GetPoint == nullptr || f.FPDFPathSegment_GetType == nullptr ||
      f.FPDFPath_GetDrawMode == nullptr || f.FPDFPageObj_GetMatrix == nullptr)
    return {};
  constexpr pdfium::FS_MATRIX IDENTITY{1, 0, 0, 1, 0, 0};
  // An object and the matrix from the space holding it to the page.
  std::vector<std::pair<pdfium::FPDF_PAGEOBJECT, pdfium::FS_MATRIX>> stack;
  for (int i = f.FPDFPage_CountObjects(page.get()) - 1; i >= 0; --i) {
    if (pdfium::FPDF_PAGEOBJECT o = f.FPDFPage_GetObject(page.get(), i)) stack.emplace_back(o, IDENTITY);
  }
  outline::ShapeBuilder shapes;
  while (!stack.empty()) {
    const auto [o, outer] = stack.back();
    stack.pop_back();
    const int type = f.FPDFPageObj_GetType(o);
    pdfium::FS_MATRIX own{};
    if ((type != pdfium::FPDF_PAGEOBJ_FORM && type != pdfium::FPDF_PAGEOBJ_PATH) ||
        !f.FPDFPageObj_GetMatrix(o, &own))
      continue;
    const pdfium::FS_MATRIX m = then(own, outer);
    if (type == pdfium::FPDF_PAGEOBJ_FORM) {
      for (int i = f.FPDFFormObj_CountObjects(o) - 1; i >= 0; --i) {
        if (pdfium::FPDF_PAGEOBJECT child = f.FPDFFormObj_GetObject(o, static_cast<unsigned long>(i)))
          stack.emplace_back(child, m);
      }
      continue;
    }
    int fill = pdfium::FPDF_FILLMODE_NONE;
    pdfium::FPDF_BOOL stroke = 0;
    if (!f.FPDFPath_GetDrawMode(o, &fill, &stroke) || fill == pdfium::FPDF_FILLMODE_NONE) continue;
    // The subpath being read: its box, first and last points, curves and corners.
    Rect box;
    float first_x = 0, first_y = 0, last_x = 0, last_y = 0;
    bool open = false, curved = false;
    std::size_t corners = 0;
    const auto finish = [&] {
      if (open && box.has_area()) {
        const bool closing = corners > 1 && last_x == first_x && last_y == first_y;
        shapes.add_subpath(box, curved, closing ? corners - 1 : corners);
      }
      open = curved = false;
      corners = 0;
    };
    const int n = f.FPDFPath_CountSegments(o);
    for (int i = 0; i < n; ++i) {
      pdfium::FPDF_PATHSEGMENT seg = f.FPDFPath_GetPathSegment(o, i);
      float x = 0, y = 0;
      if (seg == nullptr || !f.FPDFPathSegment_GetPoint(seg, &x, &y)) continue;
      const float px = static_cast<float>(m.a * x + m.c * y + m.e);
      const float py = static_cast<float>(m.b * x + m.d * y + m.f);
      const int kind = f.FPDFPathSegment_GetType(seg);
      if (kind == pdfium::FPDF_SEGMENT_MOVETO || !open) {
        finish();
        box = {px, py, px, py};
        first_x = px, first_y = py;
        open = true;
      } else {
        box = {std::min(box.x0, px), std::min(box.y0, py), std::max(box.x1, px), std::max(box.y1, py)};
      }
      if (kind == pdfium::FPDF_SEGMENT_BEZIERTO) curved = true;
      ++corners;
      last_x = px, last_y = py;
    }
    finish();
    shapes.end_path();
  }
  return std::move(shapes).take();
}

// Two characters whose directions' cosine is below this stand on different lines (about 8 degrees).
constexpr double SAME_WAY = 0.99;

// The writing direction of a character's matrix: unit vectors along it and across it (upwards), and
// whether it is turned away from the page's x axis.
struct Direction {
  double ux = 1, uy = 0, nx = 0, ny = 1;
  bool turned = false;
};

Direction direction_of(const pdfium::FS_MATRIX& m) {
  const double len = std::hypot(static_cast<double>(m.a), static_cast<double>(m.b));
  if (!(len > 0) || !std::isfinite(len) || m.b == 0) return {};
  Direction d;
  d.ux = m.a / len, d.uy = m.b / len, d.nx = -d.uy, d.ny = d.ux;
  d.turned = true;
  return d;
}

// Text render modes that draw nothing: invisible (3) and clip only (7).
constexpr int RENDER_INVISIBLE = 3;
constexpr int RENDER_CLIP = 7;

// The text object that draws character `i` of the text page; null when the library cannot tell.
pdfium::FPDF_PAGEOBJECT text_object(const Api& f, const pdfium::TextPage& text, int i) {
  return f.FPDFText_GetTextObject == nullptr ? nullptr : f.FPDFText_GetTextObject(text.get(), i);
}

// Whether text object `o` paints nothing; false when the library cannot tell.
bool drawn_invisibly(const Api& f, pdfium::FPDF_PAGEOBJECT o) {
  if (o == nullptr || f.FPDFTextObj_GetTextRenderMode == nullptr) return false;
  const int mode = f.FPDFTextObj_GetTextRenderMode(o);
  return mode == RENDER_INVISIBLE || mode == RENDER_CLIP;
}

// The characters of `line` that are not drawn invisibly, as a line of their own.
PdfLine line_of(const PdfLine& line, const std::vector<bool>& unseen) {
  PdfLine out;
  out.page = line.page;
  for (std::size_t k = 0; k < line.chars.size(); ++k) {
    if (unseen[k]) continue;
    const PdfChar& c = line.chars[k];
    const std::size_t start = out.text.size();
    out.text.append(line.text, c.start, c.end - c.start);
    out.chars.push_back({c.rect, start, out.text.size()});
  }
  return out;
}

// Builds the native lines of one page; returns its count of non-white-space characters.
// Upright text breaks at a vertical jump; turned text (a line set at 90 or 30 degrees) breaks at a
// jump across its own direction, so that it stays one line. A line where characters drawn invisibly
// (render mode 3 or 7) stand between shown ones is followed by its shown characters alone, a second
// reading of the same boxes: the first is what a copy of the text gives, the second what a viewer
// shows, the words the invisible ones split joined. A line drawn wholly invisibly (the text layer over
// a scan) is read once. A line holding letters drawn one per box of a form is followed by a reading
// with those letters joined into words (`comb_letters_joined`).
std::size_t read_native_lines(const Api& f, const pdfium::TextPage& text, std::size_t p,
                              std::vector<PdfLine>& lines) {
  PdfLine line;
  line.page = p;
  std::vector<bool> unseen;  // per character of `line`: drawn invisibly
  std::vector<std::uintptr_t> objects;  // per character of `line`: its text object, 0 when unknown
  bool shows = false;        // `line` holds a shown character other than white space
  auto push = [&](PdfLine&& l) {
    if (unicode::trim(l.text).empty()) return;
    // Kept for the whole document: no spare capacity per line.
    l.chars.shrink_to_fit();
    l.text.shrink_to_fit();
    lines.push_back(std::move(l));
  };
  auto end_line = [&] {
    // Whether characters drawn invisibly stand between shown ones.
    bool shown = false, hidden_after_shown = false, between = false;
    for (std::size_t k = 0; k < line.chars.size(); ++k) {
      const std::string_view c =
          std::string_view(line.text).substr(line.chars[k].start, line.chars[k].end - line.chars[k].start);
      if (unicode::trim(c).empty()) continue;
      if (unseen[k]) {
        hidden_after_shown = shown;
      } else {
        between = between || hidden_after_shown;
        shown = true;
      }
    }
    PdfLine seen = between ? line_of(line, unseen) : PdfLine{};
    // Letters in boxes of a form, read spaced: read again as words. Where invisible characters
    // stand between shown ones, the shown reading is the one read again.
    std::optional<PdfLine> combed;
    if (!between) {
      combed = comb_letters_joined(line, objects);
    } else {
      std::vector<std::uintptr_t> shown_objects;
      for (std::size_t k = 0; k < objects.size(); ++k)
        if (!unseen[k]) shown_objects.push_back(objects[k]);
      combed = comb_letters_joined(seen, shown_objects);
    }
    push(std::move(line));
    if (between) push(std::move(seen));
    if (combed) push(std::move(*combed));
    line = PdfLine{};
    line.page = p;
    unseen.clear();
    objects.clear();
    shows = false;
  };
  float prev_bottom = 0;  // the bottom of the last character with area, when `has_prev`
  bool has_prev = false;
  // Of the same character, when its writing direction is turned: its origin and direction.
  bool prev_turned = false;
  double prev_ox = 0, prev_oy = 0, prev_ux = 1, prev_uy = 0;
  bool pending_cr = false;
  std::size_t solid = 0;
  const int n = f.FPDFText_CountChars(text.get());
  for (int i = 0; i < n; ++i) {
    const int first = i;
    auto [cp, box] = text_char(text, i, n);
    if (cp == '\n') {
      end_line();
      has_prev = false;
      pending_cr = false;
      continue;
    }
    if (cp == '\r') {
      pending_cr = true;
      continue;
    }
    pdfium::FS_MATRIX m{};
    double size = 0, ox = 0, oy = 0;
    bool has_matrix = false, turned = false;
    Direction dir;
    if (box.has_area()) {
      has_matrix = f.FPDFText_GetMatrix(text.get(), first, &m);
      size = f.FPDFText_GetFontSize(text.get(), first);
      if (has_matrix) dir = direction_of(m);
      turned = dir.turned && f.FPDFText_GetCharOrigin(text.get(), first, &ox, &oy);
    }
    // A character drawn invisibly on a line that shows text neither breaks it nor places the next.
    const pdfium::FPDF_PAGEOBJECT object = text_object(f, text, first);
    const bool invisible = drawn_invisibly(f, object);
    const bool aside = invisible && shows;
    const bool after_cr = pending_cr;
    if (pending_cr) {
      end_line();
      pending_cr = false;
    } else if (box.has_area() && has_prev && !aside && !unicode::trim(line.text).empty()) {
      if (turned != prev_turned) {
        end_line();
      } else if (!turned) {
        const double threshold = std::max(3.0, 0.5 * size * (has_matrix ? m.d : 0.0));
        if (std::abs(static_cast<double>(box.y0) - prev_bottom) > threshold) end_line();
      } else {
        // Turned text: the jump is measured across its own writing direction, between baselines.
        const double across = std::abs((ox - prev_ox) * dir.nx + (oy - prev_oy) * dir.ny);
        const double up = m.c * dir.nx + m.d * dir.ny;
        const bool same_way = dir.ux * prev_ux + dir.uy * prev_uy > SAME_WAY;
        if (!same_way || across > std::max(3.0, 0.5 * size * up)) end_line();
      }
    }
    if (aside) {
      // The shown character before it places the next.
    } else if (box.has_area()) {
      prev_bottom = box.y0;
      prev_turned = turned;
      prev_ox = ox, prev_oy = oy, prev_ux = dir.ux, prev_uy = dir.uy;
      has_prev = true;
    } else if (after_cr) {
      has_prev = false;
    }
    const std::size_t start = line.text.size();
    unicode::append_utf8(line.text, cp);
    line.chars.push_back({box, start, line.text.size()});
    unseen.push_back(invisible);
    objects.push_back(reinterpret_cast<std::uintptr_t>(object));
    if (!invisible && !is_space_char(cp)) shows = true;
    if (!is_space_char(cp)) ++solid;
  }
  end_line();
  return solid;
}

// A reader's coordinate rounded to a whole pixel (halves away from zero), kept within what a pixel
// conversion can take; a coordinate that is not a number reads as 0.
int pixel(float v) {
  constexpr double LIMIT = 1 << 30;
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::round(static_cast<double>(v)), -LIMIT, LIMIT));
}

struct Piece {
  std::string text;
  float t0, t1;
};

// A line's characters with their places along it: the reader's own when they spell the line,
// else an even split.
std::vector<Piece> ocr_pieces(const OcrTextLine& line) {
  std::vector<Piece> pieces;
  std::string joined;
  for (const OcrTextChar& c : line.chars) joined += c.text;
  if (!line.chars.empty() && joined == line.text) {
    for (const OcrTextChar& c : line.chars) pieces.push_back({c.text, c.start, c.end});
    return pieces;
  }
  const std::size_t n = std::max<std::size_t>(unicode::char_count(line.text), 1);
  std::size_t i = 0;
  for (const auto c : unicode::chars(line.text)) {
    pieces.push_back({std::string(line.text.substr(c.at, c.len)), static_cast<float>(i) / n,
                      static_cast<float>(i + 1) / n});
    ++i;
  }
  return pieces;
}

// The pieces without a space that the reader put beside an "@" between two characters
// ("hollings @example.org"): an address read that way would not be found.
std::vector<Piece> joined_at_signs(std::vector<Piece> pieces) {
  const auto is = [&](std::size_t i, std::string_view t) { return i < pieces.size() && pieces[i].text == t; };
  const auto word = [&](std::size_t i) {
    return i < pieces.size() && !unicode::trim(pieces[i].text).empty() && pieces[i].text != "@";
  };
  std::vector<bool> drop(pieces.size(), false);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!is(i, "@")) continue;
    std::size_t before = i, after = i + 1;
    while (before > 0 && is(before - 1, " ")) --before;
    while (is(after, " ")) ++after;
    if (before == 0 || !word(before - 1) || !word(after)) continue;
    for (std::size_t k = before; k < after; ++k) drop[k] = k != i;
  }
  std::vector<Piece> kept;
  kept.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(pieces[i]));
  }
  return kept;
}

// Adds what `reader` reads in the part `crop` of `image` (a picture of `page`) to `lines`, each line
// marked `outline` as given.
Result<void> read_lines(const pdfium::Page& page, std::size_t p, OcrPage& reader, const RenderedRgb& image,
                        const PixelRect& crop, bool outline, std::vector<PdfLine>& lines) {
  const auto width = static_cast<std::size_t>(crop.x1 - crop.x0);
  const auto height = static_cast<std::size_t>(crop.y1 - crop.y0);
  std::vector<std::uint8_t> part;
  std::span<const std::uint8_t> pixels = image.rgb;
  if (width != image.width || height != image.height) {
    part.reserve(width * height * 3);
    for (std::size_t row = 0; row < height; ++row) {
      const std::size_t from =
          ((static_cast<std::size_t>(crop.y0) + row) * image.width + static_cast<std::size_t>(crop.x0)) * 3;
      part.insert(part.end(), image.rgb.begin() + static_cast<std::ptrdiff_t>(from),
                  image.rgb.begin() + static_cast<std::ptrdiff_t>(from + width * 3));
    }
    pixels = part;
  }
  auto read = reader.recognize(width, height, pixels);
  if (!read) return std::unexpected(PdfError::ocr(read.error(), p + 1, false));
  const auto dx = static_cast<float>(crop.x0), dy = static_cast<float>(crop.y0);
  for (const OcrTextLine& ocr : *read) {
    if (unicode::trim(ocr.text).empty()) continue;
    const auto& [p0, p1, p2, p3] = ocr.corners;
    PdfLine line;
    line.page = p;
    line.ocr = true;
    line.outline = outline;
    for (const Piece& piece : joined_at_signs(ocr_pieces(ocr))) {
      const OcrPoint points[4] = {{p0.x + (p1.x - p0.x) * piece.t0, p0.y + (p1.y - p0.y) * piece.t0},
                                  {p0.x + (p1.x - p0.x) * piece.t1, p0.y + (p1.y - p0.y) * piece.t1},
                                  {p3.x + (p2.x - p3.x) * piece.t0, p3.y + (p2.y - p3.y) * piece.t0},
                                  {p3.x + (p2.x - p3.x) * piece.t1, p3.y + (p2.y - p3.y) * piece.t1}};
      Rect rect;
      for (int k = 0; k < 4; ++k) {
        auto pt = device_to_page(image.settings, page, pixel(points[k].x + dx), pixel(points[k].y + dy));
        if (!pt) return std::unexpected(pt.error());
        const auto x = static_cast<float>(pt->first), y = static_cast<float>(pt->second);
        if (k == 0) {
          rect = {x, y, x, y};
        } else {
          rect = {std::min(rect.x0, x), std::min(rect.y0, y), std::max(rect.x1, x), std::max(rect.y1, y)};
        }
      }
      const std::size_t start = line.text.size();
      line.text += piece.text;
      line.chars.push_back({rect, start, line.text.size()});
    }
    lines.push_back(std::move(line));
  }
  return {};
}

// Room (points) left around a region of outlined text when it is read: at least this, or three
// quarters of the region's height.
constexpr float OUTLINE_MARGIN = 8.0f;

// Reads the page's picture by OCR: the whole of it, or with `regions` (page points) only those parts
// of it, whose lines are then marked as read from outlines.
Result<void> read_ocr_page(const pdfium::Page& page, std::size_t p, OcrPage& reader, float dpi,
                           std::vector<PdfLine>& lines, std::span<const Rect> regions = {}) {
  auto image = render_rgb(page, p, dpi / 72.0f);
  if (!image) return std::unexpected(image.error());
  const auto w = static_cast<std::int32_t>(image->width), h = static_cast<std::int32_t>(image->height);
  if (regions.empty()) return read_lines(page, p, reader, *image, {0, 0, w, h}, false, lines);
  for (const Rect& r : regions) {
    const float margin = std::max(OUTLINE_MARGIN, 0.75f * (r.y1 - r.y0));
    auto box =
        device_box(image->settings, page, {r.x0 - margin, r.y0 - margin, r.x1 + margin, r.y1 + margin});
    if (!box) return std::unexpected(box.error());
    const PixelRect crop{std::clamp(box->x0, 0, w), std::clamp(box->y0, 0, h), std::clamp(box->x1, 0, w),
                         std::clamp(box->y1, 0, h)};
    if (crop.x1 <= crop.x0 || crop.y1 <= crop.y0) continue;
    if (auto read = read_lines(page, p, reader, *image, crop, true, lines); !read) return read;
  }
  return {};
}

// Whether a text object's font may be a Type3 font: PDFium counts a Type3 font as embedded and holds
// no font program for it. True when the library cannot tell.
bool may_be_type3(const Api& f, pdfium::FPDF_PAGEOBJECT text) {
  if (f.FPDFTextObj_GetFont == nullptr || f.FPDFFont_GetIsEmbedded == nullptr ||
      f.FPDFFont_GetFontData == nullptr)
    return true;
  pdfium::FPDF_FONT font = f.FPDFTextObj_GetFont(text);
  if (font == nullptr) return true;
  if (f.FPDFFont_GetIsEmbedded(font) == 0) return false;
  std::size_t size = 0;
  return !f.FPDFFont_GetFontData(font, nullptr, 0, &size) || size == 0;
}

// Whether a text object is taken off the page before its picture is read: every one, except that
// with `keep_type3` those whose font may be a Type3 font stay (their glyphs draw text of their own).
bool taken_off(const Api& f, pdfium::FPDF_PAGEOBJECT text, bool keep_type3) {
  return !keep_type3 || !may_be_type3(f, text);
}

// Takes the text objects off a form XObject at any depth (its text is in the page's text layer).
void remove_form_text(const Api& f, pdfium::FPDF_PAGEOBJECT form, bool keep_type3) {
  std::vector<pdfium::FPDF_PAGEOBJECT> stack{form};
  while (!stack.empty()) {
    pdfium::FPDF_PAGEOBJECT o = stack.back();
    stack.pop_back();
    for (int i = f.FPDFFormObj_CountObjects(o) - 1; i >= 0; --i) {
      pdfium::FPDF_PAGEOBJECT child = f.FPDFFormObj_GetObject(o, static_cast<unsigned long>(i));
      if (child == nullptr) continue;
      const int type = f.FPDFPageObj_GetType(child);
      if (type == pdfium::FPDF_PAGEOBJ_FORM) {
        stack.push_back(child);
      } else if (type == pdfium::FPDF_PAGEOBJ_TEXT && taken_off(f, child, keep_type3) &&
                 f.FPDFFormObj_RemoveObject(o, child)) {
        f.FPDFPageObj_Destroy(child);
      }
    }
  }
}

// Reads the text drawn on a page that has a text layer of its own but that the layer does not hold:
// its images, and with `keep_type3` what Type3 glyphs draw; with `regions`, only those parts of the
// page (text drawn as outlines there). The page's text objects, those inside form XObjects too, are
// taken off the loaded page first (with `keep_type3`, all but those whose font may be a Type3 font),
// so the picture holds what the text layer does not (an invisible layer over a scan draws nothing
// either way) and little text is read twice. The text page of `page` must be closed.
Result<void> read_image_text(const Api& f, const pdfium::Page& page, std::size_t p, OcrPage& reader,
                             float dpi, bool keep_type3, std::vector<PdfLine>& lines,
                             std::span<const Rect> regions = {}) {
  for (int i = f.FPDFPage_CountObjects(page.get()) - 1; i >= 0; --i) {
    pdfium::FPDF_PAGEOBJECT o = f.FPDFPage_GetObject(page.get(), i);
    if (o == nullptr) continue;
    const int type = f.FPDFPageObj_GetType(o);
    if (type == pdfium::FPDF_PAGEOBJ_FORM && f.FPDFFormObj_RemoveObject != nullptr) {
      remove_form_text(f, o, keep_type3);
    } else if (type == pdfium::FPDF_PAGEOBJ_TEXT && taken_off(f, o, keep_type3) &&
               f.FPDFPage_RemoveObject(page.get(), o)) {
      f.FPDFPageObj_Destroy(o);
    }
  }
  return read_ocr_page(page, p, reader, dpi, lines, regions);
}

std::int16_t rotation_degrees(int code) {
  return code >= 0 && code <= 3 ? static_cast<std::int16_t>(code * 90) : 0;
}

// The lines read so far, kept in large blocks of their own while PDFium reads. A line made on the
// heap among the objects PDFium keeps for its page would pin that memory: once PDFium let go of
// them, the heap could neither give it back nor fit much else in between. So each page's lines are
// copied out and let go as soon as the page is read, and made again after PDFium has closed.
class LineStore {
 public:
  // Moves the content of `lines` into the store and clears it.
  void take(std::vector<PdfLine>& lines) {
    for (PdfLine& line : lines) {
      const Head head{line.page, line.text.size(), line.chars.size(), line.ocr, line.outline};
      const std::size_t chars = head.chars * sizeof(PdfChar);
      char* at = room(sizeof(Head) + head.text + chars);
      std::memcpy(at, &head, sizeof(Head));
      std::memcpy(at + sizeof(Head), line.text.data(), head.text);
      if (chars > 0) std::memcpy(at + sizeof(Head) + head.text, line.chars.data(), chars);
      ++count_;
    }
    lines.clear();
  }

  // The lines in the order taken; each block goes once its lines are made.
  std::vector<PdfLine> lines() && {
    std::vector<PdfLine> out;
    out.reserve(count_);
    for (Block& block : blocks_) {
      std::size_t at = 0;
      while (at < block.used) {
        Head head;
        std::memcpy(&head, block.data.get() + at, sizeof(Head));
        at += sizeof(Head);
        PdfLine& line = out.emplace_back();
        line.page = head.page;
        line.ocr = head.ocr;
        line.outline = head.outline;
        line.text.assign(block.data.get() + at, head.text);
        at += head.text;
        line.chars.resize(head.chars);
        if (head.chars > 0)
          std::memcpy(line.chars.data(), block.data.get() + at, head.chars * sizeof(PdfChar));
        at += head.chars * sizeof(PdfChar);
      }
      block = Block{};
    }
    blocks_.clear();
    return out;
  }

 private:
  static_assert(std::is_trivially_copyable_v<PdfChar>);
  struct Head {
    std::size_t page, text, chars;
    bool ocr, outline;
  };
  // Blocks grow from the first size to the largest, each twice the one before.
  static constexpr std::size_t FIRST_BLOCK = std::size_t{1} << 20, LARGEST_BLOCK = std::size_t{64} << 20;
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0, used = 0;
  };

  char* room(std::size_t size) {
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
      const std::size_t next =
          blocks_.empty() ? FIRST_BLOCK : std::min(2 * blocks_.back().size, LARGEST_BLOCK);
      const std::size_t n = std::max(size, next);
      blocks_.push_back({std::unique_ptr<char[]>(new char[n]), n, 0});
    }
    Block& last = blocks_.back();
    char* at = last.data.get() + last.used;
    last.used += size;
    return at;
  }

  std::vector<Block> blocks_;
  std::size_t count_ = 0;
};

}  // namespace

Result<PdfText> PdfEngine::extract_reporting(std::span<const std::uint8_t> bytes, OcrPage* reader,
                                             const ExtractOptions& options,
                                             const ExtractProgress& progress) const {
  std::lock_guard lock(GUARD);
  const Api& f = pdfium::api();
  // Read before PDFium opens the document: the object model holds much of it while it counts. Type3
  // glyphs that draw text of their own: that text is read from the page's picture, as images are.
  // Pictures drawn as a pattern's fill, and text that a pattern's cell or a soft mask's group shows, are
  // read like the page's images.
  auto [notes, glyph_pages, unread_pages, fill_pages, scanned_windows, oversized] =
      options.risks || reader != nullptr ? vector::scan_document(bytes) : vector::DocumentScan{};
  if (oversized) return std::unexpected(PdfError::processing(std::move(*oversized)));
  auto loaded = pdfium::Document::load(bytes);
  if (!loaded) return std::unexpected(loaded.error());
  std::optional<pdfium::Document> doc(std::move(*loaded));
  PdfText out;
  if (options.risks) {
    add_info_risks(f, *doc, out);
    add_attachment_risks(f, *doc, out);
    for (hidden_risk::HiddenRisk& note : notes) out.risks.push_back(std::move(note));
  }
  const std::size_t count = doc->page_count();
  if (progress && progress(0, count)) return std::unexpected(PdfError::stopped());
  // A long document is read a window of pages at a time, when it can be; windows known already (of
  // these bytes, or read by the scan's walk of the pages) are not read again.
  std::shared_ptr<const page_window::Windows> windows;
  if (count > options.window_pages) {
    windows = options.windows && options.windows->fits(bytes) ? options.windows : std::move(scanned_windows);
    if (!windows) {
      if (auto read = page_window::Windows::read(bytes))
        windows = std::make_shared<const page_window::Windows>(std::move(*read));
    }
    if (windows && windows->page_count() != count) windows.reset();
  }
  std::optional<page_window::Pages> pages;
  if (windows) {
    doc.reset();
    pages.emplace(bytes, std::move(windows), options.window_pages);
    if (auto started = pages->start(0); !started) return std::unexpected(started.error());
  }
  // The pages whose /ActualText reads as other characters than their glyphs, told through the object
  // model once PDFium finds a page that marks text with one; any marked page when it cannot tell.
  std::optional<std::optional<std::vector<std::size_t>>> actual_pages;
  const auto hides_text = [&](std::size_t p) {
    if (!actual_pages) actual_pages = vector::actual_text_pages(bytes);
    return !*actual_pages || std::binary_search((*actual_pages)->begin(), (*actual_pages)->end(), p);
  };
  LineStore store;
  for (std::size_t p = 0; p < count; ++p) {
    auto page = pages ? pages->page(p) : pdfium::Page::load(*doc, p);
    if (!page) {
      return std::unexpected(pe(concat("page ", p + 1, " could not be loaded: ", page.error().detail)));
    }
    out.pages.push_back({f.FPDF_GetPageWidthF(page->get()), f.FPDF_GetPageHeightF(page->get()),
                         rotation_degrees(f.FPDFPage_GetRotation(page->get()))});
    if (options.risks) add_annotation_risks(f, *page, p, out);
    std::size_t solid = 0;
    {
      auto text = pdfium::TextPage::load(*page);
      if (!text) return std::unexpected(text.error());
      solid = read_native_lines(f, *text, p, out.lines);
    }
    const bool glyph_text = std::binary_search(glyph_pages.begin(), glyph_pages.end(), p);
    const bool image_fill = std::binary_search(fill_pages.begin(), fill_pages.end(), p);
    // Text whose glyphs the layer reads as other characters, or not at all: the whole picture is read.
    const bool unread_text = (reader != nullptr || options.risks) &&
                             (std::binary_search(unread_pages.begin(), unread_pages.end(), p) ||
                              (page_has_actual_text(f, *page) && hides_text(p)));
    const bool whole = reader != nullptr && (solid < options.min_text_chars || unread_text);
    const bool pictures = !whole && (glyph_text || image_fill || unread_text || page_has_image(f, *page));
    // Text drawn as outlines, where nothing else sends the page's whole picture to be read.
    std::vector<Rect> outlines;
    if (!whole && !pictures && (reader != nullptr || options.risks))
      outlines = outline::text_regions(filled_shapes(f, *page));
    if (whole) {
      if (auto read = read_ocr_page(*page, p, *reader, options.dpi, out.lines); !read) {
        return std::unexpected(read.error());
      }
      out.ocr_pages.push_back(p);
    } else if (!pictures && outlines.empty()) {
      // Nothing but the text layer to read.
    } else if (reader != nullptr) {
      if (auto read = read_image_text(f, *page, p, *reader, options.dpi, glyph_text, out.lines, outlines);
          !read) {
        return std::unexpected(read.error());
      }
      out.ocr_pages.push_back(p);
    } else if (options.risks) {
      out.risks.push_back(
          {std::string(UNREAD_IMAGES_NOTE), concat("pdf:page ", p + 1), false, hidden_risk::EMBEDDED_OBJECT});
    }
    store.take(out.lines);
    if (progress && progress(p + 1, count)) return std::unexpected(PdfError::stopped());
  }
  // The lines are made again in the room PDFium leaves.
  doc.reset();
  pages.reset();
  out.lines = std::move(store).lines();
  return out;
}

Result<PdfText> PdfEngine::extract(std::span<const std::uint8_t> bytes) const {
  return extract_reporting(bytes, nullptr, ExtractOptions{}, nullptr);
}

Result<PagePreview> PdfEngine::preview_page(std::span<const std::uint8_t> bytes, const PdfText& text,
                                            std::size_t page_index, std::size_t width,
                                            std::span<const Span> spans) const {
  std::lock_guard lock(GUARD);
  const Api& f = pdfium::api();
  auto doc = pdfium::Document::load(bytes);
  if (!doc) return std::unexpected(doc.error());
  const std::size_t count = doc->page_count();
  if (page_index >= count) {
    return std::unexpected(PdfError::refused(Refusal::preview_page_out_of_range(page_index + 1, count)));
  }
  auto page = pdfium::Page::load(*doc, page_index);
  if (!page) return std::unexpected(page.error());
  const double wanted = static_cast<double>(std::max<std::size_t>(width, 1));
  const double points = std::max(static_cast<double>(f.FPDF_GetPageWidthF(page->get())), 1.0);
  const auto scale = static_cast<float>(std::clamp(wanted / points, 0.05, 8.0));
  auto image = render_rgb(*page, page_index, scale);
  if (!image) return std::unexpected(image.error());
  if (image->width == 0 || image->height == 0) {
    return std::unexpected(pe(concat("page ", page_index + 1, " rendered empty")));
  }
  PagePreview out;
  const auto w = static_cast<std::int32_t>(image->width);
  const auto h = static_cast<std::int32_t>(image->height);
  for (const Span& span : spans) {
    std::optional<Rect> rect;
    if (span.line < text.lines.size() && text.lines[span.line].page == page_index) {
      for (const PdfChar& c : text.lines[span.line].chars) {
        if (c.start < span.end && c.end > span.start && c.rect.has_area()) {
          rect = rect ? unite(*rect, c.rect) : c.rect;
        }
      }
    }
    if (!rect) {
      out.boxes.push_back(std::nullopt);
      continue;
    }
    auto box = device_box(image->settings, *page, *rect);
    if (!box) return std::unexpected(box.error());
    box->x0 = std::clamp(box->x0, 0, w - 1);
    box->y0 = std::clamp(box->y0, 0, h - 1);
    box->x1 = std::clamp(box->x1, box->x0 + 1, w);
    box->y1 = std::clamp(box->y1, box->y0 + 1, h);
    out.boxes.push_back(*box);
  }
  out.rgb = std::move(image->rgb);
  out.width = image->width;
  out.height = image->height;
  return out;
}

TextChar text_char(const pdfium::TextPage& text, int& i, int count) {
  const Api& f = pdfium::api();
  char32_t cp = f.FPDFText_GetUnicode(text.get(), i);
  Rect box = loose_box(f, text.get(), i);
  // A surrogate pair is one character whose box covers both halves.
  if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
    const char32_t low = f.FPDFText_GetUnicode(text.get(), i + 1);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      box = unite(box, loose_box(f, text.get(), i + 1));
      ++i;
    }
  }
  if (!is_scalar(cp)) cp = unicode::REPLACEMENT;
  return {cp, box};
}

std::string page_text(const pdfium::TextPage& text) {
  std::string out;
  const int n = pdfium::api().FPDFText_CountChars(text.get());
  for (int i = 0; i < n; ++i) unicode::append_utf8(out, text_char(text, i, n).cp);
  return out;
}

}  // namespace pdf
