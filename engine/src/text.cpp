#include "engine/src/text.h"

// Design: each WHATWG decoder is one loop over the bytes that hands code points and errors to a sink.
// The standard's "prepend to the queue" is a step back of the read position (the bytes it prepends
// are always the ones just read), so every step moves forward and the work stays linear. Guessing
// reads each candidate without building its text: a probing sink gathers what a Chinese reading
// shows (frequent, known and glued Han characters, CJK marks, script) and stops at the first error;
// a code page's reading is judged byte by byte through its table. Only a rule that counts known
// two-character words, and the encoding chosen, decode into text. Encoders look code points up in
// reverse tables built once from the generated index arrays.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "embedded/engine.h"
#include "engine/src/tsv.h"
#include "engine/src/unicode.h"
#include "engine/src/words.h"
#include "engine/src/zhconv.h"

namespace text {

namespace {

#include "engine/src/text_tables.inc"

constexpr char32_t EURO = 0x20AC;

// ---------------------------------------------------------------------------------------------
// Frequent characters

constexpr std::string_view FREQUENT =
    "的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能"
    "对小多然于心学么之都好看起发当没成只如事把还用第样道想作种开條約當時國會為說證與實務屬於";

const std::vector<char32_t>& frequent_sorted() {
  static const std::vector<char32_t> set = [] {
    std::vector<char32_t> cps;
    for (auto c : unicode::chars(FREQUENT)) cps.push_back(c.cp);
    std::sort(cps.begin(), cps.end());
    return cps;
  }();
  return set;
}

bool is_frequent(char32_t cp) {
  if (cp < 0x80) return false;
  const auto& set = frequent_sorted();
  return std::binary_search(set.begin(), set.end(), cp);
}

// ---------------------------------------------------------------------------------------------
// Sinks

// Builds the decoded text; an error becomes U+FFFD and decoding goes on.
struct TextSink {
  whatwg::Decoding out;
  explicit TextSink(std::size_t expected) { out.text.reserve(expected); }
  void put(char32_t cp) { unicode::append_utf8(out.text, cp); }
  bool error() {
    out.malformed = true;
    unicode::append_utf8(out.text, unicode::REPLACEMENT);
    return true;
  }
};

// What the tables say of each character of the Basic Multilingual Plane, for telling a Chinese
// reading from a misreading: whether the word table knows it (any character of its words, its
// one-character verbs and given-name characters, looked up in simplified form), whether it is a
// traditional character (one with a simplified form of its own), and whether it is a simplified
// character that no traditional text holds.
constexpr std::uint8_t KNOWN = 1, TRADITIONAL = 2, SIMPLIFIED_ONLY = 4;

const std::vector<std::uint8_t>& chinese_flags() {
  static const std::vector<std::uint8_t> FLAGS = [] {
    std::vector<std::uint8_t> flags(0x10000, 0);
    const auto mark = [&](char32_t cp, std::uint8_t flag) {
      if (cp < flags.size()) flags[cp] |= flag;
    };
    const words::Table& table = words::table();
    for (const auto& entry : table.words) {
      for (auto c : unicode::chars(entry.first)) mark(c.cp, KNOWN);
    }
    for (const char32_t cp : table.char_verbs) mark(cp, KNOWN);
    for (const auto& entry : words::given_counts()) mark(entry.first, KNOWN);
    const zhconv::Table& t2s = zhconv::table();
    for (const auto& [from, to] : t2s) {
      if (from == to) continue;
      mark(from, TRADITIONAL);
      if (!t2s.contains(to)) mark(to, SIMPLIFIED_ONLY);
    }
    for (const auto& [from, to] : t2s) {
      if (from != to && to < flags.size() && (flags[to] & KNOWN)) mark(from, KNOWN);
    }
    return flags;
  }();
  return FLAGS;
}

// CJK punctuation and full-width forms: what Chinese text writes beside its Han characters.
bool is_cjk_mark(char32_t cp) { return (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFFEF); }

bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// What one Chinese reading shows, for choosing between readings; stops at the first error.
// A Western text misread as Chinese holds one Han character for each accented letter, most of them
// rare, and each beside (or swallowing) the ASCII letters of its word.
struct ChineseProbe {
  bool clean = true;
  std::size_t hits = 0;         // frequent characters
  std::size_t han = 0;          // Han characters (the private-use area is none)
  std::size_t foreign = 0;      // characters past ASCII that are no Han character, CJK mark or space
  std::size_t known = 0;        // Han characters the word table knows
  std::size_t glued = 0;        // Han characters with an ASCII letter on either side
  std::size_t marks = 0;        // CJK punctuation and full-width forms
  std::size_t traditional = 0;  // Han characters with a simplified form of their own
  std::size_t simplified = 0;   // simplified characters that no traditional text holds
  bool after_letter = false;    // the previous character is an ASCII letter
  bool after_han = false;       // the previous character is a Han character not yet counted as glued

  void put(char32_t cp) {
    hits += is_frequent(cp) ? 1 : 0;
    const bool letter = is_ascii_letter(cp);
    const bool was_letter = after_letter;
    if (letter && after_han) ++glued;
    after_han = false;
    after_letter = letter;
    if (cp < 0x80) return;
    if (is_cjk_mark(cp)) {
      ++marks;
      return;
    }
    if (!unicode::is_wide_han(cp)) {
      foreign += unicode::is_white_space(cp) ? 0 : 1;
      return;
    }
    ++han;
    const std::vector<std::uint8_t>& flags = chinese_flags();
    const std::uint8_t f = cp < flags.size() ? flags[cp] : 0;
    known += (f & KNOWN) ? 1 : 0;
    traditional += (f & TRADITIONAL) ? 1 : 0;
    simplified += (f & SIMPLIFIED_ONLY) ? 1 : 0;
    if (was_letter) {
      ++glued;
    } else {
      after_han = true;
    }
  }
  bool error() {
    clean = false;
    return false;
  }
};

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

std::uint8_t byte_at(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

// ---------------------------------------------------------------------------------------------
// gb18030

constexpr std::uint32_t GB18030_RANGE_PTR_E7C7 = 7457;

// The code point of a four-byte pointer, or 0 for none.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == GB18030_RANGE_PTR_E7C7) return 0xE7C7;
  const auto* end = std::end(GB18030_RANGES);
  const auto* it = std::upper_bound(std::begin(GB18030_RANGES), end, pointer,
                                    [](std::uint32_t p, const std::uint32_t(&e)[2]) { return p < e[0]; });
  const auto& entry = *(it - 1);  // entry 0 has pointer 0, so there is always one
  return entry[1] + (pointer - entry[0]);
}

std::uint32_t gb18030_ranges_pointer(char32_t cp) {
  if (cp == 0xE7C7) return GB18030_RANGE_PTR_E7C7;
  const auto* end = std::end(GB18030_RANGES);
  const auto* it = std::upper_bound(std::begin(GB18030_RANGES), end, cp,
                                    [](char32_t c, const std::uint32_t(&e)[2]) { return c < e[1]; });
  const auto& entry = *(it - 1);  // entry 0 has code point U+0080 and cp is not ASCII here
  return entry[0] + (cp - entry[1]);
}

template <typename Sink>
void run_gb18030(std::string_view bytes, Sink& sink) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b1 = byte_at(bytes, i);
    if (b1 < 0x80) {
      sink.put(b1);
      ++i;
      continue;
    }
    if (b1 == 0x80) {
      sink.put(EURO);
      ++i;
      continue;
    }
    if (b1 == 0xFF || i + 1 >= n) {  // a bad byte, or a lead byte at the end
      if (!sink.error()) return;
      ++i;
      continue;
    }
    const std::uint8_t b2 = byte_at(bytes, i + 1);
    if (in(b2, 0x30, 0x39)) {
      if (i + 2 >= n) {  // truncated four-byte sequence: one error for what is left
        sink.error();
        return;
      }
      const std::uint8_t b3 = byte_at(bytes, i + 2);
      if (!in(b3, 0x81, 0xFE)) {
        if (!sink.error()) return;
        ++i;  // the second and third bytes are read again
        continue;
      }
      if (i + 3 >= n) {
        sink.error();
        return;
      }
      const std::uint8_t b4 = byte_at(bytes, i + 3);
      if (!in(b4, 0x30, 0x39)) {
        if (!sink.error()) return;
        ++i;  // the second, third and fourth bytes are read again
        continue;
      }
      const std::uint32_t pointer =
          (((b1 - 0x81u) * 10 + (b2 - 0x30u)) * 126 + (b3 - 0x81u)) * 10 + (b4 - 0x30u);
      const char32_t cp = gb18030_ranges_code_point(pointer);
      if (cp == 0) {
        if (!sink.error()) return;
      } else {
        sink.put(cp);
      }
      i += 4;
      continue;
    }
    char32_t cp = 0;
    if (in(b2, 0x40, 0x7E) || in(b2, 0x80, 0xFE)) {
      const std::uint32_t offset = b2 < 0x7F ? 0x40 : 0x41;
      cp = GB18030_INDEX[(b1 - 0x81u) * 190 + (b2 - offset)];
    }
    if (cp != 0) {
      sink.put(cp);
      i += 2;
      continue;
    }
    if (!sink.error()) return;
    i += b2 < 0x80 ? 1 : 2;  // an ASCII trail byte is read again
  }
}

