#include "engine/src/sheet_dates.h"

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Uses1904, ReadsTheFirstWorkbookPr) {
  const struct {
    const char* part;
    bool want;
  } cases[] = {
      {R"(<workbook><workbookPr date1904="1"/></workbook>)", true},
      {R"(<workbook><workbookPr date1904="true"/></workbook>)", true},
      {R"(<x:workbook xmlns:x="s"><x:workbookPr x:date1904="1"/></x:workbook>)", true},
      {R"(<workbook><workbookPr date1904="True"/></workbook>)", false},
      {R"(<workbook><workbookPr date1904="TRUE"/></workbook>)", false},
      {R"(<workbook><workbookPr date1904="0"/></workbook>)", false},
      {R"(<workbook><workbookPr date1904="false"/></workbook>)", false},
      {R"(<workbook><workbookPr/></workbook>)", false},
      {R"(<workbook><workbookPr/><workbookPr date1904="1"/></workbook>)", false},
      {R"(<workbook><bad <workbookPr date1904="1"/></workbook>)", false},
      {R"(<workbook><workbookPr date1904="1"/>)", true},  // read before the error at the end
  };
  for (const auto& c : cases) EXPECT_EQ(sheet_dates::uses_1904(c.part), c.want) << c.part;
}

TEST(DateStyles, TakesDirectXfChildrenAndCustomFormatsFirst) {
  const struct {
    const char* part;
    std::set<std::uint32_t> want;
  } cases[] = {
      {R"(<styleSheet><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy/mm/dd"/></numFmts>
          <cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>)",
       {1, 2}},
      {R"(<styleSheet><numFmts><numFmt numFmtId="14" formatCode="0.00"/></numFmts>
          <cellXfs><xf numFmtId="14"/><xf numFmtId="+22"/></cellXfs></styleSheet>)",
       {1}},
      {R"(<s:styleSheet xmlns:s="x"><s:cellXfs><s:xf numFmtId="15"><s:alignment/></s:xf>
          <s:ext><s:xf numFmtId="14"/></s:ext><s:xf numFmtId="-14"/><s:xf numFmtId="abc"/><s:xf numFmtId="17">
          </s:xf></s:cellXfs><s:cellStyleXfs><s:xf numFmtId="14"/></s:cellStyleXfs></s:styleSheet>)",
       {0, 3}},
      {R"(<styleSheet><numFmts><numFmt numFmtId="165" formatCode="&quot;d&quot;0"/></numFmts>
          <cellXfs><xf numFmtId="165"/><xf numFmtId="14"/></cellXfs><bad)",
       {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(sheet_dates::date_styles(c.part), c.want) << c.part;
}

TEST(IsDateFormat, NeedsDayOrYearOutsideLiterals) {
  const struct {
    const char* code;
    bool want;
  } cases[] = {{"[h]:mm:ss", false}, {"mm:ss", false},    {"0.00", false},    {"\"day\" 0", false},
               {"\\d0", false},      {"_d0", false},      {"d-mmm", true},    {"[$-409]mmmm d, yyyy", true},
               {"mm/dd/yy", true},   {"[Red]YYYY", true}, {"General", false}, {"\"open", false}};
  for (const auto& c : cases) EXPECT_EQ(sheet_dates::is_date_format(c.code), c.want) << c.code;
}

TEST(DayCountDate, FollowsBothDateSystems) {
  const struct {
    const char* value;
    bool uses_1904;
    std::optional<std::string> want;
  } cases[] = {
      {"61", false, "1900-03-01"},      {"60", false, std::nullopt},       {"59", false, std::nullopt},
      {"25569", false, "1970-01-01"},   {"45000.75", false, "2023-03-15"}, {"2958465", false, "9999-12-31"},
      {"2958466", false, std::nullopt}, {"-1", false, std::nullopt},       {" 4.5e4 ", false, "2023-03-15"},
      {"0", true, "1904-01-01"},        {"1462", true, "1908-01-02"},      {"2957003", true, "9999-12-31"},
      {"2957004", true, std::nullopt},  {"abc", false, std::nullopt},      {"", false, std::nullopt},
      {"inf", true, std::nullopt},      {"nan", true, std::nullopt},       {"1e400", true, std::nullopt},
      {"+1462", true, "1908-01-02"},    {"1462x", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sheet_dates::day_count_date(c.value, c.uses_1904), c.want) << c.value;
}

TEST(IsoDate, TakesTheFirstTenCharactersUnchecked) {
  EXPECT_EQ(sheet_dates::iso_date("2024-02-30"), "2024-02-30");
  EXPECT_EQ(sheet_dates::iso_date(" 2024-02-03T10:00:00 "), "2024-02-03");
  EXPECT_EQ(sheet_dates::iso_date("2024-2-3"), std::nullopt);
  EXPECT_EQ(sheet_dates::iso_date("2024-02-03 10:00"), std::nullopt);
}

TEST(BirthDateCells, ShowsDatesOfBirthDateColumnsOnly) {
  sheet_dates::BirthDateCells cells{{"C", "c"}, {1}, false};
  const struct {
    const char* ref;
    std::optional<std::uint32_t> style;
    const char* type;
    const char* value;
    std::optional<std::string> want;
  } cases[] = {
      {"C7", 1, "n", "45000", "2023-03-15"},
      {"C1", 1, "n", "45000", std::nullopt},
      {"C0", 1, "n", "45000", std::nullopt},
      {"D7", 1, "n", "45000", std::nullopt},
      {"c7", std::nullopt, "n", "1985", "1985"},
      {"C7", std::nullopt, "n", "1899", std::nullopt},
      {"C7", std::nullopt, "n", "2100", std::nullopt},
      {"C7", std::nullopt, "n", "19850", std::nullopt},
      {"C7", 1, "n", "1985x", std::nullopt},
      {"C7", 1, "n", "60", std::nullopt},
      {"C7", 0, "n", "45000", std::nullopt},
      {"C7", std::nullopt, "d", "2024-02-03T10:00:00", "2024-02-03"},
      {"C7", std::nullopt, "s", "1985", std::nullopt},
      {"C", 1, "n", "45000", std::nullopt},
      {"C+7", 1, "n", "45000", "2023-03-15"},
      {"C99999999999", 1, "n", "45000", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cells.shown(c.ref, c.style, c.type, c.value), c.want) << c.ref << " " << c.value;
}

}  // namespace
