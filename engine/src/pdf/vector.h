// Vector editing of PDF pages: the input parsed once, pages edited in a working copy, and the
// redacted document assembled and saved.
//
// A `Session` holds the input bytes, its pages in page-tree order and how often every object is
// referenced. Each assembly round (`Session::assemble`) parses the bytes again into a fresh working
// copy (the object model has no cheap deep copy; parsing the same bytes gives the same object
// numbers, so the reference counts stay valid), edits every page that is not rasterised
// (`Session::edit_page`: covered glyphs cut out of the content, white boxes with placeholders drawn
// on top), places the raster pages, strips everything that could carry input text outside the page
// content and saves the whole file into memory. A page that cannot be edited safely becomes a
// `Fallback`, and the round gives back the fallbacks instead of bytes.
//
// Units: PDF points in the page's default user space, y up. Offsets are byte offsets into decoded
// content streams. Page indexes are 0-based. Error texts are English; they never quote document
// text. A session is read-only after `open` and is used by one thread; nothing here touches PDFium.
// The object-model functions that finish a page edit are in pdf/vector_page.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/error.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/pdf/raster.h"
#include "engine/src/pdf/spelled.h"
#include "engine/src/pdf/verify.h"

class QPDF;

namespace pdf::page_window {
class Windows;
}

namespace pdf::vector {

using ObjectId = std::pair<std::uint32_t, std::uint16_t>;  // object number, generation

// Why a page is not written as edited vector content. `code()` is the stable identifier written into
// reports and records; the kinds are declared in the order of the report vocabulary's rows.
struct Fallback {
  enum class Kind {
    Forced,        // every page rasterised as asked
    Document,      // detail: why the document cannot be edited object by object
    Content,       // detail: content that cannot be read, parsed, interpreted, spliced or written
    Font,          // detail: a font whose widths could not be had, on a page with boxes
    Image,         // a box overlaps an image drawn on the page
    SharedForm,    // text to remove lies in a form XObject used more than once
    Verification,  // failure: why output verification refused the edited page
    ValueShown,    // a removed value was still readable on the page
    Scanned,       // a scanned page read by OCR, painted over as an image
  };
  Kind kind = Kind::Content;
  std::string detail;
  verify::VerifyFailure failure;
  bool without_boxes = false;  // the page is rasterised even when it has no boxes

  static Fallback forced() { return {Kind::Forced, {}, {}}; }
  static Fallback document(std::string detail) { return {Kind::Document, std::move(detail), {}}; }
  static Fallback content(std::string detail) { return {Kind::Content, std::move(detail), {}}; }
  static Fallback font(std::string detail) { return {Kind::Font, std::move(detail), {}}; }
  static Fallback image() { return {Kind::Image, {}, {}}; }
  static Fallback shared_form() { return {Kind::SharedForm, {}, {}}; }
  static Fallback verification(verify::VerifyFailure failure) { return {Kind::Verification, {}, failure}; }
  static Fallback value_shown() { return {Kind::ValueShown, {}, {}}; }
  static Fallback scanned() { return {Kind::Scanned, {}, {}}; }
  // Type3 glyphs that draw text the text layer does not hold.
  static Fallback glyph_text() { return {Kind::Content, "a Type3 glyph procedure shows text", {}, true}; }
  // Boxes on text whose characters cannot be read back: what is left cannot be checked in the text.
  static Fallback unread_text() { return {Kind::Content, "a font's characters cannot be read", {}}; }

