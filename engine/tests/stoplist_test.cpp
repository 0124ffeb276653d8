#include "engine/src/stoplist.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(Edge, ExactlyTheListedCharactersAndWhiteSpace) {
  for (const char32_t ch : std::u32string_view(U"!\"'(),.:;?[]{}«»’“”„…‹› \t\n\u00A0\u2028\u3000"))
    EXPECT_TRUE(stoplist::edge(ch)) << static_cast<std::uint32_t>(ch);
  for (const char32_t ch : std::u32string_view(U"‘-–—/\\@#&*_<>、。，「」『』（）《》：；！？aZ0中"))
    EXPECT_FALSE(stoplist::edge(ch)) << static_cast<std::uint32_t>(ch);
}

TEST(TrimEdges, TrimsBothEndsOnly) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"« “Acme” »", "Acme"},
      {"‘Acme’", "‘Acme"},  // U+2018 is no edge, U+2019 is
      {"「甲公司」", "「甲公司」"},
      {" (Jan Kowalski, Jr.) ", "Jan Kowalski, Jr"},
      {"…\u3000", ""},
      {"", ""},
      {"\xff.", "\xff"},  // a malformed byte is no edge
  };
  for (const auto& c : cases) {
    const std::string_view out = stoplist::trim_edges(c.in);
    EXPECT_EQ(out, c.want) << c.in;
    if (!out.empty()) {
      EXPECT_GE(out.data(), c.in.data()) << c.in;  // a view of the caller's text
      EXPECT_LE(out.data() + out.size(), c.in.data() + c.in.size()) << c.in;
    }
  }
}

TEST(ChineseJudgmentWord, HeadingsInEitherScript) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"《事实与理由》", true}, {"事 实", true},
      {"事實與理由", true},  // traditional script
      {"经审理查明", true},     {"【判决如下】：", true},
      {"本院认为", false},      {"事实A", false},  // a Latin letter means no normal form
      {"《》", false},          {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::is_chinese_judgment_word(c.text), c.want) << c.text;
}

TEST(ChineseRoleTerm, PartiesAndInstitutions) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"原告", true},
      {"第一被告", true},
      {"被告一", true},
      {"原审原告", true},
      {"共同被告人", true},
      {"甲方公司", true},
      {"被告单位", true},
      {"本院", true},
      {"该公司", true},
      {"贵司", true},
      {"原审法院", true},
      {"中级人民法院", true},
      {"本院审判委员会", true},
      {"被告方", true},
      {"出租方", false},  // only 出租人 is listed: 方 is dropped, never put for 人
      {"（原告）", true},
      {"被 告", true},
      {"指派", false},
      {"北京市朝阳区人民法院", false},
      {"方", false},
      {"张三", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::is_chinese_role_term(c.text), c.want) << c.text;
}

// A long run of Han characters (a cell without punctuation) is refused without trying it as a head
// and tail at every character.
TEST(ChineseRoleTerm, LongHanRunIsRefusedQuickly) {
  std::string text = "本";
  for (int i = 0; i < 1000000; ++i) text += "院";
  EXPECT_FALSE(stoplist::is_chinese_role_term(text));
  EXPECT_FALSE(stoplist::is_role_term(text));
  EXPECT_TRUE(stoplist::is_chinese_institution_word("本院审判委员会"));
}

TEST(ChineseKinWord, RolesWithKinAndLinkers) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"原告之妻", true}, {"被告的父亲", true}, {"被告人父亲", true}, {"其子", true},  {"其父亲", true},
      {"家属人", true},   {"「配偶」", true},   {"原告妻", false},  // a single kin character counts only
                                                                    // after 之, 的 or 其
      {"父亲A", false},   {"父 亲", false},     {"其", false},        {"张三", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::is_chinese_kin_word(c.text), c.want) << c.text;
}

TEST(ChineseKinWordLen, LinkerAndLongestEntry) {
  const struct {
    std::string_view text;
    std::optional<std::size_t> want;
  } cases[] = {
      {"之妻某某", 6},      {"父亲张三", 6},        {"其父亲张三", 9},
      {"的父亲张三", 9},    {"外祖父母张三", 12},   {"的妻某某", std::nullopt},
      {"之", std::nullopt}, {"张三", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::chinese_kin_word_len(c.text), c.want) << c.text;
}

}  // namespace
