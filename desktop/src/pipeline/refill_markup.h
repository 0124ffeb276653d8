// Values put back into a text file written in markup: a returned HTML or RTF file is refilled as text,
// and a value holding the markup's own characters ("<", "&", a quote; a backslash or a brace) would
// otherwise corrupt the file or add markup to it. Each value is escaped for the place its placeholder
// stood in.
//
// HTML: the place is found by one pass over the whole text (text, a quoted or unquoted attribute
// value, inside a tag, a comment or declaration, the text of a script or style element). RTF: special
// characters get their escapes, characters outside ASCII a Unicode escape "\uN" with the character's
// bytes in the file's code page (\ansicpg: windows-1252, GBK, Big5) as the fallback, or "?" when it has
// none; a control word that ran into the placeholder keeps its delimiter. Positions are byte offsets
// into the decoded text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/text.h"

namespace pipeline {

enum class Markup : std::uint8_t { None, Html, Rtf };

// Whether the text's encoding writes the character as itself; GBK, Big5 and windows-1252 write any
// other as a character reference "&#N;".
bool encoding_holds(text::SourceEncoding encoding, char32_t cp);

// The markup of a returned text file by its ASCII-lowered extension: "html" and "htm" are HTML, "rtf"
// is RTF; anything else is none.
Markup markup_of(std::string_view extension);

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
  MarkupEscaper(Markup markup, std::string_view text, text::SourceEncoding encoding);

  // `value` escaped to replace the placeholder that starts at byte `at` of the text.
  std::string escape(std::string_view value, std::size_t at) const;

  // The place of byte `at` of an HTML text.
  HtmlPlace html_place(std::size_t at) const;

 private:
  Markup markup_;
  std::string_view text_;
  text::SourceEncoding encoding_;
  std::vector<std::pair<std::size_t, HtmlPlace>> html_places_;  // (first byte, place), ascending
  std::optional<text::SourceEncoding> rtf_code_page_;           // from \ansicpg (or \ansi alone)
};

}  // namespace pipeline