// The 18 private-use code points that the GBK two-byte area still holds, with their bytes.
constexpr std::array<std::pair<char32_t, std::uint16_t>, 18> GB18030_PUA_BYTES = {{
    {0xE78D, 0xA6D9},
    {0xE78E, 0xA6DA},
    {0xE78F, 0xA6DB},
    {0xE790, 0xA6DC},
    {0xE791, 0xA6DD},
    {0xE792, 0xA6DE},
    {0xE793, 0xA6DF},
    {0xE794, 0xA6EC},
    {0xE795, 0xA6ED},
    {0xE796, 0xA6F3},
    {0xE81E, 0xFE59},
    {0xE826, 0xFE61},
    {0xE82B, 0xFE66},
    {0xE82C, 0xFE67},
    {0xE832, 0xFE6D},
    {0xE843, 0xFE7E},
    {0xE854, 0xFE90},
    {0xE864, 0xFEA0},
}};

constexpr std::uint16_t NO_POINTER = 0xFFFF;

// First pointer of each BMP code point in the two-byte index.
const std::vector<std::uint16_t>& gb18030_reverse() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(0x10000, NO_POINTER);
    for (std::size_t p = 0; p < std::size(GB18030_INDEX); ++p) {
      auto& slot = t[GB18030_INDEX[p]];
      if (slot == NO_POINTER) slot = static_cast<std::uint16_t>(p);
    }
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------------------------------------
// Big5

// Four pointers stand for a letter with a combining mark.
struct Big5Pair {
  std::uint32_t pointer;
  char32_t first, second;
};
constexpr std::array<Big5Pair, 4> BIG5_PAIRS = {{
    {1133, 0x00CA, 0x0304},
    {1135, 0x00CA, 0x030C},
    {1164, 0x00EA, 0x0304},
    {1166, 0x00EA, 0x030C},
}};

template <typename Sink>
void run_big5(std::string_view bytes, Sink& sink) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = byte_at(bytes, i);
    if (lead < 0x80) {
      sink.put(lead);
      ++i;
      continue;
    }
    if (!in(lead, 0x81, 0xFE) || i + 1 >= n) {
      if (!sink.error()) return;
      ++i;
      continue;
    }
    const std::uint8_t trail = byte_at(bytes, i + 1);
    char32_t cp = 0;
    if (in(trail, 0x40, 0x7E) || in(trail, 0xA1, 0xFE)) {
      const std::uint32_t offset = trail < 0x7F ? 0x40 : 0x62;
      const std::uint32_t pointer = (lead - 0x81u) * 157 + (trail - offset);
      const auto pair = std::find_if(BIG5_PAIRS.begin(), BIG5_PAIRS.end(),
                                     [pointer](const Big5Pair& e) { return e.pointer == pointer; });
      if (pair != BIG5_PAIRS.end()) {
        sink.put(pair->first);
        sink.put(pair->second);
        i += 2;
        continue;
      }
      if (pointer >= BIG5_FIRST && pointer - BIG5_FIRST < std::size(BIG5_INDEX)) {
        cp = BIG5_INDEX[pointer - BIG5_FIRST];
      }
    }
    if (cp != 0) {
      sink.put(cp);
      i += 2;
      continue;
    }
    if (!sink.error()) return;
    i += trail < 0x80 ? 1 : 2;  // an ASCII trail byte is read again
  }
}

struct CodePointer {
  char32_t cp;
  std::uint16_t pointer;
};

// Pointers from the lead byte 0xA1 on (the older extensions are never written), sorted by code
// point: the first pointer of each, the last for six code points that the index holds twice.
const std::vector<CodePointer>& big5_reverse() {
  static const std::vector<CodePointer> table = [] {
    constexpr std::uint32_t FIRST_WRITTEN = (0xA1 - 0x81) * 157;
    constexpr char32_t LAST_WINS[] = {0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345};
    std::vector<CodePointer> t;
    for (std::size_t k = 0; k < std::size(BIG5_INDEX); ++k) {
      const auto pointer = static_cast<std::uint32_t>(k + BIG5_FIRST);
      if (pointer < FIRST_WRITTEN || BIG5_INDEX[k] == 0) continue;
      t.push_back({BIG5_INDEX[k], static_cast<std::uint16_t>(pointer)});
    }
    std::stable_sort(t.begin(), t.end(),
                     [](const CodePointer& a, const CodePointer& b) { return a.cp < b.cp; });
    std::vector<CodePointer> unique;
    for (std::size_t k = 0; k < t.size(); ++k) {
      const bool first_of_cp = unique.empty() || unique.back().cp != t[k].cp;
      if (first_of_cp) {
        unique.push_back(t[k]);
      } else if (std::find(std::begin(LAST_WINS), std::end(LAST_WINS), t[k].cp) != std::end(LAST_WINS)) {
        unique.back() = t[k];
      }
    }
    return unique;
  }();
  return table;
}

// ---------------------------------------------------------------------------------------------
// windows-1252

template <typename Sink>
void run_windows_1252(std::string_view bytes, Sink& sink) {
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    sink.put(b < 0x80 ? char32_t{b} : char32_t{WINDOWS_1252_INDEX[b - 0x80]});
  }
}

// The row of `name` (a name the standard gives) in SINGLE_BYTE_INDEX, or -1.
int single_byte_row(std::string_view name) {
  const auto* entry = std::find_if(std::begin(ENCODINGS), std::end(ENCODINGS),
                                   [name](const EncodingEntry& e) { return e.name == name; });
  return entry != std::end(ENCODINGS) ? entry->single_byte : -1;
}

// The bytes of each single-byte encoding's characters, sorted by code point; unmapped bytes left out.
const std::vector<CodePointer>& single_byte_reverse(std::string_view name) {
  static const std::vector<std::vector<CodePointer>> tables = [] {
    std::vector<std::vector<CodePointer>> all(std::size(SINGLE_BYTE_INDEX));
    for (std::size_t row = 0; row < all.size(); ++row) {
      for (std::size_t k = 0; k < 128; ++k) {
        if (SINGLE_BYTE_INDEX[row][k] != 0)
          all[row].push_back({SINGLE_BYTE_INDEX[row][k], static_cast<std::uint16_t>(k)});
      }
      std::sort(all[row].begin(), all[row].end(),
                [](const CodePointer& a, const CodePointer& b) { return a.cp < b.cp; });
    }
    return all;
  }();
  static const std::vector<CodePointer> NONE;
  const int row = single_byte_row(name);
  return row >= 0 ? tables[static_cast<std::size_t>(row)] : NONE;
}

