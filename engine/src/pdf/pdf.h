// The PDF engine: PDFium bound once per process, the records every PDF module shares, text extraction
// and the page preview.
//
// PDFium is loaded at run time with dlopen ("libpdfium.so" from a given file or folder, or through the
// loader's own search) and stays loaded and initialised until the process ends. Every call into it is
// made with `GUARD` held, from the start to the end of each engine operation (bind, extract, redact,
// preview); OCR readers and progress callbacks run under that lock and must not call back into the
// engine. `PdfEngine::current` and `PdfEngine::bound_to` read once-set values and do not lock.
//
// Units: geometry is in PDF points with y growing upwards (origin at the page's lower left, as PDFium
// reports it); pictures are in pixels with y growing downwards. Text offsets are UTF-8 byte offsets
// into the text they name. Page indices are 0-based unless a field says "1-based".
//
// Errors carry no user wording: the desktop's message catalogue words each kind; `Unavailable`,
// `Processing` and `Ocr` carry a detail text that the catalogue's message includes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/hidden_risk.h"

namespace pdf {

// A rectangle in points, page space: x0 left, y0 bottom, x1 right, y1 top.
struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  // Rectangles without area are skipped wherever boxes are unioned or tested.
  bool has_area() const { return x1 - x0 > 0 && y1 - y0 > 0; }
  bool operator==(const Rect&) const = default;
};

// The smallest rectangle holding both; a rectangle without area is left out.
Rect unite(const Rect& a, const Rect& b);

// One character of a line: its loose box (all zeros when PDFium gives none) and its byte range in the
// line's text. Kept for every character of a document, so the offsets are 32-bit (a line is one page's
// text at most).
struct PdfChar {
  Rect rect;
  std::uint32_t start = 0, end = 0;

  PdfChar() = default;
  PdfChar(Rect rect, std::size_t start, std::size_t end)
      : rect(rect), start(static_cast<std::uint32_t>(start)), end(static_cast<std::uint32_t>(end)) {}
};

struct PdfLine {
  std::string text;            // as read, surrounding spaces included; never blank
  std::vector<PdfChar> chars;  // in text order, one per character of `text`
  std::size_t page = 0;        // 0-based
  bool ocr = false;            // read by OCR from the page image
  // Read by OCR from text drawn as outlines on a page that keeps its vector content (with `ocr`).
  bool outline = false;
};

struct PageInfo {
  float width = 0, height = 0;  // points
  std::int16_t rotation = 0;    // degrees: 0, 90, 180 or 270
};

// The result of extraction.
struct PdfText {
  std::vector<PageInfo> pages;                 // one per page, in page order
  std::vector<PdfLine> lines;                  // all pages, page after page, in reading order
  std::vector<hidden_risk::HiddenRisk> risks;  // parts "pdf:info", "pdf:attachments", "pdf:page {n}"
  std::vector<std::size_t> ocr_pages;          // 0-based pages whose lines came from OCR, ascending
};

// Letters drawn one per box of a form (comb boxes): each letter or digit the only character of its
// own text object, the letters of a run standing apart so that the text layer reads them spaced
// ("F A L C O N", or "F A L CO N" where two boxes stand close). The line read again with the
// letters of each run joined into words, their boxes as they were: a run breaks into words where the
// step from one letter's centre to the next exceeds COMB_WORD_STEP times the run's median step (an
// empty box). `objects[k]` identifies the text object that drew character k of `line`, 0 when
// unknown; nothing when the line holds no such run.
constexpr double COMB_WORD_STEP = 1.75;
std::optional<PdfLine> comb_letters_joined(const PdfLine& line, std::span<const std::uintptr_t> objects);

// One box to paint over.
struct PdfRedaction {
  std::string placeholder;  // drawn into the box; empty means paint only
  std::string original;     // the text the box covers; its trimmed form must not stay readable
  std::string kept;         // the part of the original the placeholder may show; empty when none
  std::size_t page = 0;
  Rect rect;
  bool image = false;  // paint into the page's pixels (text read by OCR); the page is rasterised
  Rect cover{};        // painted too on a page written as an image (a slanted glyph's whole box)
  // Over text drawn as outlines (read by OCR): the filled shapes under the box go from the page's
  // content, which is read by OCR again once written.
  bool outline = false;
};

