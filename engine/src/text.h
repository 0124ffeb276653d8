// Text decoding and encoding: turns the bytes of a plain-text file or a mail body of unknown character
// set into UTF-8 text and names the encoding it found; turns text back into bytes of that encoding.
//
// Encodings: UTF-8 (with or without byte-order mark), UTF-16 in both byte orders, GBK, Big5,
// windows-1252, windows-1250 and ISO-8859-2; `whatwg::decode_as` also decodes every other encoding of the
// WHATWG Encoding Standard by its label. The legacy ones follow the WHATWG Encoding Standard (GBK decodes
// with its gb18030 decoder, encodes with its GBK encoder) over tables generated from the standard's index
// files. A guess is made only where the bytes leave no doubt; otherwise decoding refuses with `TextError`.
//
// Bytes travel in std::string / std::string_view (no text meaning). Decoded text is UTF-8, owned by
// the caller. Memory used is linear in the input (at most three output bytes per input byte). Every
// function is pure and thread-safe; the tables are built once on first use and read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace text {

// The encoding a text was read in; the caller keeps it beside the text and hands it to `encode`.
// The values are stored: a new one goes after the last.
enum class SourceEncoding : std::uint8_t {
  Utf8 = 0,
  Utf8Bom = 1,
  Utf16Le = 2,
  Utf16Be = 3,
  Gbk = 4,
  Big5 = 5,
  Windows1252 = 6,
  Windows1250 = 7,
  Iso8859_2 = 8,
};

// Whether the encoding is one of the legacy ones (GBK, Big5 and the three code pages): one that
// holds fewer characters than Unicode, and whose bytes a reader may also take for UTF-8.
constexpr bool is_legacy(SourceEncoding encoding) {
  return encoding == SourceEncoding::Gbk || encoding == SourceEncoding::Big5 ||
         encoding == SourceEncoding::Windows1252 || encoding == SourceEncoding::Windows1250 ||
         encoding == SourceEncoding::Iso8859_2;
}

// The encoding's name as the WHATWG Encoding Standard writes it ("UTF-8" for both UTF-8 values,
// "UTF-16LE", "GBK", "windows-1250", "ISO-8859-2", ...): a charset label readers know.
std::string_view encoding_name(SourceEncoding encoding);

// Decoding failed: the encoding is unknown or not certain. Carries no detail on purpose.
struct TextError {
  static constexpr std::string_view MESSAGE =
      "unrecognized or ambiguous text encoding \xe2\x80\x94 ask the user to specify";
  std::string_view message() const { return MESSAGE; }
  friend bool operator==(const TextError&, const TextError&) = default;
};

struct Decoded {
  std::string text;
  SourceEncoding encoding = SourceEncoding::Utf8;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

// Decodes bytes of unknown encoding, first rule that applies: UTF-8 byte-order mark (malformed
// sequences become U+FFFD, leading U+FEFF removed); UTF-16 byte-order mark; valid UTF-8; GBK or Big5
// where that reading is Chinese text (clean, mostly Han past ASCII, the Han characters known to the
// word table and not stuck to ASCII letters; both such: frequent characters, then known characters
// and words, then simplified or traditional script); windows-1252, windows-1250 or ISO-8859-2, the
// reading that shows the fewest signs of a misreading (no control, ƒ, ˆ, ˜, ˇ; no sign such as ³ or
// ¹ inside a word; ≤ 1 accented letter in 5), and between readings that tie, the one whose pairs of
// neighbouring letters fit a language's words clearly best. Anything still in doubt, a text holding a NUL whatever
// its byte-order mark (UTF-16 without its mark, UTF-32), and a UTF-16 byte-order mark with an odd
// byte count or an unpaired surrogate, fail.
std::expected<Decoded, TextError> decode(std::string_view bytes);

// Decodes bytes known to be in `encoding` (one a text was written in and recorded): fails when they do
// not decode cleanly in it (for UTF-8 with byte-order mark and UTF-16, also without their mark).
std::expected<Decoded, TextError> decode_in(std::string_view bytes, SourceEncoding encoding);

// Decodes UTF-16 whose first two bytes are its byte-order mark (skipped). Fails on an odd byte count
// or an unpaired surrogate; nothing is replaced.
std::expected<Decoded, TextError> decode_utf16(std::string_view bytes, bool little_endian);

// Number of characters of text in the 93-character list of frequent Chinese characters (79
// simplified, 14 traditional). ASCII never counts.
std::size_t common_hits(std::string_view text);

// The bytes of text in encoding. Never fails: a character that a legacy encoding cannot hold is
// written as a decimal character reference "&#128512;". UTF-16 output starts with its byte-order
// mark, UTF-8 with byte-order mark with EF BB BF. Malformed UTF-8 in text is read as U+FFFD.
std::string encode(std::string_view text, SourceEncoding encoding);

// Joins output lines with the line endings of source, line by line: the i-th line gets the ending
// of the i-th source line ("\r\n", "\n", or nothing for an unterminated last line); lines past the
// source's lines get "\n"; after an unterminated source line every further line gets "\n".
std::string rejoin_lines(std::string_view source, std::span<const std::string> lines);

// The WHATWG decoders and encoders themselves.
namespace whatwg {

struct Decoding {
  std::string text;        // UTF-8; each malformed sequence became one U+FFFD
  bool malformed = false;  // whether any sequence was malformed
};

// The standard's decoders, without byte-order-mark handling.
Decoding decode_gb18030(std::string_view bytes);
Decoding decode_big5(std::string_view bytes);
Decoding decode_windows_1252(std::string_view bytes);
Decoding decode_utf8(std::string_view bytes);

// The standard's name of the encoding that `label` names ("latin1" gives "windows-1252"), the label
// matched ignoring ASCII case and surrounding ASCII whitespace; nothing for a label it does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The encoding a MIME charset names: a label of the standard, else one of the names mail programs
// write that the standard lacks (Python's codec names such as "big5_tw", "latin_1", "utf_8", Windows
// code pages such as "cp936"), read through `LABEL_ALIASES` and with "_" as "-". Nothing otherwise.
std::optional<std::string_view> encoding_for_charset(std::string_view label);

// The standard's decoder of `encoding` (a name `encoding_for_label` gives; any other name decodes as
// UTF-8), every encoding of the standard included, without byte-order-mark handling.
Decoding decode_without_bom(std::string_view bytes, std::string_view encoding);

// The standard's decode: a leading UTF-8 (EF BB BF) or UTF-16 (FE FF, FF FE) byte-order mark
// overrides `encoding` and is removed; then as `decode_without_bom`.
Decoding decode_as(std::string_view bytes, std::string_view encoding);

// The standard's encoders in its html error mode: an unrepresentable character becomes "&#N;".
// `encode_gb18030` with gbk = true is the GBK encoder (U+20AC as 0x80, no four-byte sequences).
std::string encode_gb18030(std::string_view text, bool gbk);
std::string encode_big5(std::string_view text);
std::string encode_windows_1252(std::string_view text);
// The encoder of a single-byte encoding of the standard (`name` as `encoding_for_label` gives it).
std::string encode_single_byte(std::string_view text, std::string_view name);

}  // namespace whatwg

}  // namespace text
