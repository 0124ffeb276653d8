// Dates written in text: their numerals, finding them, and moving them by a number of days.
//
// Five kinds of date are found: Chinese dates with 年 月 日 (ASCII, full-width or Han numerals; the
// Gregorian year or a year of the Republic-of-China era, with or without its era name), numeric
// year-month-day, numeric day-month-year or month-day-year, English month-day-year, and
// day-month-year with an English, Spanish or French month word. Each hit records how every part is
// written, so that `shift` can write the moved date back in the same form.
//
// Texts are UTF-8; positions are byte offsets, ranges half-open. Every function is pure and may run on
// any thread; the patterns are compiled once per process on first use and shared read-only. Pattern
// searches run in linear time; malformed bytes never match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/error.h"
#include "engine/src/pattern.h"

namespace dates {

// ---- Numerals ----------------------------------------------------------------------------------

// How one number of a date is written. `zero` (〇 U+3007 or 零 U+96F6) matters for Counted and
// HanDigits; `one_before_ten` only for Counted values of 100 and more (一百一十二 versus 一百十二).
struct Numeral {
  enum class Form : std::uint8_t {
    Ascii,      // 0-9
    FullWidth,  // U+FF10-U+FF19
    Counted,    // Han number with 十 and 百
    HanDigits,  // one Han digit per decimal digit
  };
  Form form = Form::Ascii;
  char32_t zero = U'〇';
  bool one_before_ten = false;

