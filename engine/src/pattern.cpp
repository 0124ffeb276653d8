#include "engine/src/pattern.h"

// The translator is a single pass over the pattern with two states, outside and inside a character
// class; each escape or group opener is rewritten or refused where it stands. Nothing nests on the call
// stack, so a pattern of any depth is translated in one loop; PCRE2's own nesting limit then applies.
// The one thing kept per group is whether extended mode is on, on a vector as long as the nesting, so
// that comments are skipped exactly where the engine skips them.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <unicode/uchar.h>

#include <iterator>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "engine/src/unicode.h"

namespace pattern {
namespace {

// Largest translated pattern: far beyond what the engine's compiled-size limit lets through, and a
// cap on the memory of a pattern whose escapes expand (\b, folded properties).
constexpr std::size_t MAX_TRANSLATED_BYTES = 1 << 20;

// Unicode word characters (UTS #18 Annex C), as a class body.
constexpr std::string_view WORD_BODY = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";
// Script names written bare mean the script; PCRE2 would read some of them as script extensions.
constexpr std::string_view SCRIPTS[] = {"Han",    "Latin",  "Greek",    "Cyrillic", "Hiragana", "Katakana",
                                        "Hangul", "Arabic", "Hebrew",   "Thai",     "Armenian", "Georgian",
                                        "Bopomofo", "Devanagari", "Tibetan", "Mongolian"};

// Inline flags in force: case folding and extended mode, as far as the translation depends on them.
struct Mode {
  bool caseless = false;
  bool extended = false;
};

error::Error refused(std::string what) { return error::Error::invalid(std::move(what)); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string word_class(bool negated) {
  return std::string(negated ? "[^" : "[") + std::string(WORD_BODY) + "]";
}

std::string boundary(bool word_boundary) {
  const std::string w = word_class(false);
  if (word_boundary) return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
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

bool is_upper_letter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_UPPERCASE_LETTER; }
bool is_lower_letter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER; }
bool is_title_letter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_TITLECASE_LETTER; }
bool is_cased_letter(char32_t c) { return is_upper_letter(c) || is_lower_letter(c) || is_title_letter(c); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0; }
bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0; }

// The properties that case folding widens: the cased letter categories, Uppercase and Lowercase.
constexpr bool (*CASED_PROPERTIES[])(char32_t) = {is_upper_letter, is_lower_letter, is_title_letter,
                                                  is_cased_letter, is_uppercase,    is_lowercase};

// The index in CASED_PROPERTIES of `name` (written loosely: any case, '_', '-' or ' ' ignored), or none.
std::optional<std::size_t> cased_property(std::string_view name) {
  std::string loose;
  for (char c : name) {
    if (c == '_' || c == '-' || c == ' ') continue;
    loose += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (loose == "lu") return 0;
  if (loose == "ll") return 1;
  if (loose == "lt") return 2;
  if (loose == "l&" || loose == "lc") return 3;
  if (loose == "upper" || loose == "uppercase") return 4;
  if (loose == "lower" || loose == "lowercase") return 5;
  return std::nullopt;
}

// As class ranges, the code points that simple case folding makes equal to a member of `in` (or, when
// `negated`, all the others).
std::string folded_ranges(bool (*in)(char32_t), bool negated) {
  constexpr char32_t LAST = 0x10FFFF;
  auto fold = [](char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  };
  std::unordered_set<char32_t> folds;
  for (char32_t c = 0; c <= LAST; ++c) {
    if (in(c)) folds.insert(fold(c));
  }
  auto hex = [](char32_t c) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string h;
    do {
      h.insert(h.begin(), DIGITS[c & 0xF]);
      c >>= 4;
    } while (c != 0);
    return "\\x{" + h + "}";
  };
  auto member = [&](char32_t c) { return (c < 0xD800 || c > 0xDFFF) && folds.contains(fold(c)) != negated; };
  std::string out;
  for (char32_t c = 0; c <= LAST; ++c) {
    if (!member(c)) continue;
    char32_t end = c;
    while (end < LAST && member(end + 1)) ++end;
    out += hex(c);
    if (end > c) out += "-" + hex(end);
    c = end;
  }
  return out;
}

