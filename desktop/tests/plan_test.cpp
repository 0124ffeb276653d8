#include "desktop/src/pipeline/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using detect::SourceCase;
using pipeline::FlatDetection;
using pipeline::PlanItem;

vault::MatterState matter() {
  vault::MatterState state;
  state.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
  return state;
}

// Detections over a document, each placed where its text first stands in its paragraph at or after
// `from`; index = position.
struct Doc {
  std::vector<std::string> paragraphs;
  std::vector<FlatDetection> detections;

  FlatDetection& add(std::uint64_t para, std::string_view text, std::string label, std::size_t from = 0) {
    const std::size_t at = paragraphs.at(para).find(text, from);
    EXPECT_NE(at, std::string::npos) << text;
    FlatDetection d;
    d.detection.text = std::string(text);
    d.detection.label = std::move(label);
    d.detection.start = at;
    d.detection.end = at + text.size();
    d.detection.score = 0.9f;
    d.para = para;
    d.index = detections.size();
    detections.push_back(d);
    return detections.back();
  }
  std::set<std::uint64_t> all() const {
    std::set<std::uint64_t> out;
    for (const FlatDetection& d : detections) out.insert(d.index);
    return out;
  }
};

// "para:start-end=text" per item.
std::vector<std::string> dump(const pipeline::Plan& plan) {
  std::vector<std::string> out;
  for (const PlanItem& i : plan.items) {
    out.push_back(std::to_string(i.para) + ":" + std::to_string(i.range.start) + "-" +
                  std::to_string(i.range.end) + "=" + i.text);
  }
  return out;
}

TEST(Plan, EmptySelectionStillRecordsUserMerges) {
  Doc doc{{"John Smith met J. Smith."}, {}};
  doc.add(0, "John Smith", "person");
  doc.add(0, "J. Smith", "person");
  auto state = matter();
  const pipeline::UserMerge merges[] = {{0, 1}};
  const auto plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, {}, merges);
  EXPECT_TRUE(plan.items.empty());
  EXPECT_TRUE(plan.assignments.empty());
  EXPECT_EQ(plan.entities, 0u);
  ASSERT_EQ(state.merge_decisions.size(), 1u);
  EXPECT_EQ(state.merge_decisions[0].first, *pipeline::canon_of_detection(doc.detections[0].detection));
  EXPECT_EQ(state.merge_decisions[0].second, *pipeline::canon_of_detection(doc.detections[1].detection));
  EXPECT_TRUE(state.allocator.assignments.empty());
}

TEST(Plan, MergesAcrossClassesOrAlreadyImpliedAddNothing) {
  Doc doc{{"Acme met Acme. Bob and Robert."}, {}};
  doc.add(0, "Acme", "person");
  doc.add(0, "Acme", "organization", 6);
  doc.add(0, "Bob", "person");
  doc.add(0, "Robert", "person");
  auto state = matter();
  const auto bob = *pipeline::canon_of_detection(doc.detections[2].detection);
  const auto robert = *pipeline::canon_of_detection(doc.detections[3].detection);
  state.merge_decisions = {{bob, robert}};
  const pipeline::UserMerge merges[] = {{0, 1}, {2, 3}, {3, 2}, {9, 0}};
  const auto plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), merges);
  EXPECT_EQ(state.merge_decisions.size(), 1u);
  // Bob and Robert are one entity through the stored decision; the two Acme stay apart.
  ASSERT_EQ(plan.assignments.size(), 3u);
  EXPECT_EQ(plan.items[2].text, plan.items[3].text);
  EXPECT_NE(plan.items[0].text, plan.items[1].text);
}

TEST(Plan, OneKeyOneEntityOnePlaceholder) {
  Doc doc{{"Anna Nowak signed.", "Signed: ANNA NOWAK, witness Jan Kos"}, {}};
  doc.add(0, "Anna Nowak", "person");
  doc.add(1, "ANNA NOWAK", "person");
  doc.add(1, "Jan Kos", "person");
  auto state = matter();
  const auto plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), {});
  ASSERT_EQ(plan.items.size(), 3u);
  EXPECT_EQ(plan.items[0].text, plan.items[1].text);
  EXPECT_NE(plan.items[0].text, plan.items[2].text);
  ASSERT_EQ(plan.assignments.size(), 2u);
  EXPECT_EQ(plan.entities, 2u);
  EXPECT_EQ(plan.assignments[0].members, 2u);
  EXPECT_EQ(plan.assignments[0].cls, "person");
  EXPECT_EQ(plan.assignments[0].placeholder, plan.items[0].text);
  EXPECT_EQ(plan.assignments[0].surface, "Anna Nowak");  // the first member not written in capitals
  // The allocator remembers the entity: a second plan gives the same placeholder.
  auto again = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), {});
  EXPECT_EQ(again.items[0].text, plan.items[0].text);
}

TEST(Plan, ContainedTickedDetectionGetsNoItem) {
  Doc doc{{"Acme Holdings Ltd of Leeds"}, {}};
  doc.add(0, "Acme Holdings Ltd", "organization");
  doc.add(0, "Acme", "organization");
  auto state = matter();
  const auto plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), {});
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].range, (pipeline::ByteRange{0, 17}));
  EXPECT_EQ(plan.assignments.size(), 1u);
}

