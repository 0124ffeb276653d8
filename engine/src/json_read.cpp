#include "engine/src/json_read.h"

// The JSON syntax is read by nlohmann-json's SAX parser, which keeps its own nesting on an explicit
// stack. Its events carry no places, so the run keeps the byte offset where the previous token ended
// and finds each event's token in the source text: between two tokens only whitespace, ':' and ','
// can stand, and the parser reports a token only after checking it, so the token's extent follows
// from its first byte. The run feeds each event to the frame on top of the frame stack (json_read.h).
// Syntax failures come from the parser as a context and a lexer message; they are worded here in the
// reader's own texts ("expected `,` or `}`", "EOF while parsing a string", ...).

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include "engine/src/unicode.h"

namespace json_read {

std::string ReadError::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace detail {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Printable in the sense of the found-value wording: not a control, format, surrogate, private-use,
// unassigned or separator character (the space excepted).
bool is_printable(char32_t cp) {
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// A text quoted with its escapes: "a\"b\n\u{200b}".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = unicode::decode_at(text, at);
    switch (c.cp) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      default:
        if (!is_printable(c.cp) || u_hasBinaryProperty(static_cast<UChar32>(c.cp), UCHAR_GRAPHEME_EXTEND)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c.cp));
          out += buf;
        } else {
          out.append(text.substr(at, c.len));
        }
    }
    at += c.len;
  }
  return out + "\"";
}

// Shortest round-trip digits of a finite double, laid out as 1.0, 0.001, 1e30, 1.5e-7.
std::string float_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));  // [-]d[.ddd]e(+|-)xx
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value = 0.digits * 10^kk
  if (length <= kk && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

// The end of the JSON number that starts at `at` (already checked by the parser).
std::size_t number_end(std::string_view s, std::size_t at) {
  if (at < s.size() && s[at] == '-') ++at;
  if (at < s.size() && s[at] == '0') {
    ++at;
  } else {
    while (at < s.size() && is_digit(s[at])) ++at;
  }
  if (at + 1 < s.size() && s[at] == '.' && is_digit(s[at + 1])) {
    ++at;
    while (at < s.size() && is_digit(s[at])) ++at;
  }
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    std::size_t e = at + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && is_digit(s[e])) {
      at = e;
      while (at < s.size() && is_digit(s[at])) ++at;
    }
  }
  return at;
}

// The end of the JSON string whose opening quote is at `at` (already checked by the parser).
std::size_t string_end(std::string_view s, std::size_t at) {
  for (++at; at < s.size(); ++at) {
    if (s[at] == '\\') {
      ++at;
    } else if (s[at] == '"') {
      return at + 1;
    }
  }
  return s.size();
}

