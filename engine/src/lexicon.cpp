#include "engine/src/lexicon.h"

// Term lists as ordered sets and maps of folded UTF-8 text. Searching is a plain byte search per
// term that keeps only matches on character boundaries (unicode::find_aligned), collected and
// sorted afterwards; overlay terms add the Latin-letter and digit edge test. The JSON form is read
// by json_read into a record of two arrays and a map, then moved into the sets; it is written with
// nlohmann's ordered_json so the members keep their order.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "engine/src/surface.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace lexicon {
namespace {

std::string fold(std::string_view term) {
  const zhconv::Simplified view = zhconv::t2s_normalize(term);
  return std::string(view.view());
}

bool blank(std::string_view term) { return unicode::trim(term).empty(); }

// Whether every byte is below 0x80, tested eight bytes at a time.
bool ascii_only(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080u) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// Every occurrence of `term` as exact bytes, left to right without overlap; none for a blank term.
// Only occurrences on character boundaries count: a term that is not valid UTF-8 never matches a
// part of a character.
std::vector<Range> occurrences(std::string_view text, std::string_view term) {
  std::vector<Range> out;
  if (blank(term)) return out;
  for (std::size_t at = unicode::find_aligned(text, term); at != std::string_view::npos;
       at = unicode::find_aligned(text, term, at + term.size()))
    out.emplace_back(at, at + term.size());
  return out;
}

// Every occurrence of `term` with each run of white space inside it (not at its ends) standing for
// any run of white space and "%20" of the text, or a run of "%20" and "+", as a link writes a space:
// a reader sees "John Smith" in "John\u00A0Smith", "John\tSmith", "John  Smith", "John%20Smith" or
// "John+Smith". Left to right without overlap; a term without white space inside is searched as
// `occurrences` does.
std::vector<Range> spaced_occurrences(std::string_view text, std::string_view term) {
  std::vector<std::string_view> pieces;  // the term cut at its inner white-space runs
  const std::string_view inner = unicode::trim(term);
  const std::size_t lead = static_cast<std::size_t>(inner.data() - term.data());
  std::size_t piece = 0;
  for (std::size_t at = lead; at < lead + inner.size();) {
    const unicode::Char c = unicode::decode_at(term, at);
    if (!unicode::is_white_space(c.cp)) {
      at += c.len;
      continue;
    }
    pieces.push_back(term.substr(piece, at - piece));
    while (unicode::is_white_space(unicode::decode_at(term, at).cp)) at += unicode::decode_at(term, at).len;
    piece = at;
  }
  if (pieces.empty()) return occurrences(text, term);
  pieces.push_back(term.substr(piece));
  // Where `piece` starts after a gap at text[from..]: the first end of a gap of one or more units
  // at which the text holds it, so that a piece opening with what a gap is made of ("+48", "%20")
  // is found too; npos when there is none. A "+" never joins white space: in "John + Smith" it
  // stands for "and".
  const auto after_gap = [&](const std::size_t from, std::string_view piece) {
    bool white = false, plus = false;
    for (std::size_t at = from;;) {
      const unicode::Char c = unicode::decode_at(text, at);
      if (c.len > 0 && unicode::is_white_space(c.cp)) {
        white = true;
        at += c.len;
      } else if (text.substr(at).starts_with("%20")) {
        at += 3;
      } else if (c.len > 0 && c.cp == U'+') {
        plus = true;
        ++at;
      } else {
        return std::string_view::npos;
      }
      if (white && plus) return std::string_view::npos;
      if (text.substr(at).starts_with(piece)) return at;
    }
  };
  std::vector<Range> out;
  for (std::size_t at = unicode::find_aligned(text, pieces[0]); at != std::string_view::npos;) {
    std::size_t end = at + pieces[0].size();
    for (std::size_t k = 1; k < pieces.size() && end != std::string_view::npos; ++k) {
      const std::size_t next = after_gap(end, pieces[k]);
      end = next == std::string_view::npos ? next : next + pieces[k].size();
    }
    if (end != std::string_view::npos && unicode::is_char_boundary(text, end)) {
      out.emplace_back(at, end);
      at = unicode::find_aligned(text, pieces[0], end);
    } else {
      at = unicode::find_aligned(text, pieces[0], at + 1);
    }
  }
  return out;
}

// The term with each printable ASCII character but the space in its full-width form ("Ｊｏｈｎ").
std::string full_width(std::string_view term) {
  std::string out;
  for (const char c : term) {
    if (c > ' ' && c <= '~')
      unicode::append_utf8(out, static_cast<char32_t>(c) + 0xFEE0);
    else
      out += c;
  }
  return out;
}

// The term as a link writes it: each byte beyond ASCII and each "@" as a percent escape with
// upper-case (lower-case) hex digits; white space stays, for spaced_occurrences to read "%20" there.
std::string percent_escaped(std::string_view term, bool upper) {
  const std::string_view digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const char c : term) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80 && c != '@') {
      out += c;
      continue;
    }
    out += '%';
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// The bytes of the characters that canonical decomposition puts after a character's first, by lead
// byte or by lead and next byte: combining diacritics U+0300..U+036F (CC, CD), Hebrew points (D6,
// D7), Arabic hamza and madda (D9), Indic and Tibetan signs (E0), the Myanmar U+102E (E1 80), Hangul
// vowels and finals U+1161..U+11C2 (E1 85..87), the Balinese U+1B35 (E1 AC), the kana voicing marks
// U+3099 and U+309A (E3 82) and the marks past the BMP (F0 91, F0 9D; not emoji, F0 9F). A text
// without them holds no decomposed form.
constexpr unsigned char DECOMPOSED_LEADS[] = {0xCC, 0xCD, 0xD6, 0xD7, 0xD9, 0xE0};
constexpr std::pair<unsigned char, unsigned char> DECOMPOSED_PAIRS[] = {
    {0xE1, 0x80}, {0xE1, 0x85}, {0xE1, 0x86}, {0xE1, 0x87},
    {0xE1, 0xAC}, {0xE3, 0x82}, {0xF0, 0x91}, {0xF0, 0x9D}};

