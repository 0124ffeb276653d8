#include "engine/src/words.h"

#include <algorithm>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/unicode.h"

namespace {

using words::FUNCTION_WORD;
using words::NO_WORD;
using words::OTHER;
using words::VERB;
using words::WordAt;

TEST(ClassOf, ReadsBothListsWithLegalWordsOverriding) {
  const struct {
    std::string_view word;
    words::WordClass cls;
  } cases[] = {
      {"声称", VERB},          {"实际", FUNCTION_WORD}, {"清楚", FUNCTION_WORD},  // overridden
      {"宣告", VERB},          {"连带", FUNCTION_WORD}, {"被告", OTHER},           {"进行", VERB},
      {"一一", FUNCTION_WORD}, {"一一列举", OTHER},     {"黑乎乎", FUNCTION_WORD}, {"迄未", FUNCTION_WORD},
      {"直接正犯", OTHER},     {"称", NO_WORD},      // a one-character verb is no word
      {"令狐冲笑", NO_WORD},   {"拿破仑", NO_WORD},  // names filed as words are dropped
      {"被告迄", NO_WORD},     {"", NO_WORD},
  };
  for (const auto& c : cases) EXPECT_EQ(words::class_of(c.word), c.cls) << c.word;
}

TEST(ClassOf, TableHoldsBothListsWhole) {
  EXPECT_EQ(words::table().words.size(), 89289u);
  EXPECT_EQ(words::table().char_verbs.size(), 1271u);
  EXPECT_EQ(words::table().longest, 4u);
}

TEST(IsCharVerb, OneCharacterVerbs) {
  for (const char32_t ch : {U'称', U'系', U'于', U'为', U'不'}) EXPECT_TRUE(words::is_char_verb(ch));
  for (const char32_t ch : {U'国', U'A', U'\0'}) EXPECT_FALSE(words::is_char_verb(ch));
}

TEST(WordsAt, FindsWordsByStartAndLength) {
  const std::string text = "被告迄未清偿";  // 3 bytes a character
  const struct {
    std::size_t pos, min_chars, max_chars;
    std::vector<WordAt> want;
  } cases[] = {
      {0, 2, 4, {{2, 6, OTHER}}},
      {6, 2, 4, {{2, 12, FUNCTION_WORD}}},
      {12, 2, 4, {{2, 18, VERB}}},  // 清偿 ends the text
      {15, 2, 4, {}},               // 偿 alone: stops at the end
      {18, 2, 4, {}},               // at the end
      {99, 2, 4, {}},               // past the end
      {1, 2, 4, {}},                // inside 被
      {4, 1, 4, {}},                // inside 告
      {0, 2, 0, {}},                // max_chars 0
      {0, 3, 4, {}},                // 被告 is too short
      {0, 0, 4, {{2, 6, OTHER}}},   // min_chars 0 acts as 1
      {0, 1, 1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words::words_at(text, c.pos, c.min_chars, c.max_chars), c.want)
        << "pos " << c.pos << " chars " << c.min_chars << ".." << c.max_chars;
  }
}

TEST(WordsAt, ShortestFirstAndNeverPastTheText) {
  const std::string text = "一一列举";
  EXPECT_EQ(words::words_at(text, 0, 1, 4), (std::vector<WordAt>{{2, 6, FUNCTION_WORD}, {4, 12, OTHER}}));
  EXPECT_EQ(words::words_at(text, 0, 3, 99), (std::vector<WordAt>{{4, 12, OTHER}}));
  // Cut short, the four-character word is not found.
  EXPECT_EQ(words::words_at(std::string_view(text).substr(0, 9), 0, 1, 4),
            (std::vector<WordAt>{{2, 6, FUNCTION_WORD}}));
  // A malformed byte is a character of its own and matches nothing.
  EXPECT_EQ(words::words_at("被\xff告", 0, 1, 4), std::vector<WordAt>{});
}

// words_at walks the short-key index and stops where no word continues: it must find exactly what
// a lookup of every length in the plain map finds.
TEST(WordsAt, AgreesWithLookupsInThePlainTable) {
  const words::Table& t = words::table();
  const auto plain = [&](std::string_view text, std::size_t pos, std::size_t min_chars, std::size_t max_chars) {
    std::vector<WordAt> want;
    if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) return want;
    std::size_t end = pos;
    for (std::size_t chars = 1; chars <= std::min(max_chars, t.longest) && end < text.size(); ++chars) {
      end += unicode::decode_at(text, end).len;
      const auto it = t.words.find(text.substr(pos, end - pos));
      if (chars >= min_chars && it != t.words.end()) want.push_back({chars, end, it->second});
    }
    return want;
  };
  std::size_t checked = 0;
  for (const auto& [word, cls] : t.words) {
    const std::size_t n = unicode::char_count(word);
    ASSERT_EQ(words::words_at(word, 0, n, n), (std::vector<WordAt>{{n, word.size(), cls}})) << word;
    ASSERT_EQ(words::words_at(word, 0, 1, 4), plain(word, 0, 1, 4)) << word;
    ASSERT_EQ(words::class_of(word), cls) << word;
    ++checked;
  }
  EXPECT_EQ(checked, t.words.size());
  const std::string text =
      "原告张三与被告李四民间借贷纠纷一案，本院于二〇二三年三月五日立案。上訴人即被告王小明因詐欺案件"
      "不服臺灣臺北地方法院判決𠀀𠀁被告\xff迄未清偿 Acme Sp. z o.o. 一一列举";
  for (std::size_t pos = 0; pos <= text.size(); ++pos)
    for (const auto& [lo, hi] : {std::pair<std::size_t, std::size_t>{2, 4}, {1, 4}, {3, 3}, {1, 9}})
      ASSERT_EQ(words::words_at(text, pos, lo, hi), plain(text, pos, lo, hi)) << pos;
}

