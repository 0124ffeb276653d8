// Output verification of PDF redaction: why an edited page was refused.
//
// `VerifyFailure` is the one record that the page checks produce, that a page's fallback reason
// keeps and that the report words describe (`report_docx::FallbackWords::verify_note`). Its
// alternatives are declared in a fixed order: the report vocabulary reads the failure by its index.
// Counts are characters or pixels of one page.
//
// `verify_pages` re-reads an assembled output beside its original through PDFium, page by page, and
// never trusts the editing step: five checks in order (kept text, box text, text layer, geometry,
// pixels), the first failing one deciding the page. Geometry is in PDF points with y growing upwards;
// the pixel check works on both pages rendered at one pixel per point. Requires `GUARD`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/src/pdf/pdf.h"

namespace pdf::pdfium {
class Page;
}
namespace pdf::page_window {
class Windows;
}

namespace pdf::verify {

// 0: a box shows characters other than a prefix of its placeholder.
struct BoxText {
  std::uint64_t chars = 0;  // characters read in that box
  bool operator==(const BoxText&) const = default;
};
// 1: a removed value is still readable in the page text.
struct ValueReadable {
  bool operator==(const ValueReadable&) const = default;
};
// 2: characters of the original outside the boxes are missing from the output or stand elsewhere.
struct TextMoved {
  std::uint64_t missing = 0;
  std::uint64_t moved = 0;
  bool operator==(const TextMoved&) const = default;
};
// 3: the rendered output page has another pixel size than the rendered original.
struct SizeChanged {
  std::uint64_t width = 0, height = 0, new_width = 0, new_height = 0;
  bool operator==(const SizeChanged&) const = default;
};
// 4: the rendered bitmaps do not have the expected byte layout.
struct UnexpectedLayout {
  bool operator==(const UnexpectedLayout&) const = default;
};
// 5: too many pixels outside the padded boxes changed.
struct PixelsChanged {
  std::uint64_t changed = 0;
  std::uint64_t allowed = 0;
  bool operator==(const PixelsChanged&) const = default;
};

// The case number is `index()`, 0 to 5 in the order above.
using VerifyFailure =
    std::variant<BoxText, ValueReadable, TextMoved, SizeChanged, UnexpectedLayout, PixelsChanged>;

// One visible character of a page's text layer.
struct Ch {
  char32_t ch = 0;
  float cx = 0, cy = 0;  // centre of its loose box
  float ox = 0, oy = 0;  // its origin
};

// A list of texts that the checks of every page share: copies share one list.
class Texts {
 public:
  Texts() = default;
  Texts(std::vector<std::string> list)
      : list_(std::make_shared<const std::vector<std::string>>(std::move(list))) {}
  Texts(std::initializer_list<std::string> list) : Texts(std::vector<std::string>(list)) {}

  const std::vector<std::string>& list() const { return list_ ? *list_ : none(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const std::string& operator[](std::size_t i) const { return list()[i]; }
  // The same texts: one shared list, or equal lists.
  bool operator==(const Texts& other) const { return list_ == other.list_ || list() == other.list(); }

 private:
  static const std::vector<std::string>& none() {
    static const std::vector<std::string> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<std::string>> list_;
};

// What to check on one page.
struct PageCheck {
  std::vector<std::pair<Rect, std::string>> boxes;  // (box, placeholder) of an edited page; else empty
  std::vector<std::pair<Rect, std::string>> kept;   // (box, kept text) the placeholder may show
  std::vector<Rect> covered;                        // boxes whose characters are masked for the text check
  Texts values;                                     // must not be readable anywhere on the page
  Texts words;                                      // a value equal to one of them is tested strictly
  Texts kept_places;                                // their places do not count as inflected forms
  std::size_t page = 0;                             // 0-based, the same in original and output
  bool edited = false;                              // enables the geometry and pixel checks
};

using Failures = std::vector<std::pair<std::size_t, VerifyFailure>>;

// The visible characters of `page`: white space, invalid values and characters without area or
// without a box or origin are left out; surrogate pairs are one character. `Processing` when the text
// page cannot be read. Requires `GUARD`.
Result<std::vector<Ch>> chars_of(const pdfium::Page& page);

// The windows (`page_window::Windows`) of the two documents of a verification, shared with the other
// readings of the same bytes; null when not known or not read.
struct DocumentWindows {
  std::shared_ptr<const page_window::Windows> original, output;
};

// Whether the content of an output page (0-based) spells a value outside `masks` (the drawn boxes), read
// through the object model: text no text layer places (`vector::ContentSpelling`).
using ContentSearch = std::function<bool(std::size_t page, std::span<const Rect> masks)>;

// Checks each page of `output` against `original` as `checks` ask, in order; returns the failed pages
// with their first failure, and calls `done(page)` for every page that passes, right after its check.
// A page whose text passes but whose content `spelled` (when given) finds a value in fails with
// `ValueReadable`.
// A PDFium failure ends the run with `Processing`. A document is read `window_pages` pages at a time
// when the checks reach past its first window and it can be read so. `windows`, when given, brings
// the windows already known of either document (used when they fit it) and takes back those read
// here. Requires `GUARD`.
Result<Failures> verify_pages(std::span<const std::uint8_t> original, std::span<const std::uint8_t> output,
                              std::span<const PageCheck> checks, const std::function<void(std::size_t)>& done,
                              std::size_t window_pages = WINDOW_PAGES, DocumentWindows* windows = nullptr,
                              const ContentSearch& spelled = nullptr);

}  // namespace pdf::verify