  // "forced", "document", "content", "font", "image", "shared_form", "verification", "value_shown",
  // "scanned".
  std::string_view code() const;
  // The reader-facing reason in the language `report_docx::words_for(style)` selects: the reason
  // alone, or followed by the detail (or the verification note) in that language's brackets.
  std::string label_for(std::string_view style) const;
  bool operator==(const Fallback&) const = default;
};

// One edit of a decoded content stream: bytes [start, end) become `replacement`.
struct Splice {
  std::string replacement;
  std::size_t start = 0;
  std::size_t end = 0;
};

// `source` with every splice applied, sorted by start (creation order among equal starts). Fails
// with "overlapping or out-of-range edits" when a splice starts before the end of the previous one,
// ends past the source or ends before it starts.
error::Result<std::string> splice(std::string_view source, std::span<const Splice> splices);

// The objects a round adds for the overlays, passed to every page edit.
struct Added {
  ObjectId cjk_font;
  ObjectId helvetica;
  ObjectId gstate;
};

// What an assembly round gives back.
struct Assembly {
  std::vector<std::pair<std::size_t, Fallback>> fallbacks;  // pages with boxes that failed, in order
  std::vector<std::size_t> vector_pages;                    // pages with boxes edited as vector content
  std::optional<std::string> output;                        // the PDF file; present iff no fallbacks
};

// What extraction reads through the object model, from one parse of the bytes:
// - `notes`: hidden-content notes for the texts a viewer shows outside the pages that assembly removes
//   from the catalog (outlines, layer names, page labels, article threads, a collection view, name
//   trees other than attachments, XMP metadata), part "pdf:document", fixed;
// - `glyph_pages`: pages (0-based, ascending) whose content shows text in a Type3 font whose glyph
//   procedures show text of their own, directly or through forms (the pages `Fallback::glyph_text`
//   rasterises): text drawn there that the page's text layer does not hold. A page whose content
//   cannot be run but whose resources reach such a font is listed too. Encrypted input lists none.
// - `unread_pages`: pages (0-based, ascending) whose content shows, not at no size, codes whose
//   characters cannot be read back (`fonts::Font::unread`: no /ToUnicode, and an /Identity CID font,
//   or glyph names such as "g23"): text drawn that the text layer holds as other characters or not at
//   all. Listed the same way as `glyph_pages`.
// - `image_fill_pages`: pages (0-based, ascending) whose resources reach a pattern that draws an image
//   (`fills_with_image`): a picture PDFium does not count among the page's images; and pages whose
//   content shows text in a tiling pattern's cell or a soft mask's group (`GlyphPages::painted_pages`),
//   drawn where the text layer does not hold it. Encrypted input lists none.
// - `windows`: the windows (`page_window::Windows`) of the bytes, read on the same walk of the pages;
//   null for a file that does not take part.
// - `oversized`: the refusal of the first page whose content, or a form or pattern it reaches,
//   decodes past `fonts::MAX_DECODED_STREAM` (`oversized_content`), checked on the same walk; the
//   caller refuses the document before PDFium reads it.
// Bytes the object model cannot read give none of them (extraction reports what PDFium reads).
struct PageGlyphs {
  bool type3_text = false;    // a Type3 font's glyph procedures show text
  bool unread_text = false;   // codes whose characters cannot be read
  bool painted_text = false;  // a tiling pattern's cell or a soft mask's group shows text
};
struct GlyphPages {
  std::vector<std::size_t> glyph_pages, unread_pages, painted_pages;
  void add(std::size_t page, PageGlyphs g) {
    if (g.type3_text) glyph_pages.push_back(page);
    if (g.unread_text) unread_pages.push_back(page);
    if (g.painted_text) painted_pages.push_back(page);
  }
};
struct DocumentScan {
  std::vector<hidden_risk::HiddenRisk> notes;
  std::vector<std::size_t> glyph_pages;
  std::vector<std::size_t> unread_pages;
  std::vector<std::size_t> image_fill_pages;
  std::shared_ptr<const page_window::Windows> windows;
  std::optional<std::string> oversized;
};

// Pages (0-based, ascending) whose content, forms included, shows glyphs under an /ActualText that
// reads as other characters than they do (ligatures written out and white space aside), or glyphs
// whose characters /ToUnicode does not tell there; a page whose content cannot be run is listed. None
// when the object model cannot read the bytes, its page tree is not one `visit_pages_once` walks, or
// they are encrypted: the caller then takes every marked page as hiding text.
std::optional<std::vector<std::size_t>> actual_text_pages(std::span<const std::uint8_t> bytes);

DocumentScan scan_document(std::span<const std::uint8_t> bytes);

// The `glyph_pages` and `unread_pages` of `scan_document`, from a document already parsed into `doc`;
// reads it only.
GlyphPages glyph_text_pages(QPDF& doc);

class Session {
 public:
  // Parses a whole PDF file (copied into the session). Fails with "qpdf: " and the object model's
  // text for bytes it cannot read, "encrypted document (a password is required)" for any encrypted
  // input, and "no pages".
  static error::Result<Session> open(std::span<const std::uint8_t> bytes);
  static error::Result<Session> open(std::string_view bytes);
  // As `open`, reading `bytes` where they are: they must outlive the session.
  static error::Result<Session> over(std::span<const std::uint8_t> bytes);

  Session(Session&&) = default;
  Session& operator=(Session&&) = default;
  Session(const Session&) = delete;  // holds the whole input; share it by reference
  Session& operator=(const Session&) = delete;

  // The page objects in page-tree order; index i is page i.
  const std::vector<ObjectId>& pages() const { return pages_; }
  // How many references point at each object, over every object and the trailer.
  const std::map<ObjectId, std::uint64_t>& references() const { return references_; }
  // The windows of the input (`page_window::Windows`) read on the walk of its pages; null for a file
  // that does not take part.
  const std::shared_ptr<const page_window::Windows>& windows() const { return windows_; }

