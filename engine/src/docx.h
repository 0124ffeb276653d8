// Office formats and the part-name tests that the package layer shares with the Word, Excel and
// PowerPoint text model. Pure functions of names; thread-safe.
//
// The text model: `DocxDocument::open_as` reads a Word, Excel or PowerPoint package (and the Office
// packages embedded in it, two levels deep) into parts, text nodes and paragraphs. Every node keeps the
// byte range of its raw text in its part's XML, so that replacements become splices of the part's own
// bytes; XML is never re-serialised. Offsets are byte offsets into `Part::xml`; paragraph indexes are
// global (into `DocxDocument::paragraph_index`) unless a name says local. Element and attribute names
// are compared as bytes; a local name is the text after the first ":". An opened document owns
// everything it holds, is immutable, and may be read from several threads at once.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/replacement.h"
#include "engine/src/sheet_dates.h"
#include "engine/src/text.h"
#include "engine/src/xml.h"

namespace docx {

// The Office format of a package; also the format of an embedded package.
enum class Format : std::uint8_t { Docx = 0, Xlsx = 1, Pptx = 2 };

// "docx", "xlsx" or "pptx" in any ASCII case; none for every other extension.
std::optional<Format> from_extension(std::string_view extension);

// The part a package of the format cannot be opened without: "word/document.xml", "xl/workbook.xml"
// or "ppt/presentation.xml".
std::string_view main_part(Format format);

// True for the Word parts that hold running text: the body, footnotes, endnotes, comments, and the
// headers and footers ("word/header*.xml", "word/footer*.xml"); and the same parts of the glossary
// ("word/glossary/document.xml" ...), whose building blocks Word shows as placeholder and inserted text.
bool is_text_part(std::string_view part);

// The format of an Office package embedded under "embeddings/", by its extension (ASCII case
// ignored); none for any other part.
std::optional<Format> embedded_format(std::string_view part);

// An embedded object whose preview picture the writer redrew: the object's part and the picture's
// part (both prefixed "outer!" for packages nested in an embedded package).
struct PreviewSwap {
  std::string object_part;
  std::string preview_part;
};

// ---- cell references and value noise

// True when the reference (an optional "Sheet!" in front) points into row 1: "$A$1", "AA1",
// "Sheet1!C1" and a bare "1" do; "A10", "A01", "A1B" and "" do not.
bool in_first_row(std::string_view reference);
// True for machine data not worth scanning: empty after trimming White_Space and U+FEFF, "true" or
// "false" in any ASCII case, a GUID, a Base64-like run of 40 bytes or more with a digit and a letter,
// or digits, signs and dots with fewer than 6 digits.
bool is_data_noise(std::string_view text);
// True for 8-4-4-4-12 ASCII hexadecimal digits, optionally in braces.
bool is_guid(std::string_view text);
// True for an optional "-", digits, and a fraction ".digits" or an exponent "e[+-]digits" or both.
bool is_decimal_number(std::string_view text);

// ---- formats and part classes

// The kind of a part read only for its attribute values or item texts.
enum class DataKind : std::uint8_t {
  DeckTags = 0,
  WordSettings = 1,
  Presentation = 2,
  CustomXmlItem = 3,
  PivotCache = 4,
  // A workbook's names' notes, its data connections, query table fields, slicers, tables, pivot
  // tables, form control lists, linked data values and add-in settings; a deck's theme name, web page
  // title and web add-in settings.
  NamedTexts = 5,
  // Legacy drawings (comment boxes, form controls): the text of their text boxes. Written by hand as
  // often as not, so a drawing that does not read is passed over, as before it was read at all.
  VmlDrawing = 6,
};

// The part's class: "body", "header", "sheet", "slide", "customxml" ... (a static text).
std::string_view part_class(Format format, std::string_view part);
// Whether the part holds running text in a package of that format.
bool is_text_part(Format format, std::string_view part);
// The data kind of the part, or none for ordinary parts.
std::optional<DataKind> data_kind(Format format, std::string_view part);
// "customXml/item1.xml" in any ASCII case, but not "customXml/itemProps1.xml".
bool is_custom_xml_item(std::string_view part);

// Parts are read in ascending order of their keys.
struct OrderKey {
  std::uint8_t class_number = 0;
  std::uint32_t part_number = 0;
  std::string name;
  auto operator<=>(const OrderKey&) const = default;
};
OrderKey order_key(Format format, std::string_view part);

// An element that stands for one character of text.
struct BreakTag {
  std::string_view name;
  char character;
};

// The element vocabulary of one family of parts; names are qualified, as written.
struct TagSchema {
  std::span<const std::string_view> paragraph_tags;  // open a new paragraph
  std::span<const std::string_view> value_tags;      // whole text content is a paragraph of its own
  std::span<const std::string_view> run_tags;        // group text runs
  std::span<const std::string_view> text_tags;       // character data is visible text
  std::span<const std::string_view> skipped_tags;    // whole subtree passed over
  std::span<const BreakTag> break_tags;
  bool word_text = false;     // a break counts only as an empty element inside a run
  bool sheet_cells = false;   // worksheet cells are read, sheet header/footer texts split
  bool skip_prompts = false;  // text bodies of prompt placeholders are passed over
  bool name_formulas = false;  // defined names, table formulas: the string literals of each formula are read
};

// The record for a text part of the format (static storage).
const TagSchema& schema_for(Format format, std::string_view part);
// The record without any element, for the data kinds that yield attribute texts only.
const TagSchema& empty_schema();
// The record of a data kind: the text boxes of legacy drawings, the formulas of a workbook's defined
// names, else the empty one.
const TagSchema& data_schema(DataKind kind);

// A rule that turns attribute values into texts; names are local names.
struct AttrRule {
  std::span<const std::string_view> elements;
  std::span<const std::string_view> attributes;
  std::optional<std::string_view> kind;  // "alt", "tooltip", "tags", "section" or none
  // Only the quoted literals of a number format are text: the rest is the format's own syntax.
  bool format_literals = false;
};
// The rules of every ordinary text part (alternative texts, object names, captions, screen tips and
// link actions, form-field defaults and list entries, validation and conditional-format texts).
std::span<const AttrRule> ordinary_attr_rules();
// The rules of deck tags, Word settings, the presentation part, pivot caches or named texts; empty for
// custom XML items.
std::span<const AttrRule> data_attr_rules(DataKind kind);

// The number format of a point of a chart's cached numbers.
std::span<const AttrRule> cached_format_rules();

// One attribute value claimed by a rule.
struct AttrText {
  std::string text;       // decoded value
  std::size_t start = 0;  // raw value between the quotes
  std::size_t end = 0;
  std::optional<std::string_view> kind;
};

// Appends the texts the rules claim from the tag at [tag_start, tag_end) of `xml`, whose local name
// is `local`: each attribute at most once, by its local name, undecodable and noise values skipped.
void collect_rule_attrs(std::string_view xml, std::size_t tag_start, std::size_t tag_end,
                        std::string_view local, std::span<const AttrRule> rules, std::vector<AttrText>& out);
// Appends each quoted literal of the number format at [start, end) of `xml` (an attribute value or an
// element's text, raw) as its own text.
void collect_format_literals(std::string_view xml, std::size_t start, std::size_t end,
                             std::optional<std::string_view> kind, std::vector<AttrText>& out);
// One of "oddHeader", "evenHeader", "firstHeader", "oddFooter", "evenFooter", "firstFooter".
bool is_header_footer(std::string_view local);
// Whether a placeholder ("ph" tag) marks a shape whose text is sample prompt text: any type but
// "sldNum", "dt", "ftr" and "hdr", a missing type and an unreadable one included.
bool is_prompt_placeholder(const xml::Event& ph);
// The file name without its folder and without a trailing ".xml" ("xl/worksheets/sheet2.xml" gives
// "sheet2"); a view of `part`.
std::string_view stem_of(std::string_view part);

// ---- text model

// The part class, paragraph label and attribute kind of the external link targets of relationship
// parts, each read as a paragraph of its own.
inline constexpr std::string_view LINK_CLASS = "link";
// A link target as its reader sees it: percent-escapes decoded when that gives UTF-8, else as written.
std::string link_text(std::string_view target);
// The attribute kind of the arguments of Word field instructions (`w:instrText`, `w:fldSimple/@w:instr`),
// each read as a paragraph of its own: every quoted text, and the first bare argument of a field that
// names a target (HYPERLINK, INCLUDEPICTURE, INCLUDETEXT, LINK, IMPORT). An argument is read as
// written, its backslash escapes included.
inline constexpr std::string_view FIELD_CODE_KIND = "fieldcode";

enum class NodeKind : std::uint8_t {
  ElementText = 0,  // character data of a text or value element, or of a custom XML item
  CellValue = 1,    // a worksheet cell value shown as text
  Synthetic = 2,    // one character standing for an element or a code; no byte range
  Attribute = 3,    // a decoded attribute value
  CData = 4,        // the content of a CDATA section of a custom XML item
  Plain = 5,        // one line of an embedded plain-text file, written back unescaped
  Html = 6,         // a text run or attribute value of an embedded HTML file; `bare`: unquoted
  Rtf = 7,          // a run of the text of an embedded RTF file
  Symbol = 8,       // the character of a Word symbol run ("w:sym"); the range is the whole element
};

// Offsets and indexes are 32-bit, which keeps the model of a large workbook small: a part is one
// archive entry of at most `zipfile::MAX_ENTRY_BYTES` inflated, at most three times that once decoded.
struct TextNode {
  std::string text;  // decoded
  std::uint32_t start = 0;  // raw text [start, end) in the part's xml
  std::uint32_t end = 0;
  std::uint32_t anchor = 0;  // element text: the ">" of the text element's start tag; cell value: "<" of `v`
  std::uint32_t value_end = 0;       // cell value: just past "</v>"
  std::uint32_t cell_tag_start = 0;  // cell value: the cell's start tag
  std::uint32_t cell_tag_end = 0;
  std::uint32_t paragraph = 0;  // local paragraph index
  NodeKind kind = NodeKind::ElementText;
  bool preserve = false;  // element text: ends are significant; cell value: a formula or "str" cell
  bool bare = false;      // a field argument without quotes: a rewritten one is put in quotes
  bool quoted = false;    // a formula's string literal: a quote in it is written twice
};

// Where a paragraph stands in a table of its part (Word's w:tbl, a slide's a:tbl): the table's number
// in the part (from 1, nested tables numbered apart), its row and its grid column (from 0; a cell
// spanning columns counts them all).
struct TableCell {
  std::uint32_t table = 0;
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};

// Where a paragraph's text came from.
struct ParagraphSource {
  enum class Kind : std::uint8_t { ElementText = 0, AttributeText = 1, CustomXml = 2 };
  Kind kind = Kind::ElementText;
  std::optional<std::string_view> attr_kind;  // the attribute rule's kind (static text)
  bool operator==(const ParagraphSource&) const = default;
};

// How an embedded text file is read.
enum class TextFileKind : std::uint8_t { Plain, Html, Rtf };

struct Part {
  std::string name;  // "word/document.xml"; "outer!inner" for a part of an embedded package
  std::string xml;   // the walked bytes, into which offsets point
  std::vector<TextNode> nodes;
  // One per local paragraph; read them through `DocxDocument::paragraph_labels`, which completes a
  // worksheet's cell labels.
  std::vector<std::optional<std::string>> labels;
  std::vector<ParagraphSource> sources;
  std::vector<std::uint64_t> containers;
  std::vector<bool> header_rows;
  // The paragraphs that stand in a table cell (local index, cell), ascending.
  std::vector<std::pair<std::uint32_t, TableCell>> table_cells;
  std::vector<std::vector<std::string>> cells;  // may be shorter than the paragraphs
  // A worksheet's cell paragraphs (those flagged in `cell_refs`) keep only their cell reference as
  // written in `labels`, not a list in `cells`: their label is `cell_label_head` and the reference
  // ("cell:Sheet1!" and "B2"), their cell `cell_prefix` and the reference ("Sheet1!" and "B2"); an
  // embedded package's object and entry come in front of both heads.
  bool cells_in_labels = false;
  std::vector<bool> cell_refs;
  std::string cell_label_head;
  std::string cell_prefix;
  std::string_view part_class;  // static text
  // An embedded plain-text file (EMBEDDED_TEXT_CLASS): `xml` holds its decoded text, written back in
  // this encoding.
  std::optional<text::SourceEncoding> encoding;
  TextFileKind text_kind = TextFileKind::Plain;  // an embedded text file: how it is read
};

// The part class of an embedded text file; its paragraphs are its lines, or the text units of HTML
// (`eml::html_nodes`), or the paragraphs of RTF (`escapes::rtf_text`, as a reader shows it).
inline constexpr std::string_view EMBEDDED_TEXT_CLASS = "embedded";

// The kind of an embedded text file (`plain_text` gave `text`): by its content type (HTML, XHTML, RTF,
// plain text), else by its name's extension (.htm, .html, .xhtml, .rtf, .txt), else RTF when the text
// begins with "{\rtf" and HTML when it begins with "<" (blanks aside), else plain.
TextFileKind text_file_kind(std::string_view name, std::optional<std::string_view> content_type,
                            std::string_view text);

// The text of an embedded file whose bytes read as plain text (`text::decode`, no control character
// but tab, line feed, carriage return and form feed) and hide nothing from a reader of that text (a
// mail message with encoded bodies or headers does); none otherwise.
std::optional<text::Decoded> plain_text(std::string_view bytes);

// The failure of opening a package (and of applying replacements).
struct DocxError {
  // EmbeddedTooDeep: an Office package nested deeper than packages are read; EmbeddedUnreadable: an
  // embedded Office package that cannot be read or opened. Their detail is the object's entry, with
  // the entries of the packages around it in front ("a.pptx!b.xlsx").
  enum class Kind : std::uint8_t {
    Zip,
    Io,
    Xml,
    XmlText,
    MissingMainPart,
    BadSpan,
    EmbeddedTooDeep,
    EmbeddedUnreadable
  };
  Kind kind = Kind::Zip;
  std::string detail;  // the facility's own text, the part in front where known
  // Fails an enclosing package's open too instead of skipping the embedded package: content that
  // cannot be read must not pass unread (a refused root prefix, an inflation cap, an embedded package
  // too deep or unreadable).
  bool fatal = false;

