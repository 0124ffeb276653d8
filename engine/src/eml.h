// E-mail messages (RFC 5322 / MIME): reading one message into parts, headers and bodies, the
// numbered text units (paragraphs) that detection reads, the attachments, the tracking-header scan,
// and writing the redacted message.
//
// An `EmlDocument` keeps one copy of the message bytes and describes them by byte ranges; nothing is
// re-serialised: the writer splices its changes into those bytes, so every byte no change touches
// reaches the output unchanged. Positions in `Header`, `Part`, `HtmlNode` and `SpliceOp` are byte
// offsets (into the message, or into a decoded HTML source); `Replacement` offsets count characters.
// Bodies are decoded on demand. A document never changes after `open`; every function is pure and
// may be called from any thread on a shared document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/hidden_risk.h"
#include "engine/src/replacement.h"
#include "engine/src/text.h"

namespace eml {

// The error of every fallible e-mail operation. `display()` is the text shown to the user.
struct EmlError {
  enum class Kind : std::uint8_t { NotEmail, Decode, Span };
  Kind kind = Kind::Span;
  std::string detail;  // the message text of NotEmail and Decode

  static EmlError not_email(std::string detail) { return {Kind::NotEmail, std::move(detail)}; }
  static EmlError decode(std::string detail) { return {Kind::Decode, std::move(detail)}; }
  static EmlError span() { return {Kind::Span, {}}; }
  // "not an email message: {}", "cannot decode: {}", "replacement span invalid or overlapping".
  std::string display() const;
  friend bool operator==(const EmlError&, const EmlError&) = default;
};

template <typename T>
using Result = std::expected<T, EmlError>;

// Multiparts nest at most this deep (the top-level multipart counts one); deeper is refused.
constexpr std::size_t MAX_MULTIPART_DEPTH = 64;
// RFC 5322 line limit: longer header lines the writer makes are folded at spaces.
constexpr std::size_t MAX_LINE_BYTES = 998;
// One header, its continuation lines included, as read: a recipient list of tens of thousands of
// addresses fits; a longer one is refused before its decoded copies are made.
constexpr std::size_t MAX_HEADER_BYTES = std::size_t{4} << 20;

struct Header {
  std::string name;       // before the first colon, UTF-8 (U+FFFD for invalid bytes), trimmed
  std::string value;      // bytes after the colon, leading blanks removed, continuations joined by a space
  std::size_t start = 0;  // first line's start in the message
  std::size_t end = 0;    // after the line ending of the last (continuation) line
};

struct Part {
  std::size_t start = 0;  // where the header block begins in the message
  std::vector<Header> headers;
  std::string content_type;                       // lower case, no parameters; "text/plain" by default
  std::map<std::string, std::string> parameters;  // Content-Type parameters, names lower case
  std::string transfer_encoding;                  // trimmed, lower case; "7bit" by default
  std::optional<std::string> disposition;         // lower case main value of Content-Disposition
  std::optional<std::string> filename;            // disposition "filename", else type "name", decoded
  std::size_t body_start = 0;
  std::size_t body_end = 0;
  std::vector<std::size_t> children;  // direct children of a multipart, in order
  // A text type (or no type) whose decoded body begins as a binary file does (a zip package, a PDF,
  // an Outlook item, a gzip or TNEF file, a picture): a file sent under the wrong type.
  bool binary_body = false;

