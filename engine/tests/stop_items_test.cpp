// Stop items: the spans that are never entities, alone and in their paragraph.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/src/stoplist.h"

namespace {

struct Flags {
  bool initial, plain_forms;
};
constexpr Flags PLAIN{false, true};
constexpr Flags BARE{false, false};
constexpr Flags BOTH{true, true};

TEST(StopItem, Table) {
  const struct {
    std::string_view text;
    Flags flags;
    bool want;
  } cases[] = {
      // currency words, signs and codes
      {" € ", BARE, true},
      {"€,", BARE, true},
      {"(USD)", BARE, true},
      {"USD-", BARE, true},
      {"EUR/", BARE, true},
      {"usd", PLAIN, false},
      {"złotych", BARE, true},
      {"US$", BARE, true},
      // numbers, amounts, one letter or digit
      {"1,234.56", BARE, true},
      {"12 500", BARE, true},
      {"12\u202F500", BARE, true},
      {"2024", BARE, true},
      {"7", BARE, true},
      {"A", BARE, true},
      {"x.", BARE, true},
      {"…", BARE, true},
      {"", BARE, true},
      {"12a", BARE, false},
      // function words: exact lower case, or through the plain-case form
      {"may", BARE, true},
      {"will", BARE, true},
      {"May", PLAIN, false},  // name-like
      {"Will", PLAIN, false},
      {"The", PLAIN, true},
      {"The", BARE, false},
      {"the", BARE, true},
      {"The", {true, false}, true},  // a capitalised article opening a sentence
      {"She", BOTH, true},
      {"She", PLAIN, false},
      {"She", {true, false}, false},
      {"she", BARE, true},
      {"między", BARE, true},
      {"für", BARE, true},
      {"McDonald", PLAIN, false},  // mixed case has no plain form
      // heading nouns and ordinals
      {"Clause", PLAIN, true},
      {"SCHEDULE", PLAIN, true},
      {"page", PLAIN, true},
      {"Page", PLAIN, false},
      {"PAGES", PLAIN, false},
      {"Clause", BARE, false},
      {"21st", BARE, true},
      {"3RD", BARE, true},
      {"21", BARE, true},
      {"st", BARE, false},
      {"Fifth", PLAIN, true},
      {"Euros", PLAIN, true},
      // period labels
      {"FY2024", BARE, true},
      {"fy 24e", BARE, true},
      {"Q3 FY24", BARE, true},
      {"H2 2023", BARE, true},
      {"CY23P", BARE, true},
      {"Q5", BARE, false},
      {"FY2024AE", BARE, false},
      {"FY202", BARE, false},
      // identity-card labels
      {"NRIC / FIN", BARE, true},
      {"FIN", BARE, true},
      {"Fin", PLAIN, false},
      // Chinese judgment and kin words on the untrimmed span
      {"事實與理由", BARE, true},
      {"原告之妻", BARE, true},
      {"张三", BARE, false},
      // legal forms on their own
      {"Ltd.", BARE, true},
      {"Sp. z o.o.", BARE, true},
      {"GmbH", BARE, true},
      {"S.A", BARE, true},
      {"Pty Ltd", BARE, true},
      {"Acme Ltd", PLAIN, false},
      {"John Smith", PLAIN, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stoplist::stop_item(c.text, c.flags.initial, c.flags.plain_forms), c.want)
        << c.text << " initial=" << c.flags.initial << " plain=" << c.flags.plain_forms;
}

TEST(StopItem, NamedWrappersSetPlainForms) {
  EXPECT_TRUE(stoplist::is_stop_item("Clause", false));
  EXPECT_FALSE(stoplist::is_stop_piece("Clause", false));
  EXPECT_TRUE(stoplist::is_stop_piece("The", true));
}

TEST(PlainCase, OneCaseOnly) {
  const struct {
    std::string_view word;
    std::optional<std::string> want;
  } cases[] = {
      {"word", "word"}, {"WORD", "word"},           {"Word", "word"},         {"Łódź", "łódź"},
      {"ŁÓDŹ", "łódź"}, {"McDonald", std::nullopt}, {"iPhone", std::nullopt}, {"", std::nullopt},
      {"Q3", "q3"},     {"中文", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::plain_case(c.word), c.want) << c.word;
}

TEST(SentenceInitial, WhiteSpaceAfterASentenceEnd) {
  const struct {
    std::string_view text;
    std::size_t pos;
    bool want;
  } cases[] = {
      {"How", 0, true},       {"  How", 2, true},     {"Done. How", 6, true},  {"Done… How", 8, true},
      {"Done.How", 5, false}, {"done how", 5, false}, {"Really? No", 8, true},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::sentence_initial(c.text, c.pos), c.want) << c.text;
}

TEST(PartNumberFollows, DigitsRomanNumeralsOrOneLetter) {
  const struct {
    std::string_view rest;
    bool want;
  } cases[] = {
      {" 5", true},   {" (a)", true},     {" II", true},      {" xiv", true}, {" 12.3", true},
      {" Xi", false}, {" iiiiii", false}, {" of the", false}, {"", false},    {"  ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::part_number_follows(c.rest), c.want) << c.rest;
}

TEST(LastWord, AlphanumericRunAtTheEnd) {
  EXPECT_EQ(stoplist::last_word("see this"), "this");
  EXPECT_EQ(stoplist::last_word("this"), "this");
  EXPECT_EQ(stoplist::last_word("this,"), "");
  EXPECT_EQ(stoplist::last_word("Łódź"), "Łódź");
}

// Finds `span` in `text` (its first occurrence) and asks about it in context.
bool stop_in(std::string_view text, std::string_view span) {
  const std::size_t at = text.find(span);
  EXPECT_NE(at, std::string_view::npos) << span << " in " << text;
  return stoplist::is_stop_item_in(text, at, at + span.size());
}

TEST(StopItemIn, Context) {
  const struct {
    std::string_view text, span;
    bool want;
  } cases[] = {
      {"How are you", "How", true},
      {"Mr. How signed", "How", false},  // after a title: a surname
      {"How", "How", false},             // a cell on its own
      {"1. How", "How", false},          // a numbered party
      {"(2) You", "You", false},
      {"Done. She left", "She", true},
      {"see Clause 5", "Clause", true},
      {"the Schedule", "Schedule", true},
      {"Agreed Schedule", "Schedule", false},  // nothing after it
      {"under Part II of", "Part", true},
      {"signed by The Agreed", "The", true},
      {"signed for Acme", "Acme", false},
      {"经审理查明", "审理", true},
      {"经审理查明", "查明", true},
      {"经 审理 查明", "审理", true},
      {"我们审理了", "审理", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stop_in(c.text, c.span), c.want) << c.span << " in " << c.text;
}

TEST(InsideChineseJudgmentWord, OnlyHanSpans) {
  EXPECT_TRUE(stoplist::inside_chinese_judgment_word("判决如下", 3, 6));
  EXPECT_FALSE(stoplist::inside_chinese_judgment_word("判决如下", 0, 0));
  EXPECT_FALSE(stoplist::inside_chinese_judgment_word("a判决如下", 0, 4));
  EXPECT_FALSE(stoplist::inside_chinese_judgment_word("审理", 0, 6));  // no whole word around it
}

TEST(LegalForms, EveryFormIsALegalFormOnItsOwn) {
  EXPECT_EQ(stoplist::LEGAL_FORMS.size(), 58u);
  for (std::string_view form : stoplist::LEGAL_FORMS) {
    EXPECT_TRUE(stoplist::is_legal_form(form)) << form;
    EXPECT_TRUE(stoplist::stop_item(form, false, false)) << form;
  }
}

}  // namespace