  // "zip error: {}", "io error: {}", "xml error: {}", "xml text decode error: {}", "main document part
  // not found in package", "replacement span invalid or overlapping", "embedded package nested too
  // deep to be read: {}" or "embedded package cannot be read: {}".
  std::string message() const;
  // The refusal of an embedded object: fatal, naming it.
  static DocxError embedded(Kind kind, std::string object);
};

template <typename T>
using Result = std::expected<T, DocxError>;

struct DocxDocument {
  std::string bytes;  // the package as given
  std::vector<Part> parts;
  std::vector<std::pair<std::size_t, std::size_t>> paragraph_index;  // global -> (part, local)
  Format format = Format::Docx;

  // Opens a package of the given format at depth 0.
  static Result<DocxDocument> open_as(std::string_view bytes, Format format);
  // Opens a package; its embedded Office packages are opened while `depth` is below 2. Errors: Zip (not
  // an archive, a part that cannot be found), Io (a part that cannot be read), MissingMainPart, Xml and
  // XmlText (a text part that does not read; a root element in an unread namespace prefix),
  // EmbeddedUnreadable (an embedded package that cannot be read or opened), EmbeddedTooDeep (an Office
  // package embedded in a package at depth 2, whose text would go out unread).
  static Result<DocxDocument> open_nested(std::string_view bytes, Format format, unsigned depth);