  // Whether the part is an attachment (first rule that applies): multipart no; a binary body yes;
  // text/plain and text/html only with disposition "attachment"; named; disposition "attachment"; an
  // attached message (message/rfc822, or message/global with UTF-8 headers).
  bool is_attachment() const;
};

// One run of text between two tags of an HTML body (or two commands of an enriched or richtext one).
struct HtmlNode {
  enum class Kind : std::uint8_t { Text, Quoted, Unquoted };
  Kind kind = Kind::Text;  // a run of text, or the value of a link or text attribute (quoted or not)
  std::string text;        // character references decoded (attribute values also percent-decoded)
  std::size_t unit = 0;    // HTML text unit number within its body, from 0
  std::size_t start = 0;   // byte range of the undecoded run in the decoded HTML source
  std::size_t end = 0;
};

// One text unit; its paragraphs are its sub-units.
struct Unit {
  enum class Kind : std::uint8_t { Header, Plain, Html, AttachmentName };
  Kind kind = Kind::Header;
  std::size_t index = 0;           // Header: index in its part's headers; otherwise the part index
  std::size_t part = 0;            // Header: the part whose header it is
  std::string text;                // Header: decoded value; Html: decoded source; AttachmentName: name
  std::vector<std::string> lines;  // Plain: the body's lines (a calendar or card unfolded)
  bool final_break = false;        // Plain: one final line break was removed
  // Plain: files uuencoded in the lines that do not read as text: the name on the "begin" line and
  // the lines after it through "end", which read as no text (their paragraphs are empty).
  struct UuFile {
    std::string name;
    std::size_t first = 0, last = 0;  // line range [first, last)
  };
  std::vector<UuFile> uu_files;
  // Html: the markup of the source; enriched text and richtext are read as their readers show them
  // (commands out), their nodes being the runs between commands.
  enum class Markup : std::uint8_t { Html, Enriched, Richtext };
  Markup markup = Markup::Html;
  std::vector<HtmlNode> nodes;  // Html
  std::size_t html_units = 0;   // Html: number of HTML text units (attribute values included)
  std::size_t paragraphs() const;
};

struct Attachment {
  std::string name;
  std::string content_type;
  std::string data;  // body after transfer decoding
  std::size_t part_index = 0;
};

struct WriteOptions {
  std::vector<std::pair<std::string, std::string>> markers;  // written as "X-Zoreradi-{name}: {value}"
  std::vector<std::string> terms;                            // texts being redacted
  bool strip_tracking_headers = false;
  // A message attached to another: a changed text part that came in quoted-printable is written in
  // it again, as the message's other readers expect its parts, rather than in base64.
  bool keep_transfer_encodings = false;
};

// A text of a message that no paragraph holds, for the leak re-scan: decoded (transfer encoding,
// charset, encoded words, character references).
struct OutsideText {
  // Link: an HTML link target. Bytes: the decoded body of a part that is no text, as it stands, where
  // a value may be written in another encoding (UTF-16 in a picture's metadata, say); it also comes
  // read as UTF-8 as a Body.
  enum class Where : std::uint8_t { Header, Body, Attribute, Link, Bytes };
  Where where = Where::Body;
  std::size_t part = 0;  // index of the part in the message that was opened
  std::string name;      // Header: the header's name; Attribute, Link: the attribute's name
  std::string text;
};

// One change of the message bytes: start == end inserts, an empty text deletes.
struct SpliceOp {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
};

// One edit of a text by character offsets (end exclusive).
struct TextEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

class EmlDocument {
 public:
  // Parses a message; the bytes are copied. An mbox "From " envelope line before the headers is
  // recognised; a later one after a blank line, before a header line, makes the file a mailbox of
  // several messages ("a mailbox of several messages; save each message on its own"). Fails with
  // NotEmail "empty file", "no headers", "first header line is folded",
  // "multipart without boundary" or "multipart nested too deeply", and with Decode when a text body
  // or an encoded word is in a charset that decodes to nothing but U+FFFD ("replacement"), or a text
  // body names no readable charset and its bytes leave their encoding in doubt (`text::decode`).
  static Result<EmlDocument> open(std::string_view bytes);
  // As `open`, taking the bytes instead of copying them.
  static Result<EmlDocument> open_owned(std::string&& bytes);

  std::string_view raw() const { return raw_; }
  std::string_view line_ending() const { return line_ending_; }
  // End of the mbox envelope line ("From sender date"), 0 without one; stripping drops it.
  std::size_t envelope_end() const { return envelope_end_; }
  const std::vector<Part>& parts() const { return parts_; }
  const std::vector<Unit>& units() const { return units_; }
  // (unit, sub-unit) of every paragraph, in paragraph order.
  const std::vector<std::pair<std::size_t, std::size_t>>& index() const { return index_; }

