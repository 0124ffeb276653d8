#include "engine/src/pdf/lexer.h"

// Design: `Lexer::next` skips white space and comments, then branches on the first byte to one short
// function per token kind; each takes bytes from the cursor on and leaves the cursor past the token.
// `parse` keeps a flat stack of frames (operands and the marks of open arrays and dictionaries);
// a closing bracket folds the frames above its mark into one operand, an operator takes them all.
// Nesting lives on that stack, never on the call stack, and is capped (MAX_NESTING). Inline images
// are read by a second loop that collects the dictionary, then delimits the data by its computed
// length or by searching for EI, and moves the cursor past it without copying.

#include <array>
#include <cmath>

#include "engine/src/pdf/numbers.h"
#include "engine/src/unicode.h"

namespace pdf::lexer {
namespace {

constexpr unsigned char WHITE = 1;
constexpr unsigned char DELIM = 2;
constexpr unsigned char HEX = 4;

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] = WHITE | DELIM;
  for (unsigned char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[c] = DELIM;
  for (int c = '0'; c <= '9'; ++c) t[c] = HEX;
  for (int c = 'A'; c <= 'F'; ++c) t[c] = HEX;
  for (int c = 'a'; c <= 'f'; ++c) t[c] = HEX;
  return t;
}
constexpr std::array<unsigned char, 256> CLASSES = make_classes();

bool is_hex(unsigned char c) { return (CLASSES[c] & HEX) != 0; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

error::Error fail(std::string message, std::size_t at = 0) {
  return {error::ErrorCode::Invalid, {}, at, std::move(message)};
}

std::string at_text(std::size_t at) { return " at " + std::to_string(at); }

std::string hex_byte(unsigned char c) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  return {'0', 'x', DIGITS[c >> 4], DIGITS[c & 15]};
}

}  // namespace

bool is_white(unsigned char c) { return (CLASSES[c] & WHITE) != 0; }
bool is_delimiter(unsigned char c) { return (CLASSES[c] & DELIM) != 0; }

std::string lossy(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const unicode::Char c = unicode::decode_at(bytes, at);
    unicode::append_utf8(out, c.cp);
    at += c.len;
  }
  return out;
}

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t at = 0; at < bytes.size();) {
    const unicode::Char c = unicode::decode_at(bytes, at);
    at += c.len;
    switch (c.cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c.cp < 0x20 || c.cp == 0x7F) {
      constexpr char DIGITS[] = "0123456789abcdef";
      out += "\\u{";
      if (c.cp >= 16) out += DIGITS[c.cp >> 4];
      out += DIGITS[c.cp & 15];
      out += '}';
      continue;
    }
    unicode::append_utf8(out, c.cp);
  }
  out += '"';
  return out;
}

Operand Operand::of(OperandKind k) {
  Operand o;
  o.kind = k;
  return o;
}

Operand Operand::make_bool(bool v) {
  Operand o = of(OperandKind::Bool);
  o.flag = v;
  return o;
}

Operand Operand::make_number(double v) {
  Operand o = of(OperandKind::Number);
  o.number = v;
  return o;
}

Operand Operand::make_name(std::string b) {
  Operand o = of(OperandKind::Name);
  o.bytes = std::move(b);
  return o;
}

Operand Operand::make_string(std::string b) {
  Operand o = of(OperandKind::String);
  o.bytes = std::move(b);
  return o;
}

