#include "engine/src/inflections.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using inflections::Range;
using Ranges = std::vector<Range>;
using Strings = std::vector<std::string>;

TEST(WordChar, LettersAndDigitsOutsideTheCjkBlocks) {
  // ł ß é Ж, digits: ASCII, Arabic-Indic, full-width excluded, ½ (No), Ⅻ (Nl)
  for (const char32_t ch : std::u32string_view(U"aZłßéЖ09٣½Ⅻ"))
    EXPECT_TRUE(inflections::word_char(ch)) << static_cast<std::uint32_t>(ch);
  // Chinese, extension A and B, compatibility, Japanese kana, Korean, full-width forms
  for (const char32_t ch : std::u32string_view(U"中㐀𠀀豈アあ한ㄱＡ０-_ .'’"))
    EXPECT_FALSE(inflections::word_char(ch)) << static_cast<std::uint32_t>(ch);
}

TEST(WordForms, EndingsChosenByTheLastLetter) {
  const struct {
    std::string_view word;
    Strings forms;
  } cases[] = {
      {"Kowalska", {"Kowalskej", "Kowalskiej", "Kowalską"}},
      {"Anna", {"Anni", "Annie", "Anny", "Anną", "Annę"}},
      {"Nowe", {}},
      {"Kościuszko", {}},
      {"Li", {}},
      {"Jan2", {}},
      {"KOWALSKI",
       {"KOWALSKego", "KOWALSKemu", "KOWALSKich", "KOWALSKiego", "KOWALSKiemu", "KOWALSKim", "KOWALSKimi",
        "KOWALSKych", "KOWALSKym", "KOWALSKymi"}},
  };
  for (const auto& c : cases) EXPECT_EQ(inflections::word_forms(c.word), c.forms) << c.word;
  const Strings nowak = inflections::word_forms("Nowak");
  EXPECT_EQ(nowak.size(), 14u);
  EXPECT_NE(std::ranges::find(nowak, "Nowakiem"), nowak.end());
}

TEST(Declines, SuffixAndPieces) {
  const struct {
    std::string_view name;
    bool declines;
  } cases[] = {
      {"Jan Kowalski", true},    {"Li Na", false},
      {"ABC Sp. z o.o.", false}, {"Jan  Kowalski", false},
      {"Jan Kowalski 2", false}, {"Nowak Sp. z o.o.", true},
      {"Nowak GmbH", true},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inflections::declines(c.name), c.declines) << c.name;
  const auto s = inflections::legal_suffix("Nowak Sp. z o.o.");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->base, "Nowak");
  EXPECT_EQ(s->suffix, "Sp. z o.o.");
  EXPECT_FALSE(inflections::legal_suffix("Nowak GmbH").has_value());
}

