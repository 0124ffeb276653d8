// The one error of the OCR runner: a kind and an English message. Its text is the kind's prefix
// followed by the message ("OCR model error: model file missing: det/inference.onnx").
#pragma once

#include <string>
#include <utility>

namespace ocr {

struct OcrError {
  enum class Kind {
    Model,    // missing or unreadable files, bad descriptions, unusable models
    Runtime,  // a failure reported by ONNX Runtime
    Input,    // an image the engine cannot work on
  };
  Kind kind = Kind::Model;
  std::string message;

  static OcrError model(std::string m) { return {Kind::Model, std::move(m)}; }
  static OcrError runtime(std::string m) { return {Kind::Runtime, std::move(m)}; }
  static OcrError input(std::string m) { return {Kind::Input, std::move(m)}; }

  // "OCR model error: ", "OCR runtime error: " or "OCR input error: " and the message.
  std::string text() const;

  bool operator==(const OcrError&) const = default;
};

}  // namespace ocr