TEST(Plan, BrokenNameGetsOnePlaceholderAtItsFirstPiece) {
  Doc doc{{"Dear Maria", "Anna", "Kowalska, hello"}, {}};
  for (auto [para, text] : {std::pair{0, "Maria"}, {1, "Anna"}, {2, "Kowalska"}}) {
    auto& d = doc.add(para, text, "person");
    d.piece = pipeline::Piece{"Maria Anna Kowalska", std::nullopt, 7, para == 0, false};
  }
  auto state = matter();
  // Ticking the middle piece ticks them all.
  const auto plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, {1}, {});
  ASSERT_EQ(plan.items.size(), 3u);
  EXPECT_FALSE(plan.items[0].text.empty());
  EXPECT_EQ(plan.items[1].text, "");
  EXPECT_EQ(plan.items[2].text, "");
  for (const PlanItem& i : plan.items) EXPECT_TRUE(i.piece);
  ASSERT_EQ(plan.assignments.size(), 1u);
  EXPECT_EQ(plan.assignments[0].members, 3u);
}

TEST(Plan, EchoesInsideLongerKeptDetections) {
  struct Case {
    std::string name;
    std::vector<std::string> paragraphs;
    bool host_ticked;
    std::string partly;  // a detection overlapping the echo in part, when not empty
    std::vector<std::string> items;
  };
  const std::vector<std::string> paras = {"John Smith called.", "-", "John Smith & Partners LLP"};
  const Case cases[] = {
      {"echo", paras, false, "", {"0:0-10=P", "2:0-10=P"}},
      {"host ticked", paras, true, "", {"0:0-10=P", "2:0-25=O"}},
      {"partly overlapped", paras, false, "Smith & Partners", {"0:0-10=P"}},
  };
  for (const Case& c : cases) {
    Doc doc{c.paragraphs, {}};
    doc.add(0, "John Smith", "person");
    doc.add(2, "John Smith & Partners LLP", "organization");
    if (!c.partly.empty()) doc.add(2, c.partly, "organization");
    std::set<std::uint64_t> ticked = {0};
    if (c.host_ticked) ticked.insert(1);
    auto state = matter();
    const auto plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, ticked, {});
    std::vector<std::string> got = dump(plan);
    for (std::string& g : got) {
      const std::string text = g.substr(g.find('=') + 1);
      g = g.substr(0, g.find('=') + 1) + (text == plan.items[0].text ? "P" : "O");
    }
    EXPECT_EQ(got, c.items) << c.name;
  }
}

TEST(Plan, DatesShiftOnlyWhenTheMatterShifts) {
  struct Case {
    bool shift;
    std::vector<std::string> items;
    std::map<std::string, std::string> pairs;
  };
  const Case cases[] = {
      {true, {"0:3-16=11 April 2020"}, {{"11 April 2020", "12 March 2020"}}},
      {false, {}, {}},
  };
  for (const Case& c : cases) {
    Doc doc{{"On 12 March 2020 we met."}, {}};
    doc.add(0, "12 March 2020", "DATE");
    auto state = matter();
    state.date_shift_enabled = c.shift;
    state.date_offset_days = 30;
    const auto plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), {});
    EXPECT_EQ(dump(plan), c.items) << c.shift;
    EXPECT_EQ(state.date_pairs, c.pairs) << c.shift;
    EXPECT_TRUE(plan.assignments.empty());
  }
}

TEST(Plan, OneItemPerRangeDetectionBeforeDate) {
  // Two records of one range (a date that is also an identifier; a name read as two labels): the
  // first in plan order stays, detection items before date items.
  Doc doc{{"Ref 12 March 2020 by Jan Kos"}, {}};
  doc.add(0, "12 March 2020", "DATE");
  doc.add(0, "12 March 2020", "CASE_NUMBER");
  doc.add(0, "Jan Kos", "person");
  doc.add(0, "Jan Kos", "organization");
  auto state = matter();
  state.date_shift_enabled = true;
  state.date_offset_days = 1;
  const auto plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), {});
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[0].range, (pipeline::ByteRange{4, 17}));
  EXPECT_EQ(plan.items[0].text, plan.assignments[0].placeholder);
  EXPECT_EQ(plan.items[1].text, plan.assignments[1].placeholder);
  EXPECT_EQ(plan.assignments[1].cls, "person");
}

