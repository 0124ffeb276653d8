// Raster pages of PDF redaction: the values a run must remove and their places on a page's text
// layer, the geometry of OCR lines and the removal of drawn labels from what OCR reads, pages
// rendered with their redaction boxes painted, and the all-raster PDF writer.
//
// Units: PDF geometry in points with y growing upwards; picture geometry in pixels with y growing
// downwards (rows counted from the top). Text offsets are UTF-8 byte offsets. Functions that take a
// PDFium page run with `GUARD` held by their caller; the others are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/pdf/pdf.h"

namespace pdf {

namespace pdfium {
class Page;
}

// One value that must not stay readable.
struct Forbidden {
  std::string surface;      // a redaction's original, whitespace-trimmed; holds a letter or digit
  std::string placeholder;  // the first non-empty placeholder given for this surface; may be empty
  bool operator==(const Forbidden&) const = default;
};

// The distinct trimmed originals of `redactions` that hold a letter or digit, in order of first
// appearance (exact text equality).
std::vector<Forbidden> forbidden_surfaces(std::span<const PdfRedaction> redactions);

// Paint boxes over every occurrence of a forbidden value in the text layer of `page` (0-based
// `index`): one box per line an occurrence runs over, the placeholder on the first box only. Fails
// with `Processing` when the text page cannot be read, and with `Refused` / `PositionUnknown` (1-based
// page) when an occurrence holds a visible character without a box. Requires `GUARD`.
Result<std::vector<PdfRedaction>> occurrences_on(const pdfium::Page& page, std::size_t index,
                                                 std::span<const Forbidden> forbidden);

// Whether a box's placeholder stands in the output as a drawn placeholder that verification may
// read: it is not empty and does not merely repeat the kept (or original) text beside more letters,
// unless what it keeps is a whole surname before "某甲" or "■" marks.
bool counts_as_drawn(const PdfRedaction& redaction);

// One character of an OCR line placed on the image (pixels).
struct OcrCharCentre {
  std::string text;  // usually one character
  float x = 0, y = 0;
  bool operator==(const OcrCharCentre&) const = default;
};

// A placeholder label drawn into a page image: its box in pixels, already widened, and its text.
struct OcrLabel {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

// The characters of `line` at the middle of their stretch of the line: the OCR character records
// when their texts join to the line text, otherwise the line text split evenly. Empty text: none.
std::vector<OcrCharCentre> ocr_char_centres(const OcrTextLine& line);

// The texts of `lines` without what merely reads a label drawn inside its own box; each run of
// removed characters becomes one U+FFFC. One text per line, in order.
std::vector<std::string> ocr_lines_without(std::span<const OcrTextLine> lines,
                                           std::span<const OcrLabel> labels);

// One painted box of a rendered page: columns x0 to x1 - 1, rows y0 to y1 - 1.
struct PixelBox {
  std::string label;  // written into the box; empty when nothing is written
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelBox&) const = default;
};

// A placeholder drawn on a page that output verification may read there.
using PlacedText = std::pair<Rect, std::string>;

// A page rendered with its redaction boxes painted white. Owns all its data.
struct RenderedPage {
  std::string data;  // pixel rows, top first, no padding, `components` bytes a pixel; zlib, level 6
  std::vector<PixelBox> boxes;     // one per redaction, in the order given
  std::vector<PlacedText> placed;  // painted area in points and placeholder text
  std::size_t width = 0, height = 0;
  std::size_t components = 3;  // 1 grey or 3 red, green, blue
  float width_pt = 0, height_pt = 0;
  float scale = 1;  // pixels per point

  // The box in points: left, bottom, right, top.
  Rect box_points(const PixelBox& box) const;
};

// Renders `page` (0-based `index`) at `scale` pixels per point and paints `redactions` into it. A
// redaction overlapping an earlier labelled one by half of the smaller area is painted but not
// labelled. Fails with the errors of `render_rgb` and `device_box`, and with `Refused` / `NoPixels`
// (1-based page) for a box outside the picture. Requires `GUARD`.
Result<RenderedPage> render_page(const pdfium::Page& page, std::size_t index,
                                 std::span<const PdfRedaction* const> redactions, float scale);

// Grey when every pixel's channels differ pairwise by at most 8.
bool is_grey(std::span<const std::uint8_t> rgb);

// Resource names of the page image and fonts on a rasterised page of an edited document.
inline constexpr std::string_view RASTER_IMAGE = "QrvnIm";
inline constexpr std::string_view RASTER_LATIN_FONT = "QrvnH";
inline constexpr std::string_view RASTER_CJK_FONT = "QrvnF";

namespace vector {

// A rendered page as the assembly of an edited document puts it in place of the page's content: the
// image under RASTER_IMAGE, the placeholder texts written with RASTER_LATIN_FONT and RASTER_CJK_FONT.
// Owns all its data.
struct RasterPage {
  std::string image;               // the rendered page's zlib-compressed pixels
  std::string text_ops;            // content operators writing every box's label
  std::vector<PlacedText> placed;  // as in the rendered page
  std::size_t width = 0, height = 0, components = 3;
  std::set<char32_t> cjk_chars;        // characters of labels the Latin font cannot write
  std::pair<float, float> size{0, 0};  // width and height in points
  bool latin = false;                  // some non-empty label is written with the Latin font
};

}  // namespace vector

// The replacement page built from a rendered page. Cannot fail.
vector::RasterPage raster_page(const RenderedPage& page);

// A new PDF file of one image page per rendered page, placeholders written as text over them, with
// (name, value) entries in its information dictionary. Written in one pass with fixed object
// numbers. Cannot fail.
std::string write_pdf(std::span<const RenderedPage> pages,
                      std::span<const std::pair<std::string, std::string>> info);

}  // namespace pdf