// The engine folds the literal characters and ranges of a pattern but not its properties, so under
// (?i) a cased property is spelled out as its folded ranges; each is worked out once, on first use.
const std::string& folded_property(std::size_t property, bool negated) {
  struct Slot {
    std::once_flag once;
    std::string ranges;
  };
  static Slot slots[std::size(CASED_PROPERTIES)][2];
  Slot& slot = slots[property][negated ? 1 : 0];
  std::call_once(slot.once, [&] { slot.ranges = folded_ranges(CASED_PROPERTIES[property], negated); });
  return slot.ranges;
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
bool try_take_property(std::string_view& rest, char p, Mode mode, bool in_class, std::string& out) {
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
  if (mode.caseless) {
    bool negated = p == 'P';
    std::string_view bare = name;
    if (bare.starts_with('^')) {
      negated = !negated;
      bare.remove_prefix(1);
    }
    if (const auto property = cased_property(bare)) {
      out += in_class ? "" : "[";
      out += folded_property(*property, negated);
      out += in_class ? "" : "]";
      rest.remove_prefix(used);
      return true;
    }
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
error::Result<void> translate_escape(char c, std::string_view& rest, bool in_class, Mode mode, std::string& out) {
  switch (c) {
    case 'w':
      out += in_class ? std::string(WORD_BODY) : word_class(false);
      return {};
    case 'W':  // inside a class the caller takes it (see close_class)
      out += word_class(true);
      return {};
    case 's':
      out += "\\p{White_Space}";
      return {};
    case 'S':
      out += "\\P{White_Space}";
      return {};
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
      out += "\\x{0B}";  // a vertical tab, not PCRE2's vertical-space class
      return {};
    case 'a':
      out += "\\x{07}";
      return {};
    case 'b':
    case 'B':
      if (in_class) return std::unexpected(refused("\\b inside a character class is not supported"));
      out += boundary(c == 'b');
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
      if (try_take_property(rest, c, mode, in_class, out)) return {};
      return std::unexpected(refused("malformed property class"));
    default:
      break;
  }
  if (is_digit(c)) return std::unexpected(refused("back-references are not supported"));
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return std::unexpected(refused(std::string("unsupported escape \\") + c));
  }
  // Any other character escapes itself.
  out += '\\';
  out += c;
  return {};
}

// Handles what follows "(?" outside a class; `rest` starts after the '?'. A group that opens pushes
// the enclosing mode on `outer`; its flags (or those of a bare flag group) change `mode`.
error::Result<void> translate_group(std::string_view& rest, Mode& mode, std::vector<Mode>& outer, std::string& out) {
  auto starts = [&](std::string_view s) { return rest.substr(0, s.size()) == s; };
  if (starts("=") || starts("!") || starts("<=") || starts("<!")) {
    return std::unexpected(refused("look-around is not supported"));
  }
  if (starts("P<") || starts("<")) {
    outer.push_back(mode);
    out += "(?";
    return {};  // a named group: PCRE2 reads both spellings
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

// Rewrites the class written at `open` in `out` (from its '[' to its ']') that also held \W, which no class body
// of the engine can hold next to other members: [body\W] becomes (?:[body]|[^WORD]) and [^body\W]
// becomes (?:(?![body])[WORD]).
void close_class_with_nonword(std::string& out, std::size_t open, bool negated) {
  const std::size_t from = open + (negated ? 2 : 1);
  std::string body = out.substr(from, out.size() - 1 - from);  // without the closing ']'
  out.resize(open);
  if (body.starts_with('^')) body.insert(0, 1, '\\');  // no longer first after the '[' it follows
  if (body.empty()) {
    out += word_class(!negated);
  } else if (negated) {
    out += "(?:(?![" + body + "])" + word_class(false) + ")";
  } else {
    out += "(?:[" + body + "]|" + word_class(true) + ")";
  }
}

}  // namespace

error::Result<std::string> translate(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  std::string_view rest = pattern;
  bool in_class = false;
  bool class_start = false;  // just after "[" or "[^": a ']' here is literal
  std::size_t class_open = 0;  // where the class's '[' stands in `out`
  bool class_negated = false;
  bool class_nonword = false;  // the class holds \W
  char last = 0;             // last character outside a class, for possessive quantifiers
  // Extended mode ((?x)): a '#' outside a class starts a comment that ends at a line feed, so the
  // comment's brackets must not open a class here. `outer` holds the mode of each enclosing group.
  Mode mode;
  std::vector<Mode> outer;
  while (!rest.empty()) {
    if (out.size() > MAX_TRANSLATED_BYTES) return std::unexpected(refused("pattern too large once translated"));
    const char c = rest.front();
    rest.remove_prefix(1);
    if (c == '\\') {
      if (rest.empty()) return std::unexpected(refused("pattern ends with a backslash"));
      const char e = rest.front();
      rest.remove_prefix(1);
      if (in_class && e == 'W') {
        class_nonword = true;
      } else if (auto r = translate_escape(e, rest, in_class, mode, out); !r) {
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
        if (class_nonword) close_class_with_nonword(out, class_open, class_negated);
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
        class_open = out.size();
        class_negated = !rest.empty() && rest.front() == '^';
        class_nonword = false;
        out += c;
        if (class_negated) {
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

struct Regex::Impl {
  pcre2_code* code = nullptr;
  Limits limits;
  std::uint32_t groups = 0;
  ~Impl() { pcre2_code_free(code); }
};

namespace {

struct Scratch {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_context* context = nullptr;
  Scratch() {
    stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~Scratch() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
  }
};

// The calling thread's match data (grown to the largest pattern seen), match context and JIT stack.
Scratch& scratch(std::uint32_t pairs, const Limits& limits) {
  thread_local Scratch s;
  if (s.pairs < pairs) {
    pcre2_match_data_free(s.data);
    s.data = pcre2_match_data_create(pairs, nullptr);
    s.pairs = pairs;
  }
  pcre2_set_match_limit(s.context, limits.match_steps);
  pcre2_set_depth_limit(s.context, limits.depth);
  return s;
}

std::string engine_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

error::Result<Regex> Regex::compile(std::string_view dialect_pattern, Limits limits) {
  auto translated = translate(dialect_pattern);
  if (!translated) return std::unexpected(translated.error());
  return compile_native(*translated, limits);
}

error::Result<Regex> Regex::compile_native(std::string_view pcre2_pattern, Limits limits) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre2_pattern.data()), pcre2_pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &code, &offset, cc);
  pcre2_compile_context_free(cc);
  if (!compiled) {
    return std::unexpected(error::Error::invalid(engine_message(code) + " at offset " + std::to_string(offset)));
  }
  auto impl = std::make_unique<Impl>();
  impl->code = compiled;
  impl->limits = limits;
  pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &impl->groups);
  // Without JIT (an unusual pattern) the interpreter runs under the same limits.
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  return Regex(std::move(impl));
}

std::size_t Regex::group_count() const { return impl_->groups; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  const std::string z(name);
  const int n = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(z.c_str()));
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

error::Result<std::optional<Match>> Regex::find_checked(std::string_view text, std::size_t from) const {
  const std::uint32_t groups = impl_->groups;
  Scratch& s = scratch(groups + 1, impl_->limits);
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                             s.data, s.context);
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Match>{};
  if (rc < 0) {
    const bool limit = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
                       rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
    return std::unexpected(error::Error{limit ? error::ErrorCode::Limit : error::ErrorCode::Internal, {}, from,
                                        "pattern search stopped: " + engine_message(rc)});
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
  Match m;
  m.whole = {ov[0], ov[1]};
  m.groups.resize(groups);
  for (std::uint32_t g = 1; g <= groups; ++g) {
    if (g < static_cast<std::uint32_t>(rc) && ov[2 * g] != PCRE2_UNSET) m.groups[g - 1] = Span{ov[2 * g], ov[2 * g + 1]};
  }
  return std::optional<Match>(std::move(m));
}

error::Result<std::optional<Match>> Regex::find_at(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::optional<Match>{};
  return find_checked(text, from);
}

error::Result<std::vector<Match>> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto m = find_checked(text, at);
    if (!m) return std::unexpected(m.error());
    if (!*m) break;
    const Span whole = (*m)->whole;
    out.push_back(std::move(**m));
    if (whole.end > whole.start) {
      at = whole.end;
    } else {
      if (whole.end >= text.size()) break;
      at = whole.end + unicode::decode_at(text, whole.end).len;
    }
  }
  return out;
}

error::Result<bool> Regex::is_match(std::string_view text) const {
  auto m = find_at(text, 0);
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

}  // namespace pattern
