// A reader for the YAML subset that OCR model description files ("inference.yml") are written in:
// block mappings and sequences by indentation (the compact "key:" / "- item" form included), plain,
// single- and double-quoted scalars on one line, one-line sequences of scalars ("[3, 48, 320]"), "[]"
// and "{}", anchors and aliases, comments. Everything else (block scalars, tags, flow mappings,
// multi-line scalars, several documents) is refused with a message "line N: ..." that names the
// 1-based physical line.
//
// Every scalar is held as text; the accessors read numbers and booleans from it on demand. A parsed
// value owns all its text. Values are immutable after parsing and safe to read from many threads.
//
// Limits: nesting deeper than MAX_DEPTH levels fails with "nesting too deep", and a document of more
// than MAX_NODES values, counted after aliases are expanded (each alias copies what its anchor holds),
// with "document too large after alias expansion".
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace yaml {

constexpr std::size_t MAX_DEPTH = 100;
constexpr std::size_t MAX_NODES = 1'000'000;

class Yaml {
 public:
  using Seq = std::vector<Yaml>;
  using Map = std::vector<std::pair<std::string, Yaml>>;  // file order; block keys are unique
  enum class Kind { Null, Str, Seq, Map };

  Yaml() = default;  // Null
  static Yaml str(std::string text);
  static Yaml seq(Seq items);
  static Yaml map(Map pairs);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  // The case's content, or null for another case.
  const std::string* as_str() const { return std::get_if<std::string>(&v_); }
  const Seq* as_seq() const { return std::get_if<Seq>(&v_); }
  const Map* as_map() const { return std::get_if<Map>(&v_); }

  // In a Map, the value of the first pair whose key equals `key` byte for byte; otherwise null.
  const Yaml* get(std::string_view key) const;
  // `get` key after key; null as soon as a step is not a Map or lacks the key. No keys: this value.
  const Yaml* path(std::initializer_list<std::string_view> keys) const;

  // Readers of a Str, after trimming Unicode white space; none for every other case.
  // A finite decimal number ("0.5", "+2", ".5e-3"), or a quotient of two ("1./255.", not by zero).
  std::optional<float> as_f32() const;
  // true/True/TRUE/yes/Yes/YES/on/On/ON, false/False/FALSE/no/No/NO/off/Off/OFF; nothing else.
  std::optional<bool> as_bool() const;
  // An optional "+" and decimal digits, within 64 bits.
  std::optional<std::size_t> as_usize() const;

  // Debug form: Null, Str("x"), Seq([Str("a"), Null]), Map([("k", Str("v"))]).
  std::string debug() const;

  bool operator==(const Yaml&) const = default;

 private:
  std::variant<std::monostate, std::string, Seq, Map> v_;
};

// The text in double quotes with \" \\ \n \r \t \0 and \u{hex} for other control characters.
std::string quoted(std::string_view text);

// Parses the whole text of a description file. An empty document (no content lines) is Null.
// Fails with "line N: <message>"; no partial value is returned.
std::expected<Yaml, std::string> parse(std::string_view text);

}  // namespace yaml