TEST(DeclinedIn, WordsInSequenceAtLeastOneDeclined) {
  const struct {
    std::string_view text;
    std::string_view name;
    bool capitals;
    Ranges ranges;
  } cases[] = {
      {"Spotkanie z Janem Kowalskim.", "Jan Kowalski", false, {{12, 27}}},
      {"Jan Kowalski", "Jan Kowalski", false, {}},
      {"Janem, Kowalskim", "Jan Kowalski", false, {}},
      {"JANA KOWALSKIEGO", "Jan Kowalski", true, {{0, 16}}},
      {"JANA KOWALSKIEGO", "Jan Kowalski", false, {}},
      {"z Nowakiem Sp. z o.o.", "Nowak Sp. z o.o.", false, {{2, 21}}},
      {"z Nowakiem Sp. z o.o. i", "Nowak Sp. z o.o.", false, {{2, 21}}},
      {"z Nowakiem", "Nowak Sp. z o.o.", false, {}},
      {"z Nowakiem Sp. z o.o.x", "Nowak Sp. z o.o.", false, {}},
      {"Nowaka i Nowakowi", "Nowak", false, {{0, 6}, {9, 17}}},
      {"Anny Nowak-Kowalskiej", "Anna Nowak-Kowalska", false, {{0, 21}}},  // one hyphenated word
      {"Anny\n Nowak", "Anna Nowak", false, {{0, 11}}},
      {"Jana Jana Jana", "Jan Jan", false, {{0, 9}}},  // the third cannot start inside the first match
      {"Jana Jana i Janem Janem", "Jan Jan", false, {{0, 9}, {12, 23}}},
      {"Nowakiem Sp. z o.o.x, Nowakiem Sp. z o.o.", "Nowak Sp. z o.o.", false, {{22, 41}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inflections::declined_in(c.text, c.name, c.capitals), c.ranges) << c.text;
    // The words read once and searched by their index, or read once and each searched, find the same.
    const inflections::TextWords words(c.text);
    EXPECT_EQ(inflections::declined_in(words, c.name, c.capitals), c.ranges) << c.text;
    const inflections::TextWords plain(c.text, false);
    EXPECT_EQ(inflections::declined_in(plain, c.name, c.capitals), c.ranges) << c.text;
  }
  EXPECT_TRUE(inflections::is_inflection_of("Jana Kowalskiego", "Jan Kowalski"));
  EXPECT_FALSE(inflections::is_inflection_of("Jana Kowalskiego.", "Jan Kowalski"));
  EXPECT_TRUE(inflections::is_inflection_in_capitals_of("JANA KOWALSKIEGO", "Jan Kowalski"));
}

TEST(WordBases, CandidatesThatDeclineBack) {
  const struct {
    std::string_view word;
    Strings bases;
  } cases[] = {
      {"Nowakiem", {"Nowak"}},
      {"Kowalskiego", {"Kowalski"}},
      {"Kowalskiej", {"Kowalska"}},
      {"Kowalską", {"Kowalska"}},
      {"Anny", {"Ann", "Anna"}},
      {"Nowakowi", {"Nowak", "Nowakowa"}},
      {"Nowak", {}},
      {"Nowego", {"Nowy"}},
      // The e of a final "eł" after a consonant is fleeting: Paweł, Pawła.
      {"Pawła", {"Paweł"}},
      {"Pawłowi", {"Paweł", "Pawłowa"}},
      {"Michała", {"Michał"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inflections::word_bases(c.word), c.bases) << c.word;
}

TEST(NameBases, EveryCombinationThatDeclinesBack) {
  const std::vector<inflections::NameBase> expected = {
      {"Jana Kowalski", 1}, {"Jan Kowalskiego", 1}, {"Jan Kowalski", 2}};
  EXPECT_EQ(inflections::name_bases("Jana Kowalskiego"), expected);
  EXPECT_TRUE(inflections::name_bases("Li Na").empty());
  const std::vector<inflections::NameBase> fleeting = {{"Pawła Gil", 1}, {"Paweł Gila", 1}, {"Paweł Gil", 2}};
  EXPECT_EQ(inflections::name_bases("Pawła Gila"), fleeting);
  EXPECT_TRUE(inflections::is_inflection_of("Pawłowi Gilowi", "Paweł Gil"));
}

TEST(NameBases, LongNamesStayBounded) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += (i ? " " : "") + std::string("Anny");
  EXPECT_LE(inflections::name_bases(name).size(), inflections::MAX_NAME_BASES);
}

TEST(Capitals, LatinOnlyAndNotAlreadyCapitals) {
  EXPECT_EQ(inflections::capitals("Kowalski"), "KOWALSKI");
  EXPECT_EQ(inflections::capitals("Straße"), "STRASSE");
  EXPECT_EQ(inflections::capitals("KOWALSKI"), std::nullopt);
  EXPECT_EQ(inflections::capitals("王小明"), std::nullopt);
  EXPECT_EQ(inflections::capitals("123"), std::nullopt);
  EXPECT_TRUE(inflections::short_name("Li"));
  EXPECT_TRUE(inflections::short_name(""));
  EXPECT_FALSE(inflections::short_name("Anna"));
}

TEST(InCapitalsRun, NearestWordOnEitherSide) {
  const struct {
    std::string_view text;
    std::string_view match;
    bool in_run;
  } cases[] = {
      {"MR LI", "LI", true},        {"Mr LI said", "LI", false},   {"SMITH v NG", "NG", true},
      {"v NG said", "NG", false},   {"LI AND", "LI", true},        {"A1 LI", "LI", false},
      {"X-RAY 12 LI", "LI", false}, {"see NG vs LEE", "NG", true},
  };
  for (const auto& c : cases) {
    const std::size_t start = c.text.rfind(c.match);
    EXPECT_EQ(inflections::in_capitals_run(c.text, start, start + c.match.size()), c.in_run) << c.text;
  }
  EXPECT_TRUE(inflections::in_capitals_run("MR", 5, 9));  // offsets past the end read as the end
}

TEST(EnglishForms, PossessivesAndPlurals) {
  const struct {
    std::string_view word;
    bool no_plurals;
    bool form;
  } cases[] = {
      {"Smith's", false, true},   {"Smiths", false, true}, {"Smithes", false, true},
      {"Smiths'", false, true},   {"SMITHS", false, true}, {"SMITH’S", true, true},
      {"Smith's", true, true},    {"Smiths", true, false}, {"Smiths'", true, false},
      {"Smithson", false, false}, {"Smith", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inflections::is_english_form_of(c.word, "Smith", c.no_plurals), c.form) << c.word;
  EXPECT_FALSE(inflections::is_english_form_of("Li's", "Li", false));
  EXPECT_EQ(inflections::english_in("Smithson", "Smith", false, false), Ranges{});
  EXPECT_EQ(inflections::english_in("the Smiths’ house", "Smith", false, false), (Ranges{{4, 10}}));
  EXPECT_EQ(inflections::english_in("aSmiths", "Smith", false, false), Ranges{});
}

TEST(PersonInflectionLevel, WomanAndSurnameTable) {
  const struct {
    std::string_view form;
    std::string_view name;
    int level;
  } cases[] = {
      {"Jana Kowalskiego", "Jan Kowalski", 2}, {"Anny Nowak", "Anna Nowak", 2},
      {"Anny Nowaka", "Anna Nowak", 1},        {"Anny Kowalskiej", "Anna Kowalska", 2},
      {"Anna Kowalska", "Anna Kowalska", 0},   {"Jana Kowalski", "Jan Kowalski", 0},
      {"ANNY NOWAKA", "Anna Nowak", 1},        {"Anny Li", "Anna Li", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inflections::person_inflection_level(c.form, c.name), c.level) << c.form << " / " << c.name;
}

TEST(ReadsAsHerName, IndeclinableSurname) {
  EXPECT_TRUE(inflections::reads_as_her_name("Anna Li", "Jan Li"));
  EXPECT_TRUE(inflections::reads_as_her_name("Pani Anna Li", "Li"));
  EXPECT_FALSE(inflections::reads_as_her_name("Anna Nowak", "Jan Nowak"));
  EXPECT_FALSE(inflections::reads_as_her_name("Jan Li", "Anna Li"));
  EXPECT_FALSE(inflections::reads_as_her_name("Anna Li", "Maria Li"));
}

}  // namespace
