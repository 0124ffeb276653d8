#include "desktop/src/pipeline/matter_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using alias::EntityClass;
using detect::Detection;
using detect::DetectionKind;
using detect::SourceCase;
using pipeline::FlatDetection;

FlatDetection rec(std::uint64_t para, std::size_t start, std::string text, std::string label, float score,
                  bool weak, SourceCase source = SourceCase::Model) {
  FlatDetection f;
  f.para = para;
  f.detection.start = start;
  f.detection.end = start + text.size();
  f.detection.text = std::move(text);
  f.detection.label = std::move(label);
  f.detection.score = score;
  f.detection.weak = weak;
  f.detection.source = source;
  f.detection.kind = source == SourceCase::Model ? DetectionKind::ModelReading : DetectionKind::RuleMatch;
  return f;
}

vault::MatterState holding(std::vector<std::pair<EntityClass, std::string>> names) {
  vault::MatterState state;
  state.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
  for (const auto& [cls, name] : names) state.allocator.assign_own(cls, alias::normalize_identity(name), name);
  return state;
}

std::string basis(const Detection& d) { return std::string(detect::basis_code(d)); }

TEST(AdoptOneClass, MatterClassFirstThenTheBestDetection) {
  struct Case {
    std::string name;
    vault::MatterState state;
    std::vector<FlatDetection> flat;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"a person reading of a name held as an organisation",
       holding({{EntityClass::org(), "Acme Holdings"}}),
       {rec(0, 0, "Acme Holdings", "person", 0.8f, false)},
       {"organization"}},
      {"a deny term without kind held only as an organisation",
       holding({{EntityClass::org(), "Acme Holdings"}}),
       {rec(0, 0, "Acme Holdings", "custom", 1.0f, false, SourceCase::UserList)},
       {"organization"}},
      {"a deny term takes the document's organisation label of the name",
       holding({{EntityClass::org(), "Acme Holdings"}}),
       {rec(0, 0, "Acme Holdings", "custom", 1.0f, false, SourceCase::UserList),
        rec(1, 0, "Acme Holdings", "company", 0.9f, false, SourceCase::RulePattern)},
       {"company", "company"}},
      {"held both as person and organisation: the best detection decides",
       holding({{EntityClass::org(), "Falcon"}, {EntityClass::person(), "Falcon"}}),
       {rec(0, 0, "Falcon", "organization", 0.6f, true), rec(1, 0, "Falcon", "person", 0.9f, false)},
       {"person", "person"}},
      {"a matter that holds nothing keeps each value label",
       vault::MatterState{},
       {rec(0, 0, "Acme Holdings", "custom", 1.0f, false, SourceCase::UserList)},
       {"custom"}},
  };
  for (const Case& c : cases) {
    std::vector<FlatDetection> flat = c.flat;
    std::vector<Detection> whole;
    pipeline::adopt_one_class(c.state, flat, whole);
    std::vector<std::string> labels;
    for (const FlatDetection& f : flat) labels.push_back(f.detection.label);
    EXPECT_EQ(labels, c.labels) << c.name;
  }
}

TEST(AdoptMatterNames, RaisesOnlyWeakHeldNames) {
  const vault::MatterState state = holding({{EntityClass::person(), "Anna Nowak"}, {EntityClass::person(), "Claimant"}});
  struct Case {
    std::string name;
    FlatDetection flat;
    bool weak;
    std::string source;
  };
  const Case cases[] = {
      {"weak held name", rec(0, 0, "Anna Nowak", "person", 0.4f, true), false, "matter"},
      {"sure held name", rec(0, 0, "Anna Nowak", "person", 0.5f, false), false, "model"},
      {"stop item", rec(0, 0, "Anna Nowak", "person", 0.4f, true, SourceCase::StopItem), true, "stop_item"},
      {"role term", rec(0, 0, "Claimant", "person", 0.4f, true), true, "model"},
      {"not held", rec(0, 0, "Ewa Lis", "person", 0.4f, true), true, "model"},
      {"value label", rec(0, 0, "Anna Nowak", "custom", 0.4f, true), true, "model"},
  };
  for (const Case& c : cases) {
    Detection d = c.flat.detection;
    const float before = d.score;
    pipeline::adopt_matter_names(state, {}, {}, d, d.text);
    EXPECT_EQ(d.weak, c.weak) << c.name;
    EXPECT_EQ(basis(d).substr(0, c.source.size()), c.source) << c.name;
    if (c.source == "matter") {
      EXPECT_GE(d.score, 0.7f) << c.name;
    } else {
      EXPECT_EQ(d.score, before) << c.name;
    }
  }
  // A held form of the text, as the held index answers it, raises a distinctive name too.
  Detection d = rec(0, 0, "Anny Nowak", "person", 0.4f, true).detection;
  pipeline::adopt_matter_names(state, [](const EntityClass&, std::string_view, const pipeline::NameContext&) { return true; },
                               {}, d, d.text);
  EXPECT_FALSE(d.weak);
}

TEST(MatterModels, HeldNamesPresentButUndetected) {
  const vault::MatterState state =
      holding({{EntityClass::org(), "Acme Holdings"}, {EntityClass::person(), "Ewa Lis"}, {EntityClass::person(), "Falcon"}});
  const pipeline::HeldNameOf as_written = [](const EntityClass&, std::string_view, std::string_view written) {
    return std::optional<std::string>(written);
  };
  const std::vector<std::string> paras{"Shares of ACME HOLDINGS were sold.", "Ewa Lis signed; Falcon too."};
  std::vector<FlatDetection> flat{rec(1, 0, "Ewa Lis", "person", 0.9f, false)};
  std::vector<Detection> extra;
  pipeline::matter_models(state, as_written, flat, paras, extra);
  // Ewa Lis is detected already; Falcon is not distinctive.
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_EQ(extra[0].text, "Acme Holdings");
  EXPECT_EQ(extra[0].label, "organization");
  EXPECT_EQ(basis(extra[0]), "matter");
  EXPECT_EQ(extra[0].start, 0u);
  EXPECT_FALSE(extra[0].weak);

  // Absent from the document: nothing.
  extra.clear();
  const std::vector<std::string> other{"Nothing to see."};
  pipeline::matter_models(state, as_written, {}, other, extra);
  EXPECT_TRUE(extra.empty());
}

TEST(TickPersonContainers, SureSurnameInsideWeakFullName) {
  std::vector<FlatDetection> flat{rec(0, 0, "Anna Kowalska", "person", 0.4f, true),
                                  rec(0, 5, "Kowalska", "person", 0.95f, false, SourceCase::RulePattern),
                                  rec(3, 10, "Anna Kowalska", "person", 0.3f, true),
                                  rec(4, 0, "Anna Kowalska", "organization", 0.3f, true),
                                  rec(5, 0, "Jan Nowak", "person", 0.3f, true),
                                  rec(5, 0, "Jan Nowak", "person", 0.9f, false, SourceCase::RulePattern)};
  pipeline::tick_person_containers(flat);
  const bool weak[] = {false, false, false, true, true, false};
  for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_EQ(flat[i].detection.weak, weak[i]) << i;
  EXPECT_EQ(basis(flat[0].detection), "holds_name");
  EXPECT_EQ(basis(flat[2].detection), "holds_name");
  EXPECT_FLOAT_EQ(flat[2].detection.score, 0.7f);
}

}  // namespace