// Wording of the parser's lexer messages for a string token.
std::string string_fault(std::string_view lexer_message, bool at_eof) {
  if (at_eof) return "EOF while parsing a string";
  if (lexer_message.find("control character") != std::string_view::npos) {
    return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  if (lexer_message.find("ill-formed UTF-8") != std::string_view::npos) return "invalid unicode code point";
  if (lexer_message.find("surrogate") != std::string_view::npos)
    return "lone leading surrogate in hex escape";
  return "invalid escape";
}

struct Container {
  bool is_array = false;
  std::size_t members = 0;  // keys of an object, elements of an array, met so far
};

class Run final : public Cursor {
 public:
  using json = nlohmann::json;
  // nlohmann's SAX interface types
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  Run(std::string_view text, std::unique_ptr<Frame> root) : text_(text) {
    frames_.push_back(std::move(root));
  }

  std::optional<ReadError> finish(bool parsed) {
    if (error_) return error_;
    if (!parsed) {  // the parser reports every failure; kept for safety
      fail_text("EOF while parsing a value", text_.size());
      return error_;
    }
    return std::nullopt;
  }

  // SAX events
  bool null() { return scalar(Event::Type::Null, 4); }
  bool boolean(bool value) {
    Event e;
    e.boolean = value;
    return scalar(Event::Type::Bool, value ? 4 : 5, e);
  }
  bool number_integer(number_integer_t value) {
    Event e;
    if (value == 0) {  // "-0" reads as a floating-point number
      e.float_value = -0.0;
      return scalar(Event::Type::Float, 0, e);
    }
    e.signed_value = value;
    return scalar(Event::Type::Signed, 0, e);
  }
  bool number_unsigned(number_unsigned_t value) {
    Event e;
    e.unsigned_value = value;
    return scalar(Event::Type::Unsigned, 0, e);
  }
  bool number_float(number_float_t value, const string_t&) {
    Event e;
    e.float_value = value;
    return scalar(Event::Type::Float, 0, e);
  }
  bool string(string_t& value) {
    Event e;
    e.text = value;
    return scalar(Event::Type::String, 0, e);
  }
  bool binary(binary_t&) { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) { return open(Event::Type::StartObject); }
  bool start_array(std::size_t) { return open(Event::Type::StartArray); }
  bool end_object() { return close(Event::Type::EndObject); }
  bool end_array() { return close(Event::Type::EndArray); }
  bool key(string_t& value) {
    Event e;
    e.type = Event::Type::Key;
    e.text = value;
    e.begin = token_begin();
    e.end = string_end(text_, e.begin);
    if (!containers_.empty()) ++containers_.back().members;
    return deliver(e);
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    const bool at_eof = position > text_.size();
    const std::size_t place = std::min(position, text_.size());
    if (ex.id == 406) return fail_text("number out of range", place);
    if (frames_.empty()) {  // the top-level value is complete
      std::size_t at = last_end_;
      while (at < text_.size() && is_json_space(text_[at])) ++at;
      return fail_text("trailing characters", std::min(at + 1, text_.size()));
    }
    const std::string_view what = ex.what();
    std::string_view context;
    if (const auto c = what.find("while parsing "); c != std::string_view::npos) {
      context = what.substr(c + 14);
      context = context.substr(0, context.find(" - "));
    }
    std::string_view lexer_message;
    if (const auto l = what.find("; last read: '"); l != std::string_view::npos) {
      const auto dash = what.find(" - ");
      lexer_message = what.substr(dash + 3, l - dash - 3);
    }
    // The failing token: a bracket or separator the message names, else the token that starts after
    // the last event and the ':' or ',' the parser took since (a lexer fault or a whole token).
    char first = '\0';
    std::size_t peek = place;
    if (const auto u = what.find("unexpected '"); u != std::string_view::npos && lexer_message.empty()) {
      first = what[u + 12];
    } else {
      const std::size_t begin = token_begin();
      first = begin < text_.size() ? text_[begin] : '\0';
      if (lexer_message.empty()) peek = std::min(begin + 1, text_.size());
    }
    if (!lexer_message.empty()) {
      const bool value_context = context == "value";
      if (first == '"' && (value_context || context == "object key")) {
        return fail_text(string_fault(lexer_message, at_eof), place);
      }
      if (value_context && (first == '-' || is_digit(first))) {
        return fail_text(at_eof ? "EOF while parsing a value" : "invalid number", place);
      }
      if (value_context && (first == 't' || first == 'f' || first == 'n')) {
        return fail_text(at_eof ? "EOF while parsing a value" : "expected ident", place);
      }
    }
    const Container* inner = containers_.empty() ? nullptr : &containers_.back();
    if (context == "object key") {
      if (at_eof)
        return fail_text(
            inner && inner->members == 0 ? "EOF while parsing an object" : "EOF while parsing a value",
            place);
      return fail_text(first == '}' ? "trailing comma" : "key must be a string", peek);
    }
    if (context == "object separator") {
      return fail_text(at_eof ? "EOF while parsing an object" : "expected `:`", at_eof ? place : peek);
    }
    if (context == "object") {
      return fail_text(at_eof ? "EOF while parsing an object" : "expected `,` or `}`", at_eof ? place : peek);
    }
    if (context == "array") {
      return fail_text(at_eof ? "EOF while parsing a list" : "expected `,` or `]`", at_eof ? place : peek);
    }
    if (at_eof) {
      return fail_text(inner && inner->is_array && inner->members == 0 ? "EOF while parsing a list"
                                                                       : "EOF while parsing a value",
                       place);
    }
    if (first == ']' && inner && inner->is_array) return fail_text("trailing comma", peek);
    return fail_text("expected value", peek);
  }

  // Cursor
  Frame::Step fail_after(std::string message, const Event& e) override {
    return fail(std::move(message), e.end);
  }
  Frame::Step fail_peek(std::string message, const Event& e) override {
    return fail(std::move(message), std::min(e.begin + 1, text_.size()));
  }
  Frame::Step fail_before(std::string message, const Event& e) override {
    return fail(std::move(message), e.begin);
  }
  Frame::Step fail_after_key(std::string message, const Event& e) override {
    std::size_t at = e.end;
    while (at < text_.size() && is_json_space(text_[at])) ++at;
    return fail(std::move(message), at);
  }

 private:
  Frame::Step fail(std::string message, std::size_t at) {
    fail_text(std::move(message), at);
    return {Frame::Next::Stop, nullptr};
  }

  bool fail_text(std::string message, std::size_t at) {
    if (!error_) {
      ReadError error{std::move(message), 1, 0};
      std::size_t line_start = 0;
      for (std::size_t i = 0; i < at; ++i) {
        if (text_[i] == '\n') {
          ++error.line;
          line_start = i + 1;
        }
      }
      error.column = at - line_start;
      error_ = std::move(error);
    }
    return false;
  }

  // Where the token of the next event starts: past whitespace and the ':' or ',' before it.
  std::size_t token_begin() const {
    std::size_t at = last_end_;
    while (at < text_.size() && (is_json_space(text_[at]) || text_[at] == ':' || text_[at] == ',')) ++at;
    return at;
  }

  // A value starts: count it as an element of the array it stands in.
  void count_element() {
    if (!containers_.empty() && containers_.back().is_array) ++containers_.back().members;
  }

  bool scalar(Event::Type type, std::size_t literal_length, Event e = {}) {
    count_element();
    e.type = type;
    e.begin = token_begin();
    if (type == Event::Type::String) {
      e.end = string_end(text_, e.begin);
    } else if (literal_length > 0) {
      e.end = e.begin + literal_length;
    } else {
      e.end = number_end(text_, e.begin);
      // The parser ends "01" after the 0; a digit right after a number is a leading zero.
      if (e.end < text_.size() && is_digit(text_[e.end])) return fail_text("invalid number", e.end + 1);
    }
    return deliver(e);
  }

  Event bracket(Event::Type type) const {
    Event e;
    e.type = type;
    e.begin = token_begin();
    e.end = e.begin + 1;
    return e;
  }

  bool open(Event::Type type) {
    const Event e = bracket(type);
    count_element();
    containers_.push_back({type == Event::Type::StartArray, 0});
    if (containers_.size() > MAX_DEPTH) {
      fail_peek("recursion limit exceeded", e);
      return false;
    }
    return deliver(e);
  }

  bool close(Event::Type type) {
    containers_.pop_back();
    return deliver(bracket(type));
  }

  bool deliver(const Event& e) {
    last_end_ = e.end;
    while (!frames_.empty()) {
      Frame::Step step = frames_.back()->on(*this, e);
      switch (step.next) {
        case Frame::Next::Continue:
          return true;
        case Frame::Next::Done:
          frames_.pop_back();
          return true;
        case Frame::Next::Push:
          frames_.push_back(std::move(step.child));
          return true;
        case Frame::Next::PushNow:
          frames_.push_back(std::move(step.child));
          continue;
        case Frame::Next::Become:
          frames_.back() = std::move(step.child);
          continue;
        case Frame::Next::Stop:
          return false;
      }
    }
    return true;
  }

  std::string_view text_;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::vector<Container> containers_;
  std::size_t last_end_ = 0;
  std::optional<ReadError> error_;
};

}  // namespace