std::optional<std::uint16_t> find_pointer(const std::vector<CodePointer>& table, char32_t cp) {
  const auto it = std::lower_bound(table.begin(), table.end(), cp,
                                   [](const CodePointer& e, char32_t c) { return e.cp < c; });
  if (it == table.end() || it->cp != cp) return std::nullopt;
  return it->pointer;
}

// ---------------------------------------------------------------------------------------------
// Western and Central European code pages

// The code pages a text of one byte a character is guessed in, in the order a tie prefers them.
struct CodePage {
  SourceEncoding encoding;
  std::string_view name;
};
constexpr std::array<CodePage, 3> CODE_PAGES = {{
    {SourceEncoding::Windows1252, "windows-1252"},
    {SourceEncoding::Windows1250, "windows-1250"},
    {SourceEncoding::Iso8859_2, "ISO-8859-2"},
}};

enum class Latin { Ascii, Letter, Sign, Punctuation, Other };

constexpr std::u32string_view LATIN_PUNCTUATION = U"–—‘’‚“”„†‡•…‰‹›€™";

// Letters: U+00C0..U+017F (× and ÷ too, as a count of accented letters); signs: U+00A0..U+00BF.
// Other: C1 controls, an unmapped byte, and what no text holds as a character (ƒ, ˆ, ˜, ˇ, ˘, ˛, ˝, ˙).
Latin latin_class(char32_t cp) {
  if (cp < 0x80) return Latin::Ascii;
  if (cp >= 0xC0 && cp <= 0x17F) return Latin::Letter;
  if (cp >= 0xA0 && cp <= 0xBF) return Latin::Sign;
  if (LATIN_PUNCTUATION.find(cp) != std::u32string_view::npos) return Latin::Punctuation;
  return Latin::Other;
}

// A letter of a word: ASCII, or U+00C0..U+017F but for × and ÷.
bool is_word_letter(char32_t cp) {
  return is_ascii_letter(cp) || (cp >= 0xC0 && cp <= 0x17F && cp != 0xD7 && cp != 0xF7);
}

// Signs that another code page reads as letters (¹ ³ ¿ ¥ ± ¶ ¼ ...): none stands inside a word.
// Spaces, quotes, the soft hyphen, ´ (an apostrophe to some), µ and · (Catalan l·l) may.
bool is_odd_sign(char32_t cp) {
  if (cp < 0xA1 || cp > 0xBF) return false;
  return cp != 0xAB && cp != 0xAD && cp != 0xB4 && cp != 0xB5 && cp != 0xB7 && cp != 0xBB;
}

bool is_lower(char32_t cp) { return cp < 0x80 ? cp >= 'a' && cp <= 'z' : unicode::is_lowercase(cp); }
bool is_upper(char32_t cp) { return cp < 0x80 ? cp >= 'A' && cp <= 'Z' : unicode::is_uppercase(cp); }

constexpr std::u32string_view VOWELS =
    U"aeiouyAEIOUYàáâãäåæèéêëìíîïòóôõöøùúûüýÿąęœÀÁÂÃÄÅÆÈÉÊËÌÍÎÏÒÓÔÕÖØÙÚÛÜÝŸĄĘŒ";

bool is_vowel(char32_t cp) { return cp != 0 && VOWELS.find(cp) != std::u32string_view::npos; }

// Polish writes these before a consonant or at a word's end only (before a vowel: si, ni, zi).
constexpr std::u32string_view SOFT_CONSONANTS = U"śńźŚŃŹ";
// Spanish ñ and French œ come before a vowel.
constexpr std::u32string_view BEFORE_VOWELS = U"ñÑœŒ";
// Accented letters that make a word alone (French à, Portuguese é, Swedish ö, Danish ø ...). Any
// other standing between non-letters was a sign in the text's own code page: "£50", "100 ¥".
constexpr std::u32string_view LONE_WORDS = U"àÀáÁéÉèÈíìòóÓôúùåÅäÄöÖøØ";

// The accented letters of the languages these code pages serve. A reading whose accented letters
// all belong to one of them is coherent; a misreading mixes them.
constexpr std::array<std::u32string_view, 14> ALPHABETS = {
    U"àâæçéèêëîïôœùûüÿÀÂÆÇÉÈÊËÎÏÔŒÙÛÜŸ",    // French
    U"áéíñóúüÁÉÍÑÓÚÜ",                      // Spanish
    U"áâãàçéêíóôõúüÁÂÃÀÇÉÊÍÓÔÕÚÜ",          // Portuguese
    U"àèéìíîòóùúÀÈÉÌÍÎÒÓÙÚ",                // Italian
    U"äöüßéÄÖÜÉ",                           // German
    U"áéíóúàèëïöüÁÉÍÓÚÀÈËÏÖÜ",              // Dutch
    U"àçéèíïòóúüÀÇÉÈÍÏÒÓÚÜ",                // Catalan
    U"åäöæøéüþðáíóúýÅÄÖÆØÉÜÞÐÁÍÓÚÝ",        // Nordic
    U"ąćęłńóśźżĄĆĘŁŃÓŚŹŻ",                  // Polish
    U"áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ",      // Czech
    U"áäčďéíĺľňóôŕšťúýžÁÄČĎÉÍĹĽŇÓÔŔŠŤÚÝŽ",  // Slovak
    U"áéíóöőúüűÁÉÍÓÖŐÚÜŰ",                  // Hungarian
    U"ăâîşţĂÂÎŞŢ",                          // Romanian
    U"čćđšžČĆĐŠŽ",                          // Croatian, Slovene
};
constexpr std::uint32_t POLISH = 1u << 8;
constexpr std::uint32_t ALL_ALPHABETS = (1u << ALPHABETS.size()) - 1;

// The alphabets that hold a letter of U+00C0..U+017F.
std::uint32_t alphabets_of(char32_t cp) {
  static const std::array<std::uint32_t, 0x180 - 0xC0> MASKS = [] {
    std::array<std::uint32_t, 0x180 - 0xC0> masks{};
    for (std::size_t k = 0; k < ALPHABETS.size(); ++k) {
      for (const char32_t c : ALPHABETS[k]) masks[c - 0xC0] |= 1u << k;
    }
    return masks;
  }();
  return cp >= 0xC0 && cp < 0x180 ? MASKS[cp - 0xC0] : 0;
}

// One code page's reading of the bytes, judged as text. A misreading shows signs inside words
// ("Ma³gorzata", "s¹d"), signs stuck to words, soft consonants before vowels ("kśur" for "kœur"),
// ñ or œ before consonants ("Wrzeœniewska" for "Wrześniewska"), capitals after small letters
// ("żDónde"), accented letters standing alone ("Ł50" for "£50"), and accented letters of several
// languages at once.
struct LatinReading {
  const CodePage* page = nullptr;
  const std::uint16_t (*index)[128] = nullptr;
  bool failed = false;      // a byte no text holds, or a sign inside a word
  bool dense = false;       // empty, or more than one accented letter in five characters
  std::size_t penalty = 0;  // signs of a misreading
  std::size_t units = 0;    // ² and ³ after m, cm, km: signs no other reading should make letters
  std::uint32_t fits = ALL_ALPHABETS;  // the alphabets that hold every accented letter
  bool accented = false;               // holds an accented letter

  bool coherent() const { return fits != 0; }
  bool polish() const { return (fits & POLISH) != 0; }
  // Letters of one language and no sign of a misreading: enough to stand against a Chinese reading
  // that shows nothing but known characters (even when too dense to be taken itself).
  bool strong() const { return !failed && penalty == 0 && accented && coherent(); }
};

