#include "engine/src/pattern.h"

// The translator is a single pass over the pattern with two states, outside and inside a character
// class; each escape or group opener is checked, and rewritten where the engine would read it
// otherwise, where it stands. Nothing nests on the call stack, so a pattern of any depth is
// translated in one loop; the engine's own nesting limit then applies. The one thing kept per group
// is whether extended mode is on, on a vector as long as the nesting, so that comments are skipped
// exactly where the engine skips them.
//
// The engine (engine/regex, the Rust `regex` crate) matches in linear time: a lazy DFA where it can,
// an NFA simulation where a Unicode \b meets non-ASCII text. It reads \w \s \d \b, script names and
// case folding of properties as the dialect does, so those pass through unchanged.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>

#include "engine/src/unicode.h"

extern "C" {
struct ZrText {
  const char* ptr;
  std::size_t len;
};
struct ZrLimits {
  std::size_t size;
  std::size_t dfa_size;
};
struct ZrRegex;
struct ZrSet;
struct ZrLiterals;
void zr_text_free(ZrText text);
ZrRegex* zr_regex_new(ZrText pattern, ZrLimits limits, ZrText* error);
bool zr_regex_check(ZrText pattern, ZrLimits limits, ZrText* error);
void zr_regex_free(ZrRegex* re);
std::size_t zr_regex_groups(const ZrRegex* re);
std::ptrdiff_t zr_regex_group_index(const ZrRegex* re, ZrText name);
bool zr_regex_find_at(const ZrRegex* re, ZrText text, std::size_t start, bool valid_utf8, std::size_t* span);
bool zr_regex_wants_utf8(const ZrRegex* re);
bool zr_regex_windowed(const ZrRegex* re);
bool zr_regex_find_all_windowed(const ZrRegex* re, ZrText text, bool valid_utf8, void* context,
                                void (*found)(void*, std::size_t, std::size_t));
bool zr_text_is_utf8(ZrText text);
bool zr_pattern_narrowed(ZrText pattern, ZrText* out);
bool zr_pattern_may_match(ZrText pattern, ZrText text);
bool zr_regex_captures_at(const ZrRegex* re, ZrText text, std::size_t start, std::size_t* slots);
ZrSet* zr_set_new(const ZrText* patterns, std::size_t count, bool loose, ZrLimits limits, ZrText* error);
void zr_set_free(ZrSet* set);
std::size_t zr_set_matches(const ZrSet* set, ZrText text, std::uint8_t* matched);
bool zr_set_may_match(const ZrSet* set, ZrText text, std::size_t index);
ZrLiterals* zr_literals_new(const ZrText* needles, std::size_t count);
void zr_literals_free(ZrLiterals* literals);
void zr_literals_find_all(const ZrLiterals* literals, ZrText text, void* context,
                          void (*found)(void*, std::size_t, std::size_t, std::size_t));
}

