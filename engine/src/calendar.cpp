#include "engine/src/calendar.h"

// A content line is read front to back once: the name, then each ";" parameter with its values (a
// quoted value runs to the next quote), then the value after the ":". Dates are recognised by their
// shape alone (eight digits, "T" and six digits, an optional "Z"), so a value that is no date is never
// taken for one, whatever its property.

#include <algorithm>
#include <array>
#include <span>

#include "engine/src/unicode.h"

namespace calendar {
namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && unicode::ascii_lower(a) == unicode::ascii_lower(b);
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view n) { return iequals(name, n); });
}

bool digits(std::string_view text, std::size_t count) {
  return text.size() == count && std::ranges::all_of(text, is_digit);
}

// "20270115" or "20270115T093000", with an optional "Z" after the time.
bool is_date_or_time(std::string_view text) {
  if (digits(text, 8)) return true;
  if (text.ends_with('Z') || text.ends_with('z')) text.remove_suffix(1);
  return text.size() == 15 && digits(text.substr(0, 8), 8) && (text[8] == 'T' || text[8] == 't') &&
         digits(text.substr(9), 6);
}

// "P1W", "-PT15M", "P1DT2H30M0S".
bool is_duration(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty() || (text[0] != 'P' && text[0] != 'p')) return false;
  text.remove_prefix(1);
  bool any = false, number = false;
  for (const char c : text) {
    if (is_digit(c)) {
      number = true;
    } else if (std::string_view("WDHMSwdhms").find(c) != std::string_view::npos && number) {
      number = false;
      any = true;
    } else if (c != 'T' && c != 't') {
      return false;
    }
  }
  return any && !number;
}

// A date, a date-time, or a period of one and an end or a duration.
bool is_time_value(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return is_date_or_time(text);
  const std::string_view end = text.substr(slash + 1);
  return is_date_or_time(text.substr(0, slash)) && (is_date_or_time(end) || is_duration(end));
}

// "+0100", "-053000".
bool is_utc_offset(std::string_view text) {
  return (text.size() == 5 || text.size() == 7) && (text[0] == '+' || text[0] == '-') &&
         std::ranges::all_of(text.substr(1), is_digit);
}

constexpr std::array<std::string_view, 11> TIMED = {
    "DTSTART",       "DTEND",     "DUE",          "DTSTAMP", "CREATED", "LAST-MODIFIED",
    "RECURRENCE-ID", "COMPLETED", "ACKNOWLEDGED", "EXDATE",  "RDATE"};
constexpr std::array<std::string_view, 2> OFFSETS = {"TZOFFSETFROM", "TZOFFSETTO"};
constexpr std::array<std::string_view, 2> RULES = {"RRULE", "EXRULE"};
constexpr std::array<std::string_view, 2> IDENTITIES = {"UID", "RELATED-TO"};
constexpr std::array<std::string_view, 3> TIME_TYPES = {"DATE", "DATE-TIME", "PERIOD"};
constexpr std::array<std::string_view, 2> PEOPLE = {"ORGANIZER", "ATTENDEE"};
constexpr std::array<std::string_view, 4> ADDRESS_PARAMS = {"SENT-BY", "DELEGATED-TO", "DELEGATED-FROM",
                                                            "MEMBER"};

// The items of the value [from, to) of `line` separated by `separator`.
std::vector<Range> items(std::size_t from, std::size_t to, char separator, std::string_view line) {
  std::vector<Range> out;
  for (std::size_t at = from;;) {
    const std::size_t end = std::min(line.find(separator, at), to);
    out.emplace_back(at, end);
    if (end >= to) return out;
    at = end + 1;
  }
}

// The part after "mailto:" of the text at `r`, when it has one that is not empty.
std::optional<Range> mailto(std::string_view line, Range r) {
  constexpr std::string_view MAILTO = "mailto:";
  const std::string_view text = line.substr(r.first, r.second - r.first);
  if (!istarts_with(text, MAILTO) || text.size() == MAILTO.size()) return std::nullopt;
  return Range{r.first + MAILTO.size(), r.second};
}

}  // namespace

bool is_calendar_type(std::string_view content_type) {
  return content_type == "text/calendar" || content_type == "text/x-vcalendar";
}

std::optional<Property> property(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_name_char(line[at])) ++at;
  if (at == 0) return std::nullopt;
  Property p;
  p.name = line.substr(0, at);
  while (at < line.size() && line[at] == ';') {
    const std::size_t name = ++at;
    while (at < line.size() && is_name_char(line[at])) ++at;
    if (at == name || at >= line.size() || line[at] != '=') return std::nullopt;
    Param param;
    param.name = line.substr(name, at - name);
    do {
      ++at;  // past "=" or ","
      if (at < line.size() && line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        if (close == std::string_view::npos) return std::nullopt;
        param.values.emplace_back(at + 1, close);
        at = close + 1;
      } else {
        const std::size_t start = at;
        while (at < line.size() && std::string_view(";:,\"").find(line[at]) == std::string_view::npos) ++at;
        param.values.emplace_back(start, at);
      }
    } while (at < line.size() && line[at] == ',');
    p.params.push_back(std::move(param));
  }
  if (at >= line.size() || line[at] != ':') return std::nullopt;
  p.value = {at + 1, line.size()};
  return p;
}

std::vector<Range> fixed_ranges(std::string_view line) {
  std::vector<Range> out;
  const auto p = property(line);
  if (!p) return out;
  const auto text = [&](Range r) { return line.substr(r.first, r.second - r.first); };
  const auto [from, to] = p->value;
  if (one_of(p->name, RULES)) {
    for (const Range& part : items(from, to, ';', line)) {
      const std::string_view t = text(part);
      if (istarts_with(t, "UNTIL=") && is_date_or_time(t.substr(6)))
        out.emplace_back(part.first + 6, part.second);
    }
    return out;
  }
  if (one_of(p->name, IDENTITIES)) {
    if (p->value.second > p->value.first) out.push_back(p->value);
    return out;
  }
  if (one_of(p->name, OFFSETS)) {
    if (is_utc_offset(text(p->value))) out.push_back(p->value);
    return out;
  }
  bool typed = one_of(p->name, TIMED);
  for (const Param& param : p->params) {
    if (iequals(param.name, "VALUE") && param.values.size() == 1 && one_of(text(param.values[0]), TIME_TYPES))
      typed = true;
  }
  const std::vector<Range> list = items(from, to, ',', line);
  const bool all = std::ranges::all_of(list, [&](Range r) { return is_time_value(text(r)); });
  for (const Range& r : list)
    if ((typed || all) && is_time_value(text(r))) out.push_back(r);
  return out;
}

People people(std::string_view line) {
  People out;
  const auto p = property(line);
  if (!p || !one_of(p->name, PEOPLE)) return out;
  for (const Param& param : p->params) {
    for (const Range& r : param.values) {
      if (iequals(param.name, "CN") && r.second > r.first) out.names.push_back(r);
      if (one_of(param.name, ADDRESS_PARAMS)) {
        if (const auto address = mailto(line, r)) out.addresses.push_back(*address);
      }
    }
  }
  if (const auto address = mailto(line, p->value)) out.addresses.push_back(*address);
  return out;
}

}  // namespace calendar
