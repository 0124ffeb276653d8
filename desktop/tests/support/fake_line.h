// A scripted entity-model line for tests: records every call's texts, answers the next scripted
// list of hit lists (an empty list per text once the script runs out), or fails with a set text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/src/pipeline/ner_line.h"

namespace test_support {

class FakeLine : public pipeline::NerLine {
 public:
  std::vector<std::vector<std::string>> calls;
  std::vector<std::vector<pipeline::Hits>> answers;  // one per call, in order
  std::optional<std::string> failure;                // answered instead, when set

  std::expected<pipeline::Hits, std::string> hits(std::string_view text) override {
    return pipeline::hits_of_one(*this, text);
  }
  std::expected<std::vector<pipeline::Hits>, std::string> hits_many(
      std::span<const std::string> texts) override {
    calls.emplace_back(texts.begin(), texts.end());
    if (failure) return std::unexpected(*failure);
    if (calls.size() <= answers.size()) return answers[calls.size() - 1];
    return std::vector<pipeline::Hits>(texts.size());
  }
};

}  // namespace test_support