namespace pattern {
namespace {

// Largest translated pattern: a cap on the memory of a pattern whose escapes expand.
constexpr std::size_t MAX_TRANSLATED_BYTES = 1 << 20;

// What one pattern may compile to (the engine's own default), and the lazy DFA cache each thread
// keeps per pattern: the engine's default of 2 MB makes a pattern with large Unicode classes
// (SECRET_TOKEN of the built-in pack) flush its cache over and over and crawl at a few MB/s.
constexpr ZrLimits LIMITS{10 << 20, 8 << 20};
// A set holds every pattern of a rule pack in one program, and its DFA states track all of them at
// once: both get more room.
constexpr ZrLimits SET_LIMITS{64 << 20, 32 << 20};

// Script names written bare mean the script; spelled out so no reading as another property applies.
constexpr std::string_view SCRIPTS[] = {
    "Han",    "Latin", "Greek",    "Cyrillic", "Hiragana", "Katakana",   "Hangul",  "Arabic",
    "Hebrew", "Thai",  "Armenian", "Georgian", "Bopomofo", "Devanagari", "Tibetan", "Mongolian"};

// Inline flags in force: case folding and extended mode, as far as the translation depends on them.
struct Mode {
  bool caseless = false;
  bool extended = false;
};

error::Error refused(std::string what) { return error::Error::invalid(std::move(what)); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The engine's metacharacters: the only characters it lets a backslash stand before.
constexpr std::string_view ENGINE_META = "\\.+*?()|[]{}^$#&-~";

// Writes `cp` as \x{...}.
void write_hex(char32_t cp, std::string& out) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string h;
  do {
    h.insert(h.begin(), DIGITS[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  out += "\\x{" + h + "}";
}

// Takes a hexadecimal escape body off the front of `rest` ("{X...}" or exactly `digits` digits) and
// writes it as \x{...}. Leaves `rest` untouched on failure.
bool try_take_hex(std::string_view& rest, std::size_t digits, std::string& out) {
  std::string_view hex;
  std::size_t used = 0;
  if (!rest.empty() && rest.front() == '{') {
    const std::size_t close = rest.find('}');
    if (close == std::string_view::npos || close == 1 || close > 9) return false;
    hex = rest.substr(1, close - 1);
    used = close + 1;
  } else {
    if (rest.size() < digits) return false;
    hex = rest.substr(0, digits);
    used = digits;
  }
  for (char c : hex)
    if (!is_hex(c)) return false;
  out += "\\x{";
  out += hex;
  out += '}';
  rest.remove_prefix(used);
  return true;
}

// Takes the rest of a counted repetition "{n}", "{n,}" or "{n,m}", white space allowed around each
// number, off the front of `rest` (which follows the '{') and writes it without the white space. The
// engine would read a brace that opens no repetition, or one with spaces, as literal text. Leaves
// `rest` as it was on failure.
bool try_take_repeat(std::string_view& rest, std::string& out) {
  std::string_view s = rest;
  auto skip_space = [&] {
    while (!s.empty()) {
      const unicode::Char c = unicode::decode_at(s, 0);
      if (!unicode::is_white_space(c.cp)) break;
      s.remove_prefix(c.len);
    }
  };
  auto take_number = [&](std::string& digits) {
    skip_space();
    while (!s.empty() && is_digit(s.front())) {
      digits += s.front();
      s.remove_prefix(1);
    }
    skip_space();
    return !digits.empty();
  };
  std::string low;
  std::string high;
  if (!take_number(low)) return false;
  const bool comma = !s.empty() && s.front() == ',';
  if (comma) {
    s.remove_prefix(1);
    if (!s.empty() && s.front() != '}' && !take_number(high)) return false;
  }
  if (s.empty() || s.front() != '}') return false;
  s.remove_prefix(1);
  out += '{' + low + (comma ? "," + high : "") + '}';
  rest = s;
  return true;
}

// Takes "{Name}" or a single letter after \p or \P and writes the property.
bool try_take_property(std::string_view& rest, char p, std::string& out) {
  std::string_view name;
  std::size_t used = 0;
  if (!rest.empty() && rest.front() == '{') {
    const std::size_t close = rest.find('}');
    if (close == std::string_view::npos || close == 1) return false;
    name = rest.substr(1, close - 1);
    used = close + 1;
  } else if (!rest.empty()) {
    name = rest.substr(0, 1);
    used = 1;
  } else {
    return false;
  }
  out += '\\';
  out += p;
  out += '{';
  for (std::string_view script : SCRIPTS) {
    if (name == script) {
      out += "sc:";
      break;
    }
  }
  out += name;
  out += '}';
  rest.remove_prefix(used);
  return true;
}

// Handles the escape whose letter was just taken; `rest` follows it.
error::Result<void> translate_escape(char c, std::string_view& rest, bool in_class, std::string& out) {
  switch (c) {
    case 'w':
    case 'W':
    case 's':
    case 'S':
    case 'd':
    case 'D':
    case 'n':
    case 'r':
    case 't':
    case 'f':
      out += '\\';
      out += c;
      return {};
    case 'v':
      out += "\\x{0B}";
      return {};
    case 'a':
      out += "\\x{07}";
      return {};
    case 'b':
    case 'B':
      if (in_class) return std::unexpected(refused("\\b inside a character class is not supported"));
      out += '\\';
      out += c;
      return {};
    case 'A':
    case 'z':
      if (in_class) return std::unexpected(refused(std::string("\\") + c + " inside a character class"));
      out += '\\';
      out += c;
      return {};
    case 'x':
      if (try_take_hex(rest, 2, out)) return {};
      return std::unexpected(refused("malformed \\x escape"));
    case 'u':
      if (try_take_hex(rest, 4, out)) return {};
      return std::unexpected(refused("malformed \\u escape"));
    case 'U':
      if (try_take_hex(rest, 8, out)) return {};
      return std::unexpected(refused("malformed \\U escape"));
    case 'p':
    case 'P':
      if (try_take_property(rest, c, out)) return {};
      return std::unexpected(refused("malformed property class"));
    default:
      break;
  }
  if (is_digit(c)) return std::unexpected(refused("back-references are not supported"));
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return std::unexpected(refused(std::string("unsupported escape \\") + c));
  }
  // Any other character escapes itself. The engine accepts a backslash only before its own
  // metacharacters, so any other character is written as its code point.
  if (ENGINE_META.find(c) != std::string_view::npos) {
    out += '\\';
    out += c;
    return {};
  }
  std::string bytes(1, c);
  bytes.append(rest.substr(0, 3));
  const unicode::Char ch = unicode::decode_at(bytes, 0);
  if (!unicode::is_valid_utf8(std::string_view(bytes).substr(0, ch.len))) {
    return std::unexpected(refused("malformed UTF-8 after a backslash"));
  }
  rest.remove_prefix(ch.len - 1);
  write_hex(ch.cp, out);
  return {};
}

// Handles what follows "(?" outside a class; `rest` starts after the '?'. A group that opens pushes
// the enclosing mode on `outer`; its flags (or those of a bare flag group) change `mode`.
error::Result<void> translate_group(std::string_view& rest, Mode& mode, std::vector<Mode>& outer,
                                    std::string& out) {
  auto starts = [&](std::string_view s) { return rest.substr(0, s.size()) == s; };
  if (starts("=") || starts("!") || starts("<=") || starts("<!")) {
    return std::unexpected(refused("look-around is not supported"));
  }
  if (starts("P<") || starts("<")) {
    outer.push_back(mode);
    out += "(?P<";  // the engine reads only this spelling of a named group
    rest.remove_prefix(starts("P<") ? 2 : 1);
    return {};
  }
  if (starts(":")) {
    outer.push_back(mode);
    out += "(?:";
    rest.remove_prefix(1);
    return {};
  }
  // Flags: (?flags) or (?flags:...). u (Unicode) is always on and is dropped.
  std::string flags;
  std::size_t i = 0;
  bool negate = false;
  Mode set = mode;  // the mode as the flags leave it
  for (; i < rest.size(); ++i) {
    const char f = rest[i];
    if (f == ')' || f == ':') break;
    if (f == '-') {
      if (negate) return std::unexpected(refused("malformed flag group"));
      negate = true;
      flags += f;
    } else if (f == 'i' || f == 'm' || f == 's' || f == 'x' || f == 'U') {
      if (f == 'i') set.caseless = !negate;
      if (f == 'x') set.extended = !negate;
      flags += f;
    } else if (f == 'u') {
      if (negate) return std::unexpected(refused("Unicode mode cannot be turned off"));
    } else {
      return std::unexpected(refused(std::string("unsupported group (?") + f));
    }
  }
  if (i == rest.size()) return std::unexpected(refused("unclosed group"));
  if (rest[i] == ':') outer.push_back(mode);
  mode = set;
  if (flags.empty() || flags == "-") {
    // Only u was given: keep the group's shape without flags.
    if (rest[i] == ':') {
      out += "(?:";
    } else {
      out += "(?:)";
    }
  } else {
    out += "(?" + flags + rest[i];
  }
  rest.remove_prefix(i + 1);
  return {};
}

}  // namespace

error::Result<std::string> translate(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  std::string_view rest = pattern;
  bool in_class = false;
  bool class_start = false;  // just after "[" or "[^": a ']' here is literal
  char last = 0;             // last character outside a class, for possessive quantifiers
  // Extended mode ((?x)): a '#' outside a class starts a comment that ends at a line feed, so the
  // comment's brackets must not open a class here. `outer` holds the mode of each enclosing group.
  Mode mode;
  std::vector<Mode> outer;
  while (!rest.empty()) {
    if (out.size() > MAX_TRANSLATED_BYTES)
      return std::unexpected(refused("pattern too large once translated"));
    const char c = rest.front();
    rest.remove_prefix(1);
    if (c == '\\') {
      if (rest.empty()) return std::unexpected(refused("pattern ends with a backslash"));
      const char e = rest.front();
      rest.remove_prefix(1);
      if (auto r = translate_escape(e, rest, in_class, out); !r) {
        return std::unexpected(r.error());
      }
      class_start = false;
      last = 0;
      continue;
    }
    if (in_class) {
      if (c == ']' && !class_start) {
        in_class = false;
        out += c;
        last = ']';
        continue;
      }
      class_start = false;
      if (c == '[') {
        if (!rest.empty() && rest.front() == ':') {
          const std::size_t close = rest.find(":]");
          if (close == std::string_view::npos) return std::unexpected(refused("unclosed POSIX class"));
          out += '[';
          out += rest.substr(0, close + 2);
          rest.remove_prefix(close + 2);
          continue;
        }
        return std::unexpected(refused("nested character classes are not supported"));
      }
      if ((c == '&' || c == '-' || c == '~') && !rest.empty() && rest.front() == c) {
        return std::unexpected(refused("character class set operations are not supported"));
      }
      out += c;
      continue;
    }
    switch (c) {
      case '[':
        in_class = true;
        class_start = true;
        out += c;
        if (!rest.empty() && rest.front() == '^') {
          out += '^';
          rest.remove_prefix(1);
        }
        last = 0;
        continue;
      case '(':
        if (!rest.empty() && rest.front() == '*') return std::unexpected(refused("backtracking verbs"));
        if (!rest.empty() && rest.front() == '?') {
          rest.remove_prefix(1);
          if (auto r = translate_group(rest, mode, outer, out); !r) return std::unexpected(r.error());
        } else {
          outer.push_back(mode);
          out += c;
        }
        last = 0;
        continue;
      case ')':
        if (!outer.empty()) {
          mode = outer.back();
          outer.pop_back();
        }
        break;
      case '{':
        if (!try_take_repeat(rest, out)) {
          return std::unexpected(refused("malformed counted repetition (a literal { is written \\{)"));
        }
        last = '}';
        continue;
      case '#':
        if (mode.extended) {
          const std::size_t line_end = rest.find('\n');
          rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 1);
          out += ' ';  // the engine skips a comment as it skips white space
          continue;
        }
        break;
      case '+':
        if (last == '*' || last == '+' || last == '?' || last == '}') {
          return std::unexpected(refused("possessive quantifiers are not supported"));
        }
        break;
      default:
        break;
    }
    out += c;
    // A '+' or '?' after a quantifier makes it possessive or lazy; neither can be quantified again.
    last = (c == '?' && (last == '*' || last == '+' || last == '?' || last == '}')) ? 0 : c;
  }
  if (in_class) return std::unexpected(refused("unclosed character class"));
  if (out.size() > MAX_TRANSLATED_BYTES) return std::unexpected(refused("pattern too large once translated"));
  return out;
}

namespace {

ZrText view(std::string_view s) { return ZrText{s.data(), s.size()}; }

// Takes the engine's error text, releasing it.
std::string take_error(ZrText error) {
  std::string message(error.ptr ? std::string(error.ptr, error.len)
                                : std::string("the engine refused the pattern"));
  zr_text_free(error);
  return message;
}

}  // namespace

struct Regex::Impl {
  ZrRegex* re = nullptr;
  std::size_t groups = 0;  // without the whole match
  bool wants_utf8 = false;
  bool windowed = false;
  ~Impl() { zr_regex_free(re); }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

error::Result<Regex> Regex::compile(std::string_view dialect_pattern) {
  auto translated = translate(dialect_pattern);
  if (!translated) return std::unexpected(translated.error());
  return compile_engine(*translated);
}

error::Result<Regex> Regex::compile_engine(std::string_view engine_pattern) {
  ZrText error{nullptr, 0};
  ZrRegex* re = zr_regex_new(view(engine_pattern), LIMITS, &error);
  if (!re) return std::unexpected(error::Error::invalid(take_error(error)));
  auto impl = std::make_unique<Impl>();
  impl->re = re;
  impl->groups = zr_regex_groups(re) - 1;
  impl->wants_utf8 = zr_regex_wants_utf8(re);
  impl->windowed = zr_regex_windowed(re);
  return Regex(std::move(impl));
}

error::Result<void> Regex::check(std::string_view dialect_pattern) {
  auto translated = translate(dialect_pattern);
  if (!translated) return std::unexpected(translated.error());
  ZrText error{nullptr, 0};
  if (!zr_regex_check(view(*translated), LIMITS, &error))
    return std::unexpected(error::Error::invalid(take_error(error)));
  return {};
}

struct LazyRegex::Shared {
  std::string dialect_pattern;
  std::string engine_pattern;          // translated
  std::atomic<std::size_t> walked{0};  // bytes of text may_match has read
  std::once_flag once;
  std::optional<error::Result<Regex>> compiled;
  std::atomic<bool> done{false};
  // The narrow form: none where the pattern has none or it does not compile (the pattern then
  // searches narrow texts too).
  std::once_flag narrow_once;
  std::optional<Regex> narrow;
  std::atomic<bool> narrow_done{false};
};

LazyRegex::LazyRegex(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

error::Result<LazyRegex> LazyRegex::prepare(std::string_view dialect_pattern) {
  // One entry per pattern text that passed its check, never removed: what a pack compiles stays
  // compiled for the next pack that holds the same pattern (the same pack read again, an overlay).
  // Never destroyed: the process exits without taking the compiled patterns apart.
  static std::mutex mutex;
  static auto& checked = *new std::unordered_map<std::string, std::shared_ptr<Shared>>();
  const std::string key(dialect_pattern);
  {
    std::lock_guard lock(mutex);
    if (const auto found = checked.find(key); found != checked.end()) return LazyRegex(found->second);
  }
  if (auto ok = Regex::check(dialect_pattern); !ok) return std::unexpected(ok.error());
  auto shared = std::make_shared<Shared>();
  shared->dialect_pattern = key;
  shared->engine_pattern = translate(dialect_pattern).value_or(std::string());
  std::lock_guard lock(mutex);
  return LazyRegex(checked.try_emplace(key, std::move(shared)).first->second);
}

error::Result<const Regex*> LazyRegex::get() const {
  Shared& s = *shared_;
  std::call_once(s.once, [&s] {
    s.compiled.emplace(Regex::compile(s.dialect_pattern));
    s.done.store(true, std::memory_order_release);
  });
  if (!*s.compiled) return std::unexpected(s.compiled->error());
  return &**s.compiled;
}

error::Result<const Regex*> LazyRegex::get(bool narrow_text) const {
  if (!narrow_text) return get();
  Shared& s = *shared_;
  std::call_once(s.narrow_once, [&s] {
    if (auto translated = translate(s.dialect_pattern)) {
      ZrText narrow{nullptr, 0};
      if (zr_pattern_narrowed(view(*translated), &narrow)) {
        const std::string engine_pattern(narrow.ptr, narrow.len);
        zr_text_free(narrow);
        if (auto re = Regex::compile_engine(engine_pattern)) s.narrow.emplace(std::move(*re));
      }
    }
    s.narrow_done.store(true, std::memory_order_release);
  });
  if (s.narrow) return &*s.narrow;
  return get();
}

error::Result<const Regex*> LazyRegex::get_for(std::string_view text) const { return get(is_narrow(text)); }

const std::string& LazyRegex::source() const { return shared_->dialect_pattern; }

bool LazyRegex::compiled(bool narrow_text) const {
  const Shared& s = *shared_;
  if (narrow_text) {
    if (!s.narrow_done.load(std::memory_order_acquire)) return false;
    if (s.narrow) return true;
  }
  return s.done.load(std::memory_order_acquire);
}

bool LazyRegex::may_match(std::string_view text, bool narrow_text) const {
  // Past this many bytes a pattern is compiled instead: a walk costs more a byte than a search.
  constexpr std::size_t WALKED_AT_MOST = 4 << 10;
  Shared& s = *shared_;
  if (compiled(narrow_text) || s.engine_pattern.empty()) return true;
  if (s.walked.fetch_add(text.size(), std::memory_order_relaxed) + text.size() > WALKED_AT_MOST) return true;
  return zr_pattern_may_match(view(s.engine_pattern), view(text));
}

std::size_t Regex::group_count() const { return impl_->groups; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  const std::ptrdiff_t n = zr_regex_group_index(impl_->re, view(name));
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

namespace {

// Where to search again after an empty match at `at`: one character on, or npos past the end.
std::size_t after_empty(std::string_view text, std::size_t at) {
  return at >= text.size() ? std::string_view::npos : at + unicode::decode_at(text, at).len;
}

// The first character boundary after `at`, which lies inside a character.
std::size_t next_boundary(std::string_view text, std::size_t at) {
  do ++at;
  while (at < text.size() && !unicode::is_char_boundary(text, at));
  return at;
}

}  // namespace

std::optional<Span> Regex::find_span_at(std::string_view text, std::size_t from) const {
  return find_span_at(text, from, false);
}

std::optional<Span> Regex::find_span_at(std::string_view text, std::size_t from, bool valid_utf8) const {
  std::size_t span[2];
  while (from <= text.size()) {
    if (!zr_regex_find_at(impl_->re, view(text), from, valid_utf8, span)) return std::nullopt;
    // An empty match of an assertion can fall inside a character: not a place the dialect knows.
    if (span[0] < span[1] || unicode::is_char_boundary(text, span[0])) return Span{span[0], span[1]};
    from = next_boundary(text, span[0]);
  }
  return std::nullopt;
}

bool is_utf8(std::string_view text) { return zr_text_is_utf8(view(text)); }

bool is_narrow(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char b = p[i];
    auto continues = [&](std::size_t at) { return at < n && (p[at] & 0xC0) == 0x80; };
    if (b < 0x80) {
      i += 1;
    } else if (b >= 0xC2 && b <= 0xCB && continues(i + 1)) {  // U+0080 to U+02FF
      i += 2;
    } else if (b == 0xE2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x82 && continues(i + 2)) {
      i += 3;  // U+2000 to U+20BF
    } else {
      return false;
    }
  }
  return true;
}

std::vector<Span> Regex::find_all_spans(std::string_view text) const {
  // Known valid UTF-8, a pattern with word boundaries at its ends searches in one engine pass.
  return find_all_spans(text, impl_->wants_utf8 && zr_text_is_utf8(view(text)));
}

std::vector<Span> Regex::find_all_spans(std::string_view text, bool valid_utf8) const {
  std::vector<Span> out;
  if (impl_->windowed) {
    // Only the stretches around what every match holds are searched.
    zr_regex_find_all_windowed(impl_->re, view(text), valid_utf8, &out,
                               [](void* spans, std::size_t start, std::size_t end) {
                                 static_cast<std::vector<Span>*>(spans)->push_back(Span{start, end});
                               });
    return out;
  }
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto m = find_span_at(text, at, valid_utf8);
    if (!m) break;
    out.push_back(*m);
    at = m->end > m->start ? m->end : after_empty(text, m->end);
  }
  return out;
}

error::Result<std::optional<Match>> Regex::find_at(std::string_view text, std::size_t from) const {
  if (impl_->groups == 0) {
    const auto span = find_span_at(text, from);
    if (!span) return std::optional<Match>{};
    return std::optional<Match>(Match{*span, {}});
  }
  std::vector<std::size_t> slots(2 * (impl_->groups + 1));
  while (from <= text.size()) {
    if (!zr_regex_captures_at(impl_->re, view(text), from, slots.data())) break;
    if (slots[0] == slots[1] && !unicode::is_char_boundary(text, slots[0])) {
      from = next_boundary(text, slots[0]);
      continue;
    }
    Match m;
    m.whole = {slots[0], slots[1]};
    m.groups.resize(impl_->groups);
    for (std::size_t g = 1; g <= impl_->groups; ++g) {
      if (slots[2 * g] != SIZE_MAX) m.groups[g - 1] = Span{slots[2 * g], slots[2 * g + 1]};
    }
    return std::optional<Match>(std::move(m));
  }
  return std::optional<Match>{};
}

error::Result<std::vector<Match>> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto m = find_at(text, at);
    if (!*m) break;
    const Span whole = (*m)->whole;
    out.push_back(std::move(**m));
    at = whole.end > whole.start ? whole.end : after_empty(text, whole.end);
  }
  return out;
}

error::Result<bool> Regex::is_match(std::string_view text) const { return find_span_at(text, 0).has_value(); }

struct RegexSet::Impl {
  ZrSet* set = nullptr;
  std::size_t size = 0;
  ~Impl() { zr_set_free(set); }
};

RegexSet::RegexSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegexSet::RegexSet(RegexSet&&) noexcept = default;
RegexSet& RegexSet::operator=(RegexSet&&) noexcept = default;
RegexSet::~RegexSet() = default;

error::Result<RegexSet> RegexSet::compile(std::span<const std::string_view> dialect_patterns, bool loose) {
  std::vector<std::string> translated;
  translated.reserve(dialect_patterns.size());
  for (std::size_t i = 0; i < dialect_patterns.size(); ++i) {
    auto t = translate(dialect_patterns[i]);
    if (!t)
      return std::unexpected(
          error::Error::invalid("pattern " + std::to_string(i) + ": " + t.error().message));
    translated.push_back(std::move(*t));
  }
  std::vector<ZrText> views;
  views.reserve(translated.size());
  for (const std::string& t : translated) views.push_back(view(t));
  ZrText error{nullptr, 0};
  ZrSet* set = zr_set_new(views.data(), views.size(), loose, SET_LIMITS, &error);
  if (!set) return std::unexpected(error::Error::invalid(take_error(error)));
  auto impl = std::make_unique<Impl>();
  impl->set = set;
  impl->size = views.size();
  return RegexSet(std::move(impl));
}

std::size_t RegexSet::size() const { return impl_->size; }

std::vector<bool> RegexSet::matches(std::string_view text) const {
  std::vector<std::uint8_t> marks(impl_->size);
  zr_set_matches(impl_->set, view(text), marks.data());
  return std::vector<bool>(marks.begin(), marks.end());
}

bool RegexSet::short_text_matches(std::string_view text, std::size_t index) const {
  return zr_set_may_match(impl_->set, view(text), index);
}

namespace {

// Needle bytes above which Literals builds its own automaton instead of the engine's: the engine's
// keeps well over a hundred bytes per trie node, which for the hundreds of thousands of values of a
// long document was hundreds of megabytes; this one keeps about twenty. Both find the same
// occurrences; the engine's is quicker to build and search for small sets.
constexpr std::size_t COMPACT_LITERALS_BYTES = 64u << 10;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// An Aho-Corasick automaton over a trie whose nodes are numbered as the sorted needles create them,
// so each node's children follow one another by byte in a sibling list; the root and the nodes one
// byte deep, where a search spends most of its steps, have tables.
class CompactLiterals {
 public:
  explicit CompactLiterals(std::span<const std::string_view> needles) {
    std::vector<std::uint32_t> order;
    order.reserve(needles.size());
    for (std::size_t i = 0; i < needles.size(); ++i)
      if (!needles[i].empty()) order.push_back(static_cast<std::uint32_t>(i));
    std::ranges::stable_sort(order, {}, [&](std::uint32_t i) { return needles[i]; });
    lengths_.resize(needles.size());
    match_next_.assign(needles.size(), NONE);
    add_node(0);  // the root
    root_.fill(NONE);
    // The path of the previous needle: its nodes by depth.
    std::vector<std::uint32_t> path{0};
    std::string_view previous;
    for (std::uint32_t i : order) {
      const std::string_view n = needles[i];
      lengths_[i] = n.size();
      std::size_t common = 0;
      while (common < n.size() && common < previous.size() && n[common] == previous[common]) ++common;
      path.resize(common + 1);
      for (std::size_t d = common; d < n.size(); ++d) {
        const std::uint32_t parent = path.back();
        const auto byte = static_cast<std::uint8_t>(n[d]);
        const std::uint32_t child = add_node(byte);
        // Needles come sorted: a new child's byte is above those of its parent's other children.
        if (parent == 0) {
          root_[byte] = child;
        } else if (last_child_[parent] == NONE) {
          first_child_[parent] = child;
        } else {
          next_sibling_[last_child_[parent]] = child;
        }
        last_child_[parent] = child;
        path.push_back(child);
      }
      const std::uint32_t node = path[n.size()];
      match_next_[i] = match_head_[node];
      match_head_[node] = i;
      previous = n;
    }
    last_child_ = {};
    level1_slot_.fill(NONE);
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t node = root_[b];
      if (node == NONE) continue;
      level1_slot_[b] = static_cast<std::uint32_t>(level1_.size() / 256);
      level1_.resize(level1_.size() + 256, NONE);
      for (std::uint32_t c = first_child_[node]; c != NONE; c = next_sibling_[c])
        level1_[level1_.size() - 256 + byte_[c]] = c;
    }
    for (auto* v : {&first_child_, &next_sibling_, &match_head_}) v->shrink_to_fit();
    byte_.shrink_to_fit();
    link();
  }

