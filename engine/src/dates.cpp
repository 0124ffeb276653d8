#include "engine/src/dates.h"

// Design: finding runs the seven compiled patterns (built once) and turns each match into a candidate
// DateHit by small readers per kind (Chinese, numeric, word). All candidates are then sorted by start
// (longer first at equal starts) and walked once, keeping a hit only when it starts at or after the
// end of the last kept one; the order in which the kinds were gathered is the priority at equal spans.
// Shifting works on the day count of the proleptic Gregorian calendar and rewrites the parts of the
// hit from the last to the first, so that no replacement moves a range still to be replaced. A date
// written again in another form after a move is found by its calendar day and moved back by the same
// shift, so that it comes back in the form it now has.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/src/unicode.h"

namespace dates {

const std::string_view MONTHS_EN[12] = {"january",   "february", "march",    "april",
                                        "may",       "june",     "july",     "august",
                                        "september", "october",  "november", "december"};
const std::string_view MONTHS_ES[12] = {"enero",      "febrero", "marzo",     "abril",
                                        "mayo",       "junio",   "julio",     "agosto",
                                        "septiembre", "octubre", "noviembre", "diciembre"};
const std::string_view MONTHS_FR[12] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                        "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

namespace {

constexpr char32_t TEN = U'十';
constexpr char32_t HUNDRED = U'百';
constexpr char32_t HAN_DIGITS[10] = {U'〇', U'一', U'二', U'三', U'四', U'五', U'六', U'七', U'八', U'九'};

bool is_full_width_digit(char32_t c) { return c >= 0xFF10 && c <= 0xFF19; }

// Appends a decimal digit to `value`; false when the result passes 32 bits.
bool push_digit(std::uint64_t& value, std::uint32_t digit) {
  value = value * 10 + digit;
  return value <= std::numeric_limits<std::uint32_t>::max();
}

std::optional<NumberRead> read_counted(std::string_view text) {
  std::uint32_t sum = 0;
  std::optional<std::uint32_t> pending;
  bool has_ling_zero_circle = false;
  for (auto c : unicode::chars(text)) {
    if (c.cp == U'〇' || c.cp == U'零') {
      if (c.cp == U'〇') has_ling_zero_circle = true;
      continue;
    }
    if (c.cp == TEN || c.cp == HUNDRED) {
      sum += (pending ? *pending : 1) * (c.cp == TEN ? 10 : 100);
      pending.reset();
    } else if (auto d = han_digit(c.cp)) {
      if (pending) return std::nullopt;
      pending = *d;
    } else {
      return std::nullopt;
    }
    if (sum > 999) return std::nullopt;  // no canonical writing; also keeps the sum bounded
  }
  const std::uint32_t value = sum + pending.value_or(0);
  if (value > 999) return std::nullopt;
  const char32_t zero = has_ling_zero_circle ? U'〇' : U'零';
  if (text == counted(value, zero, true)) return NumberRead{value, Numeral::counted(zero, true)};
  if (text == counted(value, zero, false)) return NumberRead{value, Numeral::counted(zero, false)};
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> han_digit(char32_t c) {
  if (c == U'零') return 0;
  for (std::uint32_t i = 0; i < 10; ++i) {
    if (HAN_DIGITS[i] == c) return i;
  }
  return std::nullopt;
}

std::optional<NumberRead> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool all_ascii = true, all_full = true, has_counter = false;
  std::size_t count = 0;
  for (auto c : unicode::chars(text)) {
    ++count;
    all_ascii = all_ascii && unicode::is_ascii_digit(c.cp);
    all_full = all_full && is_full_width_digit(c.cp);
    has_counter = has_counter || c.cp == TEN || c.cp == HUNDRED;
  }
  if (all_ascii || all_full) {
    std::uint64_t value = 0;
    for (auto c : unicode::chars(text)) {
      const auto digit =
          all_ascii ? static_cast<std::uint32_t>(c.cp - U'0') : static_cast<std::uint32_t>(c.cp - 0xFF10);
      if (!push_digit(value, digit)) return std::nullopt;
    }
    return NumberRead{static_cast<std::uint32_t>(value),
                      all_ascii ? Numeral::ascii() : Numeral::full_width()};
  }
  if (!has_counter && count >= 2) {
    std::uint64_t value = 0;
    bool ling = false;
    for (auto c : unicode::chars(text)) {
      const auto d = han_digit(c.cp);
      if (!d || !push_digit(value, *d)) return std::nullopt;
      ling = ling || c.cp == U'零';
    }
    return NumberRead{static_cast<std::uint32_t>(value), Numeral::han_digits(ling ? U'零' : U'〇')};
  }
  return read_counted(text);
}

std::string counted(std::uint32_t n, char32_t zero, bool one_before_ten) {
  std::string out;
  if (n > 999) return out;
  auto digit = [&](std::uint32_t d) { unicode::append_utf8(out, HAN_DIGITS[d]); };
  const std::uint32_t hundreds = n / 100, tens = n / 10 % 10, units = n % 10;
  if (n == 0) {
    unicode::append_utf8(out, zero);
  } else if (n < 10) {
    digit(n);
  } else if (n < 20) {
    unicode::append_utf8(out, TEN);
    if (units != 0) digit(units);
  } else if (n < 100) {
    digit(tens);
    unicode::append_utf8(out, TEN);
    if (units != 0) digit(units);
  } else {
    digit(hundreds);
    unicode::append_utf8(out, HUNDRED);
    if (tens == 0 && units != 0) {
      unicode::append_utf8(out, zero);
      digit(units);
    } else if (tens != 0) {
      if (tens != 1 || one_before_ten) digit(tens);
      unicode::append_utf8(out, TEN);
      if (units != 0) digit(units);
    }
  }
  return out;
}

std::string write_number(std::uint32_t value, std::uint32_t width, Numeral numeral) {
  if (numeral.form == Numeral::Form::Counted) return counted(value, numeral.zero, numeral.one_before_ten);
  std::string ascii = std::to_string(value);
  // Widths in use are 1, 2 and 4; the cap keeps a stray argument from allocating.
  const std::size_t w = std::min<std::uint32_t>(width, 32);
  if (ascii.size() < w) ascii.insert(0, w - ascii.size(), '0');
  if (numeral.form == Numeral::Form::Ascii) return ascii;
  std::string out;
  for (const char c : ascii) {
    const auto d = static_cast<std::uint32_t>(c - '0');
    if (numeral.form == Numeral::Form::FullWidth) {
      unicode::append_utf8(out, static_cast<char32_t>(0xFF10 + d));
    } else {
      unicode::append_utf8(out, d == 0 ? numeral.zero : HAN_DIGITS[d]);
    }
  }
  return out;
}

// ---- Calendar ------------------------------------------------------------------------------------

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t m = month, d = day;
  const std::int64_t y = year - (m <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                    // 0-399
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // 0-365, from 1 March
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // 0-146096
  return era * 146097 + doe - 719468;  // 719468: 0000-03-01 to 1970-01-01
}

Civil civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::uint32_t month_length(std::int64_t year, std::uint32_t month) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    default:
      return 0;
  }
}