// Whether composing may change the term: it holds a lead or pair of the lists above, or a character
// composition replaces (U+0387 behind CE; Greek letters with oxia, E1 BD..BF; U+2000,
// U+2001, the Ohm, Kelvin and Angstrom signs, U+2329, U+232A and U+2ADC behind E2 80, 84, 8C and AB;
// CJK compatibility ideographs and Hebrew presentation forms, EF A4..AD and F0 AF).
bool may_compose(std::string_view term) {
  // The lead bytes named here, as a table: most terms are passed over one lookup a byte.
  static constexpr auto LEADS = [] {
    std::array<bool, 256> out{};
    for (const unsigned char b : {0xCC, 0xCD, 0xCE, 0xD6, 0xD7, 0xD9, 0xE0, 0xE1, 0xE2, 0xE3, 0xEF, 0xF0})
      out[b] = true;
    return out;
  }();
  for (std::size_t i = 0; i < term.size(); ++i) {
    const auto b = static_cast<unsigned char>(term[i]);
    if (!LEADS[b]) continue;
    const auto n = static_cast<unsigned char>(i + 1 < term.size() ? term[i + 1] : 0);
    if (std::ranges::find(DECOMPOSED_LEADS, b) != std::end(DECOMPOSED_LEADS) ||
        std::ranges::find(DECOMPOSED_PAIRS, std::pair(b, n)) != std::end(DECOMPOSED_PAIRS) || b == 0xCE ||
        (b == 0xE1 && n >= 0xBD) || (b == 0xE2 && (n == 0x80 || n == 0x84 || n == 0x8C || n == 0xAB)) ||
        (b == 0xEF && n >= 0xA4 && n <= 0xAD) || (b == 0xF0 && n == 0xAF))
      return true;
  }
  return false;
}

char32_t lower_ascii(char32_t cp) { return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp; }

// A pair of neighbouring bytes as deny_hits records the pairs a text holds: hashed to 12 bits.
std::uint16_t pair_bit(char a, char b) {
  return static_cast<std::uint16_t>(
      (static_cast<std::size_t>(static_cast<unsigned char>(a)) << 4 ^ static_cast<unsigned char>(b)) & 4095);
}

// An ASCII lower-case letter or digit: the pairs of two of them in a name stand together in every
// writing of it in a text without hidden characters (other characters have other writings).
bool plain_name_char(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Two characters are one letter case aside: equal, equal ASCII letters, or two cased letters beyond
// ASCII whose lower-case forms agree (the mapping is asked only for those).
bool same_any_case(char32_t a, char32_t b) {
  if (a == b) return true;
  if (a < 0x80 || b < 0x80) return a < 0x80 && b < 0x80 && lower_ascii(a) == lower_ascii(b);
  const auto cased = [](char32_t cp) { return unicode::is_uppercase(cp) || unicode::is_lowercase(cp); };
  return cased(a) && cased(b) &&
         unicode::to_lower(unicode::to_utf8(a)) == unicode::to_lower(unicode::to_utf8(b));
}

// Every occurrence of `term` letter case aside (character by character, two characters matching when
// their lower-case forms agree), left to right without overlap; a malformed byte of the text matches
// nothing, and a term that is not valid UTF-8 is searched byte for byte. None for a blank term.
std::vector<Range> occurrences_any_case(std::string_view text, std::string_view term) {
  if (blank(term) || !unicode::is_valid_utf8(term)) return occurrences(text, term);
  std::vector<char32_t> wanted;
  for (const auto c : unicode::chars(term)) wanted.push_back(c.cp);
  std::vector<Range> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t p = at, matched = 0;
    while (matched < wanted.size() && p < text.size()) {
      const unicode::Char c = unicode::decode_at(text, p);
      if (c.cp == unicode::REPLACEMENT && c.len == 1) break;
      if (!same_any_case(c.cp, wanted[matched])) break;
      p += c.len;
      ++matched;
    }
    if (matched == wanted.size()) {
      out.emplace_back(at, p);
      at = p;
    } else {
      at += std::max<std::size_t>(1, unicode::decode_at(text, at).len);
    }
  }
  return out;
}

// The edge rule of a whole-word match: `inside` is the term's first (last) character, `outside` the
// text's character touching it.
bool edge_allows(char32_t inside, char32_t outside) {
  if (surface::is_latin_letter(inside)) return !surface::is_latin_letter(outside);
  if (unicode::is_ascii_digit(inside))
    return !surface::is_latin_letter(outside) && !unicode::is_ascii_digit(outside);
  return true;
}


// ---- A listed name in the other writings of a paper.
//
// A deny term of a name kind (person, organisation, address) or of two or more words without a kind
// is also found as papers write names: in any letter case (one word: as listed or in capitals, in
// any case only when listed in lower case; then also without its diacritics), with ’ ‘ ʼ for ',
// ‐ ‑ for -, full-width ASCII, soft
// hyphens and zero-width characters inside its words, line breaks and "&nbsp;" between them, a line break after its own hyphen, letter-spaced ("F A L C O N"), and a person of two
// or more words reversed ("FALCON, Anna", "Falcon, A.") or with initials ("A. Falcon"). Such a form
// counts only where no letter or digit touches it, and takes the combining marks after its last letter.

// A character as a name form compares it: full-width ASCII as ASCII, ’ ‘ ʼ as ', ‐ ‑ as -.
char32_t name_char(char32_t cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - 0xFEE0;
  if (cp == 0x2019 || cp == 0x2018 || cp == 0x02BC) return U'\'';
  if (cp == 0x2010 || cp == 0x2011) return U'-';
  return cp;
}