  // Parses the input again into `work`, a document that has not read anything yet, with the same
  // object numbers as the session. Fails with the texts of `open`.
  error::Result<void> load(QPDF& work) const;

  // Values whose glyphs every page edit takes out, whether a box covers them or not: text that no
  // text layer places (a pattern cell's, a soft mask group's, one under an extreme matrix) is found
  // this way only.
  void take_out_spelled(spelled::Values values) { spelled_ = std::move(values); }

  // Edits page `page` of the working copy `work`: removes the glyphs under `boxes` and those no text
  // layer places that spell a value of `take_out_spelled` (`spelled::in_shows`), rewrites marked-content
  // spans that carry text, and draws the overlay with the objects of `added`. A page without boxes and
  // nothing to rewrite is left untouched. Fails only with Content, Font, Image or SharedForm; a failure may
  // leave edited form streams in `work`, which the caller then discards. A page whose content spells a value
  // and cannot be edited (or run: its bytes are read as codes of its fonts) fails `without_boxes`.
  std::expected<void, Fallback> edit_page(QPDF& work, ObjectId page, std::span<const PdfRedaction> boxes,
                                          const Added& added) const;

  // One assembly round on a fresh working copy: `boxes[i]` are page i's boxes (pages past the end
  // have none), `raster` the pages to place as images, `marker` the (name, value) pairs written into
  // the document information. Fails with an error text for a raster page that cannot be placed, a
  // trailer without /Root, and "qpdf: save: ..." when writing fails.
  error::Result<Assembly> assemble(std::span<const std::vector<PdfRedaction>> boxes,
                                   const std::map<std::size_t, RasterPage>& raster,
                                   std::span<const std::pair<std::string, std::string>> marker) const;

  // A document of at least `from_pages` pages is assembled in windows of `window_pages` pages, each in
  // a fresh working copy whose objects are written as soon as its pages are done, so that no copy
  // holds every page. Objects several windows share are written once; when a later window would
  // change one already written, the round assembles the whole document in one copy instead.
  void assemble_in_windows(std::size_t from_pages, std::size_t window_pages) {
    windows_from_ = from_pages;
    window_pages_ = std::max<std::size_t>(window_pages, 1);
  }

 private:
  Session() = default;

  // The pages and both counts from two readings of the input that each let go of what they are done
  // with (pages as they are walked, objects as they are counted); leaves the pages empty for a page
  // tree those walks do not take as it stands, or an object they cannot read.
  error::Result<void> count_in_two_readings();
  // Parses the input into `work` without reading the page tree.
  error::Result<void> parse(QPDF& work) const;
  // The round of `assemble` window by window; nothing when a window would change an object an
  // earlier window wrote.
  error::Result<std::optional<Assembly>> assemble_windows(
      std::span<const std::vector<PdfRedaction>> boxes, const std::map<std::size_t, RasterPage>& raster,
      std::span<const std::pair<std::string, std::string>> marker) const;

  // Past 20,000 pages the object model of one working copy outgrows ten times the file.
  std::size_t windows_from_ = 20000;
  std::size_t window_pages_ = 16384;

  std::unique_ptr<const std::string> owned_;  // the input when copied in; its buffer stays put on a move
  std::string_view bytes_;
  std::vector<ObjectId> pages_;
  std::map<ObjectId, std::uint64_t> references_;
  // How many pages reach each object through their resources.
  std::map<ObjectId, std::uint64_t> reached_;
  std::shared_ptr<const page_window::Windows> windows_;
  spelled::Values spelled_;
};

// The pages of a document read through the object model for the values their content spells, forms,
// pattern cells and soft mask groups included (`spelled::in_shows`; content that cannot be run is
// read as bytes, `spelled::in_bytes`). Parses the bytes, which must outlive it, on first use.
class ContentSpelling {
 public:
  ContentSpelling(std::span<const std::uint8_t> bytes, spelled::Values values);
  ~ContentSpelling();
  ContentSpelling(const ContentSpelling&) = delete;  // owns a parsed document
  ContentSpelling& operator=(const ContentSpelling&) = delete;

  // Whether page `index` (0-based) shows a value outside `masks`; true when the document or the page
  // cannot be read.
  bool page_spells(std::size_t index, std::span<const Rect> masks);

 private:
  struct Parsed;
  std::span<const std::uint8_t> bytes_;
  spelled::Values values_;
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace pdf::vector
