// The must-redact search checked against a slow reference that tries every term in every spelling
// the lexicon accepts at every character start of the text, with no filter in front: the filters
// that pass over a paragraph must never pass over one that holds a term.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/lexicon.h"
#include "engine/src/unicode.h"

namespace {

using lexicon::Lexicon;
using lexicon::Range;

// ---- the reference

std::string wide_form(std::string_view term) {
  std::string out;
  for (const char c : term) {
    if (c > ' ' && c <= '~')
      unicode::append_utf8(out, static_cast<char32_t>(c) + 0xFEE0);
    else
      out += c;
  }
  return out;
}

std::string escaped_form(std::string_view term, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const char c : term) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80 && c != '@') {
      out += c;
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
  }
  return out;
}

// Every spelling of a term a reader of the text sees as the term, by the lexicon's rules.
std::vector<std::string> spellings(const std::string& term) {
  std::vector<std::string> out{term, unicode::nfd(term), unicode::nfc(term), wide_form(term)};
  for (const std::string& s : {term, unicode::nfd(term)}) {
    out.push_back(escaped_form(s, true));
    out.push_back(escaped_form(s, false));
  }
  return out;
}

// The end of a gap between two words at text[at..]: a run of white space, "%20" and "+", not
// white space and "+" together; `at` when there is none.
std::size_t gap_end(std::string_view text, std::size_t at) {
  std::size_t p = at;
  bool white = false, plus = false;
  for (;;) {
    const unicode::Char c = unicode::decode_at(text, p);
    if (c.len > 0 && unicode::is_white_space(c.cp)) {
      white = true;
      p += c.len;
    } else if (text.substr(p).starts_with("%20")) {
      p += 3;
    } else if (c.len > 0 && c.cp == U'+') {
      plus = true;
      ++p;
    } else {
      return white && plus ? at : p;
    }
  }
}

// Where `spelling` stands at text[at..] with any gap for its inner white space; npos when not.
std::size_t match_at(std::string_view text, std::size_t at, std::string_view spelling) {
  const std::string_view inner = unicode::trim(spelling);
  const std::size_t lead = static_cast<std::size_t>(inner.data() - spelling.data());
  std::size_t t = 0, p = at;
  for (std::size_t k = lead; k < lead + inner.size();) {
    const unicode::Char c = unicode::decode_at(spelling, k);
    if (!unicode::is_white_space(c.cp)) {
      k += c.len;
      continue;
    }
    const std::string_view piece = spelling.substr(t, k - t);
    if (!text.substr(p).starts_with(piece)) return std::string_view::npos;
    p += piece.size();
    while (k < lead + inner.size() && unicode::is_white_space(unicode::decode_at(spelling, k).cp))
      k += unicode::decode_at(spelling, k).len;
    t = k;
    const std::size_t g = gap_end(text, p);
    if (g == p) return std::string_view::npos;
    p = g;
  }
  const std::string_view rest = spelling.substr(t);
  if (!text.substr(p).starts_with(rest)) return std::string_view::npos;
  p += rest.size();
  return unicode::is_char_boundary(text, p) ? p : std::string_view::npos;
}

// The hits of one term: at each character start, the shortest spelling standing there; left to
// right, none overlapping the one before.
std::vector<Range> reference_hits(std::string_view text, const std::string& term) {
  std::vector<Range> out;
  const std::vector<std::string> forms = spellings(term);
  for (std::size_t at = 0; at < text.size();
       at += std::max<std::size_t>(1, unicode::decode_at(text, at).len)) {
    if (!out.empty() && at < out.back().second) continue;
    std::size_t best = std::string_view::npos;
    for (const std::string& f : forms) {
      const std::size_t e = match_at(text, at, f);
      if (e != std::string_view::npos && e < best) best = e;
    }
    if (best != std::string_view::npos) out.emplace_back(at, best);
  }
  return out;
}

std::string dump_reference(std::string_view text, const std::vector<std::string>& terms) {
  std::vector<std::pair<Range, std::string>> all;
  for (const std::string& t : terms)
    for (const Range& r : reference_hits(text, t)) all.push_back({r, t});
  std::sort(all.begin(), all.end());
  std::string out;
  Range last{std::string_view::npos, 0};
  for (const auto& [r, t] : all) {
    if (r == last) continue;  // one hit per range
    last = r;
    out += t + "@" + std::to_string(r.first) + "-" + std::to_string(r.second) + " ";
  }
  return out;
}

std::string dump_real(const Lexicon& lx, std::string_view text) {
  std::string out;
  for (const lexicon::LexiconHit& h : lx.deny_hits(text))
    out += h.text + "@" + std::to_string(h.start) + "-" + std::to_string(h.end) + " ";
  return out;
}

// ---- the texts

// The term as the text may write it: `how` picks one spelling and one gap for its white space.
std::string written(const std::string& term, std::uint32_t how) {
  static const std::string_view GAPS[] = {" ",  "\u00A0", "\u2009", "\u202F", "\n",      "\t",
                                          "  ", "\u3000", "%20",    "+",      " \u00A0", "\r\n"};
  std::string base;
  switch (how % 6) {
    case 0:
      base = term;
      break;
    case 1:
      base = unicode::nfd(term);
      break;
    case 2:
      base = unicode::nfc(term);
      break;
    case 3:
      base = wide_form(term);
      break;
    case 4:
      base = escaped_form(term, true);
      break;
    default:
      base = escaped_form(unicode::nfd(term), false);
      break;
  }
  const std::string_view gap = GAPS[(how / 6) % std::size(GAPS)];
  std::string out;
  for (std::size_t k = 0; k < base.size();) {
    const unicode::Char c = unicode::decode_at(base, k);
    if (unicode::is_white_space(c.cp) && k > 0 && k + c.len < base.size()) {
      out += gap;
      while (k < base.size() && unicode::is_white_space(unicode::decode_at(base, k).cp))
        k += unicode::decode_at(base, k).len;
      continue;
    }
    out.append(base, k, c.len);
    k += c.len;
  }
  return out;
}