// Two letters one diacritic aside (é and e, Ł and l): their first characters of canonical
// decomposition, letter case aside; Ł, ø and đ, which do not decompose, by their ASCII letter.
bool same_base(char32_t a, char32_t b) {
  if (a < 0x80 && b < 0x80) return false;
  const auto base = [](char32_t cp) -> char32_t {
    if (cp < 0x80) return cp;
    switch (cp) {
      case 0x141: case 0x142: return U'l';
      case 0xD8: case 0xF8: return U'o';
      case 0x110: case 0x111: return U'd';
      default: break;
    }
    const std::string d = unicode::nfd(unicode::to_utf8(cp));
    return unicode::decode_at(d, 0).cp;
  };
  const char32_t x = base(a), y = base(b);
  return (x != a || y != b) && same_any_case(x, y);
}

// Characters a reader does not see inside a word: soft hyphen, zero-width space, word joiner, BOM.
bool invisible(char32_t cp) { return cp == 0x00AD || cp == 0x200B || cp == 0x2060 || cp == 0xFEFF; }

// Whether no character of the text past ASCII is one a name form may read as an ASCII letter or
// digit (same_base: Latin letters with marks, the Kelvin and Angstrom signs...): every such
// character is a Latin-1 sign (C2), punctuation, a super- or subscript or a currency sign (E2 80..83),
// CJK (E3..E9) or full-width (EF BC, EF BD).
bool only_ascii_letters(std::string_view text) {
  if (ascii_only(text)) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0xC0) continue;  // ASCII, or a continuation byte (alone it matches nothing)
    const auto n = static_cast<unsigned char>(i + 1 < text.size() ? text[i + 1] : 0);
    const bool sign = b == 0xC2 || (b == 0xE2 && n >= 0x80 && n <= 0x83) || (b >= 0xE3 && b <= 0xE9) ||
                      (b == 0xEF && (n == 0xBC || n == 0xBD));
    if (!sign) return false;
  }
  return true;
}

struct NameForm {
  std::vector<std::vector<char32_t>> words;  // name_char of each character
  bool any_case = false;
  bool spaced = false;  // each letter of a word followed by one white-space character
  // Of a reversed form ("Surname, Given"): the name's surname words and its last given name. Such a
  // writing that runs on into the surname, or that the given name leads into, is where two writings
  // in order meet ("Given Surname, Given Surname"), markup and white space between.
  std::vector<std::vector<char32_t>> seam_surname = {};
  std::vector<char32_t> seam_given = {};
  // The pair_bit of each two neighbouring letters or digits of a word, ASCII letter case aside.
  std::vector<std::uint16_t> pairs = {};
};

// Fills each form's `pairs`.
void add_pairs(std::vector<NameForm>& forms) {
  for (NameForm& form : forms) {
    for (const std::vector<char32_t>& word : form.words)
      for (std::size_t k = 0; k + 1 < word.size(); ++k) {
        const char32_t a = lower_ascii(word[k]), b = lower_ascii(word[k + 1]);
        if (plain_name_char(a) && plain_name_char(b))
          form.pairs.push_back(pair_bit(static_cast<char>(a), static_cast<char>(b)));
      }
  }
}

// A gap a reader takes for the space between two words at text[at..]: white space, "&nbsp;" and
// "&#160;", with invisible characters around; its end, or npos when it holds no white space. Markdown
// marks are left to the Markdown reading of a text.
std::size_t gap_end(std::string_view text, std::size_t at) {
  bool white = false;
  while (at < text.size()) {
    const unicode::Char c = unicode::decode_at(text, at);
    if (unicode::is_white_space(c.cp)) {
      white = true;
      at += c.len;
    } else if (text.substr(at).starts_with("&nbsp;") || text.substr(at).starts_with("&#160;")) {
      white = true;
      at += 6;
    } else if (invisible(c.cp)) {
      at += c.len;
    } else {
      break;
    }
  }
  return white ? at : std::string_view::npos;
}

// Where `form` written from text[at] ends, or npos.
std::size_t name_form_end(std::string_view text, std::size_t at, const NameForm& form) {
  constexpr std::size_t NONE = std::string_view::npos;
  std::size_t p = at;
  for (std::size_t w = 0; w < form.words.size(); ++w) {
    if (w > 0 && (p = gap_end(text, p)) == NONE) return NONE;
    const std::vector<char32_t>& word = form.words[w];
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (p >= text.size()) return NONE;
      if (const auto b = static_cast<unsigned char>(text[p]); b < 0x80 && word[k] < 0x80) {
        // Two ASCII characters: neither hidden nor written otherwise, one letter case aside.
        if (b != word[k] && !(form.any_case && lower_ascii(b) == lower_ascii(word[k]))) return NONE;
        ++p;
      } else {
        unicode::Char c = unicode::decode_at(text, p);
        while (k > 0 && invisible(c.cp) && p + c.len < text.size()) {
          p += c.len;
          c = unicode::decode_at(text, p);
        }
        if (c.cp == unicode::REPLACEMENT && c.len == 1) return NONE;
        const char32_t t = name_char(c.cp);
        if (t != word[k] && !(form.any_case && (same_any_case(t, word[k]) || same_base(t, word[k])))) return NONE;
        p += c.len;
      }
      if (k + 1 == word.size()) break;
      if (word[k] == U'-') {
        // A line break after the name's own hyphen.
        while (p < text.size() && unicode::is_white_space(unicode::decode_at(text, p).cp))
          p += unicode::decode_at(text, p).len;
      } else if (form.spaced) {
        const unicode::Char s = unicode::decode_at(text, p);
        if (p >= text.size() || !unicode::is_white_space(s.cp)) return NONE;
        p += s.len;
      }
    }
  }
  while (p < text.size() && static_cast<unsigned char>(text[p]) >= 0x80 && unicode::is_mark(unicode::decode_at(text, p).cp))
    p += unicode::decode_at(text, p).len;
  return p;
}

