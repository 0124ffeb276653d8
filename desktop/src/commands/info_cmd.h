// The diagnostic probe of the rule engine and the check of a report's signature.
//
// Runs on the event-loop thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/commands/matters_cmd.h"

namespace commands {

struct EngineProbe {
  std::string rules_version;
  std::uint64_t rule_count = 0;
  std::vector<std::string> sample_hits;  // "<rule>  [<start>..<end>]  <text>"
  std::string to_json() const;
};

struct VerifyReportDto {
  std::string status;  // "valid", "invalid" or "unsigned"
  std::optional<std::string> public_key_hex;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> created_unix;
  std::optional<std::string> output_sha256;
  std::string to_json() const;
};

// The detection pack compiled anew and run over `sample`.
Answer<EngineProbe> engine_probe(std::string_view sample);
// Reads the report file at `path` (JSON or PDF) and checks its signature.
Answer<VerifyReportDto> verify_report(const std::filesystem::path& path);

}  // namespace commands