enum class RedactMode { Auto, RasterOnly };

// "Auto" or "RasterOnly".
std::string_view mode_name(RedactMode mode);

struct RedactOptions {
  std::vector<std::string> words;        // handed unchanged to output verification
  std::vector<std::string> kept_places;  // handed unchanged to output verification
  // Values the OCR re-read of image pages looks for besides the boxes' originals (values redacted
  // elsewhere in the document, the matter's must-redact list): an image may show them unboxed.
  std::vector<std::string> reread_values;
  float raster_dpi = 150.0f;             // resolution of rasterised pages; scale raster_dpi / 72
  float ocr_dpi = 150.0f;                // resolution of the OCR re-read
  RedactMode mode = RedactMode::Auto;
};

// One box whose placeholder was drawn in a redacted document.
struct Placed {
  std::size_t page = 0;
  Rect rect;
  std::string placeholder;
};

// Why a document cannot be processed as asked.
struct Refusal {
  enum class Kind {
    PreviewPageOutOfRange,  // page, page_count
    PageOutOfRange,         // page (of a redaction), page_count
    NoPosition,             // a redaction has a box without area
    NoPixels,               // page: a box maps to no pixels
    StillReadable,          // page and the four flags below
    PositionUnknown,        // page: a forbidden text is on the page but a character of it has no box
  };
  Kind kind = Kind::NoPosition;
  std::size_t page = 0;        // 1-based; unused by NoPosition
  std::size_t page_count = 0;  // PreviewPageOutOfRange, PageOutOfRange
  // StillReadable only:
  bool scan = false;         // the page is a scan
  bool long_piece = false;   // what was still read is a long piece of an item
  bool common_word = false;  // what was still read is a short or common word
  bool in_image = false;     // the item lies inside an image, read after its whole line was painted

  static Refusal preview_page_out_of_range(std::size_t page, std::size_t page_count);
  static Refusal page_out_of_range(std::size_t page, std::size_t page_count);
  static Refusal no_position();
  static Refusal no_pixels(std::size_t page);
  static Refusal still_readable(std::size_t page, bool scan, bool long_piece, bool common_word,
                                bool in_image);
  static Refusal position_unknown(std::size_t page);
  bool operator==(const Refusal&) const = default;
};

// "PreviewPageOutOfRange", "PageOutOfRange", "NoPosition", "NoPixels", "StillReadable",
// "PositionUnknown".
std::string_view kind_name(Refusal::Kind kind);

// The error of every PDF engine operation.
struct PdfError {
  enum class Kind {
    Unavailable,     // detail: "{label}: {loader or PDFium error}"
    BoundElsewhere,  // bound, requested: the labels of the bound and of the asked-for library
    Processing,      // detail: PDFium's error or an English text of the engine
    Ocr,             // detail: the reader's message; page (1-based); after_painting
    Refused,         // refusal
    Stopped,         // the caller's progress callback asked extraction to stop
  };
  Kind kind = Kind::Processing;
  std::string detail;
  std::string bound;
  std::string requested;
  std::size_t page = 0;
  bool after_painting = false;  // Ocr: false while reading an image page, true in the re-read
  Refusal refusal;

  static PdfError unavailable(std::string detail);
  static PdfError bound_elsewhere(std::string bound, std::string requested);
  static PdfError processing(std::string detail);
  static PdfError ocr(std::string message, std::size_t page, bool after_painting);
  static PdfError refused(Refusal refusal);
  static PdfError stopped();
  bool operator==(const PdfError&) const = default;
};

// "Unavailable", "BoundElsewhere", "Processing", "Ocr", "Refused", "Stopped".
std::string_view kind_name(PdfError::Kind kind);

template <typename T>
using Result = std::expected<T, PdfError>;

