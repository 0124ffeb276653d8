#include "engine/src/doclang.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "engine/src/unicode.h"

// One pass over the paragraphs counts Han characters, Latin and Polish letters, the words (maximal runs
// of alphabetic characters, lower-cased) and the words of each function-word list; the decisions are
// then made on the counts alone.

namespace doclang {
namespace {

constexpr std::string_view ENGLISH[] = {"the",  "and",  "of",  "to", "is", "that", "for",   "with",  "by",
                                        "this", "be",   "are", "as", "at", "from", "which", "shall", "will",
                                        "has",  "have", "not", "or", "it", "was",  "were"};
constexpr std::string_view SPANISH[] = {"y",    "el",   "es",   "al",   "su",    "lo",   "ha",  "los",
                                        "las",  "del",  "por",  "con",  "una",   "sus",  "fue", "para",
                                        "como", "pero", "este", "esta", "entre", "sobre"};
constexpr std::string_view FRENCH[] = {"le",   "du",   "et",   "au",    "ce",  "ne",  "il",  "les",
                                       "des",  "une",  "est",  "aux",   "sur", "qui", "pas", "pour",
                                       "dans", "avec", "sont", "cette", "été", "être"};
constexpr std::string_view POLISH[] = {
    "w",     "z",     "na",    "nie",   "się",   "sie",   "oraz", "przez",  "przeciwko", "dnia",    "od",
    "jest",  "że",    "ze",    "po",    "za",    "przy",  "dla",  "został", "zostal",    "została", "zostala",
    "który", "ktory", "która", "ktora", "które", "ktore", "jego", "jej",    "tym",       "tego"};

enum ListBit : std::uint8_t { EN = 1, ES = 2, FR = 4, PL = 8 };

// Each function word with the lists holding it.
const std::unordered_map<std::string_view, std::uint8_t>& function_words() {
  static const auto words = [] {
    std::unordered_map<std::string_view, std::uint8_t> out;
    for (std::string_view w : ENGLISH) out[w] |= EN;
    for (std::string_view w : SPANISH) out[w] |= ES;
    for (std::string_view w : FRENCH) out[w] |= FR;
    for (std::string_view w : POLISH) out[w] |= PL;
    return out;
  }();
  return words;
}

// The most characters a function word has. Lower-casing never takes characters away, so a longer
// word is none of them.
constexpr std::size_t LONGEST_FUNCTION_WORD = 9;

bool is_latin_letter(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
  if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
  return c >= 0x1E00 && c <= 0x1EFF;
}

bool is_polish_letter(char32_t c) {
  constexpr std::u32string_view POLISH_LETTERS = U"ĄąĆćĘęŁłŃńŚśŹźŻż";
  return POLISH_LETTERS.find(c) != std::u32string_view::npos;
}

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Counts {
  std::size_t han = 0, latin = 0, polish_letters = 0;
  std::size_t words = 0, en = 0, es = 0, fr = 0, pl = 0;
};

// Per ASCII letter (lower case) and length up to LONGEST_FUNCTION_WORD, whether a function word
// starts with that letter and has that many bytes: most words of a text are none, and are told so
// without hashing them.
const std::array<std::uint16_t, 26>& ascii_shapes() {
  static const auto shapes = [] {
    std::array<std::uint16_t, 26> out{};
    for (const auto& [w, lists] : function_words()) {
      const auto first = static_cast<unsigned char>(w.front());
      if (first >= 'a' && first <= 'z' && w.size() <= LONGEST_FUNCTION_WORD)
        out[first - 'a'] |= static_cast<std::uint16_t>(1u << w.size());
    }
    return out;
  }();
  return shapes;
}

// One word of `chars` characters, `ascii` when all of them are.
void count_word(Counts& n, std::string_view word, std::size_t chars, bool ascii) {
  ++n.words;
  if (chars > LONGEST_FUNCTION_WORD) return;
  char buffer[LONGEST_FUNCTION_WORD];
  std::string other;
  std::string_view lower;
  if (ascii) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lower = std::string_view(buffer, word.size());
    if ((ascii_shapes()[static_cast<unsigned char>(lower.front()) - 'a'] & (1u << lower.size())) == 0) return;
  } else {
    other = unicode::to_lower(word);
    lower = other;
  }
  const auto& words = function_words();
  const auto found = words.find(lower);
  if (found == words.end()) return;
  n.en += (found->second & EN) != 0;
  n.es += (found->second & ES) != 0;
  n.fr += (found->second & FR) != 0;
  n.pl += (found->second & PL) != 0;
}

template <typename Text>
Counts count(std::span<const Text> paragraphs) {
  Counts n;
  for (std::string_view p : paragraphs) {
    std::size_t word_start = std::string_view::npos, word_chars = 0;
    bool word_ascii = true;
    for (std::size_t at = 0; at < p.size();) {
      const auto byte = static_cast<unsigned char>(p[at]);
      bool alphabetic = false;
      std::size_t len = 1;
      if (byte < 0x80) {
        alphabetic = is_ascii_letter(byte);
        n.latin += alphabetic;
      } else {
        const unicode::Char c = unicode::decode_at(p, at);
        len = c.len;
        n.han += unicode::is_wide_han(c.cp);
        n.latin += is_latin_letter(c.cp);
        n.polish_letters += is_polish_letter(c.cp);
        alphabetic = unicode::is_alphabetic(c.cp);
      }
      if (alphabetic) {
        if (word_start == std::string_view::npos) {
          word_start = at;
          word_chars = 0;
          word_ascii = true;
        }
        ++word_chars;
        word_ascii = word_ascii && byte < 0x80;
      } else if (word_start != std::string_view::npos) {
        count_word(n, p.substr(word_start, at - word_start), word_chars, word_ascii);
        word_start = std::string_view::npos;
      }
      at += len;
    }
    if (word_start != std::string_view::npos)
      count_word(n, p.substr(word_start), word_chars, word_ascii);
  }
  return n;
}

template <typename Text>
std::optional<std::string_view> language_of(std::span<const Text> paragraphs) {
  const Counts n = count(paragraphs);
  if (n.han + n.latin == 0) return std::nullopt;
  if (n.latin <= n.han) return "zh";

  // Ranked by count; ties keep the order English, Spanish, French.
  struct Ranked {
    std::string_view code;
    std::size_t count;
  };
  std::array<Ranked, 3> ranked = {{{"en", n.en}, {"es", n.es}, {"fr", n.fr}}};
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.count > b.count; });
  const std::size_t best = ranked[0].count;
  const std::size_t runner_up = ranked[1].count;
  if (best >= 3 && 100 * best >= 3 * n.words && best >= 2 * std::max<std::size_t>(runner_up, 1))
    return ranked[0].code;
  return "en";
}