TEST(GivenNameCount, CountsFromTheEmbeddedList) {
  EXPECT_EQ(words::given_name_count(U'文'), 568u);
  EXPECT_EQ(words::given_name_count(U'明'), 474u);
  EXPECT_EQ(words::given_name_count(U'鼻'), 1u);
  EXPECT_EQ(words::given_name_count(U'A'), 0u);
  EXPECT_EQ(words::given_counts().size(), 2830u);
}

TEST(BuildWordTable, SkipsMalformedLinesAndLetsLaterListsOverride) {
  const std::string_view first =
      "# header\n"
      "甲乙\tN\n"
      "丙丁\tVerb\n"  // class longer than one letter
      "戊己\tV\tx\n"  // a second TAB
      "壬癸\tV \n"    // trailing blank
      "子丑\t\n"      // empty class
      "寅卯\n"        // no TAB
      " 辰巳\tN\r\n"  // the leading blank stays; the CR goes
      "称\tC\n"
      "\tC\n"     // empty word
      "午未\tF";  // last line without a newline
  const std::string_view second = "甲乙\tV\n于是\tC\n";
  const words::Table t = words::build_table({first, second});
  const struct {
    std::string_view word;
    bool present;
    words::WordClass cls;
  } cases[] = {
      {"甲乙", true, VERB}, {" 辰巳", true, OTHER}, {"午未", true, FUNCTION_WORD},
      {"丙丁", false, 0},   {"戊己", false, 0},     {"壬癸", false, 0},
      {"子丑", false, 0},   {"寅卯", false, 0},     {"辰巳", false, 0},
      {"称", false, 0},     {"于是", false, 0},
  };
  for (const auto& c : cases) {
    const auto it = t.words.find(c.word);
    ASSERT_EQ(it != t.words.end(), c.present) << c.word;
    if (c.present) {
      EXPECT_EQ(it->second, c.cls) << c.word;
    }
  }
  EXPECT_EQ(t.words.size(), 3u);
  // The short-key index marks each word and the prefixes that a longer word continues.
  const words::Table::Slot* jia = t.find_short("甲");
  ASSERT_NE(jia, nullptr);
  EXPECT_EQ(jia->word_class, NO_WORD);
  EXPECT_TRUE(jia->continues);
  ASSERT_NE(t.find_short("甲乙"), nullptr);
  EXPECT_EQ(t.find_short("甲乙")->word_class, VERB);
  EXPECT_FALSE(t.find_short("甲乙")->continues);
  EXPECT_EQ(t.find_short("丙"), nullptr);
  // "C" takes the first character of its word.
  EXPECT_EQ(t.char_verbs, (std::unordered_set<char32_t>{U'称', U'于'}));
}

TEST(BuildGivenCounts, ParsesUnsignedCountsOnly) {
  const words::GivenCounts counts = words::build_given_counts(
      "# header\n"
      "文\t5\n"
      "明\t +7 \n"
      "大\t-1\n"
      "家\t4294967296\n"
      "国\t4294967295\n"
      "德\t1x\n"
      "子之\t3\n"
      "\t9\n"
      "之\t\n"
      "华\t1\n"
      "华\t2");
  EXPECT_EQ(counts,
            (words::GivenCounts{{U'文', 5}, {U'明', 7}, {U'国', 4294967295u}, {U'子', 3}, {U'华', 2}}));
}

}  // namespace
