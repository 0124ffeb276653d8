// What a reader of a plain-text format shows where the text holds escapes or folded lines.
//
// A text file or a text attachment is redacted as lines of text, but its own format may show some of
// its characters otherwise: a calendar or address card unfolds a line that goes on after a line break
// and a blank, an HTML or XML reader resolves character references, a link is read with its
// percent-escapes decoded, JSON and scripts resolve "\u004A", RTF "\'41", a quoted-printable value ("J=6Fhn")
// and base64 data ("data:text/plain;base64,...") are decoded. `readings` gives those other readings of the
// lines, so that a value still standing in one of them can be found.
//
// Text is UTF-8; line numbers count from 0. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/text.h"

namespace escapes {

// One other reading of a run of lines: its text and the number of the run's first line.
struct Reading {
  std::string text;
  std::size_t line = 0;
  friend bool operator==(const Reading&, const Reading&) = default;
};

// The readings of `lines` (texts without their line endings) that differ from the lines as written.
// Markup is also read as a browser shows it: without comments and tags, the words an inline element
// splits joined, an element `tag_hides` hides dropped with its content.
// A run is a line and the lines that go on from it: a line starting with a space or tab (folding), or
// any line after one ending in "=" (a quoted-printable soft break). A run without escapes and without
// folding gives nothing. Each reading is given once per run.
std::vector<Reading> readings(std::span<const std::string> lines);

// Whether the start tag at the front of `tag` ("<span style=...>") hides its element, and all the element
// holds, from a reader: a style declaring "display:none" (blanks and case aside) or Outlook's
// "mso-hide:all", or an attribute named hidden. A closing, self-closed or void tag (br, img) hides nothing.
bool tag_hides(std::string_view tag);

// Whether the "<" at `at` opens markup for an HTML reader (a tag, an end tag, a comment, a declaration
// or a processing instruction) rather than standing as text: it is followed by an ASCII letter, "!",
// "?", or "/" and anything. "Price < 1,000" and "<3" are text.
bool opens_markup(std::string_view text, std::size_t at);

// The end of the comment whose "<!--" starts at `at`, as a browser ends it: just after "<!-->" or
// "<!--->", else after the first "-->" or "--!>"; npos when it runs to the end of the text.
std::size_t comment_end(std::string_view text, std::size_t at);

// The text with "\uXXXX" (surrogate pairs joined), "\xHH" and the one-character backslash escapes of
// JSON resolved; an escape that does not resolve stays as written.
std::string backslash_decoded(std::string_view text);

// The text as a word processor shows RTF, destinations included: `rtf_text`'s runs, each paragraph
// (and "\line") ended by a line break.
std::string rtf_decoded(std::string_view text);

// One run of the text a word processor shows of RTF: characters written plainly or by escapes
// ("\'e9", "\u233?", "\~", "\{", "\tab") with no other control word, brace or group among them.
struct RtfRun {
  std::string text;                // UTF-8; "\tab" a tab, "\line" a line break
  std::size_t start = 0, end = 0;  // its bytes in the RTF, the fallback after a "\uN" included
  std::size_t paragraph = 0;       // from 0; "\par", "\sect", "\page", "\cell", "\row" end one
};

struct RtfText {
  std::vector<RtfRun> runs;  // in order, none empty
  std::size_t paragraphs = 1;
};

// The runs of an RTF text. "\'hh" is read in the code page "\ansicpgN" names (windows-1252 without
// one), "\uN" with the "\ucN" fallback units after it skipped (at most MAX_RTF_FALLBACK), "\binN" data
// skipped; "\~" is a space, "\_" a hyphen, "\-" and the zero-width controls nothing. With
// `shown_only`, the destinations a reader does not show are left out: "{\*...}" groups, the font,
// colour, list and style tables, document information, pictures, objects and field instructions.
// Groups nest on a list, not on the call stack.
RtfText rtf_text(std::string_view rtf, bool shown_only);

// The fallback units skipped after "\uN" are at most this many, whatever "\ucN" says: text a reader
// without Unicode shows is never taken away from a longer stretch.
inline constexpr std::size_t MAX_RTF_FALLBACK = 4;

// The code page of an RTF text's "\ansicpgN" (or of "\ansi" alone) when it is windows-1252, GBK or
// Big5.
std::optional<text::SourceEncoding> rtf_code_page(std::string_view rtf);

// `value` written as RTF text to stand at byte `at` of `rtf`: "\\", "{" and "}" escaped, a tab as
// "\tab", a line break as "\line", a character outside ASCII as "\uN" followed by its bytes in
// `code_page` (or "?") in a group that sets "\ucN" to their length; a blank first when a control word
// of `rtf` ends right at `at` (the value must not run on into it).
std::string rtf_escaped(std::string_view rtf, std::size_t at, std::string_view value,
                        std::optional<text::SourceEncoding> code_page);

// The text with every maximal run of at least 12 base64 characters (with its "=" padding) that decodes
// to valid UTF-8 text without control characters other than tab, CR and LF replaced by that text.
std::string base64_decoded(std::string_view text);

// The formats whose own spelling `plain_spelling` undoes.
enum class Format : std::uint8_t {
  Folded,    // iCalendar, vCard: a line break followed by a space or tab is no break
  Markup,    // HTML, XML: character references
  Json,      // JSON: "\u" escapes
  Markdown,  // Markdown: percent-escapes in link targets, character references, escapes inside words
};

// The text with the spellings of its format that only stand for plain characters undone, so that it
// means the same to the format's reader and detection reads what that reader shows: folded lines are
// joined; a character reference, or a JSON "\u" escape, of a printable character that is not markup
// or a quote or backslash becomes that character ("&#x4A;" "J", "&nbsp;" U+00A0, "\u0040" "@"),
// except inside CDATA sections, and soft hyphens are dropped from markup; in the link targets of markup and
// Markdown, a percent-escape of a letter, digit, "-", ".", "_", "~" or "@" (after "mailto:", or after a
// link's authority) becomes that character ("mailto:john%40example.com"); in Markdown outside code,
// character references of plain characters resolve too, and "\@", "\.", "\_" and "\-" between letters or
// digits are written plainly ("john\@example.org"); a card's value in quoted-printable
// or base64 ("FN;ENCODING= QUOTED-PRINTABLE:J=6Fhn") is written plainly, without its encoding parameter,
// unless it holds a line break or is a picture, sound or key; a picture given in base64 (a card's photo
// or logo, a file attached to an event) loses the texts it carries for viewers (EXIF, XMP, comments,
// PNG text chunks). With `ascii_only` (a file whose
// encoding cannot be trusted to hold more than ASCII), escapes and values of non-ASCII characters stay as
// written.
std::string plain_spelling(std::string_view text, Format format, bool ascii_only);

// A value of a calendar or card given inline in base64 that no reading shows: a file attached to an
// event (ATTACH;ENCODING=BASE64), a sound, a key, a picture that cannot be cleaned of its texts.
struct UnreadValue {
  std::string property;  // "ATTACH", as written
  std::string name;      // its X-FILENAME or FILENAME parameter, else the property
};

// The values of `text` (a calendar or card, folded or not) declared base64 that decode neither to
// text nor to a picture whose texts can be removed.
std::vector<UnreadValue> unread_values(std::string_view text);

// The text without the characters a reader shows as nothing where they only hide what a text says:
// a soft hyphen, combining grapheme joiner, zero-width space, joiner or non-joiner, word joiner or
// byte-order mark between characters that are ASCII or Latin letters ("Jo\u200Bhn",
// "john\u00AD@example.org"), and, on a line without right-to-left letters or right-to-left
// embeddings, overrides and isolates, the other direction marks, embeddings and isolates there. Next
// to any other character (emoji sequences, joining scripts, right-to-left text) they stay. Line
// breaks are kept.
std::string without_invisible(std::string_view text);
// The byte ranges `without_invisible` leaves out, ascending, each a run of such characters.
std::vector<std::pair<std::size_t, std::size_t>> invisible_ranges(std::string_view text);

// `without_invisible` with the way back to the text as written, so that a change of the shown text
// can be made to the written one and leave every invisible character outside the change in place.
// Offsets are bytes.
class ShownText {
 public:
  explicit ShownText(std::string_view written);
  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }
  // Whether anything was dropped: else shown and written text are the same.
  bool dropped_any() const { return !cuts_.empty(); }
  // The written offset of the shown offset `at` taken as the start (end) of a range: invisible
  // characters dropped right there lie before (after) it, outside the range; those inside a range
  // go with it.
  std::size_t start_in_written(std::size_t at) const;
  std::size_t end_in_written(std::size_t at) const;

 private:
  struct Cut {
    std::size_t at;       // the shown offset where characters were dropped
    std::size_t dropped;  // bytes dropped up to here, this run included
  };
  std::string text_;
  std::vector<Cut> cuts_;
  std::size_t dropped_ = 0;
};

}  // namespace escapes
