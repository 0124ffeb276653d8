// Calendar (iCalendar) content lines as a calendar program reads them: a property's name, its
// parameters and its value, and which parts of a line are dates, names or addresses.
//
// A line is one unfolded content line without its line break ("DTSTART;TZID=Europe/Warsaw:20270115T093000").
// Names are compared without regard to ASCII case. Positions are half-open byte ranges into the line as
// given. Pure functions of their arguments; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace calendar {

using Range = std::pair<std::size_t, std::size_t>;

// Whether a MIME content type (lower case, without parameters) is a calendar's: "text/calendar" or
// the older "text/x-vcalendar".
bool is_calendar_type(std::string_view content_type);

// One parameter: its name as written and the ranges of its values (inside the quotes of a quoted one).
struct Param {
  std::string_view name;
  std::vector<Range> values;
};

struct Property {
  std::string_view name;  // as written
  std::vector<Param> params;
  Range value;  // after the ":" that ends the parameters, to the end of the line
};

// The property of the line; none when the line does not begin with a name of letters, digits and "-"
// followed by its parameters and a ":" (a quote left open, a parameter without "=").
std::optional<Property> property(std::string_view line);

// The ranges of the line a calendar program reads as times or as the identity of an event, never as
// text: each date, date-time or period of DTSTART, DTEND, DUE, DTSTAMP, CREATED, LAST-MODIFIED,
// RECURRENCE-ID, COMPLETED, ACKNOWLEDGED, EXDATE and RDATE, of a property whose VALUE parameter is DATE,
// DATE-TIME or PERIOD, and of any property whose whole value is a list of them
// ("X-...:20270115T093000Z"); the UTC offset of TZOFFSETFROM and TZOFFSETTO; the UNTIL of a recurrence
// rule (RRULE, EXRULE); the value of UID and RELATED-TO, by which updates find their event.
std::vector<Range> fixed_ranges(std::string_view line);

// The people an ORGANIZER or ATTENDEE line names: the common name (CN) as names, and as addresses
// the part after "mailto:" of its value and of its SENT-BY, DELEGATED-TO, DELEGATED-FROM and MEMBER
// parameters. Empty ranges are left out; nothing for any other line.
struct People {
  std::vector<Range> names;
  std::vector<Range> addresses;
};
People people(std::string_view line);

}  // namespace calendar