const Operand* Operand::dict_get(std::string_view key) const {
  if (kind != OperandKind::Dict) return nullptr;
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string_view Lexer::regular_run() {
  const std::size_t start = pos_;
  while (pos_ < data_.size() && !is_delimiter(static_cast<unsigned char>(data_[pos_]))) ++pos_;
  return data_.substr(start, pos_ - start);
}

error::Result<std::optional<Token>> Lexer::next() {
  for (;;) {
    while (pos_ < data_.size() && is_white(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    if (pos_ >= data_.size()) return std::nullopt;
    if (data_[pos_] != '%') break;
    const std::size_t comment = pos_;
    while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    if (comments_ != nullptr) comments_->emplace_back(comment, pos_);
  }
  Token tok;
  tok.start = pos_;
  const unsigned char c = static_cast<unsigned char>(data_[pos_]);
  switch (c) {
    case '(': {
      ++pos_;
      auto s = literal_string();
      if (!s) return std::unexpected(s.error());
      tok.kind = TokenKind::String;
      tok.bytes = std::move(*s);
      break;
    }
    case ')':
    case '{':
    case '}':
      return std::unexpected(
          fail("unexpected '" + std::string(1, static_cast<char>(c)) + "'" + at_text(pos_), pos_));
    case '<':
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
        pos_ += 2;
        tok.kind = TokenKind::DictOpen;
      } else {
        ++pos_;
        auto s = hex_string();
        if (!s) return std::unexpected(s.error());
        tok.kind = TokenKind::String;
        tok.bytes = std::move(*s);
      }
      break;
    case '>':
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '>') {
        pos_ += 2;
        tok.kind = TokenKind::DictClose;
        break;
      }
      return std::unexpected(fail("stray '>'" + at_text(pos_), pos_));
    case '[':
      ++pos_;
      tok.kind = TokenKind::ArrayOpen;
      break;
    case ']':
      ++pos_;
      tok.kind = TokenKind::ArrayClose;
      break;
    case '/':
      ++pos_;
      tok.kind = TokenKind::Name;
      tok.bytes = name();
      break;
    default:
      if (c == '+' || c == '-' || c == '.' || is_digit(c)) {
        auto n = number(tok.start);
        if (!n) return std::unexpected(n.error());
        tok.kind = TokenKind::Number;
        tok.number = *n;
        break;
      }
      tok.bytes = std::string(regular_run());
      if (tok.bytes.empty())
        return std::unexpected(fail("unexpected byte " + hex_byte(c) + at_text(tok.start), tok.start));
      tok.kind = TokenKind::Keyword;
      break;
  }
  tok.end = pos_;
  return tok;
}

error::Result<std::string> Lexer::literal_string() {
  std::string out;
  std::size_t depth = 1;
  while (pos_ < data_.size()) {
    const char c = data_[pos_++];
    if (c == '\r') {
      if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
      out += '\n';
    } else if (c == '(') {
      ++depth;
      out += c;
    } else if (c == ')') {
      if (--depth == 0) return out;
      out += c;
    } else if (c != '\\') {
      out += c;
    } else {
      if (pos_ >= data_.size()) break;
      const char e = data_[pos_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\x08';
          break;
        case 'f':
          out += '\x0C';
          break;
        case '\n':
          break;
        case '\r':
          if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            for (int i = 0; i < 2 && pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '7'; ++i) {
              value = value * 8 + static_cast<unsigned>(data_[pos_++] - '0');
            }
            out += static_cast<char>(value & 0xFF);
          } else {
            out += e;  // "(", ")", "\" and any other byte stand for themselves
          }
      }
    }
  }
  return std::unexpected(fail("unterminated literal string"));
}

error::Result<std::string> Lexer::hex_string() {
  std::string out;
  int high = -1;
  while (pos_ < data_.size()) {
    const unsigned char c = static_cast<unsigned char>(data_[pos_++]);
    if (c == '>') {
      if (high >= 0) out += static_cast<char>(high << 4);
      return out;
    }
    if (is_white(c)) continue;
    if (!is_hex(c)) return std::unexpected(fail("bad hex digit " + hex_byte(c), pos_ - 1));
    if (high < 0) {
      high = hex_value(c);
    } else {
      out += static_cast<char>((high << 4) | hex_value(c));
      high = -1;
    }
  }
  return std::unexpected(fail("unterminated hex string"));
}