bool word_char(char32_t cp) { return unicode::is_alphanumeric(cp) || unicode::is_mark(cp); }

// Every place of `form` in the text where no letter or digit touches it, left to right without
// overlap. `lower` is the text lower-cased in ASCII; `every` tries each character, not only those
// whose ASCII lower case is the form's first.
// Past white space, "&nbsp;" and markup (a tag or a comment) from `at`.
std::size_t past_between(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (const std::size_t g = gap_end(text, at); g != std::string_view::npos) {
      at = g;
    } else if (text[at] == '<') {
      const bool comment = text.substr(at).starts_with("<!--");
      const std::size_t close = comment ? text.find("-->", at + 4) : text.find('>', at + 1);
      if (close == std::string_view::npos) break;
      at = close + (comment ? 3 : 1);
    } else {
      break;
    }
  }
  return at;
}

// Back over white space, "&nbsp;" and markup before `at`.
std::size_t back_between(std::string_view text, std::size_t at) {
  while (at > 0) {
    const unicode::Char c = unicode::decode_before(text, at);
    if (unicode::is_white_space(c.cp) || invisible(c.cp)) {
      at -= c.len;
    } else if (text.substr(0, at).ends_with("&nbsp;") || text.substr(0, at).ends_with("&#160;")) {
      at -= 6;
    } else if (text[at - 1] == '>') {
      const std::size_t open = text.rfind('<', at - 1);
      if (open == std::string_view::npos) break;
      at = open;
    } else {
      break;
    }
  }
  return at;
}

// Whether a reversed form found at text[at..end) is the seam of two writings in order.
bool at_seam(std::string_view text, std::size_t at, std::size_t end, const NameForm& form) {
  if (form.seam_surname.empty()) return false;
  if (name_form_end(text, past_between(text, end), NameForm{form.seam_surname, true, false}) !=
      std::string_view::npos)
    return true;
  const std::size_t before = back_between(text, at);
  if (before == at || form.seam_given.empty()) return false;
  std::size_t word = before;
  while (word > 0) {
    const unicode::Char c = unicode::decode_before(text, word);
    if (!word_char(name_char(c.cp)) && c.cp != U'\'' && c.cp != 0x2019 && c.cp != U'-') break;
    word -= c.len;
  }
  return word < before && name_form_end(text, word, NameForm{{form.seam_given}, true, false}) == before;
}

void name_form_places(std::string_view text, std::string_view lower, const NameForm& form, bool every,
                      std::vector<Range>& out) {
  if (form.words.empty() || form.words.front().empty()) return;
  const char32_t first = form.words.front().front();
  const bool ascii = first < 0x80 && !every;
  const char key = static_cast<char>(lower_ascii(first));
  // An ASCII second letter rules out most places at once: an ASCII byte after the first letter that
  // is not it (in any case, for a form in any case) cannot start the form.
  const std::vector<char32_t>& head = form.words.front();
  const bool by_second = ascii && !form.spaced && head.size() >= 2 && head[0] != U'-' && head[1] < 0x80;
  const char second = by_second ? static_cast<char>(head[1]) : 0;
  const auto second_fails = [&](std::size_t at) {
    if (!by_second) return false;
    if (at + 1 >= text.size()) return true;
    const char c = text[at + 1];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    return c != second && !(form.any_case && lower[at + 1] == static_cast<char>(lower_ascii(second)));
  };
  for (std::size_t at = ascii ? lower.find(key) : 0; at < text.size();) {
    if (second_fails(at)) {
      at = lower.find(key, at + 1);
      continue;
    }
    const std::size_t end = name_form_end(text, at, form);
    const bool alone = end != std::string_view::npos &&
                       (at == 0 || !word_char(name_char(unicode::decode_before(text, at).cp))) &&
                       (end == text.size() || !word_char(name_char(unicode::decode_at(text, end).cp)));
    std::size_t next = at + std::max<std::size_t>(1, unicode::decode_at(text, at).len);
    if (alone && !at_seam(text, at, end, form)) {
      out.emplace_back(at, end);
      next = end;
    }
    at = ascii ? lower.find(key, next) : next;
  }
}

// The words of a term as name forms compare them.
std::vector<std::vector<char32_t>> name_words(std::string_view term) {
  std::vector<std::vector<char32_t>> words;
  for (const std::string_view w : unicode::split_white_space(term)) {
    std::vector<char32_t>& word = words.emplace_back();
    for (const auto c : unicode::chars(w)) word.push_back(name_char(c.cp));
  }
  return words;
}

// The name forms of a term of a name kind (`person`: a person's) or of several words; none for a
// term without a cased letter.
std::vector<NameForm> name_forms(std::string_view term, bool person) {
  std::vector<NameForm> out;
  std::vector<std::vector<char32_t>> words = name_words(term);
  bool cased = false, upper = false;
  for (const auto& w : words)
    for (const char32_t c : w) {
      cased = cased || unicode::is_uppercase(c) || unicode::is_lowercase(c);
      upper = upper || unicode::is_uppercase(c);
    }
  if (!cased || words.empty()) return out;
  if (words.size() == 1) {
    // One word: as listed and in capitals, in any case when listed in lower case.
    const bool any = !upper;
    out.push_back({words, any, false});
    if (!any) out.push_back({name_words(unicode::to_upper(term)), false, false});
  } else {
    out.push_back({words, true, false});
  }
  // Letter-spaced: as its words.
  const std::size_t plain = out.size();
  for (std::size_t i = 0; i < plain; ++i) {
    NameForm spaced = out[i];
    spaced.spaced = true;
    out.push_back(std::move(spaced));
  }
  if (person && words.size() >= 2) {
    // Reversed and with initials, at each split into given names and surname.
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::vector<std::vector<char32_t>> given(words.begin(), words.begin() + k);
      const std::vector<std::vector<char32_t>> surname(words.begin() + k, words.end());
      std::vector<std::vector<char32_t>> initials;
      for (const auto& g : given) {
        if (!unicode::is_alphabetic(g.front())) continue;
        initials.push_back({g.front(), U'.'});
      }
      NameForm reversed{surname, true, false};
      reversed.words.back().push_back(U',');
      NameForm reversed_initials = reversed;
      reversed.words.insert(reversed.words.end(), given.begin(), given.end());
      reversed.seam_surname = surname;
      reversed.seam_given = given.back();
      out.push_back(std::move(reversed));
      if (initials.size() != given.size()) continue;
      reversed_initials.words.insert(reversed_initials.words.end(), initials.begin(), initials.end());
      out.push_back(std::move(reversed_initials));
      NameForm initialled{initials, true, false};
      initialled.words.insert(initialled.words.end(), surname.begin(), surname.end());
      out.push_back(std::move(initialled));
    }
  }
  return out;
}

}  // namespace