  std::vector<std::string> paragraphs() const;
  // Empty past the end.
  std::string paragraph_text(std::size_t paragraph) const;
  // "mail:{header name}", "mail:body", "mail:html" or "mail:attachment name"; nothing past the end.
  std::optional<std::string> paragraph_label(std::size_t paragraph) const;
  // The attachments in part order. Without `with_data` their `data` stays empty: `attachment_data`
  // then decodes one at a time, so a message's attachments are not all held decoded at once.
  std::vector<Attachment> attachments(bool with_data = true) const;
  // The body of the attachment or unread part (`unread_parts`) at `part_index` after transfer
  // decoding; empty for any other part.
  std::string attachment_data(std::size_t part_index) const;
  // Indexes of the parts neither read as text nor attachments (an unnamed inline image or PDF, a
  // message fragment): their bodies pass into the output as they are.
  std::vector<std::size_t> unread_parts() const;
  // The files uuencoded in the text bodies ("begin 644 name" through "end") that do not read as text:
  // mail programs show them as attachments, and nothing reads them here; their lines are empty
  // paragraphs, so that no replacement breaks them. (part index, file name).
  std::vector<std::pair<std::size_t, std::string>> uuencoded_files() const;
  // The tracking and routing headers of the message that stripping removes, as findings.
  std::vector<hidden_risk::HiddenRisk> scan() const;
  // Every decoded text of the message outside its paragraphs: headers that are no unit, HTML
  // attributes and comments, the text around hidden HTML elements with them as a reader that shows
  // them reads it, files uuencoded in a text body, bodies that are no unit (an attached
  // message read whole, paragraphs included, nested at most MAX_MULTIPART_DEPTH deep). The bodies of the
  // parts in `skip` (attachments their own format wrote and checked) are left out.
  std::vector<OutsideText> outside_texts(std::span<const std::size_t> skip) const;

  // The redacted message. `bodies` are (part index, new bytes) of attachments and unread parts. Fails with
  // Span on any inconsistent replacement or body, and then produces nothing.
  Result<std::string> apply(std::span<const docx::Replacement> replacements,
                            std::span<const std::pair<std::size_t, std::string>> bodies,
                            const WriteOptions& options) const;

  // Appends the operations that replace one part's body by `body` in base64, or with
  // `keep_quoted_printable` a text part that was in quoted-printable in it again (and, for a text part,
  // declare its charset: UTF-8, or the encoding a body without a readable charset was read in, which
  // it is then written in).
  void push_body_ops(std::size_t part, std::string_view body, bool text_part, std::vector<SpliceOp>& ops,
                     bool keep_quoted_printable = false) const;

 private:
  EmlDocument() = default;
  // As `open_owned`; with `as_shown`, a message is read as mail programs show it where `open`
  // refuses it (for the re-scan of attached messages, never for writing): several messages in a
  // row read as one, a folded first header line, no headers, a charset no decoder reads (its bytes
  // read without the label) and a body whose encoding is in doubt (read as UTF-8 with U+FFFD).
  static Result<EmlDocument> open_reading(std::string&& bytes, bool as_shown);
  // Part k is neither multipart, an attachment nor read as text.
  bool is_unread(std::size_t k) const;
  // How attached messages sent with a transfer encoding are read: both ways, or one way all the way
  // down (a mail program takes the encoding off at every depth; Python's email package at none).
  enum class Nesting : std::uint8_t { Both, Decoded, AsItStands };
  void outside_texts_into(std::span<const std::size_t> skip, std::size_t as_part, std::size_t depth,
                          std::vector<OutsideText>& out, Nesting nesting = Nesting::Both) const;

