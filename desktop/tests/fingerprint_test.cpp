#include "desktop/src/pipeline/fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/src/messages.h"

namespace {

using pipeline::FlatDetection;

FlatDetection record(std::uint64_t index, std::uint64_t para, std::size_t start, std::size_t end,
                     std::string label, bool weak) {
  FlatDetection d;
  d.index = index;
  d.para = para;
  d.detection.start = start;
  d.detection.end = end;
  d.detection.label = std::move(label);
  d.detection.weak = weak;
  d.detection.text = "Anna Kowalska";
  return d;
}

const std::vector<FlatDetection> TWO = {record(0, 0, 0, 5, "person", false),
                                        record(1, 2, 10, 14, "DATE", true)};

TEST(Fingerprint, KnownValues) {
  EXPECT_EQ(pipeline::detections_fingerprint({}), "d1fba762150c532c");
  EXPECT_EQ(pipeline::detections_fingerprint(std::vector<FlatDetection>{TWO[0]}), "99833d6c14f96025");
  EXPECT_EQ(pipeline::detections_fingerprint(TWO), "e632fcbf3358ddc3");
}

TEST(Fingerprint, OnlyPlacesNumbersLabelsAndFlagsCount) {
  struct Case {
    const char* change;
    void (*apply)(std::vector<FlatDetection>&);
    bool same;
  };
  const Case cases[] = {
      {"text", [](auto& l) { l[0].detection.text = "Other"; }, true},
      {"score", [](auto& l) { l[0].detection.score = 0.5f; }, true},
      {"source", [](auto& l) { l[0].detection.source = detect::SourceCase::Echo; }, true},
      {"piece", [](auto& l) { l[0].piece.emplace().text = "Anna"; }, true},
      {"shield", [](auto& l) { l[0].shielded = true; }, true},
      {"label", [](auto& l) { l[0].detection.label = "PERSON"; }, false},
      {"start", [](auto& l) { l[1].detection.start = 11; }, false},
      {"end", [](auto& l) { l[1].detection.end = 15; }, false},
      {"weak", [](auto& l) { l[1].detection.weak = false; }, false},
      {"para", [](auto& l) { l[1].para = 3; }, false},
      {"order", [](auto& l) { std::swap(l[0], l[1]); }, false},
      // the label's end marker keeps "ab"+"c..." apart from "a"+"bc..."
      {"label split", [](auto& l) { l[0].detection.label = "persoN"; }, false},
  };
  const std::string base = pipeline::detections_fingerprint(TWO);
  for (const Case& c : cases) {
    std::vector<FlatDetection> list = TWO;
    c.apply(list);
    EXPECT_EQ(pipeline::detections_fingerprint(list) == base, c.same) << c.change;
  }
}

TEST(Fingerprint, CheckPassesOnlyOnTheSameBytes) {
  EXPECT_TRUE(pipeline::check_fingerprint(TWO, std::nullopt));
  EXPECT_TRUE(pipeline::check_fingerprint(TWO, std::string("e632fcbf3358ddc3")));
  messages::UI_LANG = 1;
  const auto upper = pipeline::check_fingerprint(TWO, std::string("E632FCBF3358DDC3"));
  ASSERT_FALSE(upper);
  EXPECT_EQ(
      upper.error(),
      "Detection no longer reproduces what you reviewed (the rules, the must-redact list or the model's "
      "state changed, or another file of this matter was redacted in the meantime). Detect again before "
      "applying.");
  messages::UI_LANG = 3;
  EXPECT_EQ(
      pipeline::check_fingerprint(TWO, std::string("0")).error().rfind("La détection ne reproduit plus", 0),
      0u);
  messages::UI_LANG = 1;
}

}  // namespace
