// The PDF renderings of a redaction report and of a batch summary, drawn directly as content streams,
// and the reading back of the report JSON that a report PDF carries as an embedded file.
//
// `Composer` moves a cursor down A4 pages (595.28 × 841.89 points, text from x 64 to 531.28, content
// from y 781.89 down to 64) and draws letterheads, rules, text lines, wrapped paragraphs, label rows
// and tables. Text that the standard fonts (Helvetica, Helvetica-Bold, Courier with WinAnsiEncoding,
// resources F1 to F3) cannot show goes to the embedded CJK font (F4, Identity-H); the characters it
// needs are collected so that the writer embeds exactly that subset. Every number in a content stream
// is written with two decimals, computed in 32-bit floats.
//
// `write_pdf` frames the finished pages into a PDF 1.5 file byte by byte, with fixed object numbers,
// uncompressed page streams and a plain cross-reference table, so the same input always gives the same
// bytes. `embedded_report` reads the embedded file back through qpdf.
//
// Texts are UTF-8; a malformed byte counts as U+FFFD. Every function is pure and thread-safe; a
// composer lives for one rendering on one thread. Nothing here fails except `embedded_report`, which
// answers English error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/report.h"
#include "engine/src/report_docx.h"

namespace report_pdf {

// Fill and stroke colour operands.
namespace colour {
inline constexpr std::string_view ACCENT = "0.427 0.157 0.851";
inline constexpr std::string_view DARK = "0.078 0.071 0.122";
inline constexpr std::string_view MUTED = "0.369 0.353 0.471";
inline constexpr std::string_view LINE = "0.851 0.827 0.910";
inline constexpr std::string_view WHITE = "1 1 1";
}  // namespace colour

// Font kinds of every text operation.
inline constexpr std::uint8_t REGULAR = 0;  // Helvetica, F1
inline constexpr std::uint8_t BOLD = 1;     // Helvetica-Bold, F2
inline constexpr std::uint8_t MONO = 2;     // Courier, F3

inline constexpr float LEFT = 64.0f;
inline constexpr float TEXT_WIDTH = 467.28f;
inline constexpr float RIGHT = 531.28f;
inline constexpr float TOP = 781.89f;
inline constexpr float BOTTOM = 64.0f;

// The number with exactly two decimals ("64.00").
std::string num(float value);

// "(" + the WinAnsi codes ("?" for a character without one), "(", ")" and "\" escaped, codes outside
// 32..126 as three octal digits + ")".
std::string win_ansi_literal(std::string_view text);
// "<" + four upper-case hex digits per character ("003F" above U+FFFF) + ">".
std::string ucs2_hex(std::string_view text);
// A PDF text string: the literal for printable ASCII, otherwise "<FEFF" + UTF-16 code units + ">".
std::string text_string(std::string_view text);

// The text's width in points with the metrics of the kind's face (CJK advances for characters without
// a WinAnsi code).
float width(std::string_view text, std::uint8_t kind, float size);
// The text broken into lines no wider than `max_width` where possible: Latin text at spaces, CJK text
// between characters, closing punctuation kept with what precedes it. Never an empty list.
std::vector<std::string> wrap(std::string_view text, std::uint8_t kind, float size, float max_width);
// The content-stream bytes of one line of text with its baseline at (x, y); empty for an empty text.
std::string text_ops(std::string_view text, std::uint8_t kind, std::string_view colour, float x, float y,
                     float size);

struct Pages {
  std::vector<std::string> pages;  // content streams
  std::set<char32_t> cjk_chars;    // characters drawn with the CJK font
};

class Composer {
 public:
  std::vector<std::string> pages;
  std::string content;
  std::set<char32_t> cjk_chars;
  float y = TOP;

  void new_page();
  // The maker word at the left and `right_text` right-aligned; then a rule. Moves y by 36.
  void letterhead(std::string_view right_text);
  // A horizontal line at y across the text width.
  void rule(std::string_view colour, float line_width);
  // One line of text; the cursor does not move.
  void text(std::string_view t, std::uint8_t kind, std::string_view colour, float x, float baseline,
            float size);
  void paragraph(std::string_view t, std::uint8_t kind, std::string_view colour, float size,
                 float space_after);
  // A bold label with its separator, then the value wrapped beside it.
  void labeled(std::string_view label, std::string_view separator, std::string_view value);
  // The filled header band of a table; returns the new y.
  float header_row(std::span<const float> widths, std::span<const std::string> headers);
  // A table whose columns take `fractions` of the text width; rows never split across pages and the
  // header repeats on every page. Cells of `mono_columns` are set in Courier. Returns the new y.
  float table(std::span<const float> fractions, std::span<const std::string> headers,
              std::span<const std::vector<std::string>> rows, std::span<const std::size_t> mono_columns);
  // The pages, the one being drawn included even when empty.
  Pages finish() &&;
};

// Appends the centred footer "Zoreradi · product · title · n/N" to every page.
void add_footers(std::vector<std::string>& pages, std::set<char32_t>& cjk_chars, std::string_view product,
                 std::string_view title);

struct EmbeddedFile {
  std::string name;
  std::string bytes;
};

// "D:YYYYMMDDHHMMSSZ" of seconds since 1970 (UTC).
std::string pdf_date(std::uint64_t unix_seconds);

// The complete PDF file of the pages. Cannot fail.
std::string write_pdf(std::span<const std::string> pages, const std::set<char32_t>& cjk_chars,
                      std::string_view title, std::uint64_t created_unix,
                      const std::optional<EmbeddedFile>& embedded);

// A report is a few KB; decoding an embedded file stops past this many bytes.
inline constexpr std::size_t EMBEDDED_REPORT_CAP = std::size_t{16} << 20;
inline constexpr std::string_view TOO_LARGE = "embedded file is too large";

// The bytes of the first embedded file of a PDF (decoded through its filters when they decode, stored
// bytes otherwise), or an English error text. No more than `cap` bytes are ever decoded.
std::expected<std::string, std::string> embedded_report(std::string_view pdf,
                                                        std::size_t cap = EMBEDDED_REPORT_CAP);

// The report's PDF, carrying its pretty JSON as "<output name>.report.json".
std::string render(const report::RedactionReport& report);
// The summary's PDF, dated `unix_seconds`, without an embedded file.
std::string render_simple(const report_docx::SimpleDoc& doc, std::uint64_t unix_seconds);
// One fraction of the text width per column: width / sum (a sum below 1 counts as 1).
std::vector<float> fractions(std::span<const std::uint32_t> widths);

}  // namespace report_pdf