TEST(PlanHelpers, PiecesKeptPlacesRangesAndItems) {
  Doc doc{{"SW1A 1AA and SW1A 1AA, 10 Downing Street"}, {}};
  doc.add(0, "SW1A 1AA", "GB_POSTCODE");
  doc.add(0, "SW1A 1AA", "GB_POSTCODE", 5);
  doc.add(0, "10 Downing Street", "EN_STREET_ADDR").shielded = true;
  doc.add(0, "Downing", "GB_POSTCODE").detection.source = SourceCase::UserList;
  EXPECT_EQ(pipeline::kept_places(doc.detections, {}), std::vector<std::string>{"SW1A 1AA"});
  EXPECT_TRUE(pipeline::kept_places(doc.detections, {0, 1}).empty());

  const std::vector<std::string> strings = {"aa", "", "b"};
  EXPECT_EQ(pipeline::ranges_of(strings, "aaab b"),
            (std::vector<pipeline::ByteRange>{{0, 2}, {3, 4}, {5, 6}}));

  const std::vector<PlanItem> items = {
      {"X", 0, {0, 1}, false}, {"Y", 1, {2, 3}, false}, {"Z", 0, {4, 5}, false}};
  const auto of0 = pipeline::items_of(items, 0);
  ASSERT_EQ(of0.size(), 2u);
  EXPECT_EQ(std::get<2>(of0[1]), "Z");
}

}  // namespace

namespace {

TEST(PlanNames, ShortFormAndItsFullNameShareOnePlaceholder) {
  Doc doc{{"ACME Holdings Sp. z o.o. sells.", "Then ACME Holdings paid."}, {}};
  doc.add(0, "ACME Holdings Sp. z o.o.", "organization");
  doc.add(1, "ACME Holdings", "organization").detection.source = SourceCase::ShortForm;
  vault::MatterState state = matter();
  const pipeline::Plan plan =
      pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), {});
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[0].text, plan.items[1].text);
  EXPECT_EQ(plan.entities, 1u);
  EXPECT_EQ(state.merge_decisions.size(), 1u);
}

TEST(PlanNames, DeclinedFormJoinsItsBaseInTheDocument) {
  Doc doc{{"Jan Nowak zawarł umowę, która została podpisana.", "Przekazano Nowakowi dokumenty i umowę."}, {}};
  doc.add(0, "Jan Nowak", "person");
  doc.add(1, "Nowakowi", "person").detection.source = SourceCase::Inflection;
  vault::MatterState state = matter();
  const pipeline::Plan plan =
      pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), {});
  EXPECT_EQ(plan.entities, 1u);
}

}  // namespace

namespace {

// The placeholder the matter already gave a person.
std::string held_person(vault::MatterState& state, std::string_view identity, std::string_view surface) {
  return state.allocator.assign_in(mapping::PlaceholderStyle::Label, alias::EntityClass::person(), identity,
                                   surface);
}

TEST(PlanMatterNames, DeclinedFormsOfAHeldPersonTakeItsPlaceholder) {
  const struct {
    std::vector<std::string> paragraphs;
    std::vector<std::pair<std::size_t, std::string_view>> inflected;  // (paragraph, text)
    std::vector<std::pair<std::size_t, std::string_view>> plain;
  } CASES[] = {
      // A declined form alone in the document reaches the held name by its initials.
      {{"Przekazano Janowi Nowakowi dokumenty i umowę, która została podpisana."}, {{0, "Janowi Nowakowi"}}, {}},
      {{"Pełnomocnictwo Jana Nowaka zostało udzielone i umowę podpisano."}, {{0, "Jana Nowaka"}}, {}},
      // A surname's declined form joins its base in the document, which the matter holds.
      {{"Jan Nowak zawarł umowę, która została podpisana.", "Przekazano Nowakowi dokumenty i umowę."},
       {{1, "Nowakowi"}},
       {{0, "Jan Nowak"}}},
  };
  for (const auto& c : CASES) {
    vault::MatterState state = matter();
    const std::string held = held_person(state, "jan nowak", "Jan Nowak");
    Doc doc{c.paragraphs, {}};
    for (const auto& [para, text] : c.plain) doc.add(para, text, "person");
    for (const auto& [para, text] : c.inflected)
      doc.add(para, text, "person").detection.source = SourceCase::Inflection;
    const pipeline::Plan plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), {});
    ASSERT_EQ(plan.items.size(), doc.detections.size());
    for (const PlanItem& item : plan.items) EXPECT_EQ(item.text, held) << c.paragraphs[0];
    // Nothing of it is stored: the document's forms stay unknown to the matter.
    EXPECT_TRUE(state.merge_decisions.empty());
  }
}

TEST(PlanMatterNames, NominativeOfAHeldDeclinedNameTakesItsPlaceholder) {
  vault::MatterState state = matter();
  // The matter met the name only declined.
  const std::string held = held_person(state, "jana nowaka", "Jana Nowaka");
  Doc doc{{"Jan Nowak signed the agreement."}, {}};
  doc.add(0, "Jan Nowak", "person");
  const pipeline::Plan plan = pipeline::plan_replacements(state, doc.paragraphs, doc.detections, doc.all(), {});
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].text, held);

  // A name of another class, or one of the short forms, is no base.
  vault::MatterState other = matter();
  const std::string held_again = held_person(other, "jana nowaka", "Jana Nowaka");
  Doc org{{"Jan Nowak signed the agreement."}, {}};
  org.add(0, "Jan Nowak", "organization");
  const pipeline::Plan org_plan = pipeline::plan_replacements(other, org.paragraphs, org.detections, org.all(), {});
  ASSERT_EQ(org_plan.items.size(), 1u);
  EXPECT_NE(org_plan.items[0].text, held_again);
}

}  // namespace
