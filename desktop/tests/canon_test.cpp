#include "desktop/src/canon.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using alias::EntityClass;
using pipeline::MergeDecision;

TEST(CanonKeys, BuildAndParse) {
  EXPECT_EQ(pipeline::canon_of(EntityClass::person(), "john smith"), "person|john smith");
  EXPECT_EQ(pipeline::canon_of(EntityClass::value("PASSPORT"), "xk765432"), "value:PASSPORT|xk765432");

  struct Case {
    std::string_view key;
    std::optional<EntityClass> cls;
    std::string_view identity;
  };
  const Case CASES[] = {
      {"org|a|b", EntityClass::org(), "a|b"}, {"value:|x", EntityClass::value(""), "x"},
      {"addr|", EntityClass::addr(), ""},     {"person", std::nullopt, ""},
      {"Person|x", std::nullopt, ""},         {"value|x", std::nullopt, ""},
  };
  for (const Case& c : CASES) {
    const auto parsed = pipeline::parse_canon(c.key);
    ASSERT_EQ(parsed.has_value(), c.cls.has_value()) << c.key;
    if (!parsed) continue;
    EXPECT_EQ(parsed->first, *c.cls) << c.key;
    EXPECT_EQ(parsed->second, c.identity) << c.key;
  }
}

TEST(CanonKeys, FromDetection) {
  detect::Detection d;
  d.text = "Passport No. XK765432";
  d.label = "PASSPORT";
  EXPECT_EQ(pipeline::canon_of_detection(d), "value:PASSPORT|xk765432");
  d.text = "ACME Sp. z o.o.";
  d.label = "organization";
  EXPECT_EQ(pipeline::canon_of_detection(d), "org|" + alias::normalize_identity(d.text));
  d.text = "  ";
  EXPECT_EQ(pipeline::canon_of_detection(d), std::nullopt);
}

TEST(CanonKeys, SameCanon) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case CASES[] = {
      {"person|o’brien", "person|o'brien", true},
      {"person|oʼbrien", "person|o'brien", true},
      {"person|o'brien", "org|o'brien", false},
      {"person|a", "person|b", false},
      {"nobar", "nobar", true},
      {"nobar", "person|nobar", false},
      {"person|acme.", "person|acme", true},
      {"\x01nobar", "nobar", false},
      {"person|a|b", "person|a|b", true},
      {"person|张 伟 明", "person|张伟明", true},  // a merge decision stored before spaces were dropped
      {"person|li wei", "person|liwei", false},
  };
  for (const Case& c : CASES) {
    EXPECT_EQ(pipeline::same_canon(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The lookup text agrees with the comparison.
    EXPECT_EQ(pipeline::same_canon_key(c.a) == pipeline::same_canon_key(c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(CanonKeys, ResolveFollowsChainsAndStopsOnCycles) {
  const std::vector<MergeDecision> chain{{"person|a", "person|b"}, {"person|b", "person|c"}};
  EXPECT_EQ(pipeline::resolve_canon(chain, "person|c"), "person|a");
  EXPECT_EQ(pipeline::resolve_canon(chain, "person|a"), "person|a");
  EXPECT_EQ(pipeline::resolve_canon(chain, "person|z"), "person|z");

  const std::vector<MergeDecision> cycle{{"person|a", "person|b"}, {"person|b", "person|a"}};
  EXPECT_EQ(pipeline::resolve_canon(cycle, "person|a"), "person|a");
  EXPECT_EQ(pipeline::resolve_canon(cycle, "person|b"), "person|b");

  // A merge recorded under a typographic apostrophe still applies.
  const std::vector<MergeDecision> typographic{{"person|obrien", "person|o’brien"}};
  EXPECT_EQ(pipeline::resolve_canon(typographic, "person|o'brien"), "person|obrien");
}

TEST(MatterQuestions, HoldsAfterMergesAndOnlyOneClass) {
  vault::MatterState state;
  state.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
  state.allocator.assign_own(EntityClass::person(), "anna nowak", "Anna Nowak");
  state.allocator.assign_own(EntityClass::person(), "falcon", "Falcon");
  state.allocator.assign_own(EntityClass::org(), "falcon", "Falcon");
  state.merge_decisions = {{"person|anna nowak", "person|a. nowak"}};

  EXPECT_TRUE(pipeline::holds_canon(state, "person|anna nowak"));
  EXPECT_FALSE(pipeline::holds_canon(state, "person|a. nowak"));
  EXPECT_FALSE(pipeline::holds_canon(state, "nonsense"));
  EXPECT_TRUE(pipeline::matter_holds(state, EntityClass::person(), "a. nowak"));
  EXPECT_FALSE(pipeline::matter_holds(state, EntityClass::org(), "a. nowak"));

  EXPECT_EQ(pipeline::matter_class(state, "a. nowak"), EntityClass::person());
  EXPECT_EQ(pipeline::matter_class(state, "falcon"), std::nullopt);  // person and org
  EXPECT_EQ(pipeline::matter_class(state, "nobody"), std::nullopt);
}

TEST(DistinctiveName, WordsOrThreeCjkCharacters) {
  struct Case {
    std::string_view text;
    bool distinctive;
  };
  const Case CASES[] = {
      {"Smith", false},
      {"John Smith", true},
      {"张伟", false},
      {"张伟明", true},
      {"— Smith", false},
      {"", false},
      {"A 1", true},
      {"張偉", false},
      {"ＡＢＣ", true},  // full-width letters
                         // count as CJK
                         // alphanumerics
      {"。。。", false},
  };
  for (const Case& c : CASES) EXPECT_EQ(pipeline::distinctive_name(c.text), c.distinctive) << c.text;
}

TEST(ModelLabel, PerClass) {
  EXPECT_EQ(pipeline::model_label(EntityClass::person()), "person");
  EXPECT_EQ(pipeline::model_label(EntityClass::org()), "organization");
  EXPECT_EQ(pipeline::model_label(EntityClass::addr()), "address");
  EXPECT_EQ(pipeline::model_label(EntityClass::value("PESEL")), "PESEL");
}

TEST(CjkRanges, Edges) {
  for (char32_t cp : {0x1100u, 0x11FFu, 0x3040u, 0x4E00u, 0x9FFFu, 0xAC00u, 0xFF01u, 0x20000u, 0x3FFFFu})
    EXPECT_TRUE(pipeline::is_cjk(cp)) << std::hex << std::uint32_t{cp};
  for (char32_t cp : {0x10FFu, 0x1200u, 0x2E7Fu, 0x2FE0u, 0xD800u, 0xFFF0u, 0x40000u, 0x61u})
    EXPECT_FALSE(pipeline::is_cjk(cp)) << std::hex << std::uint32_t{cp};
}

}  // namespace