std::string found(const Event& e) {
  switch (e.type) {
    case Event::Type::Null:
      return "null";
    case Event::Type::Bool:
      return e.boolean ? "boolean `true`" : "boolean `false`";
    case Event::Type::Unsigned:
      return "integer `" + std::to_string(e.unsigned_value) + "`";
    case Event::Type::Signed:
      return "integer `" + std::to_string(e.signed_value) + "`";
    case Event::Type::Float:
      return "floating point `" + float_text(e.float_value) + "`";
    case Event::Type::String:
    case Event::Type::Key:
      return "string " + quoted(e.text);
    case Event::Type::StartObject:
      return "map";
    case Event::Type::StartArray:
      return "sequence";
    case Event::Type::EndObject:
    case Event::Type::EndArray:
      break;
  }
  return "end of value";
}

std::string one_of(const std::vector<std::string_view>& names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + tick(names[i]);
  return out;
}

bool is_container_start(const Event& e) {
  return e.type == Event::Type::StartObject || e.type == Event::Type::StartArray;
}

Frame::Step invalid_type(Cursor& cursor, const Event& e, std::string_view expected) {
  std::string message = "invalid type: " + found(e) + ", expected " + std::string(expected);
  // A bracket is looked at, not taken; any other value is taken whole.
  return is_container_start(e) ? cursor.fail_before(std::move(message), e)
                               : cursor.fail_after(std::move(message), e);
}

std::optional<ReadError> run(std::string_view text, std::unique_ptr<Frame> root) {
  Run run(text, std::move(root));
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
    // The parser would skip a byte-order mark; here it is a byte where a value must start.
    return ReadError{"expected value", 1, 1};
  }
  try {
    const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &run);
    return run.finish(parsed);
  } catch (const nlohmann::json::exception& e) {  // the SAX parser reports faults; kept for safety
    return ReadError{e.what(), 1, 0};
  }
}

}  // namespace detail
}  // namespace json_read