// The OCR page reader's results: a character's place along its line as fractions of the line's length
// from its left edge (0.0) to its right edge (1.0).
struct OcrTextChar {
  std::string text;
  float start = 0, end = 0;
};

struct OcrPoint {
  float x = 0, y = 0;  // image pixels
};

struct OcrTextLine {
  std::string text;
  std::vector<OcrTextChar> chars;     // may be empty
  std::array<OcrPoint, 4> corners{};  // top-left, top-right, bottom-right, bottom-left
  float score = 0;                    // carried, not read by the engine
};

// Reads the text of a page image. Called with `GUARD` held: it must not call into the PDF engine.
class OcrPage {
 public:
  virtual ~OcrPage() = default;
  // pixels: width × height × 3 bytes, red, green, blue, rows top to bottom, no padding.
  // Returns the lines read, or an error text.
  virtual std::expected<std::vector<OcrTextLine>, std::string> recognize(
      std::size_t width, std::size_t height, std::span<const std::uint8_t> pixels) = 0;
  // True when `recognize` may run on several threads at once.
  virtual bool concurrent() const { return false; }
};

// Pages of a large document given to PDFium at a time when it is read page by page: PDFium keeps
// every page it parsed until the document closes.
inline constexpr std::size_t WINDOW_PAGES = 16384;

namespace page_window {
class Windows;  // page_window.h
}

struct ExtractOptions {
  std::size_t min_text_chars = 10;  // pages with fewer non-white-space characters are read by OCR
  float dpi = 150.0f;               // resolution of the OCR image
  // False: the pages and lines alone, no hidden-content notes; without a reader the object model is
  // then not consulted at all (reading back a document this engine wrote).
  bool risks = true;
  // A document of more pages is read this many pages at a time (when it can be).
  std::size_t window_pages = WINDOW_PAGES;
  // The windows of the bytes when another reading already has them (`RedactOutput::windows`), so
  // that they need not be read again; used only when they fit the bytes.
  std::shared_ptr<const page_window::Windows> windows = nullptr;
};

// Receives (pages done, page count); returns true to ask the operation to stop.
using ExtractProgress = std::function<bool(std::size_t done, std::size_t total)>;

// Tracks which pages were reported done, calling progress(done, total) once per newly done page.
class PagesDone {
 public:
  using Progress = std::function<void(std::size_t done, std::size_t total)>;

  PagesDone(std::size_t total, Progress progress);

  // Marks page i done and reports it; a page already done or out of range changes nothing.
  void page(std::size_t i);
  // Marks every page done; reports (total, total) once when some page was not yet reported.
  void all();
  std::size_t count() const { return count_; }

 private:
  Progress progress_;
  std::vector<bool> done_;
  std::size_t count_ = 0;
};

// A pixel box in a picture: y grows downwards, x0 <= x1, y0 <= y1.
struct PixelRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelRect&) const = default;
};

// A span of extracted text: a line index into `PdfText::lines` and a byte range of its text.
struct Span {
  std::size_t line = 0;
  std::size_t start = 0, end = 0;
};

struct PagePreview {
  std::vector<std::uint8_t> rgb;                // width × height × 3, as `render_rgb` makes it
  std::vector<std::optional<PixelRect>> boxes;  // one per span: 0 <= x0 < x1 <= width, same for y
  std::size_t width = 0, height = 0;
};

namespace pdfium {
class Document;
}
struct Forbidden;     // raster.h
struct StillRead;     // ocr_reread.h
struct RedactOutput;  // redact.h

// Per page, the placeholder labels drawn on it: the box in points and the label text.
using DrawnMap = std::map<std::size_t, std::vector<std::pair<Rect, std::string>>>;

// The producer text written into redacted documents; extraction skips it.
inline constexpr std::string_view PRODUCER = "Diva Zarudo";

// The note of a page whose images were not read (no OCR reader): their text went unchecked. A page
// whose Type3 glyphs draw text of their own, or that draws text as outlines, gets it too: that text
// is drawn like an image's.
inline constexpr std::string_view UNREAD_IMAGES_NOTE = "页面含图像，图像中的文字未经检查";