// What deny_hits searches for of one deny term, whatever the text: its other canonical forms,
// full-width and percent-escaped spellings, and its name forms.
struct TermSearch {
  std::string term;
  std::optional<std::string> kind;
  bool ascii = false;
  std::optional<std::string> decomposed;   // NFD, when it differs
  std::optional<std::string> composed;     // NFC, when composing may change the term and does
  std::optional<std::string> wide;         // full-width, when it differs
  std::vector<std::string> escaped;        // percent-escaped spellings, when the term holds @ or non-ASCII
  std::string last;                        // its last word in ASCII lower case
  std::vector<std::uint16_t> last_pairs;   // pair_bit of each two plain_name_chars in `last`, in order
  bool named = false;                      // searched in its name forms
  std::vector<NameForm> forms;             // name forms of the NFC term
  std::vector<NameForm> decomposed_forms;  // name forms of the NFD term, for a text holding marks
};

struct Lexicon::Prepared {
  std::vector<TermSearch> terms;  // in the order of deny_
  bool named_ascii = false;       // a term is ASCII and searched in its name forms
};

Lexicon::PreparedCache& Lexicon::PreparedCache::operator=(const PreparedCache& other) {
  if (this == &other) return *this;
  std::shared_ptr<const Prepared> data = other.get();
  const std::lock_guard<std::mutex> lock(mutex_);
  data_ = std::move(data);
  return *this;
}

std::shared_ptr<const Lexicon::Prepared> Lexicon::PreparedCache::get() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

void Lexicon::PreparedCache::reset() {
  const std::lock_guard<std::mutex> lock(mutex_);
  data_.reset();
}

std::shared_ptr<const Lexicon::Prepared> Lexicon::prepared() const {
  return prepared_.get_or_make([this] {
    auto out = std::make_shared<Prepared>();
    out->terms.reserve(deny_.size());
    for (const std::string& term : deny_) {
      TermSearch& t = out->terms.emplace_back();
      t.term = term;
      const auto k = kinds_.find(term);
      if (k != kinds_.end()) t.kind = k->second;
      t.ascii = ascii_only(term);
      if (!t.ascii) {
        if (std::string d = unicode::nfd(term); d != term) t.decomposed = std::move(d);
        if (may_compose(term)) {
          if (std::string c = unicode::nfc(term); c != term) t.composed = std::move(c);
        }
      }
      if (std::string w = full_width(term); w != term) t.wide = std::move(w);
      if (std::ranges::any_of(term,
                              [](char c) { return c == '@' || static_cast<unsigned char>(c) >= 0x80; })) {
        std::vector<std::string> spellings{term};
        if (std::string d = unicode::nfd(term); d != term) spellings.push_back(std::move(d));
        for (const std::string& spelling : spellings) {
          std::string upper = percent_escaped(spelling, true);
          std::string lower = percent_escaped(spelling, false);
          const bool same = lower == upper;
          t.escaped.push_back(std::move(upper));
          if (!same) t.escaped.push_back(std::move(lower));
        }
      }
      const std::string_view inner = unicode::trim(term);
      std::size_t from = inner.size();
      while (from > 0 && !unicode::is_white_space(static_cast<unsigned char>(inner[from - 1]))) --from;
      t.last = unicode::ascii_lower(inner.substr(from));
      for (std::size_t i = 0; i + 1 < t.last.size(); ++i)
        if (plain_name_char(static_cast<unsigned char>(t.last[i])) &&
            plain_name_char(static_cast<unsigned char>(t.last[i + 1])))
          t.last_pairs.push_back(pair_bit(t.last[i], t.last[i + 1]));
      const bool person = t.kind == "person";
      const bool named = person || t.kind == "organization" || t.kind == "address";
      t.named = named || (!t.kind && unicode::split_white_space(term).size() >= 2);
      if (t.named) {
        t.forms = name_forms(unicode::nfc(term), person);
        if (!t.ascii) t.decomposed_forms = name_forms(unicode::nfd(term), person);
        add_pairs(t.forms);
        add_pairs(t.decomposed_forms);
        out->named_ascii = out->named_ascii || t.ascii;
      }
    }
    return std::shared_ptr<const Prepared>(std::move(out));
  });
}

Lexicon::Lexicon(const std::vector<std::string>& deny, const std::vector<std::string>& allow) {
  for (const std::string& t : deny) {
    std::string f = fold(t);
    if (!blank(f)) deny_.insert(std::move(f));
  }
  for (const std::string& t : allow) {
    std::string f = fold(t);
    if (!blank(f)) allow_.insert(std::move(f));
  }
}

Lexicon Lexicon::with_kinds(const std::vector<DenyEntry>& deny, const std::vector<std::string>& allow) {
  std::vector<std::string> terms;
  terms.reserve(deny.size());
  for (const auto& [term, kind] : deny) terms.push_back(term);
  Lexicon out(terms, allow);
  for (const auto& [term, kind] : deny) out.set_deny_kind(term, kind);
  return out;
}

