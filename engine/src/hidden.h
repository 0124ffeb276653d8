// Hidden content of Office packages: the scan that reports it and the removal that takes it out.
//
// A package carries content a reader of the pages never sees: tracked changes, comments and their
// authors, document properties, people tables, thumbnails, custom properties, hidden runs, and
// workbooks embedded behind charts; a workbook's data queries and data model, which nothing rewrites,
// are reported as embedded objects. `scan_own` lists it as `HiddenRisk` findings with fixed Chinese
// detail texts; `strip_nested` (and its short forms `strip`, `strip_as`) writes the package anew
// without it, recursing into embedded Office packages two levels deep, and marks which findings it
// fixed.
//
// XML is never re-serialised: a rewritten part is its own text with byte ranges cut out or replaced
// (the span operations below), and every other entry is copied raw. Offsets are byte offsets into the
// text given. Element names are matched on the qualified name as written unless a function says
// "local name" (the part after the first ":"). Every function is pure and thread-safe.
//
// Inflation is capped (zipfile::Limits): a cap hit is a Zip error naming the entry, never an empty part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/docx.h"
#include "engine/src/hidden_risk.h"
#include "engine/src/package.h"
#include "engine/src/xml.h"
#include "engine/src/zipfile.h"

namespace hidden {

using hidden_risk::HiddenRisk;
using package::HiddenError;
template <typename T>
using Result = package::Result<T>;

// What the removal takes out; each flag 0 or 1.
struct StripOptions {
  std::uint8_t tracked_changes = 0;    // Word: insertions unwrapped, deletions, moves and changes cut;
                                       // Excel: a shared workbook's change history (xl/revisions/)
  std::uint8_t comments = 0;           // Word: comment and people parts, comment anchors
  std::uint8_t metadata = 0;           // properties cleared, thumbnails, revision info, people renamed,
                                       // macro code and parts no relationship reaches removed
  std::uint8_t custom_properties = 0;  // docProps/custom.xml
  std::uint8_t hidden_text = 0;        // Word: runs formatted hidden; Excel: phonetic readings
  std::uint8_t chart_data = 0;         // workbooks only charts refer to, with the charts' links

