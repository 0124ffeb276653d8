// The rejection record of process_file, `ProcessFailure`, and the refusal tree it carries when the
// pipeline refused to write an output that would leave a value readable: the summary, the surviving
// values and the conflicts between kept texts and replaced values.
//
// Wire form: a generic JSON value whose objects list their keys in ascending byte order at every
// level ("message" before "refusal"; "at", "context", "inside", ... for a survivor); every key is
// present and an absent record is null. No text is made here: every string comes from the pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/pipeline/process.h"

namespace commands {

struct ExcerptDto {
  std::string before, mid, after;
};

struct SurvivorContextDto {
  std::string before, hit, after;
};

struct SurvivorAtDto {
  std::uint64_t para = 0;
  std::string part;
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;
};

struct SurvivorDto {
  std::string text;
  std::string label;
  std::string kind;  // "kept", "common", "placeholder", "undetected", "outside"
  std::uint64_t places = 0;
  std::vector<std::uint64_t> paras;
  std::vector<std::string> inside;
  std::optional<SurvivorContextDto> context;
  std::optional<SurvivorAtDto> at;
};

struct ConflictPlaceDto {
  std::uint64_t para = 0;
  std::string part;
  std::string before, holder_before, hit, holder_after, after;
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;
};

struct ConflictReplacedDto {
  std::uint64_t para = 0;
  std::string part;
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;
  ExcerptDto line;
  ExcerptDto written;
};

struct ConflictDto {
  std::string text;
  std::string label;
  std::string holder;
  std::string source;  // "matter", "global", "unticked", "listed"
  std::vector<ConflictPlaceDto> places;
  std::optional<ConflictReplacedDto> replaced;
  std::uint64_t replaced_places = 0;
  bool list_reaches = false;
  std::optional<ExcerptDto> inside_replaced;
  std::optional<ExcerptDto> whole_replaced;
  std::optional<ExcerptDto> left;
};

struct RefusalDto {
  std::string summary;
  std::vector<SurvivorDto> survivors;
  std::vector<ConflictDto> conflicts;
};

struct ProcessFailure {
  std::string message;
  std::optional<RefusalDto> refusal;

  ProcessFailure() = default;
  // A plain failure: no refusal.
  explicit ProcessFailure(std::string text) : message(std::move(text)) {}
  // {"message":…,"refusal":…}, keys ascending at every level.
  std::string to_json() const;
};

// Survivor kinds 0..4: "kept", "common", "placeholder", "undetected", "outside"; conflict sources
// 0..3: "matter", "global", "unticked", "listed".
std::string_view survivor_kind_code(std::uint8_t kind);
std::string_view conflict_source_code(std::uint8_t source);

// The record of a pipeline error, its texts moved.
ProcessFailure process_failure(pipeline::ProcessError error);

}  // namespace commands
