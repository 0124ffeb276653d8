#include "desktop/src/commands/info_cmd.h"

#include "desktop/src/commands/json_out.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/rulepack.h"
#include "engine/src/report.h"
#include "engine/src/rules.h"

namespace commands {

namespace {

void optional_text(json_out::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

}  // namespace

std::string EngineProbe::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.member("rulesVersion", rules_version);
  w.member("ruleCount", rule_count);
  w.key("sampleHits");
  w.begin_array();
  for (const auto& line : sample_hits) w.string(line);
  w.end_array();
  w.end_object();
  return w.take();
}

std::string VerifyReportDto::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.member("status", status);
  optional_text(w, "publicKeyHex", public_key_hex);
  optional_text(w, "reason", reason);
  w.key("createdUnix");
  if (created_unix)
    w.number(*created_unix);
  else
    w.null();
  optional_text(w, "outputSha256", output_sha256);
  w.end_object();
  return w.take();
}

Answer<EngineProbe> engine_probe(std::string_view sample) {
  auto pack = rules::CompiledPack::from_json(rulepack::detection_json());
  if (!pack) return std::unexpected(pack.error().message());
  auto hits = pack->scan(sample);
  if (!hits) return std::unexpected(hits.error().message);
  EngineProbe probe{pack->version(), pack->rules().size(), {}};
  for (const auto& h : *hits)
    probe.sample_hits.push_back(h.rule_id + "  [" + std::to_string(h.start) + ".." + std::to_string(h.end) +
                                "]  " + h.text);
  return probe;
}

Answer<VerifyReportDto> verify_report(const std::filesystem::path& path) {
  auto bytes = pipeline::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto report = report::RedactionReport::parse(*bytes);
  if (!report) return std::unexpected(messages::report_invalid(report.error()));
  const auto verdict = report->verify();
  using Status = report::Verification::Status;
  switch (verdict.status) {
    case Status::Valid:
      return VerifyReportDto{"valid", verdict.text, std::nullopt, report->created_unix,
                             report->output.sha256};
    case Status::Invalid:
      return VerifyReportDto{"invalid", std::nullopt, verdict.text, std::nullopt, std::nullopt};
    case Status::Unsigned:
      break;
  }
  return VerifyReportDto{"unsigned", std::nullopt, "报告未签名", report->created_unix, report->output.sha256};
}

}  // namespace commands
