#include "engine/src/dates.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dates {
void PrintTo(const Civil& c, std::ostream* os) { *os << c.year << "-" << c.month << "-" << c.day; }
}  // namespace dates

namespace {

using dates::Numeral;

// "2023-03-05 roc" plus flags that are set: the calendar date and how it was written.
std::string dump(const dates::DateHit& h) {
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", h.year, h.month, h.day);
  std::string out = date;
  if (h.roc) out += " roc";
  if (h.zero_padded) out += " pad";
  if (h.ordinal != 0) out += " ord" + std::to_string(h.ordinal);
  if (h.month_lang != 255) {
    out += " lang" + std::to_string(h.month_lang) + " case" + std::to_string(static_cast<int>(h.month_case)) +
           " form" + std::to_string(h.month_form);
  }
  return out;
}

// Every hit of a text as "[text] dump", joined by " | ".
std::string find(std::string_view text, bool day_first = true, bool roc_context = false) {
  auto hits = dates::find_dates_with(text, day_first, roc_context);
  if (!hits) return "error: " + hits.error().message;
  std::string out;
  for (const auto& h : *hits) {
    if (!out.empty()) out += " | ";
    out += "[" + h.text + "] " + dump(h);
  }
  return out;
}

TEST(ReadNumber, ReadsTheFourFormsAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<dates::NumberRead> want;
  } cases[] = {
      {"2023", dates::NumberRead{2023, Numeral::ascii()}},
      {"１１２", dates::NumberRead{112, Numeral::full_width()}},
      {"20２3", std::nullopt},
      {"二〇二三", dates::NumberRead{2023, Numeral::han_digits(U'〇')}},
      {"二零二三", dates::NumberRead{2023, Numeral::han_digits(U'零')}},
      {"二三", dates::NumberRead{23, Numeral::han_digits(U'〇')}},
      {"五", dates::NumberRead{5, Numeral::counted(U'零', true)}},
      {"〇", dates::NumberRead{0, Numeral::counted(U'〇', true)}},
      {"十二", dates::NumberRead{12, Numeral::counted(U'零', true)}},
      {"二十", dates::NumberRead{20, Numeral::counted(U'零', true)}},
      {"一十二", std::nullopt},
      {"一百一十二", dates::NumberRead{112, Numeral::counted(U'零', true)}},
      {"一百十二", dates::NumberRead{112, Numeral::counted(U'零', false)}},
      {"一百零五", dates::NumberRead{105, Numeral::counted(U'零', true)}},
      {"一百〇五", dates::NumberRead{105, Numeral::counted(U'〇', true)}},
      {"一百二", std::nullopt},
      {"十十", std::nullopt},
      {"九百九百", std::nullopt},
      {"十五日", std::nullopt},
      {"", std::nullopt},
      {"4294967295", dates::NumberRead{4294967295u, Numeral::ascii()}},
      {"4294967296", std::nullopt},
      {"九九九九九九九九九九九", std::nullopt},  // past 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(dates::read_number(c.text), c.want) << c.text;
}

TEST(WriteNumber, PadsAndConvertsByForm) {
  EXPECT_EQ(dates::write_number(5, 2, Numeral::full_width()), "０５");
  EXPECT_EQ(dates::write_number(112, 1, Numeral::counted(U'零', false)), "一百十二");
  EXPECT_EQ(dates::write_number(112, 4, Numeral::han_digits(U'〇')), "〇一一二");
  EXPECT_EQ(dates::write_number(2023, 4, Numeral::han_digits(U'零')), "二零二三");
  EXPECT_EQ(dates::write_number(7, 4, Numeral::ascii()), "0007");
  EXPECT_EQ(dates::counted(110, U'零', false), "一百十");
  EXPECT_EQ(dates::counted(1000, U'零', true), "");
}

TEST(WriteNumber, CountedWritingReadsBack) {
  // Every canonical writing is read back as the same value and form.
  for (std::uint32_t n = 0; n <= 999; ++n) {
    for (const char32_t zero : {U'〇', U'零'}) {
      for (const bool flag : {true, false}) {
        const std::string text = dates::counted(n, zero, flag);
        const auto back = dates::read_number(text);
        ASSERT_TRUE(back.has_value()) << n;
        EXPECT_EQ(back->value, n) << text;
      }
    }
  }
}

TEST(FindDates, NumericDates) {
  const struct {
    const char* text;
    bool day_first;
    const char* want;
  } cases[] = {
      {"2023-01-05", true, "[2023-01-05] 2023-01-05 pad"},
      {"2023-1-5", true, "[2023-1-5] 2023-01-05"},
      {"2023-12-25", true, "[2023-12-25] 2023-12-25 pad"},
      {"2023-01-5", true, "[2023-01-5] 2023-01-05 pad"},
      {"2023/01-05", true, ""},
      {"12023-01-05", true, ""},
      {"2023-01-056", true, ""},
      {"05/06/2023", true, "[05/06/2023] 2023-06-05 pad"},
      {"05/06/2023", false, "[05/06/2023] 2023-05-06 pad"},
      {"13/06/2023", false, "[13/06/2023] 2023-06-13 pad"},
      {"06/13/2023", true, "[06/13/2023] 2023-06-13 pad"},
      {"13/13/2023", true, ""},
      {"31/04/2023", true, ""},
      {"29/02/2023", true, ""},
      {"29/02/1900", true, ""},
      {"1899-12-31", true, ""},
      {"2100-01-01", true, ""},
      {"29/02/2024", true, "[29/02/2024] 2024-02-29 pad"},
      {"29/02/2000", true, "[29/02/2000] 2000-02-29 pad"},
      {"２０２３-０１-０５", true, ""},
      {"2023-01-05-2023", true, "[2023-01-05] 2023-01-05 pad"},
      {"on 2023.01.05 and 5/1/2023", true, "[2023.01.05] 2023-01-05 pad | [5/1/2023] 2023-01-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.text, c.day_first), c.want) << c.text;
}

TEST(FindDates, WordDates) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"March 5th, 2023", "[March 5th, 2023] 2023-03-05 ord1 lang0 case1 form2"},
      {"Sept. 5, 2023", "[Sept. 5, 2023] 2023-09-05 lang0 case1 form1"},
      {"MAY 5 2023", "[MAY 5 2023] 2023-05-05 lang0 case2 form2"},
      {"mars 5, 2023", ""},
      {"5 mars 2023", "[5 mars 2023] 2023-03-05 lang2 case0 form2"},
      {"1er mars 2023", "[1er mars 2023] 2023-03-01 ord2 lang2 case0 form2"},
      {"5 de marzo de 2023", "[5 de marzo de 2023] 2023-03-05 lang1 case0 form2"},
      {"5 setiembre 2023", "[5 setiembre 2023] 2023-09-05 lang1 case0 form2"},
      {"5th of March 2023", "[5th of March 2023] 2023-03-05 ord1 lang0 case1 form2"},
      {"le 28 février 2023.", "[28 février 2023] 2023-02-28 lang2 case0 form2"},
      {"Foo 5, 2023", ""},
      {"05 Aug 2023", "[05 Aug 2023] 2023-08-05 pad lang0 case1 form0"},
      // A superscript footnote mark is no word character: the year still ends at a word boundary.
      {"signed on 5 March 2023¹", "[5 March 2023] 2023-03-05 lang0 case1 form2"},
      {"March 5, 2023²", "[March 5, 2023] 2023-03-05 lang0 case1 form2"},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.text), c.want) << c.text;

  auto hits = dates::find_dates("5th of March 2023", true);
  ASSERT_TRUE(hits && hits->size() == 1);
  const auto& h = (*hits)[0];
  std::vector<std::string> parts;
  for (const auto& p : h.parts) parts.push_back(h.text.substr(p.start, p.end - p.start));
  EXPECT_EQ(parts, (std::vector<std::string>{"5th", "March", "2023"}));
}