// ---- Patterns ------------------------------------------------------------------------------------

namespace {

// Any run of spaces, tabs and ideographic spaces may stand where a Chinese pattern has "_".
std::string spaced(std::string_view stored) {
  std::string out;
  for (const char c : stored) {
    if (c == '_') {
      out += "[ \\t\\x{3000}]*";
    } else {
      out += c;
    }
  }
  return out;
}

// Compiled in the pattern dialect, whose \b, \w and \s follow Unicode (a plain engine's own \b would count
// a superscript digit as a word character and miss "5 March 2023¹").
pattern::LazyRegex must_compile(const std::string& pattern) {
  auto re = pattern::LazyRegex::prepare(pattern);
  if (!re) {
    // The patterns are constants of this file; a failure here is a fault of the build, not of input.
    std::fprintf(stderr, "dates: built-in pattern does not compile: %s\n", re.error().message.c_str());
    std::abort();
  }
  return std::move(*re);
}

}  // namespace

const Patterns& patterns() {
  static const Patterns P{
      must_compile(
          spaced("(?P<era>(?:中_[華华]_)?民_[國国]_)?(?P<y>[0-9０-９]{1,4}|[〇零一二三四五六七八九十百]{1,7})"
                 "_年_(?P<m>[0-9０-９]{1,2}|[一二三四五六七八九十]{1,3})_月_(?P<d>[0-9０-９]{1,2}|"
                 "[一二三四五六七八九十]{1,3})_日")),
      must_compile(spaced("民_[國国]_(?:[0-9０-９]{1,3}|[〇零一二三四五六七八九十百]{1,7})_年")),
      must_compile("[0-9０-９]{2,3}年度\\S{0,6}?字第"),
      must_compile("(\\d{4})([-/.])(\\d{1,2})([-/.])(\\d{1,2})"),
      must_compile("(\\d{1,2})([-/.])(\\d{1,2})([-/.])(\\d{4})"),
      must_compile("(?i)\\b([A-Za-z]{3,9}\\.?)\\s+(\\d{1,2})(st|nd|rd|th)?,?\\s+(\\d{4})\\b"),
      must_compile("(?i)\\b(\\d{1,2})(st|nd|rd|th|er)?\\s+(?:de\\s+|of\\s+)?([A-Za-zéû]{3,10}\\.?)\\s+(?:"
                   "de\\s+)?(\\d{4})\\b"),
  };
  return P;
}

