#include "engine/src/columns.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using columns::ColumnKind;
using columns::Range;

std::string split(std::string_view place) {
  const auto c = columns::split_cell(place);
  if (!c) return "none";
  return std::string(c->sheet) + "|" + std::string(c->column) + "|" + std::to_string(c->row);
}

TEST(SplitCell, ReadsSheetColumnAndRow) {
  const struct {
    const char* place;
    const char* want;
  } cases[] = {{"Sheet1!$C$7", "Sheet1|C|7"},
               {"'My sheet'!B2", "'My sheet'|B|2"},
               {"a!b!C7", "a!b|C|7"},
               {"Data!c7", "Data|c|7"},
               {"Data!C", "none"},
               {"C7", "none"},
               {"Data!C-7", "none"},
               {"Data!C+7", "Data|C|7"},
               {"Data!C4294967296", "none"},
               {"Data!7", "none"},
               {"Data!C7x", "none"}};
  for (const auto& c : cases) EXPECT_EQ(split(c.place), c.want) << c.place;
}

TEST(HeadingKind, ReadsTheCompactKey) {
  const struct {
    const char* heading;
    std::optional<ColumnKind> want;
  } cases[] = {
      {"Date of Birth", ColumnKind::BirthDate},
      {"Date of birth (DD/MM/YYYY)", ColumnKind::BirthDate},
      {"D.O.B.", ColumnKind::BirthDate},
      {"Birth Date:", ColumnKind::BirthDate},
      {"Fecha de nacimiento", ColumnKind::BirthDate},
      {"Date de naissance", ColumnKind::BirthDate},
      {"Data urodzenia", ColumnKind::BirthDate},
      {"出生日期", ColumnKind::BirthDate},
      {"出生年月日（公历）", ColumnKind::BirthDate},
      {"生日", ColumnKind::BirthDate},
      {"Geburtsdatum", std::nullopt},
      {"ID", ColumnKind::BareId},
      {"编号", ColumnKind::BareId},
      {"ID No.", std::nullopt},
      {"ID2", std::nullopt},
      {"Customer ID", ColumnKind::HolderCode},
      {"Client No.", ColumnKind::HolderCode},
      {"Member #", ColumnKind::HolderCode},
      {"customer_id", ColumnKind::HolderCode},
      {"Patient ID Number", ColumnKind::HolderCode},
      {"Staff Ref No", ColumnKind::HolderCode},
      {"Policyholder Reference Number", ColumnKind::HolderCode},
      {"Client No No", ColumnKind::HolderCode},
      {"会员卡号", ColumnKind::HolderCode},
      {"Customer", std::nullopt},
      {"Customer Name", std::nullopt},
      {"Customer ID 2", std::nullopt},
      {"Customer ID Number Ref", std::nullopt},
      {"-- / --", std::nullopt},
      {"Date of birth of the customer who signed the agreement", std::nullopt},  // key past 40 characters
      {"(Date of birth", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(columns::heading_kind(c.heading), c.want) << c.heading;
}

TEST(BirthDateIn, NeedsOneDateFillingTheCell) {
  const struct {
    const char* cell;
    std::optional<Range> want;
  } cases[] = {
      {"1985", Range{0, 4}},
      {"1899", std::nullopt},
      {"2100", std::nullopt},
      {" 1985-03-14 ", Range{1, 11}},
      {"born 1985-03-14", std::nullopt},
      {"1985-03-14 1990-01-01", std::nullopt},
      {"14/03/1985", Range{0, 10}},
      {"March 14th, 1985", Range{0, 16}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = columns::birth_date_in(c.cell, true);
    ASSERT_TRUE(r.has_value()) << c.cell;
    EXPECT_EQ(*r, c.want) << c.cell;
  }
}

TEST(CodeIn, NeedsDigitsAndLettersOrFiveDigits) {
  const struct {
    const char* cell;
    std::optional<Range> want;
  } cases[] = {
      {"AB12", Range{0, 4}},  {"12345", Range{0, 5}},  {" C-1.2/3_x ", Range{1, 10}},
      {"1234", std::nullopt}, {"ABCD", std::nullopt},  {"A", std::nullopt},
      {"1/2", std::nullopt},  {"AB 12", std::nullopt}, {"Ａ12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(columns::code_in(c.cell), c.want) << c.cell;
  EXPECT_TRUE(columns::code_in(std::string(31, 'A') + "1").has_value());
  EXPECT_FALSE(columns::code_in(std::string(32, 'A') + "1").has_value());
}

}  // namespace

namespace {

TEST(NameColumn, ReadsTheHeadingsOfNamesInFourLanguages) {
  using columns::NameColumn;
  const struct {
    const char* heading;
    std::optional<NameColumn> want;
  } cases[] = {
      {"Surname", NameColumn::Surname},
      {"LAST NAME:", NameColumn::Surname},
      {"Family name(s)", NameColumn::Surname},
      {"Apellidos", NameColumn::Surname},
      {"Nom de famille", NameColumn::Surname},
      {"姓氏", NameColumn::Surname},
      {"First name", NameColumn::GivenName},
      {"Forename", NameColumn::GivenName},
      {"Prénom", NameColumn::GivenName},
      {"Nombre", NameColumn::GivenName},
      {"名", NameColumn::GivenName},
      {"Name", NameColumn::FullName},
      {"Full Name", NameColumn::FullName},
      {"Nom complet", NameColumn::FullName},
      {"姓名", NameColumn::FullName},
      {"Company name", std::nullopt},
      {"Product", std::nullopt},
      {"Named insured", std::nullopt},
      {"ID", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(columns::name_column(c.heading), c.want) << c.heading;
}

}  // namespace