const std::vector<std::string>& listed_terms() {
  static const std::vector<std::string> TERMS = {
      "Anna",
      "Annan",
      "Anna Annan",
      "Jos\u00E9 Garc\u00EDa",
      "Jose\u0301 Pe\u0301rez",
      "\u0141ukasz \u017B\u00F3\u0142\u0107",
      "\u03A3\u03BF\u03C6\u03AF\u03B1 \u03A0\u03B1\u03C0\u03AC\u03C2",
      "Stra\u00DFe",
      "\u0130lker Ayd\u0131n",
      "\u5F20\u4F1F",
      "\u674E",
      "Q",
      "Li",
      "jo@example.com",
      "Ren\u00E9e Dubois",
      "Mark Twain Jr",
      "Ren\u00E9e",
      "\u00E9",
      "M\u00FCller GmbH",
      "\u5F20\u3000\u4F1F",
      "AB-12 34",
      "\u5C71\u7530 \u592A\u90CE",
      "\u304C\u304E",
      "\u1100\u1161",
      "\uD55C\uAD6D"};
  return TERMS;
}

const std::vector<std::string_view>& fillers() {
  static const std::vector<std::string_view> FILLERS = {
      "the",    "and",    "of",     " ",      ", ",     ". ",     "\n",     "%",       "%2",      "+",
      "@",      "Ann",    "nna",    "na",     "Garc",   "Jos",    "\u00E9", "e\u0301", "\u0301",  "\uFF21",
      "\uFF4E", "\u00A0", "\u3000", "\u5F20", "\u4F1F", "\u7684", "\u00AD", "\u200B",  "M\u00FC", "Mu\u0308",
      "ller",   "GmbH",   "12",     "34",     "AB",     "-",      "%C3",    "%A9",     "Ren"};
  return FILLERS;
}

TEST(LexiconReference, EveryWrittenFormOfAListedTermIsFound) {
  // As code names: the writings of a listed name (letter case, reversed, ...) are tested in lexicon_test.
  std::vector<lexicon::DenyEntry> entries;
  for (const std::string& t : listed_terms()) entries.emplace_back(t, "CODENAME");
  const Lexicon lx = Lexicon::with_kinds(entries, {});
  std::mt19937 rng(20261217);
  const auto& terms = listed_terms();
  const auto& fill = fillers();
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int parts = static_cast<int>(rng() % 7);
    for (int k = 0; k < parts; ++k) {
      if (rng() % 3 == 0)
        text += written(terms[rng() % terms.size()], static_cast<std::uint32_t>(rng()));
      else
        text += fill[rng() % fill.size()];
    }
    ASSERT_EQ(dump_real(lx, text), dump_reference(text, lx.deny_terms())) << "text: " << text;
  }
}

// Thousands of terms, each judged by the filters alone: none hides another.
TEST(LexiconReference, ManyTermsEachFound) {
  std::mt19937 rng(17);
  std::vector<std::string> terms = listed_terms();
  static const std::string_view SYLLABLES[] = {"an",     "na",     "ko",     "wal", "ski", "\u00F3\u0142",
                                               "ew",     "\u5F20", "\u4F1F", "ber", "g",   "li",
                                               "\u00E9", "ss",     "\u00DF"};
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
      t += SYLLABLES[rng() % std::size(SYLLABLES)];
    if (rng() % 3 == 0) {
      t += ' ';
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
        t += SYLLABLES[rng() % std::size(SYLLABLES)];
    }
    terms.push_back(std::move(t));
  }
  const Lexicon lx(terms, {});
  const std::vector<std::string> folded = lx.deny_terms();
  for (int round = 0; round < 25; ++round) {
    std::string text;
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k) {
      text += written(folded[rng() % folded.size()], static_cast<std::uint32_t>(rng()));
      text += rng() % 2 ? " " : "";
    }
    ASSERT_EQ(dump_real(lx, text), dump_reference(text, folded)) << "text: " << text;
  }
}

// Every character with a canonical decomposition, as a term and in the text: a term typed composed
// is found in a text written decomposed (Hangul jamo, kana voicing marks, Indic nukta, Hebrew
// points, not only Latin accents), and a term typed decomposed in a composed text.
TEST(LexiconReference, EveryCanonicalFormIsFound) {
  std::size_t checked = 0;
  for (char32_t cp = 0xA0; cp < 0x30000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    const std::string c = unicode::to_utf8(cp);
    const std::string d = unicode::nfd(c);
    if (d == c) continue;
    ++checked;
    const std::string term = "x" + c;
    const std::string text = "a x" + d + " b";
    EXPECT_EQ(dump_real(Lexicon({term}, {}), text), term + "@2-" + std::to_string(3 + d.size()) + " ")
        << "U+" << std::hex << static_cast<std::uint32_t>(cp) << " composed term, decomposed text";
    if (unicode::nfc(d) != c) continue;  // a singleton: its decomposition never composes back to it
    const std::string decomposed_term = "x" + d;
    EXPECT_EQ(dump_real(Lexicon({decomposed_term}, {}), "a x" + c + " b"),
              decomposed_term + "@2-" + std::to_string(3 + c.size()) + " ")
        << "U+" << std::hex << static_cast<std::uint32_t>(cp) << " decomposed term, composed text";
  }
  EXPECT_GT(checked, 13000u);  // the Hangul syllables alone are 11,172
}

}  // namespace