// ---- Month words and letter case ---------------------------------------------------------------

std::optional<MonthWord> month_word(std::string_view word) {
  const bool dot = word.ends_with('.');
  while (word.ends_with('.')) word.remove_suffix(1);
  const std::string lower = unicode::to_lower(word);
  const std::string_view* tables[3] = {MONTHS_EN, MONTHS_ES, MONTHS_FR};
  for (std::uint8_t lang = 0; lang < 3; ++lang) {
    for (std::uint32_t i = 0; i < 12; ++i) {
      if (tables[lang][i] == lower) return MonthWord{i + 1, lang, lang == 0 && dot};
    }
  }
  if (lower == "setiembre") return MonthWord{9, 1, false};
  if (lower == "sept") return MonthWord{9, 0, true};
  for (std::uint32_t i = 0; i < 12; ++i) {
    if (MONTHS_EN[i].substr(0, 3) == lower) return MonthWord{i + 1, 0, true};
  }
  return std::nullopt;
}

LetterCase case_of(std::string_view word) {
  std::size_t letters = 0;
  bool all_upper = true;
  std::optional<bool> first_upper;
  for (auto c : unicode::chars(word)) {
    if (!unicode::is_alphabetic(c.cp)) continue;
    ++letters;
    const bool upper = unicode::is_uppercase(c.cp);
    if (!first_upper) first_upper = upper;
    all_upper = all_upper && upper;
  }
  if (letters >= 2 && all_upper) return LetterCase::Upper;
  if (first_upper.value_or(false)) return LetterCase::Capitalised;
  return LetterCase::Lower;
}

// ---- Finding -------------------------------------------------------------------------------------

