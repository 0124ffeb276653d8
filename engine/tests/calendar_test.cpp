#include "engine/src/calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// The texts of the ranges, "|" between them.
std::string texts(std::string_view line, const std::vector<calendar::Range>& ranges) {
  std::string out;
  for (const auto& [start, end] : ranges) {
    if (!out.empty()) out += "|";
    out += line.substr(start, end - start);
  }
  return out;
}

TEST(Calendar, PropertyNameParametersAndValue) {
  const std::string_view line =
      "ATTENDEE;CN=\"Kowalski, Jan\";DELEGATED-TO=\"mailto:a@x.pl\",b:mailto:jan@x.pl";
  const auto p = calendar::property(line);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "ATTENDEE");
  ASSERT_EQ(p->params.size(), 2u);
  EXPECT_EQ(p->params[0].name, "CN");
  EXPECT_EQ(texts(line, p->params[0].values), "Kowalski, Jan");
  EXPECT_EQ(texts(line, p->params[1].values), "mailto:a@x.pl|b");
  EXPECT_EQ(texts(line, {p->value}), "mailto:jan@x.pl");
  for (const std::string_view bad : {"", ":x", "DTSTART", "A;B:x", "A;B=\"open:x", "A B:x"})
    EXPECT_FALSE(calendar::property(bad)) << bad;
}

TEST(Calendar, FixedRanges) {
  const struct {
    std::string_view line;
    std::string_view dates;
  } CASES[] = {
      {"DTSTART:20270115T093000Z", "20270115T093000Z"},
      {"dtend;TZID=\"Europe/Warsaw\":20270115T103000", "20270115T103000"},
      {"RECURRENCE-ID;VALUE=DATE:20270205", "20270205"},
      {"EXDATE:20270122T093000Z,20270129T093000Z", "20270122T093000Z|20270129T093000Z"},
      {"RDATE;VALUE=PERIOD:20270301T090000Z/PT2H,20270302T090000Z/20270302T100000Z",
       "20270301T090000Z/PT2H|20270302T090000Z/20270302T100000Z"},
      {"RRULE:FREQ=WEEKLY;UNTIL=20270301T000000Z;COUNT=10", "20270301T000000Z"},
      {"TZOFFSETFROM:+0200", "+0200"},
      {"X-MS-OLK-ORIGINALSTART:20270115T093000Z", "20270115T093000Z"},
      {"TRIGGER;VALUE=DATE-TIME:20270115T083000Z", "20270115T083000Z"},
      {"UID:4711-2027@desk.example", "4711-2027@desk.example"},
      // Not dates: text, a duration alone, a date beside words, a malformed date in a dated property.
      {"TRIGGER:-PT15M", ""},
      {"DESCRIPTION:Call 20270115 now", ""},
      {"DTSTART:Call Jan Kowalski", ""},
      {"DTSTART:2027011", ""},
      {"RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", ""},
      {"no property", ""},
  };
  for (const auto& c : CASES) EXPECT_EQ(texts(c.line, calendar::fixed_ranges(c.line)), c.dates) << c.line;
}

TEST(Calendar, PeopleOfOrganizersAndAttendees) {
  const std::string_view attendee =
      "ATTENDEE;CN=\"Kowalski, Jan\";SENT-BY=\"MAILTO:desk@x.pl\";ROLE=CHAIR:mailto:jan@x.pl";
  const calendar::People p = calendar::people(attendee);
  EXPECT_EQ(texts(attendee, p.names), "Kowalski, Jan");
  EXPECT_EQ(texts(attendee, p.addresses), "desk@x.pl|jan@x.pl");
  const std::string_view organizer = "ORGANIZER;CN=:mailto:";
  EXPECT_TRUE(calendar::people(organizer).names.empty());
  EXPECT_TRUE(calendar::people(organizer).addresses.empty());
  const std::string_view contact = "CONTACT;CN=Anna:mailto:anna@x.pl";
  EXPECT_TRUE(calendar::people(contact).names.empty());
}

}  // namespace
