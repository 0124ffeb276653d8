// Values put back into a text file written in markup: a returned HTML or RTF file is refilled as text,
// and a value holding the markup's own characters ("<", "&", a quote; a backslash or a brace) would
// otherwise corrupt the file or add markup to it. Each value is escaped for the place its placeholder
// stood in.
//
// HTML: the place is found by one pass over the whole text (text, a quoted or unquoted attribute
// value, inside a tag, a comment or declaration, the text of a script or style element). RTF: special
// characters get their escapes, characters outside ASCII a Unicode escape "\uN" with the character's
// bytes in the file's code page (\ansicpg: windows-1252, GBK, Big5) as the fallback, or "?" when it has
// none; a control word that ran into the placeholder keeps its delimiter. CSV: a value inside a quoted
// field gets its quotes doubled; an unquoted field that a value would break (a delimiter, a quote, a
// line break) is quoted whole. JSON: a value inside a string gets the escapes a string needs (a quote, a
// backslash, a control character). Positions are byte offsets into the decoded text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/src/refill.h"
#include "engine/src/text.h"

namespace pipeline {

enum class Markup : std::uint8_t { None, Html, Rtf, Csv, Markdown, Json };

// Whether the text's encoding writes the character as itself; a legacy encoding (`text::is_legacy`)
// writes any other as a character reference "&#N;".
bool encoding_holds(text::SourceEncoding encoding, char32_t cp);

// The markup of a returned text file by its ASCII-lowered extension: "html" and "htm" are HTML, "rtf"
// is RTF, "csv" and "tsv" are CSV, "md" and "markdown" are Markdown, "json" is JSON; anything else is
// none.
Markup markup_of(std::string_view extension);

// HTML and Markdown: a writer that wraps long lines may break a placeholder at one of its blanks
// ("[Person\nA]"); a line break in HTML text, or inside a Markdown paragraph, reads as a blank, so
// such a break, with the blanks around it, becomes one space and the placeholder is found (and
// restored, or reported as unread). A break is joined only in HTML text, not after two blanks in
// Markdown (a break that shows), and only where the text read with that space holds a placeholder of
// `finder` or a placeholder shape across it. Lines after a join move up by one.
void join_wrapped_placeholders(std::string& text, Markup markup, const refill::Finder& finder);

// Plain text, Markdown and HTML: a placeholder a writer broke is written whole again, so that it is
// found (and restored, or reported as unread). Broken means read across a line break (with the blanks
// before it, and the next line's indentation and quote marks "> " of any depth; a break between Han
// characters reads as nothing, any other as a blank) or across the tags of inline elements in HTML
// ("<b>[Person</b> B]"). The placeholder goes where it began and what stood inside it follows it in
// order ("[Phone\n> A] today" becomes "[Phone A]\n>  today"), so the line count stays. Joined are
// `finder`'s placeholders and, with `shapes_too`, placeholder shapes (not across a break inside a
// word). A paragraph's end and a break that shows in Markdown are left alone. Runs after
// `join_wrapped_placeholders`.
void gather_broken_placeholders(std::string& text, Markup markup, const refill::Finder& finder,
                                bool shapes_too);

// HTML: each of `finder`'s placeholders that an attribute value spells with percent-escapes (a link
// target, as LibreOffice writes it: "mailto:%5BEmail%20A%5D") is written as the placeholder itself, so
// that it is found. The placeholders' first bytes in the changed text, ascending: the escaper
// percent-encodes the values put back there.
std::vector<std::size_t> read_back_percent_placeholders(std::string& text, Markup markup,
                                                        const refill::Finder& finder);

// The text as a reader sees its characters: in RTF each Unicode escape "\uN" (two for a character
// beyond the BMP) with the fallback after it read as the character it stands for, in Markdown "\[" and
// "\]" read as brackets, inside a JSON string a "\uXXXX" escape of a character that needs none read as
// that character; everything else as it stands. Other markup is given back unchanged.
std::string shown_characters(std::string_view text, Markup markup);

// Each of `finder`'s placeholders that the text spells with escapes is written as the placeholder
// itself, so that it is found and restored: in RTF with Unicode escapes (as LibreOffice and Word write
// every character outside ASCII: "\u24352\'3f..."; the value put back is escaped again), in Markdown
// with escaped brackets ("\[Person A\]", as converters write a bracket that is not a link), in JSON
// with "\u" escapes ("\u5f20\u67d0\u7532", as writers that escape everything outside ASCII spell it).
// Everything else stays as it is.
void read_back_escaped_placeholders(std::string& text, Markup markup, const refill::Finder& finder);

// Where a byte of an HTML text stands.
enum class HtmlPlace : std::uint8_t {
  Text,          // character data, also of title and textarea: references are read
  DoubleQuoted,  // an attribute value in "..."
  SingleQuoted,  // an attribute value in '...'
  Unquoted,      // an unquoted attribute value
  Tag,           // a tag's name, an attribute's name, the blanks between them
  Comment,       // <!-- ... -->, <!...>, <?...>
  RawText,       // the text of a script or style element: nothing is read as a reference
};

// Escapes the values of one text; built once over the whole decoded text, read-only afterwards.
class MarkupEscaper {
 public:
  // `encoding` is the text's own: in HTML text and attribute values a character it cannot hold is
  // written as a character reference, which that place reads back as the character.
  // `percent_encoded`: the first bytes of placeholders whose values go into a URL percent-encoded
  // (`read_back_percent_placeholders`).
  MarkupEscaper(Markup markup, std::string_view text, text::SourceEncoding encoding,
                std::vector<std::size_t> percent_encoded = {});

  using Edit = std::tuple<std::size_t, std::size_t, std::string>;  // (byte start, byte end, text)

  Markup markup() const { return markup_; }

  // `value` escaped to replace the placeholder that starts at byte `at` of the text. Not for CSV.
  std::string escape(std::string_view value, std::size_t at) const;

  // CSV: the values of one line (`edits`, ascending, ranges into `line`, which starts at byte
  // `line_start` of the text) escaped for their fields. An unquoted field that a value would break (its
  // delimiter, a quote, a line break) becomes one edit over the whole field, quoted, with every value
  // it holds.
  std::vector<Edit> escape_csv_line(std::string_view line, std::size_t line_start,
                                    std::vector<Edit> edits) const;

  // The place of byte `at` of an HTML text.
  HtmlPlace html_place(std::size_t at) const;

 private:
  Markup markup_;
  std::string_view text_;
  text::SourceEncoding encoding_;
  std::vector<std::pair<std::size_t, HtmlPlace>> html_places_;  // (first byte, place), ascending
  std::optional<text::SourceEncoding> rtf_code_page_;           // from \ansicpg (or \ansi alone)
  std::vector<std::size_t> percent_encoded_;                    // ascending
  char csv_delimiter_ = ',';
  std::vector<std::pair<std::size_t, std::size_t>> csv_quoted_;  // quoted fields' contents, ascending
  std::vector<std::pair<std::size_t, std::size_t>> json_strings_;  // strings' contents, ascending
};

}  // namespace pipeline
