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
#include "desktop/src/pipeline/refill_doc.h"

namespace commands {

struct RefillReport {
  std::string output_path;  // as displayed
  std::uint64_t replaced = 0;
  std::uint64_t distinct = 0;
  std::uint64_t as_written = 0;
  std::uint64_t unrecorded = 0;
  // The matter's placeholders altered by an edit, left as they stand: every place, in file order.
  std::vector<pipeline::AlteredPlaceholder> altered;
  // Shifted dates the file wrote in another form: how many were put back, and the ones left as they
  // stand (their writing reads two ways, or the original date has none in that form).
  std::uint64_t dates_put_back = 0;
  std::vector<std::string> dates_left;
  std::string to_json() const;
};

// What a refill of the file would leave as it stands. Its JSON is one array: first each placeholder
// the matter never issued, as a string, then each place of the matter's own placeholders that an edit
// altered, as an object {"text", "placeholder", "unit" ("name", "paragraph" or "line"), "index" (from 0,
// null for the name)}. An empty array: every placeholder is the matter's own as issued.
struct RefillCheckAnswer {
  std::vector<std::string> unread;
  std::vector<pipeline::AlteredPlaceholder> altered;
  std::string to_json() const;
};

std::expected<RefillCheckAnswer, std::string> check_refill(const AppContext& ctx, std::string_view matter_id,
                                                           const std::filesystem::path& path);

// The blocking body of refill_file.
std::expected<RefillReport, std::string> refill_now(const AppContext& ctx, std::string_view matter_id,
                                                    const std::filesystem::path& path);

// How many output records the matter held; it holds none afterwards.
std::expected<std::uint64_t, std::string> clear_output_records(const AppContext& ctx, std::string_view matter_id);

}  // namespace commands
