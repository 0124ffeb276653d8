#include "engine/src/surface.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/unicode.h"

namespace {

using surface::Haystack;
using surface::Hit;
using surface::Range;
using Ranges = std::vector<Range>;

}  // namespace

namespace surface {
void PrintTo(const Hit& h, std::ostream* os) {
  *os << "[" << h.start << "," << h.end << (h.as_written ? "" : " caps") << "]";
}
}  // namespace surface

namespace {

TEST(IsLatin, EveryLetterLatinAndAtLeastOne) {
  const struct {
    std::string_view text;
    bool latin;
  } cases[] = {
      {"Łódź", true}, {"O'Neil-Smith 3", true}, {"Nguyễn", true},  {"ab1", true}, {"123", false},
      {"", false},    {"Zürich東", false},      {"Ελλάδα", false}, {"×÷", false},
  };
  for (const auto& c : cases) EXPECT_EQ(surface::is_latin(c.text), c.latin) << c.text;
}

TEST(IsShortWord, LatinWithFewerThanFourAlphanumerics) {
  const struct {
    std::string_view text;
    bool short_word;
  } cases[] = {
      {"ab1", true},  {"Łó", true},    {"a b c", true},    {"abcd", false},
      {"123", false}, {"ab東", false}, {"a-b-c-d", false},
  };
  for (const auto& c : cases) EXPECT_EQ(surface::is_short_word(c.text), c.short_word) << c.text;
}

TEST(IsLatinLetter, RangesLeaveOutTimesAndDivide) {
  for (const char32_t ch : std::u32string_view(U"aZÀÿŁſɏḀỿ")) EXPECT_TRUE(surface::is_latin_letter(ch));
  for (const char32_t ch : std::u32string_view(U"×÷ΩЖ中1 ")) EXPECT_FALSE(surface::is_latin_letter(ch));
}

// Runs of one ignored byte and longer runs, mixed over a text of several hundred characters, each
// character maps back to its own place: the map keeps the two kinds of run apart.
TEST(Haystack, LongTextWithRunsOfEveryLengthMapsBack) {
  const std::vector<std::string> gaps = {" ", "  ", "\r\n", "-", "\u00ad", "\u3000", " -\n", ""};
  // A malformed byte and a character cut short stand alone, one byte each.
  const std::vector<std::string> letters = {"a", "\u0141", "\u4e2d", "\xff", "7", "\xe4\xb8"};
  std::string text = "  ";
  for (std::size_t i = 0; i < 400; ++i) text += letters[i % letters.size()] + gaps[(i * 7) % gaps.size()];
  text += "\n\n";
  Ranges want;
  for (const auto& c : unicode::chars(text))
    if (!surface::ignored(c.cp)) want.emplace_back(c.at, c.at + c.len);
  EXPECT_EQ(Haystack(text).spans(), want);
}

TEST(Haystack, CompactViewMapsBackToTheText) {
  const Haystack h("a -\u00adb\u3000c");
  EXPECT_EQ(h.compact(), "abc");
  EXPECT_EQ(h.starts(), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(h.spans(), (Ranges{{0, 1}, {5, 6}, {9, 10}}));

  // A hit of the compact view maps back over ignored characters and letters of two bytes.
  const std::string lodz = "Pan z  \u0141\u00f3-d\u017a \u00adjedzie";
  const std::vector<surface::Hit> hits = Haystack(lodz).hits("\u0141\u00f3d\u017a");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(lodz.substr(hits[0].start, hits[0].end - hits[0].start), "\u0141\u00f3-d\u017a");

  const Haystack empty("");
  EXPECT_TRUE(empty.compact().empty());
  EXPECT_TRUE(empty.spans().empty());
  EXPECT_TRUE(empty.hits("Anna").empty());
  EXPECT_FALSE(empty.shows_words("A"));
}

TEST(Haystack, OwnsItsText) {
  std::string text = "Anna Nowak";
  const Haystack h(text);
  text.assign("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  EXPECT_EQ(h.text(), "Anna Nowak");
  EXPECT_TRUE(h.shows("Nowak"));
}

TEST(Hits, TermsAcrossBreaksAndInCapitals) {
  const struct {
    std::string_view text;
    std::string_view term;
    std::vector<Hit> hits;
  } cases[] = {
      {"ANNA NO-\nWAK", "Anna Nowak", {{0, 12, false}}},
      {"Anna Nowak", "Anna Nowak", {{0, 10, true}}},
      {"Jan\nKowal-\nski i JANKOWALSKI", "Jan Kowalski", {{0, 14, true}, {17, 28, false}}},
      {"Lin Li", "Li", {{4, 6, true}}},
      {"Lina", "Li", {}},
      {"MR LI", "Li", {{3, 5, false}}},
      {"Mr LI said", "Li", {}},
      {"SMITH v NG", "Ng", {{8, 10, false}}},
      {"a1234567b", "34 56", {{3, 7, true}}},  // digits inside a longer run
      {"x - . y", "- .", {}},                  // not forbiddable
      {"STRASSE", "Straße", {{0, 7, false}}},
      {"王小明和王小明", "王小明", {{0, 9, true}, {12, 21, true}}},
      {"AAAAAA", "aaaa", {{0, 4, false}}},  // non-overlapping
      {"BA A A", "A A", {{3, 6, true}}},    // a rejected occurrence does not hide the next
      {"ba-a-a", "a-a", {{3, 6, true}}},
      {"Li\xe7\x8e\x8f Li\xe7", "Li\xe7", {{6, 9, true}}},  // a malformed term matches whole characters only
      // characters a reader shows as nothing, inside a word and between digits
      {"Rosa\u200bmund Qu\u034fill", "Rosamund Quill", {{0, 19, true}}},
      {"Jo\u2060hn\ufeff \u200eSmith\u202c", "John Smith", {{0, 19, true}}},
      {"+44 20 79\u200d46 0958", "+44 20 7946 0958", {{0, 19, true}}},
  };
  for (const auto& c : cases) {
    const Haystack h{std::string(c.text)};
    EXPECT_EQ(h.hits(c.term), c.hits) << c.text << " / " << c.term;
  }
}

TEST(HitsOf, AgreesWithEachTermSearchedAlone) {
  // Every term against every text, all terms of a text in one pass: the same hits as one by one,
  // including terms sharing a needle (Li, LI) and a term that is another's capitals form.
  const std::string_view terms[] = {"Anna Nowak", "Jan Kowalski", "Li",     "LI",     "Ng",
                                    "34 56",      "- .",          "Straße", "王小明", "aaaa",
                                    "AAAA",       "A A",          "a-a",    "Li\xe7", "a"};
  const std::string_view texts[] = {
      "ANNA NO-\nWAK and Anna Nowak",
      "Jan\nKowal-\nski i JANKOWALSKI",
      "Lin Li MR LI, Mr LI said",
      "SMITH v NG a1234567b x - . y STRASSE",
      "王小明和王小明 AAAAAA BA A A ba-a-a",
      "Li\xe7\x8e\x8f Li\xe7 a",
  };
  for (std::string_view text : texts) {
    const Haystack h{std::string(text)};
    const auto all = h.hits_of(terms);
    ASSERT_EQ(all.size(), std::size(terms));
    for (std::size_t i = 0; i < std::size(terms); ++i)
      EXPECT_EQ(all[i], h.hits(terms[i])) << text << " / " << terms[i];
  }
}

TEST(FindWords, WholeWordsAndInflectedForms) {
  const struct {
    std::string_view text;
    std::string_view term;
    Ranges ranges;
  } cases[] = {
      {"Pan Kowalskiego", "Kowalski", {{4, 12}}},
      {"Kowalskix", "Kowalski", {}},
      {"12Kowalski", "Kowalski", {{2, 10}}},
      {"aKowalski", "Kowalski", {{1, 9}}},  // a capital starts the as-written term
      {"aKOWALSKI", "Kowalski", {}},        // not for the capitals form
      {"Kowalski2", "Kowalski", {{0, 8}}},
      {"KowalskiNowak", "Kowalski", {{0, 8}}},  // a capital starts the next word
      {"Jan Kowal-\nskiego", "Jan Kowalski", {{0, 14}}},
      {"the Smiths' house", "Smith", {{4, 9}}},
      {"Smithson", "Smith", {}},
      {"JANA KOWALSKIEGO", "Jan Kowalski", {}},  // the hit itself: JAN KOWALSKI is not in it
      {"Janem Kowalskim", "Kowalski", {{6, 14}}},
  };
  for (const auto& c : cases) {
    const Haystack h{std::string(c.text)};
    EXPECT_EQ(h.find_words(c.term), c.ranges) << c.text << " / " << c.term;
  }
}

TEST(FindWords, InsertedRangesDropOnlyInflectedForms) {
  const Haystack h("Kowalskiego Kowalski");
  surface::WordContext context{{{0, 20}}, false};
  EXPECT_EQ(h.find_words_in("Kowalski", context), (Ranges{{12, 20}}));
  // A clean hit inside an inserted range stays.
  EXPECT_EQ(h.find_words_in("Kowalski", {{{0, 11}, {12, 20}}, false}), (Ranges{{12, 20}}));
  EXPECT_EQ(h.find_words("Kowalski"), (Ranges{{0, 8}, {12, 20}}));
  const Haystack plural("the Smiths came");
  EXPECT_TRUE(plural.shows_words("Smith"));
  EXPECT_FALSE(plural.shows_words_in("Smith", {{}, true}));
}

TEST(Places, AllTermsSortedOnce) {
  const Haystack h("Anna Nowak met ANNA and Nowak");
  const std::string_view terms[] = {"Nowak", "Anna", "-", "Anna"};
  EXPECT_EQ(h.places(terms), (Ranges{{0, 4}, {5, 10}, {15, 19}, {24, 29}}));
  EXPECT_EQ(surface::find("x Anna", "Anna"), (Ranges{{2, 6}}));
}

TEST(JoinEdges, NeighboursThatKeepAWord) {
  EXPECT_EQ(surface::join_edges("12Kowalski", 2, 10, "Kowalski", true), std::make_pair(true, true));
  EXPECT_EQ(surface::join_edges("aKowalski", 1, 9, "Kowalski", true), std::make_pair(true, true));
  EXPECT_EQ(surface::join_edges("aKowalski", 1, 9, "Kowalski", false), std::make_pair(false, true));
  EXPECT_EQ(surface::join_edges("Kowalskiego", 0, 8, "Kowalski", true), std::make_pair(true, false));
  EXPECT_EQ(surface::join_edges("王Kowalski", 3, 11, "Kowalski", false), std::make_pair(true, true));
}

TEST(WithoutInserted, CutsBecomeObjectReplacementCharacters) {
  const struct {
    Ranges ranges;
    std::string_view expected;
  } cases[] = {
      {{{1, 3}, {2, 4}},
       "a\uFFFC"
       "ef"},
      {{{1, 3}, {3, 4}},
       "a\uFFFC\uFFFC"
       "ef"},
      {{{2, 2}, {5, 9}}, "abcdef"},
      {{}, "abcdef"},
      {{{3, 4}, {0, 1}},
       "\uFFFC"
       "bc\uFFFC"
       "ef"},
  };
  for (const auto& c : cases) EXPECT_EQ(surface::without_inserted("abcdef", c.ranges), c.expected);
  EXPECT_EQ(surface::without_inserted("żx", Ranges{{1, 3}}), "żx");  // not on a boundary
}

TEST(Breaks, NumbersWordsAndBrokenWords) {
  EXPECT_TRUE(surface::breaks_off_a_number("12", "34"));
  EXPECT_TRUE(surface::breaks_off_a_number("12 - ", "34"));
  EXPECT_FALSE(surface::breaks_off_a_number("12", "3a"));
  EXPECT_FALSE(surface::breaks_off_a_number("1a", "34"));
  EXPECT_FALSE(surface::breaks_off_a_number(" ", "34"));
  EXPECT_FALSE(surface::breaks_off_a_number("12", " - "));
  EXPECT_TRUE(surface::breaks_between_words("Jan Kowalski", 3));
  EXPECT_FALSE(surface::breaks_between_words("Jan Kowalski", 4));
  EXPECT_TRUE(surface::breaks_between_words("Straße Nowak", 7));  // STRASSE has seven
  EXPECT_EQ(surface::word_ends("Anna-Maria  Nowak"), (std::vector<std::size_t>{9, 14}));
  EXPECT_TRUE(surface::ends_in_a_broken_word("Kowal-\n "));
  EXPECT_TRUE(surface::ends_in_a_broken_word("Kowal\u00ad"));
  EXPECT_FALSE(surface::ends_in_a_broken_word("Kowal\u2013"));
  EXPECT_FALSE(surface::ends_in_a_broken_word("  "));
}

TEST(Ignored, WhiteSpaceTheHyphensAndTheInvisibleCharactersExactly) {
  for (char32_t ch = 0; ch < 0x30000; ++ch) {
    const bool invisible = ch == 0xAD || ch == 0x34F || ch == 0x61C || (ch >= 0x200B && ch <= 0x200F) ||
                           (ch >= 0x202A && ch <= 0x202E) || ch == 0x2060 || (ch >= 0x2066 && ch <= 0x2069) ||
                           ch == 0xFEFF;
    EXPECT_EQ(surface::invisible(ch), invisible) << static_cast<std::uint32_t>(ch);
    const bool extra = ch == 0x2D || ch == 0x2010 || ch == 0x2011 || ch == 0x02 || ch == 0xFFFE || invisible;
    EXPECT_EQ(surface::ignored(ch), extra || unicode::is_white_space(ch)) << static_cast<std::uint32_t>(ch);
  }
}

TEST(TermPredicates, SingleLetterForbiddableCommon) {
  EXPECT_TRUE(surface::is_single_letter("A."));
  EXPECT_FALSE(surface::is_single_letter("1"));
  EXPECT_FALSE(surface::is_single_letter("AB"));
  EXPECT_FALSE(surface::forbiddable("- ."));
  EXPECT_TRUE(surface::forbiddable("½"));
  EXPECT_TRUE(surface::is_common_word(" Über "));
  EXPECT_TRUE(surface::is_common_word("WITHIN"));
  EXPECT_FALSE(surface::is_common_word("Kowalski"));
  EXPECT_FALSE(surface::is_common_word("123"));
  EXPECT_FALSE(surface::joins_are_echoed("Li"));
  EXPECT_TRUE(surface::joins_are_echoed("Nowak"));
  EXPECT_FALSE(surface::joins_are_echoed("王小明"));
  EXPECT_TRUE(surface::ignored(U'\u2011'));
  EXPECT_FALSE(surface::ignored(U'\u2013'));
  EXPECT_TRUE(surface::ignored(U'\uFEFF'));
  EXPECT_FALSE(surface::ignored(U'\uFFFC'));
}

}  // namespace