// Held for the whole of every operation that touches PDFium.
inline std::mutex GUARD;

// The largest bitmap `render_rgb` makes, in pixels (about 800 MB of BGRA).
inline constexpr std::uint64_t MAX_RENDER_PIXELS = 200'000'000;

// A path naming an existing folder becomes that folder joined with "libpdfium.so"; any other path is
// returned unchanged.
std::string resolve_library_path(std::string_view path);

// The handle of the bound engine; it carries nothing. Handed out only once PDFium is bound.
class PdfEngine {
 public:
  // Binds PDFium from `path` (a library file or its folder), or through the loader's own search when
  // no path is given. Naming the library already bound succeeds and changes nothing; another one fails
  // with `BoundElsewhere`. A load failure leaves the process unbound (`Unavailable`), and so does a
  // library that another account could have changed (safe_library: "... is writable by other users").
  static Result<void> bind(std::optional<std::string_view> path);
  // The engine when bound, else nothing. Does not lock.
  static std::optional<PdfEngine> current();
  // "(system)" or the resolved file path of the bound library; nothing when unbound. Does not lock.
  static std::optional<std::string> bound_to();

  // Extracts pages, text lines, hidden-content notes and, through `reader`, the text of pages with
  // fewer than `options.min_text_chars` non-white-space characters and of the images of the other
  // pages, what Type3 glyphs draw as text of their own, and the regions of text drawn as outlines
  // (lines marked `outline`); without a reader such a page gets an `UNREAD_IMAGES_NOTE`. `progress`
  // is called with (0, n)
  // before the first page and after every page; returning true ends extraction with `Stopped`.
  // `bytes` are read only during the call.
  Result<PdfText> extract_reporting(std::span<const std::uint8_t> bytes, OcrPage* reader,
                                    const ExtractOptions& options, const ExtractProgress& progress) const;
  // The same without OCR, with the default options and no stopping.
  Result<PdfText> extract(std::span<const std::uint8_t> bytes) const;

  // Renders page `page` (0-based) of `bytes` about `width` pixels wide and places each span of `text`
  // (extracted from the same bytes) on the picture; a span without a position gets nothing.
  Result<PagePreview> preview_page(std::span<const std::uint8_t> bytes, const PdfText& text, std::size_t page,
                                   std::size_t width, std::span<const Span> spans) const;

  // Redacts `bytes`: paints every box, editing page content where it can and writing pages as images
  // where it must, and verifies the result (text layer, geometry, pixels, and through `reader`, when
  // given, OCR of the image pages) until it passes. `marker` entries go into the document information.
  // `progress` receives (pages done, page count). Fails with `Refused` for a box on a missing page
  // (`PageOutOfRange`) or without area (`NoPosition`), or when a value stays readable; nothing is
  // returned but the error. `bytes` are read only during the call.
  Result<RedactOutput> redact_reporting(std::span<const std::uint8_t> bytes, std::span<const PdfRedaction> boxes,
                                        const RedactOptions& options,
                                        std::span<const std::pair<std::string, std::string>> marker,
                                        OcrPage* reader, const PagesDone::Progress& progress) const;

  // Renders `pages` of the redacted `output` at `dpi`, reads them with `ocr` and reports every page on
  // which a forbidden value, or more of a kept text than its placeholder shows, can still be read, in
  // the order of `pages`. `original` is the input document; `redactions` the run's checked boxes;
  // `drawn` the labels drawn per page (read by OCR, they never count); `scanned` the pages whose
  // original is a scan. Pages without a finding are marked in `progress`. Requires `GUARD`.
  Result<std::vector<StillRead>> ocr_reread(const pdfium::Document& original, std::span<const std::uint8_t> output,
                                            std::span<const Forbidden> forbidden,
                                            std::span<const PdfRedaction> redactions, float dpi,
                                            const DrawnMap& drawn, std::span<const std::size_t> pages,
                                            std::span<const std::size_t> scanned, OcrPage& ocr,
                                            PagesDone& progress) const;

 private:
  PdfEngine() = default;
};

}  // namespace pdf