  template <typename F>
  void find_all(std::string_view text, F&& found) const {
    std::uint32_t state = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const auto byte = static_cast<std::uint8_t>(text[at]);
      state = step(state, byte);
      for (std::uint32_t t = match_head_[state] != NONE ? state : dict_[state]; t != NONE; t = dict_[t])
        for (std::uint32_t i = match_head_[t]; i != NONE; i = match_next_[i])
          found(i, at + 1 - lengths_[i], at + 1);
    }
  }

 private:
  std::uint32_t add_node(std::uint8_t byte) {
    const auto id = static_cast<std::uint32_t>(byte_.size());
    byte_.push_back(byte);
    first_child_.push_back(NONE);
    next_sibling_.push_back(NONE);
    last_child_.push_back(NONE);
    match_head_.push_back(NONE);
    return id;
  }

  std::uint32_t child(std::uint32_t node, std::uint8_t byte) const {
    if (node == 0) return root_[byte];
    if (root_[byte_[node]] == node) return level1_[std::size_t{level1_slot_[byte_[node]]} * 256 + byte];
    for (std::uint32_t c = first_child_[node]; c != NONE && byte_[c] <= byte; c = next_sibling_[c])
      if (byte_[c] == byte) return c;
    return NONE;
  }

  std::uint32_t step(std::uint32_t state, std::uint8_t byte) const {
    while (true) {
      if (const std::uint32_t c = child(state, byte); c != NONE) return c;
      if (state == 0) return 0;
      state = fail_[state];
    }
  }

