// Column headings of spreadsheets and the values of the cells under them.
//
// A first-row cell such as "Date of birth" or "客户编号" names what its column holds; this module
// classifies such headings and finds the birth date or holder code in a cell below one. Texts are
// UTF-8; ranges are half-open byte offsets into the cell text given. Every function is pure and may
// run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/error.h"

namespace columns {

enum class ColumnKind : std::uint8_t {
  BirthDate,   // dates of birth
  HolderCode,  // the number or code of a customer, client, member, employee or other holder
  BareId,      // headed by a bare identifier word ("id", "编号", "編號")
};

// A cell place "Sheet!$C$7" read apart; the texts are views of the argument.
struct CellPlace {
  std::string_view sheet;   // everything before the last "!", quotes included
  std::string_view column;  // the column letters as written
  std::uint32_t row = 0;
};

struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Range&) const = default;
};

// Sheet, column and row of a place; none without "!", without column letters, or with a row that is
// not an unsigned 32-bit decimal (one leading "+" allowed). "$" marks may stand before column and row.
std::optional<CellPlace> split_cell(std::string_view place);
// An unsigned 32-bit decimal of digits only, with one optional leading "+"; none otherwise.
std::optional<std::uint32_t> read_unsigned(std::string_view text);
// The kind of column a heading names, or none. Brackets and their content, spaces and punctuation are
// ignored; "#" reads as "no".
std::optional<ColumnKind> heading_kind(std::string_view heading);
// What a column of names holds, by its heading.
enum class NameColumn : std::uint8_t {
  Surname,    // "Surname", "Last name", "Apellidos", "Nom", "姓"
  GivenName,  // "First name", "Forename", "Nombre", "Prénom", "名"
  FullName,   // "Name", "Full name", "Nom complet", "姓名"
};
// The kind of names a heading names in English, Chinese, Spanish or French, read as `heading_kind`
// reads a heading; none for any other heading.
std::optional<NameColumn> name_column(std::string_view heading);
// The range of a birth date filling the cell (white space around it aside): a year from 1900 to 2099
// written as four digits, or exactly one date that `dates::find_dates` finds over the whole trimmed
// text; none otherwise. Errors are those of date finding.
error::Result<std::optional<Range>> birth_date_in(std::string_view cell, bool day_first);
// The range of a holder's code filling the cell: 2 to 32 of ASCII letters, digits, "-", ".", "/", "_",
// with a digit and either five digits or a letter; none otherwise.
std::optional<Range> code_in(std::string_view cell);

}  // namespace columns