template <typename Text>
bool polish(std::span<const Text> paragraphs) {
  if (paragraphs.empty()) return false;
  const Counts n = count(paragraphs);
  if (n.polish_letters >= 2 && 100 * n.polish_letters >= 3 * n.latin) return true;
  const std::size_t others = std::max({n.en, n.es, n.fr, std::size_t{1}});
  return n.pl >= 3 && 100 * n.pl >= 3 * n.words && n.pl >= 2 * others;
}

// The text in double quotes, with backslash escapes for quotes, backslashes and control characters;
// a malformed byte becomes U+FFFD.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (auto c : unicode::chars(text)) {
    switch (c.cp) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c.cp));
      out += buf;
    } else if (c.cp == unicode::REPLACEMENT && c.len == 1) {
      unicode::append_utf8(out, unicode::REPLACEMENT);  // a malformed byte: the message stays UTF-8
    } else {
      out.append(text.substr(c.at, c.len));
    }
  }
  out += '"';
  return out;
}

template <typename Text>
std::string report_language_of(std::optional<std::string_view> setting, std::string_view style,
                               std::span<const Text> paragraphs, std::string_view mask_language) {
  if (setting) {
    if (auto parsed = parse_report_lang(*setting); parsed && *parsed) return std::string(**parsed);
  }
  if (auto lang = language_of(paragraphs)) return std::string(*lang);
  if (style == "mask") return std::string(mask_language);
  if (style == "label") return "en";
  if (style == "label_es") return "es";
  if (style == "label_fr") return "fr";
  return "zh";
}

}  // namespace

std::optional<std::string_view> document_language(std::span<const std::string> paragraphs) {
  return language_of(paragraphs);
}
std::optional<std::string_view> document_language(std::span<const std::string_view> paragraphs) {
  return language_of(paragraphs);
}

bool reads_polish(std::span<const std::string> paragraphs) { return polish(paragraphs); }
bool reads_polish(std::span<const std::string_view> paragraphs) { return polish(paragraphs); }

error::Result<std::optional<std::string_view>> parse_report_lang(std::string_view text) {
  if (text.empty() || text == "auto") return std::optional<std::string_view>();
  for (std::string_view code : {"zh", "en", "es", "fr"})
    if (text == code) return std::optional<std::string_view>(code);
  return std::unexpected(
      error::Error::invalid("report language must be auto, zh, en, es or fr, not " + quoted(text)));
}

std::string report_language(std::optional<std::string_view> setting, std::string_view style,
                            std::span<const std::string> paragraphs, std::string_view mask_language) {
  return report_language_of(setting, style, paragraphs, mask_language);
}
std::string report_language(std::optional<std::string_view> setting, std::string_view style,
                            std::span<const std::string_view> paragraphs, std::string_view mask_language) {
  return report_language_of(setting, style, paragraphs, mask_language);
}

}  // namespace doclang
