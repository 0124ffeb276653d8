// A small XML pull reader over bytes, for the Office and spreadsheet parts.
//
// The reader walks a UTF-8 document event by event and reports, for every tag, text run, comment,
// CDATA section, processing instruction and document type declaration, its byte range in the input,
// so that a writer can splice replacements into the original bytes. A leading UTF-8 byte-order mark is
// skipped. Texts and attribute values are
// handed out raw, as views of the input: line ends are kept as written (CR LF stays CR LF) and nothing
// is normalised. `xml::unescape` decodes a raw slice; it knows only the five predefined entities
// (&lt; &gt; &amp; &quot; &apos;) and character references. Entities declared in a document type are
// never expanded, and external entities are never fetched: a reference to any other entity is an error.
//
// Views point into the bytes given to the `Reader`; they live as long as those bytes. Nesting is
// capped at MAX_DEPTH open elements, each tag at MAX_ATTRIBUTES attributes and each text run or CDATA
// section at MAX_TEXT_BYTES. The reader checks that
// end tags match their start tags and that the document closes every element; the first error ends the
// walk (later calls return the same error). A Reader is a cursor: one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/error.h"

namespace xml {

inline constexpr std::size_t MAX_DEPTH = 512;
inline constexpr std::size_t MAX_ATTRIBUTES = 1024;
// One text run or CDATA section: far above any paragraph, and below what decoding, detecting and
// rewriting a single node of that size would need in memory.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{64} << 20;

enum class EventKind {
  StartTag,      // <a ...>
  EmptyTag,      // <a .../>
  EndTag,        // </a>
  Text,          // character data between tags (raw, may hold references)
  CData,         // <![CDATA[...]]>; `text` is the content, taken literally
  Comment,       // <!--...-->; `text` is the content
  Instruction,   // <?target ...?>, the XML declaration included; `name` is the target, `text` the rest
  DocumentType,  // <!DOCTYPE ...>; `text` is everything between "<!DOCTYPE" and the closing ">"
};

struct Attribute {
  std::string_view name;        // qualified name as written
  std::string_view raw_value;   // between the quotes, undecoded
  std::size_t value_start = 0;  // byte offset of raw_value in the input
};

struct Event {
  EventKind kind = EventKind::Text;
  std::size_t start = 0;  // byte offset of the first byte ("<" for markup)
  std::size_t end = 0;    // byte offset just past the last byte
  std::string_view name;  // tags: qualified name; Instruction: target; otherwise empty
  std::string_view text;  // Text, CData, Comment, Instruction, DocumentType content; otherwise empty
  std::vector<Attribute> attributes;  // StartTag and EmptyTag only, in document order

  // The first attribute whose local name is `local`, or none.
  const Attribute* attribute(std::string_view local) const;
};

class Reader {
 public:
  // A leading UTF-8 byte-order mark is passed over; offsets still count from the first byte given.
  explicit Reader(std::string_view bytes) : in_(bytes), pos_(bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0) {}

  // The next event; none at the end of a well-formed document. Malformed markup, a mismatched or
  // missing end tag and the depth, attribute and text caps are Invalid or Limit errors whose offset is the
  // byte where the problem was found.
  error::Result<std::optional<Event>> next();
  // Elements open after the last event returned.
  std::size_t depth() const { return open_.size(); }

 private:
  error::Result<Event> read_markup();
  error::Result<Event> read_tag();
  error::Result<Event> read_end_tag();
  error::Result<Event> read_until(EventKind kind, std::size_t body, std::string_view close);
  error::Result<Event> read_doctype();
  error::Error fail(error::ErrorCode code, std::size_t at, std::string message);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // names of the open elements
  std::optional<error::Error> failed_;
};

// The part of a qualified name after its first ":", or the whole name when it has none.
std::string_view local_name(std::string_view qualified);

// Decodes the five predefined entities and decimal or hexadecimal character references in a raw
// text or attribute value; every other byte is copied. An unknown entity, an unterminated "&" or a
// reference to a character XML forbids (NUL, a surrogate, past U+10FFFF) is an Invalid error whose
// offset is relative to `raw`.
error::Result<std::string> unescape(std::string_view raw);

}  // namespace xml