namespace {

bool ascii_digit_at(std::string_view text, std::size_t at) {
  return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// A group of ASCII digits as a number; none for other digits (full-width, Arabic-Indic) or no group.
std::optional<std::uint32_t> ascii_number(std::string_view text, std::optional<pattern::Span> g) {
  if (!g || g->end <= g->start || g->end - g->start > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = g->start; i < g->end; ++i) {
    if (!ascii_digit_at(text, i)) return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return v;
}

std::string_view slice(std::string_view text, pattern::Span s) { return text.substr(s.start, s.end - s.start); }

// A pattern match turned into date fields, before the common checks; parts hold absolute offsets.
struct Candidate {
  std::size_t start = 0, end = 0;
  std::int64_t year = 0;
  std::uint32_t month = 0, day = 0;
  std::vector<PartRange> parts;
  std::uint8_t ordinal = 0;
  std::uint8_t month_lang = 255;
  LetterCase month_case = LetterCase::Lower;
  std::uint8_t month_form = 2;
  bool default_padded = false;
};

bool valid_date(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  return year >= 1900 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 &&
         day <= month_length(year, month);
}

void accept(std::string_view text, Candidate c, std::vector<DateHit>& out) {
  if (!valid_date(c.year, c.month, c.day)) return;
  if ((c.start > 0 && ascii_digit_at(text, c.start - 1)) || ascii_digit_at(text, c.end)) return;
  bool any_two_zero = false, any_one = false;
  for (const auto& p : c.parts) {
    if (p.kind == Part::Year || (p.kind == Part::Month && c.month_lang != 255)) continue;
    std::size_t run = 0;
    while (p.start + run < p.end && ascii_digit_at(text, p.start + run)) ++run;
    if (run == 2 && text[p.start] == '0') any_two_zero = true;
    if (run == 1) any_one = true;
  }
  DateHit h;
  h.text = std::string(text.substr(c.start, c.end - c.start));
  for (auto p : c.parts) h.parts.push_back({p.kind, p.start - c.start, p.end - c.start});
  h.numerals.assign(h.parts.size(), Numeral::ascii());
  h.start = c.start;
  h.end = c.end;
  h.year = static_cast<std::int32_t>(c.year);
  h.month = c.month;
  h.day = c.day;
  h.zero_padded = any_two_zero ? true : any_one ? false : c.default_padded;
  h.ordinal = c.ordinal;
  h.month_lang = c.month_lang;
  h.month_case = c.month_case;
  h.month_form = c.month_form;
  out.push_back(std::move(h));
}

void numeric_match(std::string_view text, const pattern::Match& m, bool ymd, bool day_first,
                   std::vector<DateHit>& out) {
  const auto g1 = m.group(1), g2 = m.group(2), g3 = m.group(3), g4 = m.group(4), g5 = m.group(5);
  if (slice(text, *g2) != slice(text, *g4)) return;
  const auto a = ascii_number(text, g1), b = ascii_number(text, g3), c = ascii_number(text, g5);
  if (!a || !b || !c) return;
  Candidate cand;
  cand.start = m.start();
  cand.end = m.end();
  cand.default_padded = true;
  if (ymd) {
    cand.year = *a;
    cand.month = *b;
    cand.day = *c;
    cand.parts = {
        {Part::Year, g1->start, g1->end}, {Part::Month, g3->start, g3->end}, {Part::Day, g5->start, g5->end}};
  } else {
    const bool a_is_day = *a > 12 || (day_first && *b <= 12);
    cand.year = *c;
    cand.day = a_is_day ? *a : *b;
    cand.month = a_is_day ? *b : *a;
    cand.parts = {{a_is_day ? Part::Day : Part::Month, g1->start, g1->end},
                  {a_is_day ? Part::Month : Part::Day, g3->start, g3->end},
                  {Part::Year, g5->start, g5->end}};
  }
  accept(text, std::move(cand), out);
}

// `word`, `day`, `suffix`, `year`: group numbers of the match.
void word_match(std::string_view text, const pattern::Match& m, bool month_first, std::vector<DateHit>& out) {
  const auto word = m.group(month_first ? 1 : 3), day = m.group(month_first ? 2 : 1),
             suffix = m.group(month_first ? 3 : 2), year = m.group(4);
  const auto mw = month_word(slice(text, *word));
  if (!mw || (month_first && mw->lang != 0)) return;
  const auto d = ascii_number(text, day), y = ascii_number(text, year);
  if (!d || !y) return;
  Candidate cand;
  cand.start = m.start();
  cand.end = m.end();
  cand.year = *y;
  cand.month = mw->month;
  cand.day = *d;
  const PartRange day_part{Part::Day, day->start, suffix ? suffix->end : day->end};
  const PartRange month_part{Part::Month, word->start, word->end};
  const PartRange year_part{Part::Year, year->start, year->end};
  if (month_first) {
    cand.parts = {month_part, day_part, year_part};
    cand.ordinal = suffix ? 1 : 0;
  } else {
    cand.parts = {day_part, month_part, year_part};
    cand.ordinal = !suffix ? 0 : unicode::ascii_lower(slice(text, *suffix)) == "er" ? 2 : 1;
  }
  cand.month_lang = mw->lang;
  const std::string_view written = slice(text, *word);
  cand.month_case = case_of(written);
  cand.month_form = !mw->abbreviated ? 2 : written.ends_with('.') ? 1 : 0;
  accept(text, std::move(cand), out);
}

bool preceded_by_any(std::string_view text, std::size_t at, std::initializer_list<std::string_view> words) {
  const std::string_view before = text.substr(0, at);
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return before.ends_with(w); });
}

bool starts_zero_padded(std::string_view written, Numeral n) {
  if (n.form != Numeral::Form::Ascii && n.form != Numeral::Form::FullWidth) return false;
  return unicode::char_count(written) == 2 && (written.starts_with("0") || written.starts_with("０"));
}

}  // namespace