  // Failure links and dictionary links (the nearest node down the failure chain that ends a needle),
  // breadth first.
  void link() {
    const std::size_t n = byte_.size();
    fail_.assign(n, 0);
    dict_.assign(n, NONE);
    std::vector<std::uint32_t> queue;
    queue.reserve(n);
    for (std::uint32_t c : root_)
      if (c != NONE) queue.push_back(c);
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const std::uint32_t u = queue[q];
      for (std::uint32_t v = first_child_[u]; v != NONE; v = next_sibling_[v]) {
        const std::uint32_t f = step(fail_[u], byte_[v]);
        fail_[v] = f;
        dict_[v] = match_head_[f] != NONE ? f : dict_[f];
        queue.push_back(v);
      }
    }
  }

  std::array<std::uint32_t, 256> root_{};
  std::array<std::uint32_t, 256> level1_slot_{};  // per first byte, its node's table in level1_
  std::vector<std::uint32_t> level1_;             // 256 children per node one byte deep
  std::vector<std::uint8_t> byte_;
  std::vector<std::uint32_t> first_child_;
  std::vector<std::uint32_t> next_sibling_;
  std::vector<std::uint32_t> last_child_;  // while building only
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> dict_;
  std::vector<std::uint32_t> match_head_;  // per node, the first needle it ends, or NONE
  std::vector<std::uint32_t> match_next_;  // per needle, the next needle ending at the same node
  std::vector<std::size_t> lengths_;       // per needle
};

}  // namespace