LatinReading read_latin(std::string_view bytes, const CodePage& page) {
  LatinReading r;
  r.page = &page;
  r.index = &SINGLE_BYTE_INDEX[single_byte_row(page.name)];
  const auto& index = *r.index;
  const auto at = [&](std::size_t i) -> char32_t {
    if (i >= bytes.size()) return 0;
    const std::uint8_t b = byte_at(bytes, i);
    return b < 0x80 ? char32_t{b} : char32_t{index[b - 0x80]};
  };
  std::size_t letters = 0;
  std::size_t run = 0;  // letters of the word that ends just before the character
  char32_t prev = 0;
  bool prev_odd = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char32_t c = at(i);
    const std::uint8_t b = byte_at(bytes, i);
    const Latin cls = b < 0x80 ? Latin::Ascii : c == 0 ? Latin::Other : latin_class(c);
    if (cls == Latin::Other) {
      r.failed = true;
      return r;
    }
    letters += cls == Latin::Letter ? 1 : 0;
    const bool odd = is_odd_sign(c);
    if (b >= 0x80 || prev >= 0x80) {
      const char32_t next = at(i + 1);
      const bool letter_before = is_word_letter(prev), letter_after = is_word_letter(next);
      if (odd) {
        if (letter_before && letter_after) {
          r.failed = true;
          return r;
        }
        const bool opening = (c == U'¿' || c == U'¡') && !letter_before;  // ¿Qué?
        const bool ordinal = (c == U'ª' || c == U'º') && !letter_after;   // nº 5, 1ª
        const bool unit = (c == U'²' || c == U'³') && prev == U'm' && run <= 2 && !letter_after;  // m², cm³
        r.units += unit ? 1 : 0;
        if (!opening && !ordinal && !unit && (letter_before || letter_after)) ++r.penalty;
        if (prev_odd) ++r.penalty;
      }
      if (cls == Latin::Letter && is_word_letter(c)) {
        r.accented = true;
        r.fits &= alphabets_of(c);
        if (SOFT_CONSONANTS.find(c) != std::u32string_view::npos && is_vowel(next)) ++r.penalty;
        if (BEFORE_VOWELS.find(c) != std::u32string_view::npos && !is_vowel(next)) ++r.penalty;
        if (!letter_before && !letter_after && LONE_WORDS.find(c) == std::u32string_view::npos) ++r.penalty;
        if (c == U'Ÿ' && (is_lower(prev) || is_lower(next))) ++r.penalty;
      }
      if (letter_before && is_word_letter(c) && is_lower(prev) && is_upper(c)) ++r.penalty;
    }
    run = is_word_letter(c) ? run + 1 : 0;
    prev = c;
    prev_odd = odd;
  }
  r.dense = bytes.empty() || 5 * letters > bytes.size();
  return r;
}

// Letter pairs: how often each pair of neighbouring letters occurs in the words of each language these
// code pages serve (letter_pairs.tsv). A reading is scored by the language that fits it best: the sum,
// over its pairs, of the log of P(b | a) smoothed towards P(b). A misreading puts letters beside each
// other that no language writes together ("Dvoøák", "Horvatiæ", "fęte").
constexpr std::size_t LETTERS = 1 + 26 + (0x180 - 0xDF);  // the word edge, a-z, U+00DF..U+017F
constexpr std::uint8_t NO_LETTER = 0xFF;
constexpr double PAIR_WEIGHT = 0.9;  // of P(b | a) against P(b)
// A reading wins on letter pairs when it beats every other by this many nats.
constexpr double PAIR_MARGIN = 3.0;
// The log-probability of a sign (U+00A1..U+00BF) where another reading may have a letter: a sign
// breaks a word into shorter ones, which would otherwise make a reading full of signs look likelier.
constexpr double SIGN_LOG_P = -8.0;

std::uint8_t letter_of_lower(char32_t cp) {
  if (cp == '_') return 0;
  if (cp >= 'a' && cp <= 'z') return static_cast<std::uint8_t>(1 + (cp - 'a'));
  if (cp >= 0xDF && cp < 0x180 && cp != 0xF7) return static_cast<std::uint8_t>(27 + (cp - 0xDF));
  return NO_LETTER;
}

// The letter index of a character after lower-casing, or NO_LETTER (the word edge for a reader).
std::uint8_t letter_index(char32_t cp) {
  static const std::array<std::uint8_t, 0x180> INDEX = [] {
    std::array<std::uint8_t, 0x180> index;
    index.fill(NO_LETTER);
    for (char32_t c = 0; c < 0x180; ++c) {
      if (c == '_' || c == 0xD7 || c == 0xF7) continue;
      if (!is_ascii_letter(c) && c < 0xC0) continue;
      std::string one;
      unicode::append_utf8(one, c);
      const std::string lowered = unicode::to_lower(one);
      std::u32string lower;
      for (auto l : unicode::chars(lowered)) lower.push_back(l.cp);
      if (lower.size() == 1) index[c] = letter_of_lower(lower[0]);
    }
    return index;
  }();
  return cp < INDEX.size() ? INDEX[cp] : NO_LETTER;
}

struct PairModel {
  std::vector<float> log_p;  // LETTERS x LETTERS: log P(b | a), row a
};

const std::vector<PairModel>& pair_models() {
  static const std::vector<PairModel> MODELS = [] {
    struct Counts {
      std::string language;
      std::vector<double> pairs = std::vector<double>(LETTERS * LETTERS, 0.0);
    };
    std::vector<Counts> counts;
    tsv::Lines lines(embedded::engine::letter_pairs_tsv());
    std::string_view line;
    while (lines.next(line)) {
      const tsv::Split language = tsv::split_tab(line);
      if (!language.rest) continue;
      const tsv::Split pair = tsv::split_tab(*language.rest);
      if (!pair.rest) continue;
      if (counts.empty() || counts.back().language != language.head) counts.push_back({std::string(language.head)});
      std::vector<std::uint8_t> ab;
      for (auto c : unicode::chars(pair.head)) ab.push_back(letter_of_lower(c.cp));
      if (ab.size() != 2 || ab[0] == NO_LETTER || ab[1] == NO_LETTER || (ab[0] == 0 && ab[1] == 0)) continue;
      double n = 0;
      for (char d : *pair.rest) n = n * 10 + (d - '0');
      counts.back().pairs[ab[0] * LETTERS + ab[1]] += n;
    }
    std::vector<PairModel> models;
    for (const Counts& c : counts) {
      std::vector<double> row(LETTERS, 0.0), column(LETTERS, 0.0);
      double total = 0;
      for (std::size_t a = 0; a < LETTERS; ++a) {
        for (std::size_t b = 0; b < LETTERS; ++b) {
          row[a] += c.pairs[a * LETTERS + b];
          column[b] += c.pairs[a * LETTERS + b];
          total += c.pairs[a * LETTERS + b];
        }
      }
      PairModel m;
      m.log_p.resize(LETTERS * LETTERS);
      for (std::size_t a = 0; a < LETTERS; ++a) {
        for (std::size_t b = 0; b < LETTERS; ++b) {
          // add-half smoothing over about a hundred letters: an unseen letter is rare, not impossible
          const double alone = (column[b] + 0.5) / (total + 0.5 * 100);
          const double after = row[a] > 0 ? c.pairs[a * LETTERS + b] / row[a] : 0.0;
          m.log_p[a * LETTERS + b] =
              static_cast<float>(std::log(PAIR_WEIGHT * after + (1 - PAIR_WEIGHT) * alone));
        }
      }
      models.push_back(std::move(m));
    }
    return models;
  }();
  return MODELS;
}

// The score of a code page's reading of the bytes under the language that fits it best.
double pair_score(std::string_view bytes, const std::uint16_t (&index)[128]) {
  std::vector<std::uint32_t> seen(LETTERS * LETTERS, 0);
  std::vector<std::uint32_t> used;
  const auto add = [&](std::uint8_t a, std::uint8_t b) {
    if (seen[a * LETTERS + b]++ == 0) used.push_back(a * LETTERS + b);
  };
  std::uint8_t prev = 0;
  double signs = 0;
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    const char32_t cp = b < 0x80 ? char32_t{b} : char32_t{index[b - 0x80]};
    if (cp >= 0xA1 && cp <= 0xBF) signs += SIGN_LOG_P;
    std::uint8_t letter = letter_index(cp);
    if (letter == NO_LETTER) letter = 0;
    if (letter != 0 || prev != 0) add(prev, letter);
    prev = letter;
  }
  if (prev != 0) add(prev, 0);
  double best = -HUGE_VAL;
  for (const PairModel& m : pair_models()) {
    double score = signs;
    for (const std::uint32_t k : used) score += seen[k] * static_cast<double>(m.log_p[k]);
    best = std::max(best, score);
  }
  return best;
}

