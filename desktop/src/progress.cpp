#include "desktop/src/progress.h"

#include "desktop/src/messages.h"

namespace progress {
namespace {

void send(const Progress& p) {
  if (SINK && SINK->callback) SINK->callback(p);
}

void report_pages(std::uint64_t done, std::uint64_t total) {
  if (!SINK || SINK->stage == NO_STAGE) return;
  send({static_cast<Stage>(SINK->stage), done, total, Unit::Page});
}

void append_count(std::string& out, const std::optional<std::uint64_t>& n) {
  out += n ? std::to_string(*n) : "null";
}

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Model:
      return "model";
    case Stage::Read:
      return "read";
    case Stage::Names:
      return "names";
    case Stage::Review:
      return "review";
    case Stage::Write:
      return "write";
    case Stage::Check:
      return "check";
    case Stage::Report:
      return "report";
  }
  return "model";
}

std::string to_json(const Progress& p) {
  std::string out = "{\"stage\":\"";
  out += stage_name(p.stage);
  out += "\",\"done\":";
  append_count(out, p.done);
  out += ",\"total\":";
  append_count(out, p.total);
  out += ",\"unit\":";
  out += p.unit ? "\"page\"" : "null";
  out += '}';
  return out;
}

void stage(Stage s) {
  if (!SINK) return;
  SINK->stage = static_cast<std::uint8_t>(s);
  send({s, std::nullopt, std::nullopt, std::nullopt});
}

bool pages_read(std::uint64_t done, std::uint64_t total) {
  report_pages(done, total);
  return cancelled();
}

void pages(std::uint64_t done, std::uint64_t total) { report_pages(done, total); }

void names(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || !SINK) return;
  SINK->stage = static_cast<std::uint8_t>(Stage::Names);
  send({Stage::Names, done, total, std::nullopt});
}

bool cancelled() { return CANCEL && CANCEL->load(std::memory_order_acquire); }

std::string stop_text() { return messages::stopped(); }

std::expected<void, std::string> check_cancel() {
  if (cancelled()) return std::unexpected(stop_text());
  return {};
}

}  // namespace progress
