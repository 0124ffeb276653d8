// The fingerprint of a document's detection list: 16 lower-case hex digits of a SipHash-1-3 (both keys
// zero) over each detection's index, paragraph, range, label and weak flag. The review keeps it, and
// processing refuses to go on when the detections prepared again give another one (the user's ticks
// name detections by index, so they only hold for the same list). Pure and thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/src/pipeline.h"

namespace pipeline {

// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds) of a byte stream.
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1);
  void write(std::string_view bytes);
  void write_u64(std::uint64_t value);  // 8 bytes little-endian
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet compressed, little-endian
  std::size_t tail_len_ = 0;
  std::uint64_t length_ = 0;
};

// The fingerprint of the list in list order; text, score, source, kind, piece and shield do not enter.
std::string detections_fingerprint(std::span<const FlatDetection> detections);

// Passes without a reviewed fingerprint or with an equal one (byte for byte); otherwise fails with the
// mismatch text in the message language.
std::expected<void, std::string> check_fingerprint(std::span<const FlatDetection> detections,
                                                   const std::optional<std::string>& reviewed);

}  // namespace pipeline
