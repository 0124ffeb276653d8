// Dates shown by spreadsheet cells.
//
// A workbook stores a date as a day count that a number format shows as a date, or as an ISO 8601
// text in a "d" cell. This module reads the date system (xl/workbook.xml) and the cell styles whose
// number format shows a date (xl/styles.xml), and turns a cell of a birth-date column into the text
// of its date, written YYYY-MM-DD. Part bytes are read with the `xml` pull reader; element and
// attribute names are compared by local name. Nothing here fails: an unreadable part gives what was
// gathered before the first reader error. Every function is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sheet_dates {

// True when the first "workbookPr" of the workbook part sets "date1904" to exactly "1" or "true".
bool uses_1904(std::string_view workbook_part);
// The cell-style indexes (0-based positions of the "xf" children of "cellXfs") whose number format
// shows a date: a custom format that `is_date_format` accepts, or a built-in date format id.
std::set<std::uint32_t> date_styles(std::string_view styles_part);
// True when a number-format code shows a date: it has d or y outside quoted text, brackets and
// escaped characters. Time-only and number formats are not dates.
bool is_date_format(std::string_view format_code);
// The date of a day-count cell value: 61 to 2958465 in the 1900 system (60, the 29 February 1900 that
// never was, and below give none), 0 to 2958465 in the 1904 system; the time of day is dropped; none
// for a value that does not read, is not finite, or lands in the year 10000.
std::optional<std::string> day_count_date(std::string_view value, bool uses_1904);
// The first ten characters of an ISO 8601 date or date-time value ("2024-02-03T10:00:00" gives
// "2024-02-03"), unchecked against the calendar; none for any other shape.
std::optional<std::string> iso_date(std::string_view value);

// The birth-date cells of one workbook, built by the spreadsheet reader.
struct BirthDateCells {
  std::set<std::string, std::less<>> columns;  // column letters whose row-1 heading names a birth date
  std::set<std::uint32_t> date_styles;         // see `date_styles`
  bool uses_1904 = false;

  // The date text a cell shows: `reference` as in "C7", `style` its "s" index, `type` "n" or "d",
  // `value` its raw value. None for the heading row, other columns, other types and non-dates; a
  // numeric cell without a date style may show a four-digit year of birth from 1900 to 2099.
  std::optional<std::string> shown(std::string_view reference, std::optional<std::uint32_t> style,
                                   std::string_view type, std::string_view value) const;
};

}  // namespace sheet_dates
