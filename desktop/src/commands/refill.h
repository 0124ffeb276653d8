// The restore view's commands: which substitute names of a returned file the matter never gave out
// (`check_refill`), the restored copy (`refill_file`, written by the pipeline into a "Restored"
// folder; the chosen file is never changed), and forgetting a matter's output records
// (`clear_output_records`, under the matter's lock). Each opens the vault anew; failures are texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/commands/context.h"

namespace commands {

struct RefillReport {
  std::string output_path;  // as displayed
  std::uint64_t replaced = 0;
  std::uint64_t distinct = 0;
  std::uint64_t as_written = 0;
  std::uint64_t unrecorded = 0;
  std::vector<std::string> altered;  // the matter's placeholders altered by an edit, left as they stand
  std::string to_json() const;
};

// The placeholders in the file that the matter never issued, then its own placeholders that an edit
// altered (neither is restored); empty when all are its own as issued.
std::expected<std::vector<std::string>, std::string> check_refill(const AppContext& ctx,
                                                                  std::string_view matter_id,
                                                                  const std::filesystem::path& path);
// The JSON array of check_refill's answer.
std::string unread_json(const std::vector<std::string>& placeholders);

// The blocking body of refill_file.
std::expected<RefillReport, std::string> refill_now(const AppContext& ctx, std::string_view matter_id,
                                                    const std::filesystem::path& path);

// How many output records the matter held; it holds none afterwards.
std::expected<std::uint64_t, std::string> clear_output_records(const AppContext& ctx, std::string_view matter_id);

}  // namespace commands
