#include "desktop/src/commands/refill.h"

#include "desktop/src/commands/json_out.h"

namespace commands {

namespace {

void altered_json(json_out::Writer& w, const std::vector<pipeline::AlteredPlaceholder>& altered) {
  for (const auto& a : altered) {
    w.begin_object();
    w.member("text", a.text);
    w.member("placeholder", a.placeholder);
    w.member("unit", a.unit == pipeline::RefillUnit::Paragraph ? "paragraph"
                     : a.unit == pipeline::RefillUnit::Line    ? "line"
                                                               : "name");
    w.key("index");
    w.optional(a.index);
    w.end_object();
  }
}

}  // namespace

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
  altered_json(w, altered);
  w.end_array();
  w.member("datesPutBack", dates_put_back);
  w.key("datesLeft");
  w.begin_array();
  for (const std::string& d : dates_left) w.string(d);
  w.end_array();
  w.end_object();
  return w.take();
}

std::string RefillCheckAnswer::to_json() const {
  json_out::Writer w;
  w.begin_array();
  for (const std::string& p : unread) w.string(p);
  altered_json(w, altered);
  w.end_array();
  return w.take();
}

std::expected<RefillCheckAnswer, std::string> check_refill(const AppContext& ctx, std::string_view matter_id,
                                                           const std::filesystem::path& path) {
  auto vault = open_vault(ctx);
  if (!vault) return std::unexpected(vault.error());
  auto check = pipeline::refill_check(*vault, matter_id, path);
  if (!check) return std::unexpected(check.error());
  return RefillCheckAnswer{std::move(check->unread), std::move(check->altered)};
}

std::expected<RefillReport, std::string> refill_now(const AppContext& ctx, std::string_view matter_id,
                                                    const std::filesystem::path& path) {
  auto vault = open_vault(ctx);
  if (!vault) return std::unexpected(vault.error());
  auto done = pipeline::refill(*vault, matter_id, path);
  if (!done) return std::unexpected(done.error());
  return RefillReport{host::display(done->output_path),
                      done->replaced,
                      done->distinct,
                      done->as_written,
                      done->unrecorded,
                      std::move(done->altered),
                      done->dates_put_back,
                      std::move(done->dates_left)};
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
