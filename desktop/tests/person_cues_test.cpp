#include "desktop/src/pipeline/person_cues.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using pipeline::ByteSpan;
using pipeline::PersonCue;

std::optional<PersonCue> cue(const std::vector<std::string>& paras, std::string_view name,
                             const std::vector<std::vector<ByteSpan>>& spans = {},
                             const std::vector<std::string>& others = {}) {
  return pipeline::person_cue(paras, spans, name, others);
}

TEST(PersonCue, TitledWinsOverEarlierContext) {
  EXPECT_EQ(
      cue({"Jan Kowalski, director of the company, signed.", "Then Mr Jan Kowalski left."}, "Jan Kowalski"),
      PersonCue::Titled);
  EXPECT_EQ(cue({"Jan Kowalski, director of the company, signed."}, "Jan Kowalski"), PersonCue::Context);
  EXPECT_EQ(cue({"Jan Kowalski signed."}, "Jan Kowalski"), std::nullopt);
  EXPECT_EQ(cue({}, "Jan Kowalski"), std::nullopt);
  EXPECT_EQ(cue({"Mr Jan Kowalski"}, "  "), std::nullopt);
}

TEST(PersonCue, SurnameAfterTitleElsewhere) {
  EXPECT_EQ(cue({"John Smith signed the lease.", "Later Mr Smith agreed."}, "John Smith"),
            PersonCue::Context);
  // "John Smith" itself right after the title is Titled, not a surname cue.
  EXPECT_EQ(cue({"John Smith signed.", "Dear Mr John Smith"}, "John Smith"), PersonCue::Titled);
}

TEST(PersonCue, OccurrenceInsideALongerSpanIsIgnored) {
  const std::vector<std::string> paras = {"Dear Mr John Smith"};
  EXPECT_EQ(cue(paras, "John Smith", {{{0, 18}}}), std::nullopt);
  EXPECT_EQ(cue(paras, "John Smith", {{{8, 18}}}), PersonCue::Titled);
}

TEST(PersonCue, MemberOfficeBeforeALongerName) {
  // A member word (shareholder) is a cue only with a longer name in reach: it relates a person
  // to a company named after them; an office word alone is a cue at once.
  EXPECT_EQ(cue({"Jan Nowak, shareholder of Jan Nowak Trading"}, "Jan Nowak", {}, {"Jan Nowak Trading"}),
            PersonCue::Context);
  EXPECT_EQ(cue({"Jan Nowak, shareholder."}, "Jan Nowak", {}, {"Jan Nowak Trading"}), std::nullopt);
  EXPECT_EQ(cue({"Jan Nowak, director"}, "Jan Nowak", {}, {"Jan Nowak Trading"}), PersonCue::Context);
  EXPECT_EQ(cue({"prezes zarządu Jan Nowak"}, "Jan Nowak"), PersonCue::Context);
}

TEST(PersonBase, PolishEndings) {
  const struct {
    std::string_view written, base;
    bool ok;
  } CASES[] = {
      {"Nowakowi", "Nowak", true},
      {"Nowakiem", "Nowak", true},
      {"Nowakem", "Nowak", true},
      {"Nowakie", "Nowak", true},
      {"Nowaka", "Nowak", true},
      {"Nowaku", "Nowak", true},
      {"Nowakom", "Nowak", false},
      {"Nowakx", "Nowak", false},
      {"Jana Nowaka", "Jan Nowak", true},
      // The given name must be declined too.
      {"Jan Nowaka", "Jan Nowak", false},
      {"Nowak", "Jan Nowak", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(pipeline::person_base(c.written, c.base), c.ok) << c.written;
}

TEST(DeclinedBase, PersonAndOrganisation) {
  EXPECT_EQ(pipeline::declined_base("Jana Kowalskiego", "person"), "Jan Kowalski");
  EXPECT_EQ(pipeline::declined_base("Kowalski", "person"), std::nullopt);
}

TEST(Initials, FirstCharacters) {
  EXPECT_EQ(pipeline::initials("Jan  Nowak"), "jn");
  EXPECT_EQ(pipeline::initials("Łukasz Ćwik"), "łć");
  EXPECT_EQ(pipeline::initials(""), "");
}

detect::Detection det(std::string text, std::string label) {
  detect::Detection d;
  d.text = std::move(text);
  d.label = std::move(label);
  return d;
}

TEST(DeclineLink, Levels) {
  const pipeline::NameContext ctx{{}, true};
  const std::vector<detect::Detection> dets = {det("AB123456", "PASSPORT"), det("CD999999", "PASSPORT"),
                                               det("Jan Nowak", "person"), det("Nowakowi", "person"),
                                               det("Maria Lis", "person")};
  const auto groups = alias::group_entities(dets).groups;
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(pipeline::decline_link(dets, groups[0], groups[1], ctx), 0);
  EXPECT_GT(pipeline::decline_link(dets, groups[3], groups[2], ctx), 0);
  EXPECT_EQ(pipeline::decline_link(dets, groups[3], groups[4], ctx), 0);
  alias::EntityGroup empty = groups[4];
  empty.members.clear();
  EXPECT_EQ(pipeline::decline_link(dets, empty, groups[4], ctx), 0);
}

}  // namespace
