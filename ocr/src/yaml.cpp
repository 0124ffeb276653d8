#include "ocr/src/yaml.h"

// Design. The text is first cut into content lines (text without indentation, physical line number,
// indentation); blank and comment lines are dropped there. A recursive-descent parser then reads blocks
// by indentation: a block is a sequence (dash lines), a mapping (key lines) or a single value. A dash
// line whose content is itself a dash or key line ("- name: x") is rewritten in place as a deeper line,
// so the lines after it at that column continue the nested block. Values on a line go through
// scalar_or_inline (aliases, anchors) and scalar (quoted, one-line sequences, plain).
//
// Every nesting step passes a depth that is checked against MAX_DEPTH, and an alias may only land where
// its anchored value still fits under it, so the recursion here and in Yaml's own copy, compare and
// destroy stays shallow. Every value made, by parsing or by copying for an alias or anchor, is counted
// against MAX_NODES: nested aliases otherwise grow a document exponentially.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_set>

#include "engine/src/unicode.h"

namespace yaml {

Yaml Yaml::str(std::string text) {
  Yaml y;
  y.v_ = std::move(text);
  return y;
}

Yaml Yaml::seq(Seq items) {
  Yaml y;
  y.v_ = std::move(items);
  return y;
}

Yaml Yaml::map(Map pairs) {
  Yaml y;
  y.v_ = std::move(pairs);
  return y;
}

const Yaml* Yaml::get(std::string_view key) const {
  const Map* m = as_map();
  if (!m) return nullptr;
  for (const auto& [k, v] : *m) {
    if (k == key) return &v;
  }
  return nullptr;
}

const Yaml* Yaml::path(std::initializer_list<std::string_view> keys) const {
  const Yaml* at = this;
  for (std::string_view key : keys) {
    at = at->get(key);
    if (!at) return nullptr;
  }
  return at;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_leading_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// A finite decimal number: [+-] digits [. digits] [(e|E) [+-] digits], digits on at least one side
// of the point. from_chars takes no leading "+" and reads "inf"/"nan", so both are settled first.
std::optional<float> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  const std::string_view body = !s.empty() && s.front() == '-' ? s.substr(1) : s;
  if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) return std::nullopt;  // no inf/nan
  float value = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest float (zero or subnormal); overflow is not finite.
    double wide = 0;
    auto [wptr, wec] = std::from_chars(s.data(), end, wide, std::chars_format::general);
    if (wec != std::errc() || wptr != end || !(std::fabs(wide) < 1.0)) return std::nullopt;
    return static_cast<float>(wide);
  }
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<float> Yaml::as_f32() const {
  const std::string* s = as_str();
  if (!s) return std::nullopt;
  const std::string_view text = unicode::trim(*s);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return read_number(text);
  const auto num = read_number(unicode::trim(text.substr(0, slash)));
  const auto den = read_number(unicode::trim(text.substr(slash + 1)));
  if (!num || !den || *den == 0.0f) return std::nullopt;
  return *num / *den;
}

std::optional<bool> Yaml::as_bool() const {
  const std::string* s = as_str();
  if (!s) return std::nullopt;
  const std::string_view t = unicode::trim(*s);
  for (std::string_view w : {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"}) {
    if (t == w) return true;
  }
  for (std::string_view w : {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"}) {
    if (t == w) return false;
  }
  return std::nullopt;
}

std::optional<std::size_t> Yaml::as_usize() const {
  const std::string* s = as_str();
  if (!s) return std::nullopt;
  std::string_view t = unicode::trim(*s);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return static_cast<std::size_t>(value);
}

std::string quoted(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    const unicode::Char c = unicode::decode_at(text, at);
    switch (c.cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F)) {
          out += "\\u{";
          if (c.cp >= 0x10) out += HEX[c.cp >> 4];
          out += HEX[c.cp & 0xF];
          out += '}';
        } else {
          out.append(text.substr(at, c.len));
        }
    }
    at += c.len;
  }
  return out + "\"";
}

std::string Yaml::debug() const {
  switch (kind()) {
    case Kind::Null:
      return "Null";
    case Kind::Str:
      return "Str(" + yaml::quoted(*as_str()) + ")";
    case Kind::Seq: {
      std::string out = "Seq([";
      const char* sep = "";
      for (const Yaml& item : *as_seq()) {
        out += sep + item.debug();
        sep = ", ";
      }
      return out + "])";
    }
    case Kind::Map: {
      std::string out = "Map([";
      const char* sep = "";
      for (const auto& [k, v] : *as_map()) {
        out += sep;
        out += "(" + yaml::quoted(k) + ", " + v.debug() + ")";
        sep = ", ";
      }
      return out + "])";
    }
  }
  return {};
}

