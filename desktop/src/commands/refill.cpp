#include "desktop/src/commands/refill.h"

#include <algorithm>

#include "desktop/src/commands/json_out.h"
#include "desktop/src/pipeline/refill_doc.h"

namespace commands {

std::string RefillReport::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.member("outputPath", output_path);
  w.member("replaced", replaced);
  w.member("distinct", distinct);
  w.member("asWritten", as_written);
  w.member("unrecorded", unrecorded);
  w.key("altered");
  w.begin_array();
  for (const std::string& a : altered) w.string(a);
  w.end_array();
  w.end_object();
  return w.take();
}

std::string unread_json(const std::vector<std::string>& placeholders) {
  json_out::Writer w;
  w.begin_array();
  for (const std::string& p : placeholders) w.string(p);
  w.end_array();
  return w.take();
}

std::expected<std::vector<std::string>, std::string> check_refill(const AppContext& ctx,
                                                                  std::string_view matter_id,
                                                                  const std::filesystem::path& path) {
  auto vault = open_vault(ctx);
  if (!vault) return std::unexpected(vault.error());
  auto check = pipeline::refill_check(*vault, matter_id, path);
  if (!check) return std::unexpected(check.error());
  // Altered placeholders go to the same confirmation: a refill leaves them as they stand.
  std::vector<std::string> listed = std::move(check->unread);
  for (auto& a : check->altered)
    if (std::find(listed.begin(), listed.end(), a.text) == listed.end()) listed.push_back(std::move(a.text));
  return listed;
}

std::expected<RefillReport, std::string> refill_now(const AppContext& ctx, std::string_view matter_id,
                                                    const std::filesystem::path& path) {
  auto vault = open_vault(ctx);
  if (!vault) return std::unexpected(vault.error());
  auto done = pipeline::refill(*vault, matter_id, path);
  if (!done) return std::unexpected(done.error());
  RefillReport report{host::display(done->output_path),
                      done->replaced,
                      done->distinct,
                      done->as_written,
                      done->unrecorded,
                      {}};
  for (const auto& a : done->altered)
    if (std::find(report.altered.begin(), report.altered.end(), a.text) == report.altered.end())
      report.altered.push_back(a.text);
  return report;
}

std::expected<std::uint64_t, std::string> clear_output_records(const AppContext& ctx,
                                                               std::string_view matter_id) {
  auto vault = open_vault(ctx);
  if (!vault) return std::unexpected(vault.error());
  auto lock = vault->lock_matter(matter_id);
  if (!lock) return std::unexpected(lock.error().message());
  auto cleared = vault->clear_outputs(matter_id);
  if (!cleared) return std::unexpected(cleared.error().message());
  return static_cast<std::uint64_t>(*cleared);
}

}  // namespace commands