// Whether two code pages read the bytes as the same text.
bool same_reading(std::string_view bytes, const LatinReading& a, const LatinReading& b) {
  for (char ch : bytes) {
    const auto v = static_cast<std::uint8_t>(ch);
    if (v >= 0x80 && (*a.index)[v - 0x80] != (*b.index)[v - 0x80]) return false;
  }
  return true;
}

// The readings of the bytes that no sign rules out, one per distinct text, in CODE_PAGES order.
std::vector<LatinReading> latin_readings(std::string_view bytes) {
  std::vector<LatinReading> out;
  for (const CodePage& page : CODE_PAGES) {
    LatinReading r = read_latin(bytes, page);
    if (r.failed) continue;
    if (std::any_of(out.begin(), out.end(), [&](const LatinReading& o) { return same_reading(bytes, o, r); }))
      continue;
    out.push_back(r);
  }
  return out;
}

// The reading with the fewest signs of a misreading. Between readings that tie, windows-1252 with a unit
// such as m³ (which another reading makes a letter of); else the reading whose letter pairs fit a
// language best by PAIR_MARGIN; else, where the pairs still lean to it, the one reading Polish, or
// windows-1252 when no reading is Polish or its own letters mix several languages. Nothing when still
// in doubt, or when the reading chosen holds more than one accented letter in five characters.
const LatinReading* pick_latin(std::string_view bytes, const std::vector<LatinReading>& readings) {
  if (readings.empty()) return nullptr;
  std::size_t best = SIZE_MAX;
  for (const LatinReading& r : readings) best = std::min(best, r.penalty);
  std::vector<const LatinReading*> tied, polish;
  for (const LatinReading& r : readings) {
    if (r.penalty != best) continue;
    tied.push_back(&r);
    if (r.page->encoding != SourceEncoding::Windows1252 && r.polish()) polish.push_back(&r);
  }
  const bool western_first = tied.front()->page->encoding == SourceEncoding::Windows1252;
  const LatinReading* chosen = nullptr;
  if (tied.size() == 1 || (western_first && tied.front()->units > 0)) {
    chosen = tied.front();
  } else {
    const LatinReading* top = nullptr;
    double top_score = -HUGE_VAL, runner_up = -HUGE_VAL;
    for (const LatinReading* r : tied) {
      const double score = pair_score(bytes, *r->index);
      if (score > top_score) {
        runner_up = top_score;
        top_score = score;
        top = r;
      } else {
        runner_up = std::max(runner_up, score);
      }
    }
    const LatinReading* by_letters = nullptr;
    if (western_first) {
      if (polish.empty()) {
        by_letters = tied.front();
      } else if (polish.size() == 1 && !tied.front()->coherent()) {
        by_letters = polish.front();
      }
    } else if (polish.size() == 1) {
      by_letters = polish.front();
    }
    if (top_score - runner_up >= PAIR_MARGIN || by_letters == top) chosen = top;
  }
  return chosen && !chosen->dense ? chosen : nullptr;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 (the standard's decoder: one U+FFFD per maximal malformed subpart)

template <typename Sink>
void run_utf8(std::string_view bytes, Sink& sink) {
  char32_t cp = 0;
  int needed = 0, seen = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = byte_at(bytes, i);
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        sink.put(b);
      } else if (in(b, 0xC2, 0xDF)) {
        needed = 1, cp = b & 0x1F;
      } else if (in(b, 0xE0, 0xEF)) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2, cp = b & 0x0F;
      } else if (in(b, 0xF0, 0xF4)) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3, cp = b & 0x07;
      } else if (!sink.error()) {
        return;
      }
      continue;
    }
    if (!in(b, lower, upper)) {
      cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
      if (!sink.error()) return;
      continue;  // the byte is read again
    }
    ++i;
    lower = 0x80, upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      sink.put(cp);
      cp = 0, needed = 0, seen = 0;
    }
  }
  if (needed != 0) sink.error();
}

// ---------------------------------------------------------------------------------------------
// The other legacy decoders of the standard (decoding only)

void run_single_byte(std::string_view bytes, const std::uint16_t (&index)[128], TextSink& sink) {
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      sink.put(b);
    } else if (index[b - 0x80] != 0) {
      sink.put(index[b - 0x80]);
    } else {
      sink.error();
    }
  }
}

void run_x_user_defined(std::string_view bytes, TextSink& sink) {
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    sink.put(b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
  }
}

// A non-empty input is one error and nothing else.
void run_replacement(std::string_view bytes, TextSink& sink) {
  if (!bytes.empty()) sink.error();
}

template <std::size_t N>
char32_t index_at(const std::uint16_t (&index)[N], std::uint32_t pointer) {
  return pointer < N ? index[pointer] : 0;
}

void run_euc_kr(std::string_view bytes, TextSink& sink) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = byte_at(bytes, i);
    if (lead < 0x80) {
      sink.put(lead);
      ++i;
      continue;
    }
    if (!in(lead, 0x81, 0xFE) || i + 1 >= n) {
      sink.error();
      ++i;
      continue;
    }
    const std::uint8_t trail = byte_at(bytes, i + 1);
    char32_t cp = 0;
    if (in(trail, 0x41, 0xFE)) cp = index_at(EUC_KR_INDEX, (lead - 0x81u) * 190 + (trail - 0x41u));
    if (cp != 0) {
      sink.put(cp);
      i += 2;
      continue;
    }
    sink.error();
    i += trail < 0x80 ? 1 : 2;  // an ASCII trail byte is read again
  }
}

void run_shift_jis(std::string_view bytes, TextSink& sink) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = byte_at(bytes, i);
    if (lead <= 0x80) {
      sink.put(lead);
      ++i;
      continue;
    }
    if (in(lead, 0xA1, 0xDF)) {
      sink.put(0xFF61u - 0xA1u + lead);
      ++i;
      continue;
    }
    if (!(in(lead, 0x81, 0x9F) || in(lead, 0xE0, 0xFC)) || i + 1 >= n) {
      sink.error();
      ++i;
      continue;
    }
    const std::uint8_t trail = byte_at(bytes, i + 1);
    char32_t cp = 0;
    if (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFC)) {
      const std::uint32_t offset = trail < 0x7F ? 0x40 : 0x41;
      const std::uint32_t lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
      const std::uint32_t pointer = (lead - lead_offset) * 188 + trail - offset;
      cp = (pointer >= 8836 && pointer <= 10715) ? 0xE000u - 8836u + pointer
                                                 : index_at(JIS0208_INDEX, pointer);
    }
    if (cp != 0) {
      sink.put(cp);
      i += 2;
      continue;
    }
    sink.error();
    i += trail < 0x80 ? 1 : 2;
  }
}

void run_euc_jp(std::string_view bytes, TextSink& sink) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = byte_at(bytes, i);
    if (lead < 0x80) {
      sink.put(lead);
      ++i;
      continue;
    }
    if (!(lead == 0x8E || lead == 0x8F || in(lead, 0xA1, 0xFE)) || i + 1 >= n) {
      sink.error();
      ++i;
      continue;
    }
    std::uint8_t trail = byte_at(bytes, i + 1);
    if (lead == 0x8E && in(trail, 0xA1, 0xDF)) {
      sink.put(0xFF61u - 0xA1u + trail);
      i += 2;
      continue;
    }
    std::size_t taken = 2;
    std::uint8_t row = lead;
    bool jis0212 = false;
    if (lead == 0x8F && in(trail, 0xA1, 0xFE)) {
      if (i + 2 >= n) {  // a JIS X 0212 lead at the end: one error for what is left
        sink.error();
        return;
      }
      jis0212 = true, row = trail, trail = byte_at(bytes, i + 2), taken = 3;
    }
    char32_t cp = 0;
    if (in(row, 0xA1, 0xFE) && in(trail, 0xA1, 0xFE)) {
      const std::uint32_t pointer = (row - 0xA1u) * 94 + (trail - 0xA1u);
      cp = jis0212 ? index_at(JIS0212_INDEX, pointer) : index_at(JIS0208_INDEX, pointer);
    }
    if (cp != 0) {
      sink.put(cp);
      i += taken;
      continue;
    }
    sink.error();
    i += taken - (trail < 0x80 ? 1 : 0);  // an ASCII last byte is read again
  }
}

