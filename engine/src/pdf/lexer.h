// Reader of decoded PDF content streams that keeps the byte range of every operator.
//
// `Lexer` turns content bytes into tokens with their byte offsets; `parse` assembles them into
// `Operation`s (operands, operator, byte range), inline images (BI ... ID data EI) included, whose
// data is only delimited, never copied or decoded. Nothing is normalised: names and strings are byte
// sequences, and every position is a byte offset into the data handed in. Errors are
// `error::Error` values whose message is the English text of the failure (`Invalid`, or `Limit` for
// the nesting budget) and whose offset is the place named in the text, 0 when it names none.
// Pure functions over borrowed bytes; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/error.h"

namespace pdf::lexer {

// Arrays and dictionaries open at once in one operation (operands and inline image arrays). Deeper
// nesting is refused: operands are nested values, and a file could otherwise nest them until the
// recursive copy or destruction of one runs out of stack.
constexpr std::size_t MAX_NESTING = 256;

// Byte classes of content streams.
bool is_white(unsigned char c);      // 0x00 0x09 0x0A 0x0C 0x0D 0x20
bool is_delimiter(unsigned char c);  // white space and % ( ) / < > [ ] { }

enum class TokenKind { Number, Name, String, ArrayOpen, ArrayClose, DictOpen, DictClose, Keyword };

struct Token {
  TokenKind kind = TokenKind::Keyword;
  double number = 0;      // Number: always finite
  std::string bytes;      // Name without its "/" and with #hh decoded, String after escapes, Keyword
  std::size_t start = 0;  // first byte, after white space and comments
  std::size_t end = 0;    // one past the last byte
};

class Lexer {
 public:
  explicit Lexer(std::string_view data) : data_(data) {}

  // The next token, nothing at the end of the data (also when a comment runs to the end), or the
  // error of a malformed token. The cursor is left one past the token.
  error::Result<std::optional<Token>> next();

  std::size_t pos() const { return pos_; }
  // Moves the cursor (the parser skips inline image data this way); clamped to the end of the data.
  void seek(std::size_t pos) { pos_ = pos < data_.size() ? pos : data_.size(); }
  std::string_view data() const { return data_; }
  // Has the byte range of every comment skipped from here on (from its "%" to before its end of
  // line) appended to `sink`; none when null.
  void record_comments(std::vector<std::pair<std::size_t, std::size_t>>* sink) { comments_ = sink; }

 private:
  error::Result<std::string> literal_string();
  error::Result<std::string> hex_string();
  error::Result<double> number(std::size_t start);
  std::string name();
  std::string_view regular_run();

  std::string_view data_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>>* comments_ = nullptr;
};

enum class OperandKind { Null, Bool, Number, Name, String, Array, Dict };

struct DictEntry;

// One operand value; owns its data.
struct Operand {
  OperandKind kind = OperandKind::Null;
  bool flag = false;               // Bool
  double number = 0;               // Number (integers and reals alike)
  std::string bytes;               // Name, String
  std::vector<Operand> items;      // Array
  std::vector<DictEntry> entries;  // Dict: in the order written, duplicates kept

  static Operand of(OperandKind k);
  static Operand make_bool(bool v);
  static Operand make_number(double v);
  static Operand make_name(std::string b);
  static Operand make_string(std::string b);

  bool is(OperandKind k) const { return kind == k; }
  // The value of the first entry whose key equals `key`; none when this is no Dict or has no such key.
  const Operand* dict_get(std::string_view key) const;
};

struct DictEntry {
  std::string key;
  Operand value;
};

// One operator with its operands.
struct Operation {
  std::string op;                 // the keyword: "Tj", "cm", "BI"
  std::vector<Operand> operands;  // for BI exactly one: the inline image dictionary as a Dict
  std::size_t start = 0;          // first token after the previous operation
  std::size_t end = 0;            // one past the keyword; for BI one past the closing EI
  std::optional<std::pair<std::size_t, std::size_t>> inline_data;  // BI: the raw data [first, second)
};

// The operations of a decoded content stream in stream order; the first failure ends the parse and
// nothing is returned but its error. Operands left without an operator at the end are dropped.
error::Result<std::vector<Operation>> parse(std::string_view data);
// The same, with the byte range of every comment outside inline image data appended to `comments`
// (from its "%" to before its end of line), in stream order.
error::Result<std::vector<Operation>> parse(std::string_view data,
                                            std::vector<std::pair<std::size_t, std::size_t>>* comments);

// The byte count of an inline image's data when the dictionary gives it without decoding: /L, or the
// size of unfiltered samples from /W /H /BPC /CS (or /IM). Sizes saturate at the 64-bit maximum.
std::optional<std::uint64_t> inline_length(const Operand& dict);

// Where inline image data that starts at `start` ends: the offset of the white-space byte before the
// first "EI" that is preceded by white space and followed by a delimiter or the end; none without one.
std::optional<std::size_t> find_ei(std::string_view data, std::size_t start);

// `bytes` read as UTF-8, each malformed byte replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// `bytes` read as UTF-8 with replacement characters, in double quotes with quotes, backslashes and
// control characters escaped: how error texts quote a token.
std::string quoted(std::string_view bytes);

}  // namespace pdf::lexer
