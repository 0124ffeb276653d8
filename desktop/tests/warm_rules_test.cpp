// The rule pack warmed on a thread of its own while a command opens the vault: an allocation that
// fails there ends nothing, and detection compiles what was left undone. This program's allocations
// on other threads fail on demand.
#include "desktop/src/pipeline/detect_doc.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tests/support/failing_new.h"

namespace {

TEST(WarmRules, AnAllocationFailingOnItsThreadLeavesTheWorkToDetection) {
  {
    failing_new::FailOtherThreads failing;
    std::thread warming(pipeline::warm_rules, true);
    warming.join();
  }
  const std::string text = "Write to anna.berg@example.org before 12 March 2024.";
  const pipeline::LoadedDoc doc{pipeline::Text{text, text::SourceEncoding::Utf8}};
  vault::MatterState state;
  state.date_shift_enabled = true;
  const auto found = pipeline::detect_doc(state, doc, "share", nullptr);
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> labels;
  for (const pipeline::FlatDetection& d : found->detections)
    labels.push_back(d.detection.label + " " + d.detection.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"EMAIL anna.berg@example.org", "DATE 12 March 2024"}));
}

}  // namespace
