#include "desktop/src/pipeline.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using pipeline::FlatDetection;
using Given = short_forms::GivenNames;

FlatDetection flat(std::string text, std::string label, std::optional<std::string> piece, bool weak,
                   std::uint64_t index) {
  FlatDetection d;
  d.detection.text = std::move(text);
  d.detection.label = std::move(label);
  d.detection.weak = weak;
  if (piece) d.piece.emplace().text = *piece;
  d.index = index;
  return d;
}

const std::vector<FlatDetection>& detections() {
  static const std::vector<FlatDetection> list = {
      flat("Anna Nowak", "person", std::nullopt, false, 0),
      flat("Jan Kowalski", "person", std::nullopt, true, 1),        // weak
      flat("Ewa Lis", "organization", std::nullopt, false, 2),      // not a person
      flat("E. Zielinska", "person", "Marta Zielinska", false, 3),  // named by its piece's text
      flat("Piotr Jan", "Person", std::nullopt, false, 4),          // label of another class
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