// ISO-2022-JP: a state machine over escape sequences; "output" records that the previous step
// switched state, so that two switches in a row are an error.
void run_iso_2022_jp(std::string_view bytes, TextSink& sink) {
  enum class State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  State state = State::Ascii, output_state = State::Ascii;
  bool output = false;
  std::uint8_t lead = 0;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (true) {
    const bool end = i >= n;
    const std::uint8_t b = end ? 0 : byte_at(bytes, i);
    ++i;
    switch (state) {
      case State::Ascii:
      case State::Roman:
      case State::Katakana:
      case State::LeadByte:
        if (end) return;
        if (b == 0x1B) {
          state = State::EscapeStart;
          break;
        }
        output = false;
        if (state == State::Katakana) {
          if (in(b, 0x21, 0x5F)) {
            sink.put(0xFF61u - 0x21u + b);
          } else {
            sink.error();
          }
        } else if (state == State::LeadByte) {
          if (in(b, 0x21, 0x7E)) {
            lead = b, state = State::TrailByte;
          } else {
            sink.error();
          }
        } else if (b > 0x7F || b == 0x0E || b == 0x0F) {
          sink.error();
        } else if (state == State::Roman && b == 0x5C) {
          sink.put(0xA5);
        } else if (state == State::Roman && b == 0x7E) {
          sink.put(0x203E);
        } else {
          sink.put(b);
        }
        break;
      case State::TrailByte:
        if (end) {
          state = State::LeadByte;
          sink.error();
          return;
        }
        if (b == 0x1B) {
          state = State::EscapeStart;
          sink.error();
          break;
        }
        state = State::LeadByte;
        if (in(b, 0x21, 0x7E)) {
          const char32_t cp = index_at(JIS0208_INDEX, (lead - 0x21u) * 94 + (b - 0x21u));
          if (cp != 0) {
            sink.put(cp);
            break;
          }
        }
        sink.error();
        break;
      case State::EscapeStart:
        if (!end && (b == 0x24 || b == 0x28)) {
          lead = b, state = State::Escape;
          break;
        }
        --i;  // the byte (or the end) is read again
        state = output_state;
        sink.error();
        break;
      case State::Escape: {
        std::optional<State> next;
        if (!end && lead == 0x28 && b == 0x42) next = State::Ascii;
        if (!end && lead == 0x28 && b == 0x4A) next = State::Roman;
        if (!end && lead == 0x28 && b == 0x49) next = State::Katakana;
        if (!end && lead == 0x24 && (b == 0x40 || b == 0x42)) next = State::LeadByte;
        if (next) {
          state = output_state = *next;
          const bool was_output = output;
          output = true;
          if (was_output) sink.error();
          break;
        }
        i -= 2;  // the lead and the byte (or the end) are read again
        state = output_state;
        sink.error();
        break;
      }
    }
  }
}

// UTF-16 without byte-order-mark handling: an unpaired surrogate or a final odd byte is an error.
void run_utf16(std::string_view bytes, bool little_endian, TextSink& sink) {
  const std::size_t n = bytes.size();
  auto unit_at = [&](std::size_t i) -> std::uint16_t {
    const std::uint16_t a = byte_at(bytes, i), b = byte_at(bytes, i + 1);
    return little_endian ? static_cast<std::uint16_t>(a | (b << 8))
                         : static_cast<std::uint16_t>((a << 8) | b);
  };
  std::size_t i = 0;
  while (i + 1 < n) {
    const std::uint16_t unit = unit_at(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < n) {
        const std::uint16_t trail = unit_at(i);
        if (trail >= 0xDC00 && trail <= 0xDFFF) {
          sink.put(0x10000u + ((unit - 0xD800u) << 10) + (trail - 0xDC00u));
          i += 2;
          continue;
        }
      } else {
        sink.error();  // a lead surrogate at the end: one error with any odd byte after it
        return;
      }
      sink.error();  // the next unit is read again
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      sink.error();
    } else {
      sink.put(unit);
    }
  }
  if (i < n) sink.error();
}

// ---------------------------------------------------------------------------------------------
// Encoding helpers

void append_reference(std::string& out, char32_t cp) {
  out += "&#";
  out += std::to_string(static_cast<std::uint32_t>(cp));
  out += ';';
}

void append_byte(std::string& out, std::uint32_t b) {
  out.push_back(static_cast<char>(static_cast<std::uint8_t>(b)));
}

void append_unit(std::string& out, std::uint16_t unit, bool little_endian) {
  if (little_endian) {
    append_byte(out, unit & 0xFF);
    append_byte(out, unit >> 8);
  } else {
    append_byte(out, unit >> 8);
    append_byte(out, unit & 0xFF);
  }
}

std::string encode_utf16(std::string_view text, bool little_endian) {
  std::string out;
  out.reserve(2 + 2 * text.size());
  append_unit(out, 0xFEFF, little_endian);
  for (auto c : unicode::chars(text)) {
    if (c.cp >= 0x10000) {
      const char32_t v = c.cp - 0x10000;
      append_unit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)), little_endian);
      append_unit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)), little_endian);
    } else {
      append_unit(out, static_cast<std::uint16_t>(c.cp), little_endian);
    }
  }
  return out;
}

