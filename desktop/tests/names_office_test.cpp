#include "desktop/src/pipeline/names_office.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/src/stoplist.h"

namespace {

using pipeline::Office;

std::optional<std::string> word(std::string_view text, const std::optional<Office>& o) {
  if (!o) return std::nullopt;
  return std::string(text.substr(o->start, o->end - o->start));
}

TEST(OfficeWords, ListAndFlags) {
  const auto list = pipeline::offices();
  ASSERT_EQ(list.size(), 142u);
  EXPECT_EQ(list.front().word, "director");
  EXPECT_EQ(list.back().word, "执行事务合伙人");
  for (const auto& w : list) {
    if (w.word == "président" || w.word == "member") {
      EXPECT_TRUE(w.member) << w.word;
    }
    if (w.word == "director" || w.word == "董事") {
      EXPECT_FALSE(w.member) << w.word;
    }
  }
}

TEST(OfficeWords, IsOffice) {
  const struct {
    std::string_view text;
    bool office;
  } CASES[] = {
      {"  MANAGING   Director, ", true}, {"(ceo)", true},          {"", false},     {" (,.) ", false},
      {"director of sales", false},      {"Prezes Zarządu", true}, {"John", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(pipeline::is_office(c.text), c.office) << c.text;
  // 董事 is on the list for the cues only: whether it is an office is the role terms' answer.
  for (const auto& w : pipeline::offices()) {
    if (w.word == "董事") {
      EXPECT_FALSE(w.office);
    }
  }
  EXPECT_EQ(pipeline::is_office("董事"), stoplist::is_role_term("董事"));
}

TEST(OfficeWords, Follows) {
  const struct {
    std::string_view text;
    std::optional<std::string> office;
    bool member;
  } CASES[] = {
      {", managing director of X", "managing director", false},
      {"  (the former ceo", "ceo", false},
      {"- gérante", "gérante", true},
      {"\u2013 Shareholder and director", "Shareholder", true},
      {", the", std::nullopt, false},
      {" director", std::nullopt, false},
      {", directorate", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : CASES) {
    const auto o = pipeline::office_follows(c.text);
    EXPECT_EQ(word(c.text, o), c.office) << c.text;
    if (o) {
      EXPECT_EQ(o->member, c.member) << c.text;
    }
  }
}

TEST(OfficeWords, Precedes) {
  const struct {
    std::string_view text;
    std::optional<std::string> office;
  } CASES[] = {
      {"vice president ", "vice president"},
      {"by its Managing Director ", "Managing Director"},
      {"CEO:", std::nullopt},
      {"CEO: ", "CEO"},
      {"法定代表人", "法定代表人"},
      {"法定代表人：", "法定代表人"},
      {"chair,", std::nullopt},
      {"armchair ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : CASES) EXPECT_EQ(word(c.text, pipeline::office_precedes(c.text)), c.office) << c.text;
}

}  // namespace