error::Result<double> Lexer::number(std::size_t start) {
  const std::string_view raw = regular_run();
  // A sign only in front, one point at most, at least one digit; no exponent. A value beyond the
  // double range is refused: it could not be written back as a number.
  const std::optional<numbers::Decimal> d = numbers::read_decimal(raw);
  if (!d || d->overflow) return std::unexpected(fail("bad number " + quoted(raw) + at_text(start), start));
  return d->value;
}

std::string Lexer::name() {
  const std::string_view raw = regular_run();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '#' && i + 2 < raw.size() && is_hex(static_cast<unsigned char>(raw[i + 1])) &&
        is_hex(static_cast<unsigned char>(raw[i + 2]))) {
      out += static_cast<char>((hex_value(static_cast<unsigned char>(raw[i + 1])) << 4) |
                               hex_value(static_cast<unsigned char>(raw[i + 2])));
      i += 2;
      continue;
    }
    out += raw[i];
  }
  return out;
}

namespace {

enum class Mark { None, Array, Dict };

struct Frame {
  Mark mark = Mark::None;
  Operand value;
};

error::Error too_deep(std::size_t at) {
  return {error::ErrorCode::Limit, {}, at, "containers nested too deeply" + at_text(at)};
}

Operand from_token(Token&& tok) {
  if (tok.kind == TokenKind::Number) return Operand::make_number(tok.number);
  if (tok.kind == TokenKind::Name) return Operand::make_name(std::move(tok.bytes));
  return Operand::make_string(std::move(tok.bytes));
}

// true, false and null as operands; none for any other keyword.
std::optional<Operand> keyword_operand(std::string_view word) {
  if (word == "true") return Operand::make_bool(true);
  if (word == "false") return Operand::make_bool(false);
  if (word == "null") return Operand{};
  return std::nullopt;
}

bool is_keyword(const Token& tok, std::string_view word) {
  return tok.kind == TokenKind::Keyword && tok.bytes == word;
}

// The dictionary and data range of the inline image whose BI keyword the lexer has just read; the
// lexer is left one past EI. `op` receives operands, end and data.
error::Result<void> read_inline_image(Lexer& lexer, Operation& op) {
  std::vector<Operand> flat;
  std::vector<std::vector<Operand>> arrays;  // open arrays, innermost last
  std::size_t data_start = 0;
  for (;;) {
    auto next = lexer.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return std::unexpected(fail("inline image without ID"));
    Token tok = std::move(**next);
    std::optional<Operand> value;
    switch (tok.kind) {
      case TokenKind::Number:
      case TokenKind::Name:
      case TokenKind::String:
        value = from_token(std::move(tok));
        break;
      case TokenKind::ArrayOpen:
        if (arrays.size() >= MAX_NESTING) return std::unexpected(too_deep(tok.start));
        arrays.emplace_back();
        continue;
      case TokenKind::ArrayClose:
        if (arrays.empty()) return std::unexpected(fail("unbalanced ']' in inline image", tok.start));
        value = Operand::of(OperandKind::Array);
        value->items = std::move(arrays.back());
        arrays.pop_back();
        break;
      case TokenKind::DictOpen:
      case TokenKind::DictClose:
        return std::unexpected(fail("nested dictionary in inline image", tok.start));
      case TokenKind::Keyword:
        if (tok.bytes == "ID") {
          data_start = tok.end + 1;
          break;
        }
        value = keyword_operand(tok.bytes);
        if (!value) {
          return std::unexpected(
              fail("unexpected operator " + quoted(tok.bytes) + " in inline image", tok.start));
        }
        break;
    }
    if (!value) break;  // at ID
    (arrays.empty() ? flat : arrays.back()).push_back(std::move(*value));
  }
  const std::string_view data = lexer.data();
  if (data_start > data.size()) return std::unexpected(fail("inline image data missing"));
  if (flat.size() % 2 != 0) return std::unexpected(fail("odd inline image dictionary"));
  Operand dict = Operand::of(OperandKind::Dict);
  dict.entries.reserve(flat.size() / 2);
  for (std::size_t i = 0; i < flat.size(); i += 2) {
    if (!flat[i].is(OperandKind::Name)) return std::unexpected(fail("inline image key is not a name"));
    dict.entries.push_back(DictEntry{std::move(flat[i].bytes), std::move(flat[i + 1])});
  }

  std::optional<std::pair<std::size_t, std::size_t>> range;
  const std::optional<std::uint64_t> length = inline_length(dict);
  if (length && *length <= data.size() - data_start) {
    const std::size_t data_end = data_start + static_cast<std::size_t>(*length);
    lexer.seek(data_end);
    auto next = lexer.next();
    if (!next) return std::unexpected(next.error());
    if (*next && is_keyword(**next, "EI")) {
      range = {data_start, data_end};
      op.end = (*next)->end;
    }
  }
  if (!range) {
    const std::optional<std::size_t> found = find_ei(data, data_start);
    if (!found) return std::unexpected(fail("inline image without EI"));
    lexer.seek(*found);
    auto next = lexer.next();
    if (!next) return std::unexpected(next.error());
    if (!*next || !is_keyword(**next, "EI")) return std::unexpected(fail("inline image without EI"));
    range = {data_start, *found};
    op.end = (*next)->end;
  }
  op.operands.clear();
  op.operands.push_back(std::move(dict));
  op.inline_data = range;
  return {};
}

}  // namespace