// ASCII as itself, other characters through a reverse table (write() emits the bytes of a pointer),
// the rest as references.
template <typename Write>
std::string encode_by_table(std::string_view text, const std::vector<CodePointer>& reverse, Write write) {
  std::string out;
  out.reserve(text.size());
  for (auto c : unicode::chars(text)) {
    if (c.cp < 0x80) {
      append_byte(out, c.cp);
    } else if (const auto pointer = find_pointer(reverse, c.cp)) {
      write(out, *pointer);
    } else {
      append_reference(out, c.cp);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Choosing a Chinese reading

// One Chinese reading of the bytes with what it shows; the count of known two-character words is
// taken only when a rule asks for it (it decodes the bytes).
class ChineseReading {
 public:
  ChineseReading(std::string_view bytes, SourceEncoding encoding) : bytes_(bytes), encoding_(encoding) {
    if (encoding == SourceEncoding::Gbk) {
      run_gb18030(bytes, probe_);
    } else {
      run_big5(bytes, probe_);
    }
  }
  const ChineseProbe& probe() const { return probe_; }

  // Positions where the word table knows the two characters that start there (simplified view).
  std::size_t words() {
    if (!words_) {
      const std::string text = encoding_ == SourceEncoding::Gbk ? whatwg::decode_gb18030(bytes_).text
                                                                : whatwg::decode_big5(bytes_).text;
      const zhconv::Simplified simplified = zhconv::t2s_normalize(text);
      const std::string_view view = simplified.view();
      std::size_t n = 0;
      for (std::size_t at = 0; at < view.size();) {
        const unicode::Char first = unicode::decode_at(view, at);
        const unicode::Char second = unicode::decode_at(view, at + first.len);
        if (unicode::is_wide_han(first.cp) && unicode::is_wide_han(second.cp) &&
            words::class_of(view.substr(at, first.len + second.len)) != words::NO_WORD)
          ++n;
        at += first.len;
      }
      words_ = n;
    }
    return *words_;
  }

  // Clean, two Han characters or more, more Han characters than other characters past ASCII, most
  // of them known to the word table, and at most half of them beside ASCII letters (none, unless the
  // reading also holds frequent characters or known words).
  bool plausible() {
    const ChineseProbe& p = probe_;
    if (!p.clean || p.han < 2 || p.han <= p.foreign || 2 * p.known <= p.han || 2 * p.glued > p.han)
      return false;
    return p.glued == 0 || p.hits > 0 || words() > 0;
  }
  // Shows more than known characters: frequent characters, known words or CJK punctuation.
  bool strong() { return probe_.hits > 0 || probe_.marks > 0 || words() > 0; }

 private:
  std::string_view bytes_;
  SourceEncoding encoding_;
  ChineseProbe probe_;
  std::optional<std::size_t> words_;
};

// Of a plausible reading or two: the frequent characters decide (one reading at least two and twice
// the other's); then the known characters, words and CJK punctuation; then the script, as a GBK
// reading that holds traditional characters and no simplified ones was written in Big5, and one that
// holds simplified characters and no traditional ones was written in GBK. Nothing when in doubt.
std::optional<SourceEncoding> pick_chinese(ChineseReading& gbk, ChineseReading& big5) {
  if (!gbk.plausible()) return SourceEncoding::Big5;
  if (!big5.plausible()) return SourceEncoding::Gbk;
  const ChineseProbe &g = gbk.probe(), &b = big5.probe();
  if (g.hits >= 2 && g.hits >= 2 * b.hits) return SourceEncoding::Gbk;
  if (b.hits >= 2 && b.hits >= 2 * g.hits) return SourceEncoding::Big5;
  const std::size_t shown_g = g.known + gbk.words() + g.marks, shown_b = b.known + big5.words() + b.marks;
  if (shown_g != shown_b) return shown_g > shown_b ? SourceEncoding::Gbk : SourceEncoding::Big5;
  if (g.traditional > 0 && g.simplified == 0) return SourceEncoding::Big5;
  if (g.simplified > 0 && g.traditional == 0) return SourceEncoding::Gbk;
  return std::nullopt;
}

// Decodes into text, at most three output bytes per input byte.
template <void (*Run)(std::string_view, TextSink&)>
whatwg::Decoding decode_with(std::string_view bytes) {
  TextSink sink(bytes.size() + bytes.size() / 2);
  Run(bytes, sink);
  return std::move(sink.out);
}

}  // namespace

// -----------------------------------------------------------------------------------------------

namespace whatwg {

Decoding decode_gb18030(std::string_view bytes) { return decode_with<run_gb18030<TextSink>>(bytes); }
Decoding decode_big5(std::string_view bytes) { return decode_with<run_big5<TextSink>>(bytes); }
Decoding decode_windows_1252(std::string_view bytes) {
  return decode_with<run_windows_1252<TextSink>>(bytes);
}
Decoding decode_utf8(std::string_view bytes) { return decode_with<run_utf8<TextSink>>(bytes); }

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  auto ascii_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii_space(label.back())) label.remove_suffix(1);
  std::string key(label);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto* it = std::lower_bound(std::begin(LABELS), std::end(LABELS), key,
                                    [](const LabelEntry& e, const std::string& k) { return e.label < k; });
  if (it == std::end(LABELS) || it->label != key) return std::nullopt;
  return ENCODINGS[it->encoding].name;
}

namespace {

// Charset names that mail programs write and the standard's label table lacks, each with the label of
// the standard it means. Names that differ from a label only by "_" for "-" need no row.
constexpr std::pair<std::string_view, std::string_view> LABEL_ALIASES[] = {
    {"936", "gbk"},
    {"big5-tw", "big5"},
    {"big5hkscs", "big5-hkscs"},
    {"cp932", "shift_jis"},
    {"cp936", "gbk"},
    {"cp949", "euc-kr"},
    {"cp950", "big5"},
    {"csbig5hkscs", "big5-hkscs"},
    {"euc-cn", "gb2312"},
    {"euccn", "gb2312"},
    {"eucgb2312-cn", "gb2312"},
    {"gb2312-1980", "gb2312"},
    {"gb2312-80", "gb2312"},
    {"iso2022-jp", "iso-2022-jp"},
    {"latin-1", "latin1"},
    {"mac-roman", "macintosh"},
    {"macroman", "macintosh"},
    {"ms936", "gbk"},
    {"ms949", "euc-kr"},
    {"ms950", "big5"},
    {"u8", "utf-8"},
    {"uhc", "euc-kr"},
    {"us", "us-ascii"},
    {"utf-8-sig", "utf-8"},
    {"utf8mb4", "utf-8"},
};

}  // namespace

std::optional<std::string_view> encoding_for_charset(std::string_view label) {
  if (auto found = encoding_for_label(label)) return found;
  std::string key(label);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  if (auto found = encoding_for_label(key)) return found;
  const std::string_view trimmed = key;
  const auto first = trimmed.find_first_not_of(" \t\n\f\r");
  const auto last = trimmed.find_last_not_of(" \t\n\f\r");
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view bare = trimmed.substr(first, last - first + 1);
  for (const auto& [alias, target] : LABEL_ALIASES) {
    if (alias == bare) return encoding_for_label(target);
  }
  return std::nullopt;
}

Decoding decode_without_bom(std::string_view bytes, std::string_view encoding) {
  TextSink sink(bytes.size() + bytes.size() / 2);
  if (const int row = single_byte_row(encoding); row >= 0) {
    run_single_byte(bytes, SINGLE_BYTE_INDEX[row], sink);
  } else if (encoding == "GBK" || encoding == "gb18030") {
    run_gb18030(bytes, sink);
  } else if (encoding == "Big5") {
    run_big5(bytes, sink);
  } else if (encoding == "EUC-JP") {
    run_euc_jp(bytes, sink);
  } else if (encoding == "ISO-2022-JP") {
    run_iso_2022_jp(bytes, sink);
  } else if (encoding == "Shift_JIS") {
    run_shift_jis(bytes, sink);
  } else if (encoding == "EUC-KR") {
    run_euc_kr(bytes, sink);
  } else if (encoding == "replacement") {
    run_replacement(bytes, sink);
  } else if (encoding == "UTF-16BE" || encoding == "UTF-16LE") {
    run_utf16(bytes, encoding == "UTF-16LE", sink);
  } else if (encoding == "x-user-defined") {
    run_x_user_defined(bytes, sink);
  } else {
    run_utf8(bytes, sink);
  }
  return std::move(sink.out);
}

Decoding decode_as(std::string_view bytes, std::string_view encoding) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_without_bom(bytes.substr(3), "UTF-8");
  if (bytes.starts_with("\xFE\xFF")) return decode_without_bom(bytes.substr(2), "UTF-16BE");
  if (bytes.starts_with("\xFF\xFE")) return decode_without_bom(bytes.substr(2), "UTF-16LE");
  return decode_without_bom(bytes, encoding);
}

std::string encode_gb18030(std::string_view text, bool gbk) {
  const auto& reverse = gb18030_reverse();
  std::string out;
  out.reserve(text.size());
  for (auto c : unicode::chars(text)) {
    const char32_t cp = c.cp;
    if (cp < 0x80) {
      append_byte(out, cp);
      continue;
    }
    if (cp == 0xE5E5) {  // its old bytes now decode as U+3000
      append_reference(out, cp);
      continue;
    }
    if (gbk && cp == EURO) {
      append_byte(out, 0x80);
      continue;
    }
    const auto pua = std::find_if(GB18030_PUA_BYTES.begin(), GB18030_PUA_BYTES.end(),
                                  [cp](const auto& e) { return e.first == cp; });
    if (pua != GB18030_PUA_BYTES.end()) {
      append_byte(out, pua->second >> 8);
      append_byte(out, pua->second & 0xFF);
      continue;
    }
    const std::uint32_t pointer = cp < 0x10000 ? reverse[cp] : NO_POINTER;
    if (pointer != NO_POINTER) {
      const std::uint32_t trail = pointer % 190;
      append_byte(out, pointer / 190 + 0x81);
      append_byte(out, trail + (trail < 0x3F ? 0x40 : 0x41));
      continue;
    }
    if (gbk) {
      append_reference(out, cp);
      continue;
    }
    std::uint32_t p = gb18030_ranges_pointer(cp);
    const std::uint32_t b1 = p / (10 * 126 * 10);
    p %= 10 * 126 * 10;
    const std::uint32_t b2 = p / (10 * 126);
    p %= 10 * 126;
    append_byte(out, b1 + 0x81);
    append_byte(out, b2 + 0x30);
    append_byte(out, p / 10 + 0x81);
    append_byte(out, p % 10 + 0x30);
  }
  return out;
}