namespace {

using Out = std::expected<Yaml, std::string>;

std::unexpected<std::string> fail(std::size_t line, std::string_view message) {
  return std::unexpected("line " + std::to_string(line) + ": " + std::string(message));
}

struct Line {
  std::string_view text;  // without indentation and trailing blanks; may be rewritten to a suffix
  std::size_t number = 0;
  std::size_t indent = 0;
};

bool is_dash_line(std::string_view t) { return t == "-" || t.starts_with("- "); }

// Index of the quote closing the quoted text at the start of `t`, or nothing.
std::optional<std::size_t> closing_quote(std::string_view t) {
  const char q = t.front();
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (q == '\'') {
      if (t[i] != '\'') continue;
      if (i + 1 < t.size() && t[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i;
    }
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> hex_value(std::string_view digits) {
  std::uint32_t v = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// The text between the quotes of a quoted scalar `t` whose closing quote is at `close`, unescaped.
std::expected<std::string, std::string> unquote(std::string_view t, std::size_t close) {
  const std::string_view in = t.substr(1, close - 1);
  std::string out;
  if (t.front() == '\'') {
    for (std::size_t i = 0; i < in.size(); ++i) {
      out += in[i];
      if (in[i] == '\'') ++i;  // '' stands for '
    }
    return out;
  }
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '\\') {
      out += in[i++];
      continue;
    }
    if (i + 1 >= in.size()) return std::unexpected("unsupported escape \\");
    const unicode::Char e = unicode::decode_at(in, i + 1);
    i += 1 + e.len;
    std::size_t digits = 0;
    switch (e.cp) {
      case '0':
        out += '\0';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 't':
      case '\t':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'v':
        out += '\v';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1b';
        break;
      case ' ':
        out += ' ';
        break;
      case '"':
        out += '"';
        break;
      case '/':
        out += '/';
        break;
      case '\\':
        out += '\\';
        break;
      case 'N':
        unicode::append_utf8(out, 0x85);
        break;
      case '_':
        unicode::append_utf8(out, 0xA0);
        break;
      case 'L':
        unicode::append_utf8(out, 0x2028);
        break;
      case 'P':
        unicode::append_utf8(out, 0x2029);
        break;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::unexpected("unsupported escape \\" + std::string(in.substr(i - e.len, e.len)));
    }
    if (digits == 0) continue;
    // The next `digits` characters, which must all be ASCII.
    if (in.size() - i < digits) return std::unexpected("short \\x/\\u/\\U escape");
    const std::string_view hex = in.substr(i, digits);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return std::unexpected("short \\x/\\u/\\U escape");
    const auto cp = hex_value(hex);
    if (!cp || (*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF)
      return std::unexpected("bad escape \\" + std::string(hex));
    unicode::append_utf8(out, static_cast<char32_t>(*cp));
    i += digits;
  }
  return out;
}

struct KeyLine {
  std::string key;
  std::string_view value;  // after the colon, leading blanks removed; may be empty
};

// Splits "key: value"; nothing when the text is not a key line.
std::optional<KeyLine> split_key(std::string_view t) {
  if (t.empty()) return std::nullopt;
  if (t.front() == '"' || t.front() == '\'') {
    const auto close = closing_quote(t);
    if (!close) return std::nullopt;
    auto key = unquote(t, *close);
    if (!key) return std::nullopt;
    const std::string_view rest = t.substr(*close + 1);
    if (!(rest == ":" || rest.starts_with(": "))) return std::nullopt;
    return KeyLine{std::move(*key), trim_leading_blanks(rest.substr(1))};
  }
  if (t.size() == 1 || t.starts_with(": ") || t == ":") return std::nullopt;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i] == '#' && t[i - 1] == ' ') return std::nullopt;
    if (t[i] == ':' && (i + 1 == t.size() || t[i + 1] == ' ')) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view key = t.substr(0, colon);
  while (!key.empty() && is_blank(key.back())) key.remove_suffix(1);
  if (key.empty() || std::string_view("&*!|>?[{").find(key.front()) != std::string_view::npos)
    return std::nullopt;
  return KeyLine{std::string(key), trim_leading_blanks(t.substr(colon + 1))};
}

class Parser {
 public:
  explicit Parser(std::vector<Line> lines) : lines_(std::move(lines)) {}

  Out document() {
    auto doc = block(lines_.front().indent, 1);
    if (!doc) return doc;
    if (pos_ < lines_.size()) return fail(lines_[pos_].number, "unexpected content at this indentation");
    return doc;
  }

 private:
  struct Anchor {
    Yaml value;
    std::size_t nodes = 0;
    std::size_t height = 0;
  };

  const Line* current() const { return pos_ < lines_.size() ? &lines_[pos_] : nullptr; }

  // Counts `n` more values against the document's budget.
  std::expected<void, std::string> spend(std::size_t line, std::size_t n) {
    if (n > MAX_NODES - nodes_) return fail(line, "document too large after alias expansion");
    nodes_ += n;
    return {};
  }

  static std::expected<void, std::string> check_depth(std::size_t line, std::size_t depth) {
    if (depth > MAX_DEPTH) return fail(line, "nesting too deep");
    return {};
  }

  // A block whose first line is the current one, at indentation `n`.
  Out block(std::size_t n, std::size_t depth) {
    const Line& line = lines_[pos_];
    if (auto d = check_depth(line.number, depth); !d) return std::unexpected(d.error());
    if (is_dash_line(line.text)) return seq(n, depth);
    if (!split_key(line.text)) {
      ++pos_;
      return scalar_or_inline(line.text, line.number, n, depth);
    }
    return map(n, depth);
  }

  // The value of "key:" (or of an anchor) with nothing after it: a compact sequence at `n`, a deeper
  // block, or Null.
  Out value_below(std::size_t n, std::size_t depth) {
    const Line* next = current();
    if (next && next->indent == n && is_dash_line(next->text)) return seq(n, depth);
    if (next && next->indent > n) return block(next->indent, depth);
    return Out();
  }

  Out map(std::size_t n, std::size_t depth) {
    Yaml::Map pairs;
    std::unordered_set<std::string> keys;  // a set: a hostile mapping may hold many keys
    while (const Line* line = current()) {
      if (line->indent < n) break;
      if (line->indent > n) return fail(line->number, "unexpected indentation inside a mapping");
      if (is_dash_line(line->text)) break;
      auto kl = split_key(line->text);
      if (!kl) return fail(line->number, "expected `key: value`");
      if (!keys.insert(kl->key).second) return fail(line->number, "duplicate key " + yaml::quoted(kl->key));
      const std::size_t number = line->number;
      ++pos_;
      Out value =
          kl->value.empty() ? value_below(n, depth + 1) : scalar_or_inline(kl->value, number, n, depth + 1);
      if (!value) return value;
      pairs.emplace_back(std::move(kl->key), std::move(*value));
    }
    if (auto s = spend(lines_[pos_ - 1].number, 1); !s) return std::unexpected(s.error());
    return Yaml::map(std::move(pairs));
  }

  Out seq(std::size_t n, std::size_t depth) {
    Yaml::Seq items;
    const std::size_t first_number = lines_[pos_].number;
    while (Line* line = pos_ < lines_.size() ? &lines_[pos_] : nullptr) {
      if (line->indent < n) break;
      if (line->indent > n) return fail(line->number, "unexpected indentation inside a sequence");
      if (!is_dash_line(line->text)) break;
      std::string_view after = line->text.substr(1);
      const std::size_t spaces = after.find_first_not_of(' ') == std::string_view::npos
                                     ? after.size()
                                     : after.find_first_not_of(' ');
      const std::string_view content = after.substr(spaces);
      Out item;
      if (content.empty()) {
        ++pos_;
        const Line* next = current();
        item = next && next->indent > n ? block(next->indent, depth + 1) : Out();
      } else if (is_dash_line(content) || split_key(content)) {
        line->text = content;
        line->indent = n + 1 + spaces;
        item = block(line->indent, depth + 1);
      } else {
        ++pos_;
        item = scalar_or_inline(content, line->number, n, depth + 1);
      }
      if (!item) return item;
      items.push_back(std::move(*item));
    }
    if (auto s = spend(first_number, 1); !s) return std::unexpected(s.error());
    return Yaml::seq(std::move(items));
  }

  // A value written on line `number`: an alias, anchors before a value, or a scalar. `n` is the
  // indentation a value continued on the next lines is read at.
  Out scalar_or_inline(std::string_view text, std::size_t number, std::size_t n, std::size_t depth) {
    if (auto d = check_depth(number, depth); !d) return std::unexpected(d.error());
    std::vector<std::string_view> names;  // "&a &b value": bound innermost first
    while (!text.empty() && text.front() == '&') {
      const std::string_view rest = text.substr(1);
      const std::string_view name = rest.substr(0, rest.find(' '));
      if (name.empty()) return fail(number, "empty anchor name");
      names.push_back(name);
      text = trim_leading_blanks(rest.substr(name.size()));
    }
    Out value;
    if (names.empty() || !text.empty()) {
      value = text.starts_with("*") ? alias(text, number, depth) : scalar(text, number, depth);
    } else {
      value = value_below(n, depth);
    }
    if (!value) return value;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      const auto [nodes, height] = measure(*value);
      if (auto s = spend(number, nodes); !s) return std::unexpected(s.error());
      anchors_.insert_or_assign(std::string(*it), Anchor{*value, nodes, height});
    }
    return value;
  }

  Out alias(std::string_view text, std::size_t number, std::size_t depth) {
    const std::string_view name = unicode::trim(text.substr(1));
    const auto found = anchors_.find(name);
    if (found == anchors_.end()) return fail(number, "unknown alias *" + std::string(name));
    const Anchor& a = found->second;
    if (auto d = check_depth(number, depth + a.height - 1); !d) return std::unexpected(d.error());
    if (auto s = spend(number, a.nodes); !s) return std::unexpected(s.error());
    return a.value;
  }

  // Number of values in `y` and the levels it spans (a scalar spans one).
  static std::pair<std::size_t, std::size_t> measure(const Yaml& y) {
    std::size_t nodes = 1, height = 0;
    auto add = [&](const Yaml& child) {
      const auto [cn, ch] = measure(child);
      nodes += cn;
      height = std::max(height, ch);
    };
    if (const auto* s = y.as_seq()) std::for_each(s->begin(), s->end(), add);
    if (const auto* m = y.as_map())
      for (const auto& p : *m) add(p.second);
    return {nodes, height + 1};
  }

  Out scalar(std::string_view raw, std::size_t number, std::size_t depth) {
    const std::string_view t = trim_blanks(raw);
    if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return counted(number, Yaml());
    if (t == "[]") return counted(number, Yaml::seq({}));
    if (t == "{}") return counted(number, Yaml::map({}));
    if (t.front() == '"' || t.front() == '\'') {
      const auto close = closing_quote(t);
      if (!close) return fail(number, "unterminated quoted scalar (multi-line scalars are not supported)");
      const std::string_view rest = trim_leading_blanks(t.substr(*close + 1));
      if (!rest.empty() && rest.front() != '#')
        return fail(number, "content after a quoted scalar: " + yaml::quoted(rest));
      auto text = unquote(t, *close);
      if (!text) return fail(number, text.error());
      return counted(number, Yaml::str(std::move(*text)));
    }
    if (t.front() == '[') {
      // A comment may follow a one-line sequence: "[3, 48, 320] # note".
      if (t.back() == ']') return flow_seq(t, number, depth);
      const std::string_view cut = trim_blanks(t.substr(0, t.find(" #")));
      if (cut.size() >= 2 && cut.back() == ']') return flow_seq(cut, number, depth);
    }
    if (std::string_view("@`!%>{|").find(t.front()) != std::string_view::npos)
      return fail(number, "unsupported scalar " + yaml::quoted(t));
    return counted(number, Yaml::str(std::string(trim_blanks(t.substr(0, t.find(" #"))))));
  }

  Out flow_seq(std::string_view t, std::size_t number, std::size_t depth) {
    const std::string_view inside = t.substr(1, t.size() - 2);
    if (inside.find_first_of("[]{}'\"") != std::string_view::npos)
      return fail(number, "nested or quoted flow sequences are not supported");
    if (auto d = check_depth(number, depth + 1); !d) return std::unexpected(d.error());
    Yaml::Seq items;
    std::size_t from = 0;
    for (;;) {
      const std::size_t comma = inside.find(',', from);
      Out item = scalar(trim_blanks(inside.substr(from, comma - from)), number, depth + 1);
      if (!item) return item;
      items.push_back(std::move(*item));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    return counted(number, Yaml::seq(std::move(items)));
  }

  Out counted(std::size_t number, Yaml y) {
    if (auto s = spend(number, 1); !s) return std::unexpected(s.error());
    return y;
  }

  std::vector<Line> lines_;
  std::size_t pos_ = 0;
  std::map<std::string, Anchor, std::less<>> anchors_;  // a later anchor of a name replaces the earlier
  std::size_t nodes_ = 0;
};

}  // namespace

std::expected<Yaml, std::string> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Line> lines;
  std::size_t number = 0;
  bool first = true;
  while (!text.empty() || number == 0) {
    const std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
      raw.remove_suffix(1);
    std::size_t indent = 0;
    while (indent < raw.size() && raw[indent] == ' ') ++indent;
    const std::string_view t = raw.substr(indent);
    if (t.empty() || t.front() == '#') continue;
    if (t.front() == '\t') return fail(number, "tab indentation");
    if (t == "---" && first) {
      first = false;
      continue;
    }
    if (t == "---" || t == "..." || t.starts_with("--- ") || t.starts_with("%"))
      return fail(number, "document markers and directives are not supported");
    first = false;
    lines.push_back({t, number, indent});
  }
  if (lines.empty()) return Yaml();
  return Parser(std::move(lines)).document();
}

}  // namespace yaml