error::Result<std::vector<Operation>> parse(std::string_view data) { return parse(data, nullptr); }

error::Result<std::vector<Operation>> parse(std::string_view data,
                                            std::vector<std::pair<std::size_t, std::size_t>>* comments) {
  Lexer lexer(data);
  lexer.record_comments(comments);
  std::vector<Operation> ops;
  // Typical content has an operator every 10 to 20 bytes; one allocation up front spares the copies
  // of repeated growth.
  ops.reserve(data.size() / 16);
  std::vector<Frame> stack;
  std::size_t open = 0;  // marks on the stack
  std::optional<std::size_t> op_start;
  for (;;) {
    auto next = lexer.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    Token tok = std::move(**next);
    if (!op_start) op_start = tok.start;
    switch (tok.kind) {
      case TokenKind::Number:
      case TokenKind::Name:
      case TokenKind::String:
        stack.push_back({Mark::None, from_token(std::move(tok))});
        break;
      case TokenKind::ArrayOpen:
      case TokenKind::DictOpen:
        if (open >= MAX_NESTING) return std::unexpected(too_deep(tok.start));
        ++open;
        stack.push_back({tok.kind == TokenKind::ArrayOpen ? Mark::Array : Mark::Dict, {}});
        break;
      case TokenKind::ArrayClose:
      case TokenKind::DictClose: {
        const bool array = tok.kind == TokenKind::ArrayClose;
        const Mark want = array ? Mark::Array : Mark::Dict;
        std::size_t mark = stack.size();
        while (mark > 0 && stack[mark - 1].mark == Mark::None) --mark;
        if (mark == 0 || stack[mark - 1].mark != want) {
          return std::unexpected(fail(
              std::string(array ? "unbalanced ']'" : "unbalanced '>>'") + at_text(tok.start), tok.start));
        }
        Operand folded = Operand::of(array ? OperandKind::Array : OperandKind::Dict);
        if (array) {
          folded.items.reserve(stack.size() - mark);
          for (std::size_t i = mark; i < stack.size(); ++i) folded.items.push_back(std::move(stack[i].value));
        } else {
          if ((stack.size() - mark) % 2 != 0) {
            return std::unexpected(fail("odd dictionary" + at_text(tok.start), tok.start));
          }
          folded.entries.reserve((stack.size() - mark) / 2);
          for (std::size_t i = mark; i < stack.size(); i += 2) {
            if (!stack[i].value.is(OperandKind::Name)) {
              return std::unexpected(fail("dictionary key is not a name" + at_text(tok.start), tok.start));
            }
            folded.entries.push_back(
                DictEntry{std::move(stack[i].value.bytes), std::move(stack[i + 1].value)});
          }
        }
        stack.resize(mark - 1);
        --open;
        stack.push_back({Mark::None, std::move(folded)});
        break;
      }
      case TokenKind::Keyword: {
        if (std::optional<Operand> value = keyword_operand(tok.bytes)) {
          stack.push_back({Mark::None, std::move(*value)});
          break;
        }
        if (open > 0) {
          return std::unexpected(
              fail("unclosed container before " + quoted(tok.bytes) + at_text(tok.start), tok.start));
        }
        Operation op;
        op.start = *op_start;
        op.end = tok.end;
        op.operands.reserve(stack.size());
        for (Frame& f : stack) op.operands.push_back(std::move(f.value));
        stack.clear();
        op.op = std::move(tok.bytes);
        if (op.op == "BI") {
          if (auto r = read_inline_image(lexer, op); !r) return std::unexpected(r.error());
        }
        ops.push_back(std::move(op));
        op_start.reset();
        break;
      }
    }
  }
  if (open > 0) return std::unexpected(fail("unclosed container at end of stream"));
  return ops;
}