std::string encode_big5(std::string_view text) {
  return encode_by_table(text, big5_reverse(), [](std::string& out, std::uint32_t pointer) {
    const std::uint32_t trail = pointer % 157;
    append_byte(out, pointer / 157 + 0x81);
    append_byte(out, trail + (trail < 0x3F ? 0x40 : 0x62));
  });
}

std::string encode_windows_1252(std::string_view text) { return encode_single_byte(text, "windows-1252"); }

std::string encode_single_byte(std::string_view text, std::string_view name) {
  return encode_by_table(text, single_byte_reverse(name),
                         [](std::string& out, std::uint32_t pointer) { append_byte(out, pointer + 0x80); });
}

}  // namespace whatwg

// -----------------------------------------------------------------------------------------------

std::expected<Decoded, TextError> decode(std::string_view bytes) {
  // A NUL is no character of a text. UTF-16 without its byte-order mark holds one beside every ASCII
  // character and would read as ASCII or windows-1252 with a NUL after each letter, where no value can
  // be found; UTF-32 little-endian begins with the UTF-16 mark and would read as UTF-16 with a NUL
  // after each character, and be written back so, readable as UTF-32.
  const auto without_nul =
      [](std::expected<Decoded, TextError> decoded) -> std::expected<Decoded, TextError> {
    if (decoded && decoded->text.find('\0') != std::string::npos) return std::unexpected(TextError{});
    return decoded;
  };
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    std::string decoded = whatwg::decode_utf8(bytes.substr(3)).text;
    std::string_view rest = decoded;
    while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    decoded.erase(0, decoded.size() - rest.size());
    return without_nul(Decoded{std::move(decoded), SourceEncoding::Utf8Bom});
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return without_nul(decode_utf16(bytes, true));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return without_nul(decode_utf16(bytes, false));
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected(TextError{});
  if (unicode::is_valid_utf8(bytes)) return Decoded{std::string(bytes), SourceEncoding::Utf8};

  ChineseReading gbk(bytes, SourceEncoding::Gbk), big5(bytes, SourceEncoding::Big5);
  std::optional<std::vector<LatinReading>> latin;
  if (gbk.plausible() || big5.plausible()) {
    // Known characters alone do not outweigh a reading in one language's letters with no sign of a
    // misreading: a short Polish word reads as three known Han characters in Big5 ("źródło").
    const bool shown = (gbk.plausible() && gbk.strong()) || (big5.plausible() && big5.strong());
    if (!shown) latin = latin_readings(bytes);
    if (shown ||
        std::none_of(latin->begin(), latin->end(), [](const LatinReading& r) { return r.strong(); })) {
      const std::optional<SourceEncoding> chinese = pick_chinese(gbk, big5);
      if (!chinese) return std::unexpected(TextError{});
      if (*chinese == SourceEncoding::Gbk) return Decoded{whatwg::decode_gb18030(bytes).text, *chinese};
      return Decoded{whatwg::decode_big5(bytes).text, *chinese};
    }
  }
  if (!latin) latin = latin_readings(bytes);
  if (const LatinReading* r = pick_latin(bytes, *latin)) {
    TextSink sink(bytes.size() + bytes.size() / 2);
    run_single_byte(bytes, *r->index, sink);
    return Decoded{std::move(sink.out.text), r->page->encoding};
  }
  return std::unexpected(TextError{});
}

std::expected<Decoded, TextError> decode_in(std::string_view bytes, SourceEncoding encoding) {
  whatwg::Decoding d;
  switch (encoding) {
    case SourceEncoding::Utf8:
      if (!unicode::is_valid_utf8(bytes)) return std::unexpected(TextError{});
      return Decoded{std::string(bytes), encoding};
    case SourceEncoding::Utf8Bom:
      if (!bytes.starts_with("\xEF\xBB\xBF") || !unicode::is_valid_utf8(bytes.substr(3)))
        return std::unexpected(TextError{});
      return Decoded{std::string(bytes.substr(3)), encoding};
    case SourceEncoding::Utf16Le:
    case SourceEncoding::Utf16Be: {
      const bool little = encoding == SourceEncoding::Utf16Le;
      if (!bytes.starts_with(little ? "\xFF\xFE" : "\xFE\xFF")) return std::unexpected(TextError{});
      return decode_utf16(bytes, little);
    }
    case SourceEncoding::Gbk:
      d = whatwg::decode_gb18030(bytes);
      break;
    case SourceEncoding::Big5:
      d = whatwg::decode_big5(bytes);
      break;
    case SourceEncoding::Windows1252:
    case SourceEncoding::Windows1250:
    case SourceEncoding::Iso8859_2:
      d = whatwg::decode_without_bom(bytes, encoding_name(encoding));
      break;
  }
  if (d.malformed) return std::unexpected(TextError{});
  return Decoded{std::move(d.text), encoding};
}

std::expected<Decoded, TextError> decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::unexpected(TextError{});
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = byte_at(bytes, i), b = byte_at(bytes, i + 1);
    return little_endian ? char32_t(a | (b << 8)) : char32_t((a << 8) | b);
  };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t i = std::min<std::size_t>(2, bytes.size()); i < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(TextError{});
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::unexpected(TextError{});
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(TextError{});
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    unicode::append_utf8(out, cp);
  }
  return Decoded{std::move(out), little_endian ? SourceEncoding::Utf16Le : SourceEncoding::Utf16Be};
}

std::size_t common_hits(std::string_view text) {
  std::size_t hits = 0;
  for (auto c : unicode::chars(text)) hits += is_frequent(c.cp) ? 1 : 0;
  return hits;
}

std::string encode(std::string_view text, SourceEncoding encoding) {
  switch (encoding) {
    case SourceEncoding::Utf8:
      return std::string(text);
    case SourceEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + std::string(text);
    case SourceEncoding::Utf16Le:
      return encode_utf16(text, true);
    case SourceEncoding::Utf16Be:
      return encode_utf16(text, false);
    case SourceEncoding::Gbk:
      return whatwg::encode_gb18030(text, true);
    case SourceEncoding::Big5:
      return whatwg::encode_big5(text);
    case SourceEncoding::Windows1252:
      return whatwg::encode_windows_1252(text);
    case SourceEncoding::Windows1250:
    case SourceEncoding::Iso8859_2:
      return whatwg::encode_single_byte(text, encoding_name(encoding));
  }
  return std::string(text);
}

std::string_view encoding_name(SourceEncoding encoding) {
  switch (encoding) {
    case SourceEncoding::Utf8:
    case SourceEncoding::Utf8Bom:
      return "UTF-8";
    case SourceEncoding::Utf16Le:
      return "UTF-16LE";
    case SourceEncoding::Utf16Be:
      return "UTF-16BE";
    case SourceEncoding::Gbk:
      return "GBK";
    case SourceEncoding::Big5:
      return "Big5";
    case SourceEncoding::Windows1252:
      return "windows-1252";
    case SourceEncoding::Windows1250:
      return "windows-1250";
    case SourceEncoding::Iso8859_2:
      return "ISO-8859-2";
  }
  return "UTF-8";
}

std::string rejoin_lines(std::string_view source, std::span<const std::string> lines) {
  std::string out;
  out.reserve(source.size());
  std::string_view rest = source;
  bool exhausted = rest.empty();
  for (const auto& line : lines) {
    out += line;
    if (exhausted) {
      out += '\n';
      continue;
    }
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {  // unterminated last line
      exhausted = true;
      continue;
    }
    out += (nl > 0 && rest[nl - 1] == '\r') ? "\r\n" : "\n";
    rest.remove_prefix(nl + 1);
    exhausted = rest.empty();
  }
  return out;
}

}  // namespace text