  // The text of every paragraph in global order.
  std::vector<std::string> paragraphs() const;
  // The paragraph's text (its nodes' texts in order); empty out of range.
  std::string paragraph_text(std::size_t index) const;
  // The cells ("Sheet1!B2") the paragraph belongs to; empty out of range.
  std::vector<std::string> paragraph_cells(std::size_t index) const;
  std::vector<std::optional<std::string>> paragraph_labels() const;
  bool paragraph_in_header_row(std::size_t index) const;
  // The part index and table cell of a paragraph that stands in a table of a Word or PowerPoint
  // part; none otherwise (a worksheet's cells are read by their references).
  std::optional<std::pair<std::size_t, TableCell>> table_cell(std::size_t index) const;
  // The rule kind of an attribute paragraph ("alt", "tooltip" ...), else the part class; "body" out of
  // range.
  std::string_view part_kind(std::size_t index) const;
  // (part index, container id): equal for paragraphs of one shape, cell or other container; none out
  // of range.
  std::optional<std::pair<std::size_t, std::uint64_t>> container_key(std::size_t index) const;
  // Per part name, the sorted byte ranges of the nodes that map text (every kind but synthetic, and
  // no field argument: the re-scan reads field instructions whole).
  std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> mapped_ranges() const;

  // The package with the replacements spliced into its parts' XML, embedded packages rebuilt and their
  // cached previews redrawn; with one swap per replaced preview. Spans count characters of the
  // paragraph's text (synthetic characters included). The document is not changed. Errors: BadSpan
  // (start >= end, a paragraph out of range, overlapping spans, an end past the paragraph, a span on
  // synthetic characters of a paragraph without text, splices of one part that overlap), Zip, Io,
  // MissingMainPart (an embedded package that cannot be read).
  struct Applied {
    std::string bytes;
    std::vector<PreviewSwap> swaps;
  };
  // What `apply_with_previews` writes, before it is written: the top-level entries given new bytes
  // (embedded packages already rebuilt, their previews replaced) and the swaps. Errors as there.
  struct Changes {
    std::map<std::string, std::string> entries;
    std::vector<PreviewSwap> swaps;
  };
  // With `terms`, embedded HTML files also lose the attributes, comments, unknown tags and scripts that
  // carry one of them where no paragraph shows it (`eml::html_without_carrying`), as mail bodies do.
  Result<Changes> changes(std::span<const Replacement> replacements,
                          std::span<const std::string> terms = {}) const;
  Result<Applied> apply_with_previews(std::span<const Replacement> replacements) const;
  // As `apply_with_previews`, without the swaps.
  Result<std::string> apply(std::span<const Replacement> replacements) const;
};

// ---- writing

// `text` for element content: & < > escaped, characters XML 1.0 forbids dropped.
std::string escape_text(std::string_view text);
// `text` without the characters XML 1.0 forbids (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F,
// U+FFFE, U+FFFF).
std::string xml_chars(std::string_view text);
// The cell start tag with every `t` attribute (after any XML white space) removed and ` t="{type}"`
// put before its closing ">".
std::string retype_cell_tag(std::string_view tag, std::string_view type);
// The package written anew: entries in order, parts of `changed` (names "outer!inner" for parts of
// embedded packages, which are rebuilt first and their previews replaced) as Deflate entries dated
// 1980-01-01 00:00, every other entry copied as stored. Swaps of nested packages are prefixed with
// their entry name and "!". Errors: Zip, Io, MissingMainPart.
Result<std::string> rebuild_package(std::string_view bytes, std::map<std::string, std::string> changed,
                                    std::vector<PreviewSwap>& swaps);
// The top-level entries `rebuild_package` gives new bytes, without writing the package.
Result<std::map<std::string, std::string>> package_changes(std::string_view bytes,
                                                           std::map<std::string, std::string> changed,
                                                           std::vector<PreviewSwap>& swaps);

// ---- walking part XML

// A decoded character with the raw bytes [start, end) it came from.
struct RawChar {
  char32_t cp;
  std::size_t start;
  std::size_t end;
};

// Decodes the predefined entities and character references of raw XML text, each character keeping
// its raw range; a reference that does not resolve stays literal.
std::vector<RawChar> raw_chars(std::string_view raw);
// The character of `raw` beginning at byte `i` (< raw.size()) as `raw_chars` reads it.
RawChar raw_char_at(std::string_view raw, std::size_t i);

struct SharedRef {
  std::uint64_t index = 0;
  std::string cell;  // reference as written ("B2")
  bool operator==(const SharedRef&) const = default;
};

// One part's XML walked into nodes and paragraphs.
struct Walked {
  std::vector<TextNode> nodes;
  std::vector<std::optional<std::string>> labels;  // cell reference, comment "ref", "header" or none
  std::vector<ParagraphSource> sources;
  std::vector<std::uint64_t> containers;
  std::vector<bool> header_rows;
  std::vector<std::pair<std::uint32_t, TableCell>> table_cells;  // ascending by local paragraph
  std::vector<SharedRef> shared_refs;  // "s" cells in document order
  std::size_t paragraph_count = 0;
};

// Walks `xml` once with the schema and attribute rules; with `birth_dates`, the date cells of its
// columns become nodes. Errors: Xml (malformed markup), XmlText (text that does not decode).
Result<Walked> index_cells(std::string_view xml, const TagSchema& schema, std::span<const AttrRule> rules,
                           const sheet_dates::BirthDateCells* birth_dates);

// The shared-string references a worksheet part holds.
struct SheetRefs {
  std::string part;
  std::vector<SharedRef> refs;
};
// Per worksheet part, the column letters whose first-row heading names a date of birth (only parts
// with at least one such column). `parts` are the workbook's walked parts, shared strings included.
std::map<std::string, std::set<std::string, std::less<>>> birth_date_columns(std::span<const Part> parts,
                                                                             std::span<const SheetRefs> refs);

// ---- opening helpers

// The (first, second) attribute values, decoded, of every element named exactly `element` that has
// both; the scan ends quietly at the first XML error.
std::vector<std::pair<std::string, std::string>> attr_pairs(std::string_view xml, std::string_view element,
                                                            std::string_view first, std::string_view second);

}  // namespace docx

namespace zipfile {
class Archive;
}

namespace docx {
// Target part name -> label of the slide, notes page, layout or master (else "presentation") whose
// relationships point at it under `prefix`; slides win over layouts, then the smaller label.
std::map<std::string, std::string> deck_owners(const zipfile::Archive& archive,
                                               std::span<const std::string> names, std::string_view prefix);
}  // namespace docx