namespace {

// Every Chinese date, ROC year and case number writes it.
constexpr std::string_view YEAR_SIGN = "年";

error::Result<std::vector<DateHit>> cjk_dates_in(std::string_view text, bool roc_context) {
  if (text.find(YEAR_SIGN) == std::string_view::npos) return std::vector<DateHit>{};
  auto cjk = patterns().cjk.get();
  if (!cjk) return std::unexpected(cjk.error());
  const pattern::Regex& re = **cjk;
  static const std::size_t G_ERA = *re.group_index("era"), G_Y = *re.group_index("y"),
                           G_M = *re.group_index("m"), G_D = *re.group_index("d");
  auto matches = re.find_all(text);
  if (!matches) return std::unexpected(matches.error());
  std::vector<DateHit> out;
  for (const auto& m : *matches) {
    const std::size_t start = m.start();
    if (start > 0) {
      const char32_t before = unicode::decode_before(text, start).cp;
      if (unicode::is_ascii_digit(before) || is_full_width_digit(before) || han_digit(before) ||
          before == TEN || before == HUNDRED) {
        continue;
      }
    }
    const pattern::Span ys = *m.group(G_Y), ms = *m.group(G_M), ds = *m.group(G_D);
    const auto y = read_number(slice(text, ys)), mo = read_number(slice(text, ms)),
               d = read_number(slice(text, ds));
    if (!y || !mo || !d) continue;
    if (mo->numeral.form == Numeral::Form::HanDigits || d->numeral.form == Numeral::Form::HanDigits) continue;
    bool roc = false;
    if (m.group(G_ERA)) {
      roc = true;
    } else {
      const bool flag =
          roc_context && !preceded_by_any(text, start, {"令和", "平成", "昭和", "大正", "明治", "刑", "期"});
      if (y->numeral.form == Numeral::Form::Counted) {
        if (y->value >= 100 || (y->value >= 10 && flag)) {
          roc = true;
        } else {
          continue;
        }
      } else {
        const std::string_view written = slice(text, ys);
        if (written.starts_with("0") || written.starts_with("〇") || written.starts_with("零") ||
            written.starts_with("０")) {
          continue;
        }
        const std::size_t chars = unicode::char_count(written);
        if (chars == 2 && flag) {
          roc = true;
        } else if (chars == 3) {
          roc = true;
        } else if (chars != 4) {
          continue;
        }
      }
    }
    const std::int64_t year = static_cast<std::int64_t>(y->value) + (roc ? 1911 : 0);
    if (!valid_date(year, mo->value, d->value)) continue;
    DateHit h;
    h.start = start;
    h.end = m.end();
    h.text = std::string(text.substr(h.start, h.end - h.start));
    h.parts = {{Part::Year, ys.start - start, ys.end - start},
               {Part::Month, ms.start - start, ms.end - start},
               {Part::Day, ds.start - start, ds.end - start}};
    h.numerals = {y->numeral, mo->numeral, d->numeral};
    h.year = static_cast<std::int32_t>(year);
    h.month = mo->value;
    h.day = d->value;
    h.roc = roc;
    h.zero_padded =
        starts_zero_padded(slice(text, ms), mo->numeral) || starts_zero_padded(slice(text, ds), d->numeral);
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace

error::Result<std::vector<DateHit>> cjk_dates(std::string_view text, bool roc_context) {
  return cjk_dates_in(text, roc_context);
}

error::Result<std::vector<DateHit>> find_dates_with(std::string_view text, bool day_first, bool roc_context) {
  const Patterns& p = patterns();
  auto found = cjk_dates_in(text, roc_context);
  if (!found) return found;
  std::vector<DateHit> candidates = std::move(*found);
  const struct {
    const pattern::LazyRegex* re;
    int kind;  // 0 ymd, 1 dmy, 2 month-day-year, 3 day-month-year
  } walks[] = {{&p.ymd, 0}, {&p.dmy, 1}, {&p.month_day_year, 2}, {&p.day_month_year, 3}};
  const bool narrow = pattern::is_narrow(text);
  for (const auto& w : walks) {
    if (!w.re->may_match(text, narrow)) continue;  // no match: not compiled for this text
    auto re = w.re->get(narrow);
    if (!re) return std::unexpected(re.error());
    auto matches = (*re)->find_all(text);
    if (!matches) return std::unexpected(matches.error());
    for (const auto& m : *matches) {
      if (w.kind < 2) {
        numeric_match(text, m, w.kind == 0, day_first, candidates);
      } else {
        word_match(text, m, w.kind == 2, candidates);
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const DateHit& a, const DateHit& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<DateHit> kept;
  for (auto& h : candidates) {
    if (kept.empty() || h.start >= kept.back().end) kept.push_back(std::move(h));
  }
  return kept;
}

error::Result<std::vector<DateHit>> find_dates(std::string_view text, bool day_first) {
  return find_dates_with(text, day_first, false);
}

error::Result<bool> writes_roc_era(std::string_view text) {
  if (text.find(YEAR_SIGN) == std::string_view::npos) return false;
  const Patterns& p = patterns();
  for (const pattern::LazyRegex* lazy : {&p.roc_year, &p.case_number}) {
    auto re = lazy->get();
    if (!re) return std::unexpected(re.error());
    auto m = (*re)->find_at(text, 0);
    if (!m) return std::unexpected(m.error());
    if (*m) return true;
  }
  auto hits = cjk_dates(text, false);
  if (!hits) return std::unexpected(hits.error());
  return std::any_of(hits->begin(), hits->end(), [](const DateHit& h) { return h.roc; });
}

// ---- Shifting ------------------------------------------------------------------------------------

std::string styled(std::string_view word, LetterCase letter_case) {
  switch (letter_case) {
    case LetterCase::Lower:
      return std::string(word);
    case LetterCase::Capitalised: {
      const auto first = unicode::decode_at(word, 0);
      return unicode::to_upper(word.substr(0, first.len)) + std::string(word.substr(first.len));
    }
    case LetterCase::Upper:
    default:
      return unicode::to_upper(word);
  }
}

namespace {

std::string english_suffix(std::uint32_t day) {
  if (day % 100 >= 11 && day % 100 <= 13) return "th";
  switch (day % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

std::string month_name(const DateHit& hit, std::uint32_t month) {
  const std::string_view* tables[3] = {MONTHS_EN, MONTHS_ES, MONTHS_FR};
  const std::string_view name = tables[hit.month_lang][month - 1];
  if (hit.month_form == 2) return styled(name, hit.month_case);
  std::size_t cut = 0;
  for (int i = 0; i < 3 && cut < name.size(); ++i) cut += unicode::decode_at(name, cut).len;
  return styled(name.substr(0, cut), hit.month_case) + (hit.month_form == 1 ? "." : "");
}

std::string ascii_day(const DateHit& hit, std::string_view written, std::uint32_t day) {
  std::string n = write_number(day, hit.zero_padded ? 2 : 1, Numeral::ascii());
  std::size_t run = 0;
  while (run < written.size() && written[run] >= '0' && written[run] <= '9') ++run;
  const std::string_view suffix = written.substr(run);
  switch (hit.ordinal) {
    case 1: {
      const bool capitals = !suffix.empty() && std::all_of(suffix.begin(), suffix.end(),
                                                           [](char c) { return c >= 'A' && c <= 'Z'; });
      const std::string s = english_suffix(day);
      return n + (capitals ? unicode::to_upper(s) : s);
    }
    case 2:
      return day == 1 ? n + "er" : n;
    default:
      return hit.month_lang == 2 && day == 1 ? n + "er" : n;
  }
}

}  // namespace

std::optional<std::string> shift(const DateHit& hit, std::int64_t days) {
  if (hit.month < 1 || hit.month > 12 || hit.day < 1 || hit.day > month_length(hit.year, hit.month))
    return std::nullopt;
  if (hit.month_lang != 255 && hit.month_lang > 2) return std::nullopt;
  const std::int64_t from = days_from_civil(hit.year, hit.month, hit.day);
  // The bounds are compared before adding, so no offset can overflow.
  static const std::int64_t FIRST = days_from_civil(1, 1, 1), LAST = days_from_civil(9999, 12, 31);
  if (days < FIRST - from || days > LAST - from) return std::nullopt;
  const Civil to = civil_from_days(from + days);
  const std::int64_t written_year = hit.roc ? to.year - 1911 : to.year;
  if (written_year < 1) return std::nullopt;

  struct Item {
    PartRange part;
    Numeral numeral;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < std::min(hit.parts.size(), hit.numerals.size()); ++i) {
    items.push_back({hit.parts[i], hit.numerals[i]});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.part.start > b.part.start; });

  std::string out = hit.text;
  for (const auto& [part, numeral] : items) {
    if (part.start > part.end || part.end > out.size()) return std::nullopt;
    std::string replacement;
    switch (part.kind) {
      case Part::Year:
        if (numeral.form == Numeral::Form::Counted && written_year > 999) return std::nullopt;
        replacement = write_number(static_cast<std::uint32_t>(written_year), hit.roc ? 1 : 4, numeral);
        break;
      case Part::Month:
        replacement = hit.month_lang != 255 ? month_name(hit, to.month)
                                            : write_number(to.month, hit.zero_padded ? 2 : 1, numeral);
        break;
      case Part::Day:
        replacement =
            numeral.form == Numeral::Form::Ascii
                ? ascii_day(hit, std::string_view(out).substr(part.start, part.end - part.start), to.day)
                : write_number(to.day, hit.zero_padded ? 2 : 1, numeral);
        break;
    }
    out.replace(part.start, part.end - part.start, replacement);
  }
  return out;
}

// ---- Shifted dates written again ----------------------------------------------------------------

std::vector<std::int64_t> shifted_days(std::string_view shifted, std::string_view written,
                                       std::int64_t days) {
  std::vector<std::int64_t> out;
  for (const bool day_first : {true, false}) {
    for (const bool roc_context : {false, true}) {
      auto hits = find_dates_with(written, day_first, roc_context);
      if (!hits || hits->empty()) continue;
      const DateHit& h = hits->front();
      if (shift(h, days) != shifted) continue;
      // shift() gave a date, so the day count plus `days` lies inside the years 1 to 9999.
      const std::int64_t day = days_from_civil(h.year, h.month, h.day) + days;
      if (std::find(out.begin(), out.end(), day) == out.end()) out.push_back(day);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// A numeric date whose day and month, both 12 or less and unequal, could swap (05/06/2023): the
// pattern with the year last reads either way.
bool reads_two_ways(const DateHit& h) {
  return h.month_lang == 255 && !h.parts.empty() && h.parts.front().kind != Part::Year && h.day <= 12 &&
         h.month <= 12 && h.day != h.month;
}

}  // namespace

error::Result<std::vector<ShiftedAgain>> shifted_again(std::string_view text,
                                                       std::span<const std::int64_t> moved_to,
                                                       std::int64_t days, bool roc_context) {
  std::vector<ShiftedAgain> out;
  if (moved_to.empty()) return out;
  auto hits = find_dates_with(text, true, roc_context);
  if (!hits) return std::unexpected(hits.error());
  const auto on_moved_day = [&](std::int64_t year, std::uint32_t month, std::uint32_t day) {
    return std::binary_search(moved_to.begin(), moved_to.end(), days_from_civil(year, month, day));
  };
  for (const DateHit& h : *hits) {
    if (reads_two_ways(h)) {
      if (on_moved_day(h.year, h.month, h.day) || on_moved_day(h.year, h.day, h.month))
        out.push_back({h.start, h.end, std::nullopt});
      continue;
    }
    if (!on_moved_day(h.year, h.month, h.day)) continue;
    // No offset moves back past the integer limit: shift() refuses what leaves the years 1 to 9999.
    out.push_back(
        {h.start, h.end, days == std::numeric_limits<std::int64_t>::min() ? std::nullopt : shift(h, -days)});
  }
  return out;
}

}  // namespace dates