Lexicon Lexicon::overlay(const std::vector<DenyEntry>& entries, const std::vector<std::string>& allow) {
  Lexicon out;
  for (const auto& [term, kind] : entries) {
    if (blank(term)) continue;
    out.overlay_deny_.insert_or_assign(fold(term), kind && !blank(*kind) ? kind : std::nullopt);
  }
  for (const std::string& t : allow)
    if (!blank(t)) out.overlay_allow_.insert(fold(t));
  return out;
}

Lexicon Lexicon::merged(const Lexicon& other) const {
  Lexicon out = *this;
  for (const auto& [term, kind] : other.kinds_) out.kinds_.insert_or_assign(term, kind);
  for (const auto& [term, kind] : other.overlay_deny_) out.overlay_deny_.insert_or_assign(term, kind);
  out.deny_.insert(other.deny_.begin(), other.deny_.end());
  out.allow_.insert(other.allow_.begin(), other.allow_.end());
  out.prepared_.reset();
  out.overlay_allow_.insert(other.overlay_allow_.begin(), other.overlay_allow_.end());
  return out;
}

Lexicon Lexicon::cleared(bool allow_list) const {
  Lexicon out = *this;
  if (allow_list) {
    out.allow_.clear();
  } else {
    out.deny_.clear();
    out.kinds_.clear();
    out.prepared_.reset();
  }
  return out;
}

Lexicon Lexicon::without(bool allow_list, std::string_view term) const {
  const std::string f = fold(term);
  Lexicon out = *this;
  if (allow_list) {
    out.allow_.erase(f);
  } else {
    out.kinds_.erase(f);
    out.deny_.erase(f);
    out.prepared_.reset();
  }
  return out;
}

void Lexicon::set_deny_kind(std::string_view term, std::optional<std::string_view> kind) {
  std::string f = fold(term);
  if (!deny_.contains(f)) return;
  prepared_.reset();
  if (kind && !blank(*kind)) {
    kinds_.insert_or_assign(std::move(f), std::string(*kind));
  } else {
    kinds_.erase(f);
  }
}

std::vector<std::string> Lexicon::deny_terms() const { return {deny_.begin(), deny_.end()}; }

std::vector<std::string> Lexicon::allow_terms() const { return {allow_.begin(), allow_.end()}; }

std::vector<std::string> Lexicon::overlay_allow_terms() const {
  return {overlay_allow_.begin(), overlay_allow_.end()};
}

std::vector<DenyEntry> Lexicon::deny_entries() const {
  std::vector<DenyEntry> out;
  out.reserve(deny_.size());
  for (const std::string& term : deny_) {
    const auto kind = kinds_.find(term);
    out.emplace_back(term, kind == kinds_.end() ? std::nullopt : std::optional<std::string>(kind->second));
  }
  return out;
}