std::optional<std::uint64_t> inline_length(const Operand& dict) {
  if (!dict.is(OperandKind::Dict) || dict.entries.empty()) return std::nullopt;
  auto get = [&](std::string_view short_key, std::string_view long_key) {
    const Operand* v = dict.dict_get(short_key);
    return v ? v : dict.dict_get(long_key);
  };
  auto count = [](const Operand* v) { return numbers::saturate<std::uint64_t>(v->number); };
  if (const Operand* l = get("L", "Length"); l && l->is(OperandKind::Number)) return count(l);
  if (const Operand* f = get("F", "Filter"); f && !(f->is(OperandKind::Array) && f->items.empty())) {
    return std::nullopt;
  }
  const Operand* w = get("W", "Width");
  const Operand* h = get("H", "Height");
  if (!w || !h || !w->is(OperandKind::Number) || !h->is(OperandKind::Number)) return std::nullopt;
  std::uint64_t bits = 1;
  std::uint64_t components = 1;
  const Operand* mask = get("IM", "ImageMask");
  if (!(mask && mask->is(OperandKind::Bool) && mask->flag)) {
    const Operand* bpc = get("BPC", "BitsPerComponent");
    if (!bpc || !bpc->is(OperandKind::Number)) return std::nullopt;
    bits = count(bpc);
    const Operand* cs = get("CS", "ColorSpace");
    if (cs && cs->is(OperandKind::Array) && !cs->items.empty()) cs = &cs->items.front();
    if (!cs || !cs->is(OperandKind::Name)) return std::nullopt;
    const std::string_view n = cs->bytes;
    if (n == "G" || n == "I" || n == "CalGray" || n == "DeviceGray" || n == "Indexed") {
      components = 1;
    } else if (n == "RGB" || n == "Lab" || n == "CalRGB" || n == "DeviceRGB") {
      components = 3;
    } else if (n == "CMYK" || n == "DeviceCMYK") {
      components = 4;
    } else {
      return std::nullopt;
    }
  }
  using numbers::add_saturating;
  using numbers::mul_saturating;
  const std::uint64_t row_bits = mul_saturating(mul_saturating(count(w), bits), components);
  return mul_saturating(add_saturating(row_bits, 7) / 8, count(h));
}

std::optional<std::size_t> find_ei(std::string_view data, std::size_t start) {
  const std::size_t n = data.size();
  for (std::size_t q = start; q + 1 < n; ++q) {
    if (data[q] != 'E' || data[q + 1] != 'I' || q <= start) continue;
    if (!is_white(static_cast<unsigned char>(data[q - 1]))) continue;
    if (q + 2 >= n || is_delimiter(static_cast<unsigned char>(data[q + 2]))) return q - 1;
  }
  return std::nullopt;
}

}  // namespace pdf::lexer
