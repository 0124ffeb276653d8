#include "desktop/src/pipeline.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using pipeline::FlatDetection;
using Given = short_forms::GivenNames;

const std::vector<FlatDetection>& detections() {
  static const std::vector<FlatDetection> list = {
      {"Anna Nowak", "person", std::nullopt, false, 0},
      {"Jan Kowalski", "person", std::nullopt, true, 1},        // weak
      {"Ewa Lis", "organization", std::nullopt, false, 2},      // not a person
      {"E. Zielinska", "person", "Marta Zielinska", false, 3},  // named by its display text
      {"Piotr Jan", "Person", std::nullopt, false, 4},          // label of another class
  };
  return list;
}

TEST(GivenNameSelections, PersonDetectionsByCaller) {
  EXPECT_EQ(pipeline::ticked_given_names(detections()), (Given{"anna", "marta"}));
  EXPECT_EQ(pipeline::reviewed_given_names(detections(), {1, 2, 4}), (Given{"jan"}));
  EXPECT_EQ(pipeline::reviewed_given_names(detections(), {}), Given{});
  EXPECT_EQ(pipeline::planned_given_names(detections()), (Given{"anna", "jan", "marta"}));
}

TEST(PersonGives, FirstWordUnlessAlsoLast) {
  EXPECT_EQ(pipeline::person_gives("Dr Anna Nowak"), Given{"anna"});
  EXPECT_EQ(pipeline::person_gives("Anna Anna"), Given{});
  EXPECT_EQ(pipeline::person_gives("Anna"), Given{});
}

}  // namespace