std::vector<LexiconHit> Lexicon::deny_hits(std::string_view text) const {
  std::vector<LexiconHit> hits;
  // Most terms are not in a given paragraph: the pairs of neighbouring bytes it holds rule out most
  // of them without a search (a term is searched only when the paragraph holds each of its pairs),
  // and one search answers for the rest.
  std::bitset<256> held;
  std::bitset<4096> pairs;  // hashed
  for (std::size_t i = 0; i < text.size(); ++i) {
    held.set(static_cast<unsigned char>(text[i]));
    if (i + 1 < text.size()) pairs.set(pair_bit(text[i], text[i + 1]));
  }
  const auto may_hold = [&](std::string_view term) {
    if (term.size() == 1) return held.test(static_cast<unsigned char>(term.front()));
    for (std::size_t i = 0; i + 1 < term.size(); ++i) {
      if (!pairs.test(pair_bit(term[i], term[i + 1]))) return false;
    }
    return true;
  };
  // A term is also found as a reader sees it alike: with other white space between its words, in its
  // other canonical form (decomposed in a text holding a character decomposition puts after a letter,
  // composed where composing may change the term: DECOMPOSED_LEADS, may_compose), and with its ASCII
  // letters, digits and signs in their full-width forms (U+FF01..U+FF5E, led by EF BC or EF BD), as
  // Chinese text writes Latin names.
  // The pair test of a form's words without cutting the form into words: two neighbouring bytes lie in
  // one word when both are ASCII other than white space, or anywhere in a form that can hold no white
  // space (every White_Space character past ASCII is led by C2, E1, E2 or E3).
  const auto word_byte = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x80 && c != 0x20 && (c < 0x09 || c > 0x0D);
  };
  // Decomposing keeps every pair of ASCII bytes, so a term missing one rules out its decomposed form.
  const auto ascii_pair_missing = [&](std::string_view form) {
    for (std::size_t i = 0; i + 1 < form.size(); ++i) {
      if (word_byte(form[i]) && word_byte(form[i + 1]) && !pairs.test(pair_bit(form[i], form[i + 1])))
        return true;
    }
    return false;
  };
  const auto ruled_out = [&](std::string_view form) {
    if (ascii_pair_missing(form)) return true;
    const bool one_word = std::ranges::none_of(form, [&](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return (c < 0x80 && !word_byte(ch)) || c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3;
    });
    return one_word && !may_hold(form);
  };
  const bool marks =
      std::ranges::any_of(DECOMPOSED_LEADS, [&](unsigned char lead) { return held.test(lead); }) ||
      std::ranges::any_of(DECOMPOSED_PAIRS, [&](const auto& p) {
        return held.test(p.first) &&
               pairs.test(pair_bit(static_cast<char>(p.first), static_cast<char>(p.second)));
      });
  const bool wide = pairs.test(pair_bit('\xEF', '\xBC')) || pairs.test(pair_bit('\xEF', '\xBD'));
  const bool escapes = held.test('%');
  // What the name forms read of the text, made when a term first needs it.
  struct NameView {
    std::string lower;        // ASCII lower case
    std::bitset<4096> pairs;  // hashed pairs of `lower`
    bool hidden = false;      // holds a character that splits a word's pairs (soft hyphen, ‑)
    bool spaced = false;      // holds three letters each followed by one space
    // Holds no character past ASCII that a name form may read as an ASCII letter or digit other
    // than full-width ones (which `pairs` reads as ASCII): then, and without hidden characters,
    // each two neighbouring letters of a form's word stand together in `pairs` where it is written.
    bool ascii_letters = false;
  };
  std::optional<NameView> names;
  const auto name_view = [&]() -> const NameView& {
    if (names) return *names;
    NameView& v = names.emplace();
    v.lower = unicode::ascii_lower(text);
    // The pairs are read with full-width ASCII as ASCII ("Ｆａｌｃｏｎ").
    char before = 0;
    for (std::size_t i = 0; i < v.lower.size(); ++i) {
      char c = v.lower[i];
      if (wide && (c == '\xEF') && i + 2 < v.lower.size() && (v.lower[i + 1] == '\xBC' || v.lower[i + 1] == '\xBD')) {
        const char32_t cp = unicode::decode_at(text, i).cp;
        if (cp >= 0xFF01 && cp <= 0xFF5E) {
          c = static_cast<char>(lower_ascii(cp - 0xFEE0));
          i += 2;
        }
      }
      if (before) v.pairs.set(pair_bit(before, c));
      before = c;
    }
    for (const std::string_view h : {"\xC2\xAD", "\xE2\x80\x8B", "\xE2\x81\xA0", "\xEF\xBB\xBF", "\xE2\x80\x90",
                                     "\xE2\x80\x91"})
      v.hidden = v.hidden || text.find(h) != std::string_view::npos;
    std::size_t run = 0;
    for (std::size_t i = 0; i + 1 < text.size() && run < 3; i += run > 0 ? 2 : 1) {
      const bool letter = unicode::is_ascii_alpha(static_cast<unsigned char>(text[i]));
      run = letter && text[i + 1] == ' ' ? run + 1 : 0;
    }
    v.spaced = run >= 3;
    v.ascii_letters = only_ascii_letters(text);
    return v;
  };
  // Whether the text may hold a name form of the term: the ASCII pairs of its last word in any
  // letter case (or, letter-spaced, its first letter before a space). Pairs of ASCII letters and
  // digits only: an apostrophe or hyphen has other writings, a letter beyond ASCII another case.
  const auto may_hold_name = [](const NameView& v, const TermSearch& t) {
    if (t.last.empty()) return true;
    if (v.spaced && static_cast<unsigned char>(t.last[0]) < 0x80 && v.pairs.test(pair_bit(t.last[0], ' ')))
      return true;
    for (const std::uint16_t pair : t.last_pairs) {
      if (!v.pairs.test(pair)) return false;
      if (v.hidden) break;  // only the first pair is sure to stand together
    }
    return true;
  };
  const std::shared_ptr<const Prepared> prepared = this->prepared();
  // An ASCII term's every writing holds its last word's neighbouring letters as they stand, or in
  // another letter case, or full-width: without them the term is not in the text, and its other
  // spellings and forms need no test of their own. Most terms end there, once the text's name view
  // is made (for the name forms of ASCII terms, so mostly needed anyway).
  const NameView* by_last = prepared->named_ascii ? &name_view() : nullptr;
  std::vector<Range> found;
  for (const TermSearch& t : prepared->terms) {
    if (by_last && t.ascii && !may_hold_name(*by_last, t)) continue;
    const std::string& term = t.term;
    found.clear();
    const auto search = [&](const std::string& form) {
      if (ruled_out(form)) return;
      // The form's words (split at white space) are tested in place, the first that cannot be in the
      // text ending the test; most terms fail on their first pair.
      std::size_t pieces = 0;
      std::size_t start = std::string_view::npos;
      const std::string_view f(form);
      for (std::size_t at = 0; at <= f.size();) {
        const unicode::Char c = at < f.size() ? unicode::decode_at(f, at) : unicode::Char{U' ', 1};
        if (unicode::is_white_space(c.cp)) {
          if (start != std::string_view::npos) {
            ++pieces;
            if (!may_hold(f.substr(start, at - start))) return;
            start = std::string_view::npos;
          }
        } else if (start == std::string_view::npos) {
          start = at;
        } else if (!pairs.test(pair_bit(f[at - 1], f[at]))) {
          return;  // the word holding this pair cannot be in the text
        }
        at += c.len;
      }
      const bool spaced = pieces > 1;
      if (!spaced && (!may_hold(form) || unicode::find_aligned(text, form) == std::string_view::npos)) return;
      const auto more = spaced ? spaced_occurrences(text, form) : occurrences(text, form);
      found.insert(found.end(), more.begin(), more.end());
    };
    search(term);
    if (!t.ascii) {
      if (marks && t.decomposed && !ascii_pair_missing(term)) search(*t.decomposed);
      if (t.composed) search(*t.composed);
    }
    if (wide && t.wide) search(*t.wide);
    if (escapes)
      for (const std::string& e : t.escaped) search(e);
    // An ASCII term that passed the test above needs it no more.
    if (t.named && ((by_last && t.ascii) || may_hold_name(name_view(), t))) {
      const NameView& v = name_view();
      const bool by_pairs = v.ascii_letters && !v.hidden;
      const auto place = [&](const std::vector<NameForm>& forms) {
        for (const NameForm& form : forms) {
          if (form.spaced && !v.spaced) continue;
          if (by_pairs && !form.spaced &&
              std::ranges::any_of(form.pairs, [&](std::uint16_t pair) { return !v.pairs.test(pair); }))
            continue;
          name_form_places(text, v.lower, form, wide, found);
        }
      };
      place(t.forms);
      if (marks && !t.ascii) place(t.decomposed_forms);
    }
    if (found.empty()) continue;
    // Of the forms found at one place the longest stands.
    std::sort(found.begin(), found.end(), [](const Range& a, const Range& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    std::size_t taken_to = 0;
    for (const auto& [start, end] : found) {
      if (start < taken_to) continue;  // the forms' occurrences do not overlap one another
      hits.push_back({term, t.kind, start, end, false});
      taken_to = end;
    }
  }
  for (const auto& [term, kind] : overlay_deny_) {
    if (deny_.contains(term)) continue;
    for (const auto& [start, end] : word_matches(text, term)) hits.push_back({term, kind, start, end, true});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const LexiconHit& a, const LexiconHit& b) {
    return std::tie(a.start, a.end, a.from_overlay) < std::tie(b.start, b.end, b.from_overlay);
  });
  const auto repeat = std::unique(hits.begin(), hits.end(), [](const LexiconHit& a, const LexiconHit& b) {
    return a.start == b.start && a.end == b.end;
  });
  hits.erase(repeat, hits.end());
  return hits;
}