struct Literals::Impl {
  ZrLiterals* automaton = nullptr;
  std::unique_ptr<CompactLiterals> compact;
  ~Impl() { zr_literals_free(automaton); }
};

Literals::Literals(std::span<const std::string_view> needles) : impl_(std::make_unique<Impl>()) {
  std::size_t total = 0;
  for (std::string_view n : needles) total += n.size();
  if (total > COMPACT_LITERALS_BYTES && needles.size() < NONE && total < NONE) {
    impl_->compact = std::make_unique<CompactLiterals>(needles);
    return;
  }
  std::vector<ZrText> views;
  views.reserve(needles.size());
  for (std::string_view n : needles) views.push_back(view(n));
  impl_->automaton = zr_literals_new(views.data(), views.size());
}
Literals::Literals(Literals&&) noexcept = default;
Literals& Literals::operator=(Literals&&) noexcept = default;
Literals::~Literals() = default;

std::vector<Literals::Found> Literals::find_all(std::string_view text) const {
  std::vector<Found> out;
  if (impl_->compact) {
    impl_->compact->find_all(text, [&](std::size_t needle, std::size_t start, std::size_t end) {
      out.push_back(Found{needle, start, end});
    });
    return out;
  }
  zr_literals_find_all(impl_->automaton, view(text), &out,
                       [](void* context, std::size_t needle, std::size_t start, std::size_t end) {
                         if (start == end) return;  // an empty needle
                         static_cast<std::vector<Found>*>(context)->push_back(Found{needle, start, end});
                       });
  return out;
}

}  // namespace pattern
