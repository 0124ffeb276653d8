// Naming a redacted output: the folder it goes into, a stem from the input's stem with the redacted
// values replaced by their placeholders (or a neutral stem when a value would still show), and where
// its reports go. Pure functions apart from `find_report`, which looks at the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/pipeline.h"
#include "desktop/src/pipeline/plan.h"
#include "engine/src/json_read.h"

namespace pipeline {

// How the output's stem relates to the input's; absent = unchanged.
enum class NameChange { Replaced, Neutral };

// "replaced" or "neutral".
std::string_view name_change_code(NameChange change);
// The JSON form: the quoted code, or null when absent.
std::string name_change_json(const std::optional<NameChange>& change);
// Reads "replaced" / "neutral" (or the one-entry map form).
const json_read::Variants<NameChange>& json_variants(const NameChange*);

// The folder for the outputs of `input`: its parent when that is already named "Redacted" (any ASCII
// case), else the parent's "Redacted". Not created here.
std::filesystem::path output_folder(const std::filesystem::path& input);

// Control characters dropped, characters file systems refuse made "_", whitespace trimmed, trailing
// dots and spaces removed. May be empty.
std::string safe_file_stem(std::string_view stem);

struct ReportPaths {
  std::filesystem::path json;
  std::filesystem::path docx;
  std::filesystem::path pdf;
};
// "Reports/{output file name}.report.{json,docx,pdf}" beside the output.
ReportPaths report_paths(const std::filesystem::path& output);

// Where `name` of an output folder's reports is read or written: "Reports/{name}", unless only the old
// place beside the outputs holds the file.
std::filesystem::path find_report(const std::filesystem::path& folder, const std::filesystem::path& name);

// The output a report at `report` names: the report's file name without ".report.json",
// ".report.docx" or ".report.pdf" (else `recorded_name`, the report's output.name), in the folder above
// the report when it lies in "Reports", else in the report's own folder (reports of earlier versions).
std::filesystem::path reported_output(const std::filesystem::path& report, std::string_view recorded_name);

// What stands at a report's output path: the file with the report's output.sha256, nothing, or
// something else (other bytes, a folder, a file that cannot be read).
enum class ReportedOutput : std::uint8_t { Matches, Missing, Differs };
ReportedOutput check_reported_output(const std::filesystem::path& output, std::string_view sha256);

using ValuePair = std::pair<std::string, std::string>;  // (value, placeholder or label)

// The (value, placeholder) pairs a file name may have replaced, and the terms the finished name must
// not carry. `needles` are processing's (value, label) needle list.
struct NameSurfaces {
  std::vector<ValuePair> pairs;
  std::vector<std::string> carried;
};
NameSurfaces file_name_surfaces(std::span<const PlanItem> items, std::span<const FlatDetection> detections,
                                std::span<const std::string> paragraphs, std::span<const ValuePair> needles);

// `stem` with every accepted occurrence of a pair's value replaced by its placeholder. Values match
// across letter case and across " ", "-", "." and "_", and as declined forms; never inside a word.
std::string replace_in_file_name(std::string_view stem, std::span<const ValuePair> pairs);

struct OutputName {
  std::filesystem::path path;  // the output file
  std::string input_name;      // the stem as displayed (host::display), "." and the extension, for the report
  std::optional<NameChange> change;
  std::string stem;  // bytes of a file name, UTF-8 unless the input's stem was not
  std::string extension;
};
// The longest file name written for an output: its own name with ".report.docx" (its longest report
// name) added must fit the file system's 255 bytes.
inline constexpr std::size_t MAX_OUTPUT_NAME_BYTES = 255 - std::string_view(".report.docx").size();
// The output's path and name for `input`, given the naming surfaces and the output's bytes (whose
// digest makes the neutral stem). A stem that would make the name longer than MAX_OUTPUT_NAME_BYTES
// is cut at a character boundary and ends in "-" and 8 hex digits of its own SHA-256.
OutputName output_name(const std::filesystem::path& input, const NameSurfaces& surfaces,
                       std::string_view output_bytes);
// The same name with "-{n}" after its stem (the stem cut as above when the name grows too long).
OutputName numbered_name(const OutputName& name, std::uint64_t n);

}  // namespace pipeline