std::optional<std::string> Lexicon::listed_term_of(std::string_view text) const {
  const std::string_view inner = unicode::trim(text);
  if (inner.empty()) return std::nullopt;
  const std::string folded = fold(inner);
  for (const LexiconHit& h : deny_hits(folded))
    if (!h.from_overlay && h.start == 0 && h.end == folded.size()) return h.text;
  return std::nullopt;
}

std::vector<Range> Lexicon::allow_ranges(std::string_view text) const {
  std::vector<Range> out;
  for (const std::string& term : allow_) {
    const auto found = occurrences_any_case(text, term);
    out.insert(out.end(), found.begin(), found.end());
  }
  for (const std::string& term : overlay_allow_) {
    const auto found = word_matches(text, term);
    out.insert(out.end(), found.begin(), found.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<Range> word_matches(std::string_view text, std::string_view term) {
  std::vector<Range> out;
  if (unicode::find_aligned(text, term) == std::string_view::npos || blank(term)) return out;
  const unicode::Char first = unicode::decode_at(term, 0);
  const char32_t last = unicode::decode_before(term, term.size()).cp;
  std::size_t from = 0;
  for (std::size_t at; (at = unicode::find_aligned(text, term, from)) != std::string_view::npos;) {
    const std::size_t end = at + term.size();
    const bool start_ok = at == 0 || edge_allows(first.cp, unicode::decode_before(text, at).cp);
    const bool end_ok = end == text.size() || edge_allows(last, unicode::decode_at(text, end).cp);
    if (start_ok && end_ok) {
      out.emplace_back(at, end);
      from = end;
    } else {
      from = at + first.len;  // a later, overlapping occurrence may still stand alone
    }
  }
  return out;
}

bool stands_alone(std::string_view text, std::size_t start, std::size_t end) {
  if (start >= end || end > text.size()) return false;
  return (start == 0 ||
          edge_allows(unicode::decode_at(text, start).cp, unicode::decode_before(text, start).cp)) &&
         (end == text.size() ||
          edge_allows(unicode::decode_before(text, end).cp, unicode::decode_at(text, end).cp));
}

std::optional<std::string_view> deny_kind_label(std::string_view word) {
  const std::string w = unicode::ascii_lower(unicode::trim(word));
  if (w.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
      {"person", "person"},
      {"people", "person"},
      {"name", "person"},
      {"org", "organization"},
      {"company", "organization"},
      {"organization", "organization"},
      {"organisation", "organization"},
      {"address", "address"},
      {"place", "address"},
      {"location", "address"},
      {"project", "CODENAME"},
      {"codename", "CODENAME"},
      {"code-name", "CODENAME"},
      {"code_name", "CODENAME"},
  };
  for (const auto& [key, label] : LABELS)
    if (w == key) return label;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------
// JSON form.

std::string Lexicon::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["deny"] = nlohmann::ordered_json::array();
  for (const std::string& t : deny_) out["deny"].push_back(t);
  out["allow"] = nlohmann::ordered_json::array();
  for (const std::string& t : allow_) out["allow"].push_back(t);
  if (!kinds_.empty()) {
    // kinds_ is already in byte order; a sorted object takes each entry without a linear key search.
    out["kinds"] = nlohmann::json(kinds_);
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The members as the reader meets them; named "Lexicon" in the reader's messages.
struct LexiconFields {
  std::vector<std::string> deny;
  std::vector<std::string> allow;
  std::map<std::string, std::string> kinds;
};

static const json_read::Record<LexiconFields>& json_record(const LexiconFields*) {
  static const json_read::Record<LexiconFields> r(
      "Lexicon", {
                     json_read::field("deny", &LexiconFields::deny),
                     json_read::field("allow", &LexiconFields::allow),
                     json_read::field_or_default("kinds", &LexiconFields::kinds),
                 });
  return r;
}

// Reads the members through the record's own frame, then moves them into the lexicon.
class LexiconFrame final : public json_read::Frame {
 public:
  explicit LexiconFrame(Lexicon& target) : target_(target), inner_(json_read::make_frame(fields_)) {}

  Step on(json_read::Cursor& cursor, const json_read::Event& event) override {
    Step step = inner_->on(cursor, event);
    if (step.next == Next::Done) take();
    return step;
  }

 private:
  void take() {
    Lexicon out;
    // A blank term would hit at every position of a search.
    for (std::string& t : fields_.deny)
      if (!blank(t)) out.deny_.insert(std::move(t));
    for (std::string& t : fields_.allow)
      if (!blank(t)) out.allow_.insert(std::move(t));
    out.kinds_ = std::move(fields_.kinds);
    target_ = std::move(out);
  }

  Lexicon& target_;
  LexiconFields fields_;
  std::unique_ptr<json_read::Frame> inner_;
};

std::unique_ptr<json_read::Frame> json_frame(Lexicon& target) {
  return std::make_unique<LexiconFrame>(target);
}

json_read::Read<Lexicon> Lexicon::from_json(std::string_view text) { return json_read::read<Lexicon>(text); }

}  // namespace lexicon