  static StripOptions all() { return {1, 1, 1, 1, 1, 1}; }
};

struct Stripped {
  std::string bytes;              // the complete new archive
  std::vector<HiddenRisk> risks;  // this package's findings, then those of its embedded packages
};

// Detail of the finding added for an embedded package that could not be cleaned and was copied as is.
inline constexpr std::string_view NOT_CLEANED = "嵌入文档无法清理";
// Details of the findings of removed parts: one that no relationship reaches from the package root,
// and macro code (a VBA project, its signature, Word's macro data).
inline constexpr std::string_view UNREACHED_PART = "未被引用的部件";
inline constexpr std::string_view MACRO_PART = "宏代码";

// The removal at nesting `depth` (0 for the caller's package), inflation charged to `budget`.
// Failures: Zip (not an archive, an entry that cannot be copied, a cap hit anywhere inside), Io,
// Xml (a part that must be read or rewritten is malformed). No partial output.
Result<Stripped> strip_nested(std::string_view bytes, const StripOptions& options, docx::Format format,
                              unsigned depth, zipfile::Budget& budget);
Result<Stripped> strip_nested(std::string_view bytes, const StripOptions& options, docx::Format format,
                              unsigned depth);
// `strip_nested` for a Word package at depth 0.
Result<Stripped> strip(std::string_view bytes, const StripOptions& options,
                       const zipfile::Limits& limits = {});
// `strip_nested` at depth 0.
Result<Stripped> strip_as(std::string_view bytes, const StripOptions& options, docx::Format format,
                          const zipfile::Limits& limits = {});

// The findings of this package (embedded packages not opened), all with `fixed` false.
Result<std::vector<HiddenRisk>> scan_own(std::string_view bytes, docx::Format format,
                                         const zipfile::Limits& limits = {});

// Embedded-object findings whose part is either name of a swap become "预览图已替换", fixed.
void mark_previews_replaced(std::vector<HiddenRisk>& risks, std::span<const docx::PreviewSwap> swaps);

// ---- chart data links

struct ChartData {
  std::string chart;     // the chart part
  std::string workbook;  // the entry its "externalData" relationship resolves to
};

struct Relationship {
  std::string id;         // "Id", unescaped; empty when absent or undecodable
  std::string target;     // "Target", likewise
  bool external = false;  // "TargetMode" is "external" in any ASCII case
};

// The relationships of a relationship part, in order; Xml on a malformed part.
Result<std::vector<Relationship>> relationships(std::string_view text);
// How many of the relationships are internal and resolve, against `folder`, exactly to `part`.
std::size_t internal_references(std::span<const Relationship> relationships, std::string_view folder,
                                std::string_view part);
// For every chart among `names` (in order) that points at a workbook of the archive through an
// "externalData" relationship, the link. Unreadable parts are skipped; malformed ones are Xml.
Result<std::vector<ChartData>> chart_data(const zipfile::Archive& archive,
                                          std::span<const std::string> names);

// ---- people tables and comment authors

enum class Neutral : std::uint8_t {
  Name = 0,      // becomes "Author {n}"
  Initials = 1,  // becomes "A{n}"
  Identity = 2,  // becomes empty
};

struct AttributeRule {
  std::string_view attribute;  // local name
  Neutral neutral;
};

struct PeopleRow {
  std::string_view element;  // local name
  std::span<const AttributeRule> rules;
};

struct PeopleValue {
  std::size_t start = 0;  // raw attribute value in the part text
  std::size_t end = 0;
  Neutral neutral = Neutral::Identity;
};

struct PeopleTag {
  std::string_view element;  // the row's element name
  bool numbered = false;     // the row names a person (has a Name rule)
  std::vector<PeopleValue> values;
};

// The people-table rows of a part, or none.
std::optional<std::span<const PeopleRow>> people_spec(std::string_view part);
// The elements of `rows` in `text`, in document order; Xml on a malformed part.
Result<std::vector<PeopleTag>> people_tags(std::string_view text, std::span<const PeopleRow> rows);
// The people renamed: the n-th person "Author n" / "A n" (no space), identities emptied.
Result<std::string> rename_people(std::string_view text, std::span<const PeopleRow> rows);
// Every text of an "author" element replaced by "Author {n}", n counting authors from 1.
Result<std::string> neutralize_author_texts(std::string_view text);

// ---- span operations

struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Splice {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// The entry under exactly `name`, or none (see package::read_entry; cap hits are errors).
Result<std::optional<std::string>> read_entry(const zipfile::Archive& archive, std::string_view name);
// `text` without the ranges (sorted and merged first); every range lies inside the text.
std::string splice_out(std::string_view text, std::vector<Range> ranges);
// `text` with each range replaced; a replacement overlapping an earlier one (by start) is dropped.
std::string splice_in(std::string_view text, std::vector<Splice> splices);
// (element name, trimmed unescaped text) for every non-blank text inside the named elements.
Result<std::vector<std::pair<std::string, std::string>>> element_texts(
    std::string_view text, std::span<const std::string_view> names);
// `text` with the texts inside the named elements cut (tags and CDATA kept).
Result<std::string> clear_element_texts(std::string_view text, std::span<const std::string_view> names);
// The raw ranges of the non-blank titles inside "TitlesOfParts" of "docProps/app.xml".
Result<std::vector<Range>> titles_of_parts(std::string_view text);
// `text` without the empty `element`s whose first `attribute` (decoded) satisfies `remove`.
Result<std::string> remove_empty_elements_by_attr(std::string_view text, std::string_view element,
                                                  std::string_view attribute,
                                                  const std::function<bool(std::string_view)>& remove);
// Whether an Override's "PartName" (leading "/" dropped) names a removed part.
bool remove_ct_overrides(const std::set<std::string>& removal, std::string_view part_name);
// A relationship part without the relationships whose target (resolved or as written) is removed.
Result<std::string> remove_rels_targets(std::string_view text, std::string_view rels_name,
                                        const std::set<std::string>& removal);
// "[Content_Types].xml" without the Defaults of extensions that only removed parts used.
Result<std::string> remove_unused_defaults(std::string_view text, const std::set<std::string>& removal,
                                           std::span<const std::string> names);
// (state, name) of every "sheet" element of "xl/workbook.xml"; damage ends the list.
std::vector<std::pair<std::string, std::string>> attr_pairs_of(std::string_view text);
// Whether a "w:vanish" element's "w:val" is exactly "0" or "false".
bool vanish_is_off(const xml::Event& vanish);

}  // namespace hidden