  std::string raw_;
  std::string line_ending_;
  std::size_t envelope_end_ = 0;
  std::vector<Part> parts_;
  std::vector<Unit> units_;
  std::vector<std::pair<std::size_t, std::size_t>> index_;
  std::vector<bool> read_as_text_;  // per part: a Plain or Html unit reads its body
  // per part: the encoding a text body without a readable charset was found in by guessing
  std::vector<std::optional<text::SourceEncoding>> guessed_;
};

// Parses the part at [start, end) of `message` and, for a multipart, its descendants; appends them
// to `parts` in the order their headers begin and returns the part's index.
Result<std::size_t> parse_part(std::string_view message, std::size_t start, std::size_t end,
                               std::vector<Part>& parts);

// The header block at [start, end): its headers and where the body begins.
std::pair<std::vector<Header>, std::size_t> parse_headers(std::string_view message, std::size_t start,
                                                          std::size_t end);

// Value of the first header named `name` (ASCII case ignored), as UTF-8 with U+FFFD.
std::optional<std::string> header_value(std::span<const Header> headers, std::string_view name);

// Main value (lower case, `default_main` when empty) and parameters of a structured header value;
// RFC 2231 pieces join in order of appearance.
std::pair<std::string, std::map<std::string, std::string>> parse_params(std::string_view value,
                                                                        std::string_view default_main);

// Transfer decoding: "quoted-printable", "base64" (bad base64 gives the bytes unchanged), uuencode
// ("x-uuencode" and its aliases: the first file; none gives the bytes unchanged), else unchanged.
std::string decode_transfer(std::string_view bytes, std::string_view encoding);
// Quoted-printable; header mode also turns "_" into a space. Bad escapes stay literal.
std::string decode_qp(std::string_view bytes, bool header_mode);
// RFC 2047 encoded words (base64 with or without its padding); malformed words stay literal.
std::string decode_encoded_words(std::string_view text);
// Bytes read as text by a charset label (WHATWG, an alias mail programs write, or UTF-7), else (no
// label, or one no reader knows) by guessing, else as UTF-8 with U+FFFD.
struct CharsetReading {
  std::string text;
  std::optional<text::SourceEncoding> guessed = std::nullopt;  // the encoding a guess found
  bool lossy = false;  // nothing could be told: read as UTF-8 with U+FFFD
};
CharsetReading read_charset(std::string_view bytes, std::optional<std::string_view> label);
// `read_charset`'s text.
std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label);
// Whether the label names an encoding whose decoder gives only U+FFFD (iso-2022-kr, hz-gb-2312).
bool unreadable_charset(std::string_view label);

// The HTML text runs of a decoded HTML body and the number of HTML text units.
std::pair<std::vector<HtmlNode>, std::size_t> html_nodes(std::string_view source);

// The texts of a decoded HTML source that its paragraphs do not hold, as the message re-scan reads
// them (part 0): attribute values as a reader takes them (Link for link targets, else Attribute),
// comments, declarations, tags named as no element is, style and script text, and the text around
// each hidden element read with it (Body).
std::vector<OutsideText> html_outside_texts(std::string_view source);

// The decoded HTML source without the attributes, comments, declarations, tags named as no element is,
// and style or script text that carry one of `terms`, as `splice_html` drops them; nothing when none
// does.
std::optional<std::string> html_without_carrying(std::string_view source, std::span<const std::string> terms);

// `text` written as HTML for the place of a node of `kind`: "&", "<" and ">" as references (in an
// attribute value also both quotes); an unquoted attribute value is put in quotes.
std::string html_escape(std::string_view text, HtmlNode::Kind kind);

// Family label ("List-*", "Resent-*", "X-*") of a stripped header family, or nothing.
std::optional<std::string_view> stripped_family(std::string_view name);

// Applies character-offset edits; fails with Span on overlap, an empty range or a range past the end.
Result<std::string> splice_text(std::string_view text, std::vector<TextEdit> edits);

// The new decoded source of an HTML unit whose text units receive `edits` (sub-unit, edit); changed
// nodes are re-escaped, other bytes stay. Also removes every attribute and comment that carries one
// of `terms`. Nothing when the source is unchanged; Span when an edit runs past its unit's text.
Result<std::optional<std::string>> splice_html(const Unit& unit,
                                               std::span<const std::pair<std::size_t, TextEdit>> edits,
                                               std::span<const std::string> terms);

// A header value for writing: CR and LF removed; non-ASCII words as "=?UTF-8?B?...?=" words.
std::string encode_header_value(std::string_view text);

// Standard base64 with padding in lines of 76 characters joined by `line_ending`.
std::string base64_lines(std::string_view bytes, std::string_view line_ending);

// A header line "{name}: {value}" folded at spaces into lines of at most 998 bytes where it can be,
// closed by `line_ending`.
std::string header_line(std::string_view name, std::string_view value, std::string_view line_ending);

// Whether an attachment name carries one of the terms (traditional Chinese folded, whole words in
// any letter case for terms of three characters or more), also when read as words: composed, with
// "_", "-", "." and "+" as spaces.
bool name_carries(std::string_view name, std::span<const std::string> terms);
// A file-system-safe form of a name; may be empty.
std::string filename_safe(std::string_view name);

}  // namespace eml
