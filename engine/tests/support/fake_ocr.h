// Test-only OCR page reader: answers each call from a script and records what it was shown.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/src/pdf/pdf.h"

namespace fake_ocr {

// A line read between two pixel corners: top-left (x0, y0), bottom-right (x1, y1).
inline pdf::OcrTextLine line(std::string text, float x0, float y0, float x1, float y1) {
  pdf::OcrTextLine l;
  l.text = std::move(text);
  l.corners = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  l.score = 1;
  return l;
}

using Answer = std::expected<std::vector<pdf::OcrTextLine>, std::string>;

// Answers the n-th call with script(n, width, height, pixels); counts the calls.
class Scripted : public pdf::OcrPage {
 public:
  using Script = std::function<Answer(std::size_t call, std::size_t width, std::size_t height,
                                      std::span<const std::uint8_t> pixels)>;
  explicit Scripted(Script script) : script_(std::move(script)) {}
  // Every call gets the same lines.
  static Scripted always(std::vector<pdf::OcrTextLine> lines) {
    return Scripted(
        [lines](std::size_t, std::size_t, std::size_t, std::span<const std::uint8_t>) { return lines; });
  }

  Answer recognize(std::size_t width, std::size_t height, std::span<const std::uint8_t> pixels) override {
    sizes.emplace_back(width, height);
    return script_(sizes.size() - 1, width, height, pixels);
  }

  std::vector<std::pair<std::size_t, std::size_t>> sizes;  // (width, height) of every call

 private:
  Script script_;
};

}  // namespace fake_ocr