  static Numeral ascii() { return {}; }
  static Numeral full_width() { return {Form::FullWidth, U'〇', false}; }
  static Numeral counted(char32_t zero, bool one_before_ten) { return {Form::Counted, zero, one_before_ten}; }
  static Numeral han_digits(char32_t zero) { return {Form::HanDigits, zero, false}; }
  bool operator==(const Numeral&) const = default;
};

struct NumberRead {
  std::uint32_t value = 0;
  Numeral numeral;
  bool operator==(const NumberRead&) const = default;
};

// The value and written form of a whole text that is one date number; none otherwise (empty text,
// mixed forms, a non-canonical counted writing such as 一十二 or 一百二, a value past 32 bits or a
// counted value past 999).
std::optional<NumberRead> read_number(std::string_view text);
// 〇 and 零 give 0, 一 to 九 give 1 to 9; none for any other character.
std::optional<std::uint32_t> han_digit(char32_t c);
// The canonical counted writing of 0 to 999 (十二, 二十, 一百零五); empty text for a larger value,
// which has none.
std::string counted(std::uint32_t value, char32_t zero, bool one_before_ten);
// `value` in decimal, zero-padded on the left to `width` digits, in the written form; Counted ignores
// the width and gives empty text above 999.
std::string write_number(std::uint32_t value, std::uint32_t width, Numeral numeral);

// ---- Finding -------------------------------------------------------------------------------------

enum class Part : std::uint8_t { Day = 0, Month = 1, Year = 2 };
enum class LetterCase : std::uint8_t { Lower = 0, Capitalised = 1, Upper = 2 };

struct PartRange {
  Part kind = Part::Day;
  std::size_t start = 0;  // relative to DateHit::text
  std::size_t end = 0;
  bool operator==(const PartRange&) const = default;
};

// One date found in a text. The day range of a word date includes its suffix (5th, 1er); the era name
// of a Chinese date is inside `text` but is no part.
struct DateHit {
  std::string text;               // the date as written: searched text [start, end)
  std::vector<PartRange> parts;   // year, month and day, in text order
  std::vector<Numeral> numerals;  // written form of each part, same order
  std::size_t start = 0;
  std::size_t end = 0;
  std::int32_t year = 0;          // Gregorian (an ROC year is stored plus 1911)
  std::uint32_t month = 0;        // 1-12
  std::uint32_t day = 0;          // 1-length of the month
  bool roc = false;               // the year is written in the ROC era
  bool zero_padded = false;       // numeric month and day written with two digits
  std::uint8_t ordinal = 0;       // 0 none, 1 English suffix (st nd rd th), 2 French "er"
  std::uint8_t month_lang = 255;  // month word: 0 English, 1 Spanish, 2 French; 255 numeric month
  LetterCase month_case = LetterCase::Lower;
  std::uint8_t month_form = 2;  // 0 abbreviation, 1 abbreviation and ".", 2 full name
};

struct MonthWord {
  std::uint32_t month = 0;  // 1-12
  std::uint8_t lang = 0;    // 0 English, 1 Spanish, 2 French
  bool abbreviated = false;
  bool operator==(const MonthWord&) const = default;
};

// The lower-case month names of the three languages, January first.
extern const std::string_view MONTHS_EN[12];
extern const std::string_view MONTHS_ES[12];
extern const std::string_view MONTHS_FR[12];

// The date patterns, each compiled on its first search, once per process. Not copyable: shared by
// reference.
struct Patterns {
  pattern::LazyRegex cjk;             // Chinese date; groups "era", "y", "m", "d"
  pattern::LazyRegex roc_year;        // 民國 ... 年
  pattern::LazyRegex case_number;     // year of a Taiwanese case number: 112年度訴字第
  pattern::LazyRegex ymd;             // 2023-01-05
  pattern::LazyRegex dmy;             // 05/01/2023
  pattern::LazyRegex month_day_year;  // March 5th, 2023
  pattern::LazyRegex day_month_year;  // 5 de marzo de 2023
};

// The process-wide patterns, checked on the first call (a concurrent first caller waits).
const Patterns& patterns();

// The dates of `text`, sorted by start, none overlapping. `day_first`: a numeric a/b/yyyy date that
// reads both ways has the day first. `roc_context`: the document writes ROC years, so a Chinese date
// with a two-character (or counted 10 to 99) year and no era name is an ROC date.
error::Result<std::vector<DateHit>> find_dates_with(std::string_view text, bool day_first, bool roc_context);
// find_dates_with(text, day_first, false).
error::Result<std::vector<DateHit>> find_dates(std::string_view text, bool day_first);
// The Chinese dates only, in text order, not checked for overlaps.
error::Result<std::vector<DateHit>> cjk_dates(std::string_view text, bool roc_context);
// True when the text writes a year of the ROC era: 民國 ... 年, a Taiwanese case number, or a Chinese
// date that is ROC without context.
error::Result<bool> writes_roc_era(std::string_view text);
// A month word of the three languages ("March", "Sept.", "mars", "setiembre"); none otherwise.
std::optional<MonthWord> month_word(std::string_view word);
// Upper when it has at least two letters, all upper case; Capitalised when its first letter is upper
// case; Lower otherwise (also without letters).
LetterCase case_of(std::string_view word);

// ---- Shifting ------------------------------------------------------------------------------------

// The hit's text with its date moved by `days` (negative moves back), every part written as before
// and every other character kept. None when the new year lies outside 1 to 9999, when an ROC date
// would reach 1911 or earlier, when a counted Han year would pass 999, or when a part's range lies
// outside the hit's text. Never overflows, whatever `days` is.
std::optional<std::string> shift(const DateHit& hit, std::int64_t days);
// Lower: unchanged; Capitalised: first character upper-cased (full mapping), the rest unchanged;
// Upper: the whole word upper-cased.
std::string styled(std::string_view word, LetterCase letter_case);

// ---- Shifted dates written again ----------------------------------------------------------------

// The days (since 1970-01-01) a date was moved to: `written` holds the date as a document wrote it
// (its first date counts), `shifted` the text that moving it by `days` gave. Every reading of
// `written` (day first or not, in a text that writes ROC years or not) whose move gives exactly
// `shifted` counts, each day once, ascending; none when no reading does.
std::vector<std::int64_t> shifted_days(std::string_view shifted, std::string_view written, std::int64_t days);

// A date of a text that stands, as a calendar date, on a day some date was moved to.
struct ShiftedAgain {
  std::size_t start = 0;  // the date as written: [start, end) of the text
  std::size_t end = 0;
  // The date moved back, written the way the text writes it; none when the writing reads two ways (a
  // numeric day and month, both 12 or less and unequal, that could swap) or the moved-back date has
  // no writing in that form (an ROC year before 1912).
  std::optional<std::string> original;
  bool operator==(const ShiftedAgain&) const = default;
};

// The dates of `text` (found as `find_dates_with` finds them, `roc_context` as there) that stand on a
// day of `moved_to` (ascending, as `shifted_days` gives them), each with its date moved back by
// `days`; in text order. A date that reads two ways counts when either reading stands on such a day.
error::Result<std::vector<ShiftedAgain>> shifted_again(std::string_view text,
                                                       std::span<const std::int64_t> moved_to,
                                                       std::int64_t days, bool roc_context);

// ---- Calendar ------------------------------------------------------------------------------------

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31), and back. The year
// counts from March in 400-year eras of 146,097 days; valid for any date whose day count fits.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);
struct Civil {
  std::int64_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  bool operator==(const Civil&) const = default;
};
// Valid for |days| below 2^60.
Civil civil_from_days(std::int64_t days);
// The length of a month of the proleptic Gregorian calendar.
std::uint32_t month_length(std::int64_t year, std::uint32_t month);

}  // namespace dates