TEST(FindDates, ChineseDates) {
  const struct {
    const char* text;
    bool roc_context;
    const char* want;
  } cases[] = {
      {"2023年3月5日", false, "[2023年3月5日] 2023-03-05"},
      {"民國112年3月5日", false, "[民國112年3月5日] 2023-03-05 roc"},
      {"中華民國 112 年 3 月 5 日", false, "[中華民國 112 年 3 月 5 日] 2023-03-05 roc"},
      {"112年3月5日", false, "[112年3月5日] 2023-03-05 roc"},
      {"99年3月5日", true, "[99年3月5日] 2010-03-05 roc"},
      {"99年3月5日", false, ""},
      {"平成30年3月5日", true, ""},
      {"判處有期徒刑10年3月5日", true, ""},
      {"一百一十二年三月五日", false, "[一百一十二年三月五日] 2023-03-05 roc"},
      {"九十年一月一日", true, "[九十年一月一日] 2001-01-01 roc"},
      {"九十年一月一日", false, ""},
      {"五年三月五日", true, ""},
      {"二〇二三年三月五日", false, "[二〇二三年三月五日] 2023-03-05"},
      {"2023年一二月5日", false, ""},
      {"0112年3月5日", false, ""},
      {"2023年03月5日", false, "[2023年03月5日] 2023-03-05 pad"},
      {"民國0年1月1日", false, "[民國0年1月1日] 1911-01-01 roc"},
      {"１２０２３年３月５日", false, ""},
      {"２０２３年３月５日", false, "[２０２３年３月５日] 2023-03-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.text, true, c.roc_context), c.want) << c.text;
}

TEST(WritesRocEra, SeesEraNamesCaseNumbersAndThreeDigitYears) {
  const struct {
    const char* text;
    bool want;
  } cases[] = {
      {"民国 99 年", true}, {"112年度訴字第12號", true}, {"112年3月5日", true}, {"2023年3月5日", false}};
  for (const auto& c : cases) EXPECT_EQ(dates::writes_roc_era(c.text), c.want) << c.text;
}

TEST(MonthWord, ReadsNamesAndEnglishAbbreviations) {
  using MW = dates::MonthWord;
  const struct {
    const char* word;
    std::optional<MW> want;
  } cases[] = {{"March", MW{3, 0, false}},  {"May.", MW{5, 0, true}},       {"Sept.", MW{9, 0, true}},
               {"SEP", MW{9, 0, true}},     {"setiembre", MW{9, 1, false}}, {"FÉVRIER", MW{2, 2, false}},
               {"août", MW{8, 2, false}},   {"mar", MW{3, 0, true}},        {"ene", std::nullopt},
               {"marzo.", MW{3, 1, false}}, {"Foo", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(dates::month_word(c.word), c.want) << c.word;
  EXPECT_EQ(dates::case_of("Sept."), dates::LetterCase::Capitalised);
  EXPECT_EQ(dates::case_of("MAY"), dates::LetterCase::Upper);
  EXPECT_EQ(dates::case_of("M."), dates::LetterCase::Capitalised);
  EXPECT_EQ(dates::case_of("..."), dates::LetterCase::Lower);
}

std::optional<std::string> shifted(std::string_view text, std::int64_t days, bool day_first = true) {
  auto hits = dates::find_dates(text, day_first);
  if (!hits || hits->size() != 1) return "not one hit";
  return dates::shift((*hits)[0], days);
}

TEST(Shift, KeepsEveryWrittenForm) {
  const struct {
    const char* text;
    std::int64_t days;
    std::optional<std::string> want;
  } cases[] = {
      {"2023-12-25", 10, "2024-01-04"},
      {"2023-1-5", 30, "2023-2-4"},
      {"1/5/2023", 30, "31/5/2023"},
      {"2023-01-05", 0, "2023-01-05"},
      {"March 5th, 2023", 17, "March 22nd, 2023"},
      {"March 30th, 2023", 2, "April 1st, 2023"},
      {"March 5TH, 2023", 6, "March 11TH, 2023"},
      {"MARCH 5, 2023", 31, "APRIL 5, 2023"},
      {"Sept. 5, 2023", 1, "Sep. 6, 2023"},
      {"Aug 31, 2023", 1, "Sep 1, 2023"},
      {"5 de marzo de 2023", 30, "4 de abril de 2023"},
      {"5 Mars 2023", 30, "4 Avril 2023"},
      {"1 mars 2023", 0, "1er mars 2023"},
      {"1er mars 2023", 1, "2 mars 2023"},
      {"28 février 2023", 1, "1er mars 2023"},
      {"5 mars 2023", 150, "2 août 2023"},
      {"March 1th, 2023", 0, "March 1st, 2023"},
      {"5 Jan 2023", 30, "4 Feb 2023"},
      {"5 FEB 2023", 30, "7 MAR 2023"},
      {"民國112年3月5日", 1, "民國112年3月6日"},
      {"民國1年1月1日", -1, std::nullopt},
      {"2023年3月5日", -1, "2023年3月4日"},
      {"一百一十二年三月五日", 365, "一百一十三年三月四日"},
      {"二〇二三年三月五日", 300, "二〇二三年十二月三十日"},
      {"２０２３年３月５日", 1, "２０２３年３月６日"},
      {"中華民國 112 年 03 月 05 日", 300, "中華民國 112 年 12 月 30 日"},
      {"民國0年1月1日", 0, std::nullopt},
      {"民國0年1月1日", 364, std::nullopt},
      {"民國0年1月1日", 365, "民國1年1月1日"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shifted(c.text, c.days), c.want) << c.text << " " << c.days;
  }
}

TEST(Shift, RefusesYearsOutsideOneToNineThousand) {
  const std::int64_t to_last = dates::days_from_civil(9999, 12, 31) - dates::days_from_civil(2023, 1, 5);
  const std::int64_t to_first = dates::days_from_civil(1, 1, 1) - dates::days_from_civil(2023, 1, 5);
  EXPECT_EQ(shifted("2023-01-05", to_last), "9999-12-31");
  EXPECT_EQ(shifted("2023-01-05", to_last + 1), std::nullopt);
  EXPECT_EQ(shifted("2023-01-05", to_first), "0001-01-01");
  EXPECT_EQ(shifted("2023-01-05", to_first - 1), std::nullopt);
  // An ROC year in counted numerals has no writing past 999.
  const std::int64_t to_2910 = dates::days_from_civil(2910, 1, 1) - dates::days_from_civil(2099, 1, 1);
  EXPECT_EQ(shifted("一百八十八年一月一日", to_2910), "九百九十九年一月一日");
  EXPECT_EQ(shifted("一百八十八年一月一日", to_2910 + 365), std::nullopt);
}

TEST(Shift, OffsetsNearTheIntegerLimitsHaveNoResult) {
  // Adding such offsets to a day count would overflow; the shift must refuse them instead.
  const std::int64_t offsets[] = {
      std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max() - 1000, std::numeric_limits<std::int64_t>::min() + 1000};
  for (const char* text : {"2023-01-05", "March 5th, 2023", "民國112年3月5日", "二〇二三年三月五日"}) {
    for (const auto days : offsets) EXPECT_EQ(shifted(text, days), std::nullopt) << text << " " << days;
  }
}

TEST(Shift, ShiftedTextIsFoundAsTheMovedDate) {
  // Finding and shifting must agree: the rewritten text reads back as the moved date, written alike.
  const char* texts[] = {"2023-01-05",
                         "2023/1/5",
                         "05.01.2023",
                         "March 5th, 2023",
                         "Sept. 5, 2023",
                         "5 DE MARZO DE 2023",
                         "5 février 2023",
                         "民國112年3月5日",
                         "一百一十二年三月五日",
                         "二〇二三年三月五日",
                         "２０２３年０３月０５日",
                         "12/31/2023"};
  for (const char* text : texts) {
    auto hits = dates::find_dates(text, true);
    ASSERT_TRUE(hits && hits->size() == 1) << text;
    const dates::DateHit& h = (*hits)[0];
    const std::int64_t from = dates::days_from_civil(h.year, h.month, h.day);
    for (std::int64_t days = -4000; days <= 4000; days += 37) {
      const auto moved = dates::shift(h, days);
      ASSERT_TRUE(moved.has_value()) << text << " " << days;
      // A month-first date reads back month first (it was found so because its day passed 12).
      auto again = dates::find_dates(*moved, h.parts[0].kind != dates::Part::Month);
      ASSERT_TRUE(again && again->size() == 1) << *moved;
      const dates::DateHit& g = (*again)[0];
      const dates::Civil want = dates::civil_from_days(from + days);
      EXPECT_EQ((dates::Civil{g.year, g.month, g.day}), want) << *moved;
      EXPECT_EQ(g.text, *moved);
      EXPECT_EQ(g.roc, h.roc) << *moved;
      EXPECT_EQ(g.numerals, h.numerals) << *moved;
      EXPECT_EQ(g.month_lang, h.month_lang) << *moved;
      EXPECT_EQ(g.month_case, h.month_case) << *moved;
    }
  }
}

TEST(ShiftedDays, ReadTheWrittenDateAsTheShiftDid) {
  const auto day = [](std::int64_t y, std::uint32_t m, std::uint32_t d) {
    return dates::days_from_civil(y, m, d);
  };
  const struct {
    const char* shifted;
    const char* written;
    std::int64_t days;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"23 July 2023", "13 July 2023", 10, {day(2023, 7, 23)}},
      {"2023-07-03", "2023-07-13", -10, {day(2023, 7, 3)}},
      // The shifted text stood for a longer finding: its first date counts.
      {"2023-07-23", "on 2023-07-13 at noon", 10, {day(2023, 7, 23)}},
      // Both readings move to the same text: both days count.
      {"07/08/2023", "05/06/2023", 63, {day(2023, 7, 8), day(2023, 8, 7)}},
      {"13/06/2023", "03/06/2023", 10, {day(2023, 6, 13)}},
      // A two-digit ROC year is a date only where the text writes ROC years.
      {"99年3月15日", "99年3月5日", 10, {day(2010, 3, 15)}},
      {"2023-07-24", "2023-07-13", 10, {}},
      {"2023-07-23", "no date", 10, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dates::shifted_days(c.shifted, c.written, c.days), c.want) << c.shifted << " " << c.written;
}

// Each date found on a moved-to day as "[date]→original", or "[date]→?" where it is left; " | " between.
std::string again(std::string_view text, std::vector<std::int64_t> moved_to, std::int64_t days,
                  bool roc_context = false) {
  auto found = dates::shifted_again(text, moved_to, days, roc_context);
  if (!found) return "error: " + found.error().message;
  std::string out;
  for (const dates::ShiftedAgain& a : *found) {
    if (!out.empty()) out += " | ";
    out += "[" + std::string(text.substr(a.start, a.end - a.start)) + "]→" + a.original.value_or("?");
  }
  return out;
}

TEST(ShiftedAgain, PutsEachWritingBackAndLeavesTheAmbiguous) {
  const std::vector<std::int64_t> july_13 = {dates::days_from_civil(2023, 7, 13)};
  const struct {
    const char* text;
    std::vector<std::int64_t> moved_to;
    std::int64_t days;
    std::string want;
    bool roc_context = false;
  } cases[] = {
      {"Signed July 13, 2023 and 2023-07-13.", july_13, 10,
       "[July 13, 2023]→July 3, 2023 | [2023-07-13]→2023-07-03"},
      {"13/07/2023, 07/13/2023, 13th of July 2023, 13 juillet 2023, 2023年7月13日", july_13, 10,
       "[13/07/2023]→03/07/2023 | [07/13/2023]→07/03/2023 | [13th of July 2023]→3rd of July 2023 | "
       "[13 juillet 2023]→3 juillet 2023 | [2023年7月13日]→2023年7月3日"},
      {"JUL. 13TH, 2023", july_13, -30, "[JUL. 13TH, 2023]→AUG. 12TH, 2023"},
      // Another day, and a number that only looks like a date, stay out.
      {"5 June 2023, 2023-07-14, 12023-07-13", july_13, 10, ""},
      // Day and month could swap: named, whichever reading stands on the day.
      {"07/08/2023 and 08/07/2023 but 2023-08-07",
       {dates::days_from_civil(2023, 8, 7)},
       10,
       "[07/08/2023]→? | [08/07/2023]→? | [2023-08-07]→2023-07-28"},
      {"07/07/2023", {dates::days_from_civil(2023, 7, 7)}, 10, "[07/07/2023]→27/06/2023"},
      // Moved back before 1912, an ROC year has no writing.
      {"民國1年1月5日", {dates::days_from_civil(1912, 1, 5)}, 10, "[民國1年1月5日]→?"},
      {"民國1年1月5日", {dates::days_from_civil(1912, 1, 5)}, 3, "[民國1年1月5日]→民國1年1月2日"},
      // A two-digit year is an ROC year only where the text writes ROC years.
      {"99年3月15日", {dates::days_from_civil(2010, 3, 15)}, 10, ""},
      {"99年3月15日", {dates::days_from_civil(2010, 3, 15)}, 10, "[99年3月15日]→99年3月5日", true},
      {"July 13, 2023", {}, 10, ""},
      {"July 13, 2023", july_13, std::numeric_limits<std::int64_t>::min(), "[July 13, 2023]→?"},
  };
  for (const auto& c : cases) EXPECT_EQ(again(c.text, c.moved_to, c.days, c.roc_context), c.want) << c.text;
}

TEST(Shift, StyledCasesTheFirstCharacterFully) {
  EXPECT_EQ(dates::styled("mars", dates::LetterCase::Lower), "mars");
  EXPECT_EQ(dates::styled("août", dates::LetterCase::Upper), "AOÛT");
  EXPECT_EQ(dates::styled("ßa", dates::LetterCase::Capitalised), "SSa");
}

TEST(Calendar, DayCountRoundTripsOverEras) {
  EXPECT_EQ(dates::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(dates::days_from_civil(2000, 3, 1), 11017);
  for (std::int64_t d = -1000000; d <= 3000000; d += 997) {
    const auto c = dates::civil_from_days(d);
    ASSERT_EQ(dates::days_from_civil(c.year, c.month, c.day), d);
    ASSERT_LE(c.day, dates::month_length(c.year, c.month));
  }
}

TEST(FindDates, MalformedBytesDoNotHideADate) {
  auto hits = dates::find_dates("\xff" "2023-01-05 \xff", true);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].start, 1u);
  EXPECT_EQ((*hits)[0].end, 11u);
}

}  // namespace
