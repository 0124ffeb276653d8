// Output verification of PDF redaction: why an edited page was refused.
//
// `VerifyFailure` is the one record that the page checks produce, that a page's fallback reason
// keeps and that the report words describe (`report_docx::FallbackWords::verify_note`). Its
// alternatives are declared in a fixed order: the report vocabulary reads the failure by its index.
// Counts are characters or pixels of one page.
#pragma once

#include <cstdint>
#include <variant>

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

}  // namespace pdf::verify
