// The words of a redaction report in four languages, and its Word rendering.
//
// Every text a report shows comes from one fixed table of 64 entries per language (zh, en, es, fr),
// chosen by the report's language or its placeholder style; the same table words the reasons why PDF
// redaction turned a page into an image. Texts are UTF-8, used byte for byte; placeholders inside them
// are written "{name}" and filled with `fill`.
//
// The Word rendering is a minimal WordprocessingML package (content types, two relationship parts,
// styles, document) built in memory: every entry Deflate-compressed and dated 1980-01-01 00:00, so the
// same report always gives the same bytes. `render_simple` draws a plain summary with the same look.
//
// The tables are constants of the program; every function is pure and thread-safe, and none fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/pdf/verify.h"
#include "engine/src/report.h"

namespace report_docx {

// Entries 43 to 59 of a table: the nine page-fallback reasons, the two brackets and the six
// page-check notes. A view into a `ReportWords` table, which outlives it.
struct FallbackWords {
  std::span<const std::string_view, 17> entries;

  // The reason text for a fallback code ("forced", "document", "content", "font", "image",
  // "shared_form", "verification", "scanned", "value_shown"), matched exactly; none for any other.
  std::optional<std::string_view> for_code(std::string_view code) const;
  // The note for one failed page check, its counts written in decimal.
  std::string verify_note(const pdf::verify::VerifyFailure& failure) const;
  std::string_view open_bracket() const { return entries[52 - 43]; }
  std::string_view close_bracket() const { return entries[53 - 43]; }
};

// One language's 64 report texts; entry 0 is the table's language code.
struct ReportWords {
  std::array<std::string_view, 64> entries;

  std::string_view operator[](std::size_t index) const { return entries[index]; }
  FallbackWords fallback() const { return {std::span<const std::string_view, 17>(&entries[43], 17)}; }
};

// The table for a placeholder-style code: "label" en, "label_es" es, "label_fr" fr (exact, case
// included); every other text zh.
const ReportWords& words_for(std::string_view style);
// The table of the report's `report_lang` when it is exactly "zh", "en", "es" or "fr"; otherwise the
// table for its placeholder style.
const ReportWords& words_for_report(const report::RedactionReport& report);

using Fill = std::pair<std::string_view, std::string_view>;  // placeholder name, value
// The template with every "{name}" of each pair replaced by its value, pair after pair; placeholders
// that no pair names stay as written.
std::string fill(std::string_view templ, std::span<const Fill> pairs);
std::string fill(std::string_view templ, std::initializer_list<Fill> pairs);

// Entry 21 filled with the found and replaced counts of the three review levels.
std::string review_line(std::string_view templ, const report::ReviewLevels& review);

struct CategoryRow {
  std::string_view label;  // a static display word
  std::uint64_t replaced = 0;
  std::uint64_t kept = 0;
  bool operator==(const CategoryRow&) const = default;
};
// One row per distinct display word of the categories in `language`, in order of first appearance,
// with the counts of every category that shows that word summed.
std::vector<CategoryRow> category_rows(std::string_view language,
                                       std::span<const report::CategoryCount> categories);

// Entry 37 filled with one entry 38 per element, joined with entry 39.
std::string image_lines_text(const ReportWords& words, std::span<const report::PdfImageLines> lines);
// Entry 36 filled with the page numbers joined with entry 39.
std::string scanned_pages_text(const ReportWords& words, std::span<const std::uint64_t> pages);

// The first 16 bytes of a hex digest; a value of 16 bytes or fewer, or one cut inside a character,
// whole.
std::string_view short_digest(std::string_view digest);

// The content of a plain summary document.
struct SimpleTable {
  std::string title;
  std::vector<std::uint32_t> widths;  // twentieths of a point, one per column
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};

struct SimpleDoc {
  std::string product;  // right-hand letterhead text
  std::string title;
  std::string intro;      // muted paragraph under the title
  std::string separator;  // between a row's label and its value
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<SimpleTable> tables;
};

// Building blocks: each returns a piece of WordprocessingML. Texts are escaped by `run`.
//
// The text with "&", "<", ">" escaped, U+0000..U+001F, U+007F, U+FFFE and U+FFFF dropped and a malformed
// UTF-8 byte written as U+FFFD.
std::string esc(std::string_view text);
std::string run(std::string_view properties, std::string_view text);
std::string para(std::string_view properties, std::string_view body);
std::string heading(std::string_view text);
std::string labeled(std::string_view label, std::string_view separator, std::string_view value);
std::string title_para(std::string_view text);
std::string letterhead(std::string_view right_text);
// Rows have as many cells as the shorter of the widths and the cells.
std::string header_row(std::span<const std::uint32_t> widths, std::span<const std::string> texts);
std::string row(std::span<const std::uint32_t> widths, std::span<const std::string> cells_xml);
// The table, then one empty paragraph.
std::string table(std::span<const std::uint32_t> widths, std::string_view rows_xml);

// The .docx bytes of a document whose body is `body_xml`.
std::string package(std::string_view body_xml);
// The report's Word rendering.
std::string render(const report::RedactionReport& report);
// The summary's Word rendering.
std::string render_simple(const SimpleDoc& doc);

}  // namespace report_docx
