#include "desktop/src/batch/records.h"

#include <nlohmann/json.hpp>

#include "desktop/src/host.h"
#include "engine/src/labels.h"
#include "engine/src/unicode.h"

namespace batch {

namespace {

using Json = nlohmann::ordered_json;

void put(Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

Json item_json(const BatchItem& item) {
  Json j = Json::object();
  j["path"] = item.path;
  j["fileName"] = item.file_name;
  j["relativePath"] = item.relative_path;
  j["status"] = status_text(item.status);
  put(j, "error", item.error);
  put(j, "refusalSummary", item.refusal_summary);
  put(j, "outputPath", item.output_path);
  put(j, "reportJsonPath", item.report_json_path);
  put(j, "reportDocxPath", item.report_docx_path);
  put(j, "reportPdfPath", item.report_pdf_path);
  j["detections"] = item.detections;
  j["ticked"] = item.ticked;
  j["reviewLeft"] = item.review_left;
  j["replaced"] = item.replaced;
  j["entities"] = item.entities;
  j["hiddenFixed"] = item.hidden_fixed;
  j["elapsedMs"] = item.elapsed_ms;
  put(j, "inputSha256", item.input_sha256);
  put(j, "outputSha256", item.output_sha256);
  put(j, "reportId", item.report_id);
  j["counts"] = Json{{"person", item.counts.person},
                     {"organization", item.counts.organization},
                     {"address", item.counts.address},
                     {"codename", item.counts.codename},
                     {"other", item.counts.other}};
  j["preset"] = item.preset;
  put(j, "rulesVersion", item.rules_version);
  if (item.name_change) j["nameChange"] = pipeline::name_change_code(*item.name_change);
  return j;
}

Json summary_json(const BatchSummary& s) {
  Json j = Json::object();
  j["schema"] = s.schema;
  j["appVersion"] = s.app_version;
  j["matterId"] = s.matter_id;
  j["preset"] = s.preset;
  j["ticks"] = s.ticks == BatchTicks::All ? "all" : "auto";
  j["startedUnix"] = s.started_unix;
  j["finishedUnix"] = s.finished_unix;
  j["rulesVersion"] = s.rules_version;
  put(j, "overlayId", s.overlay_id);
  put(j, "overlayVersion", s.overlay_version);
  j["total"] = s.total;
  j["done"] = s.done;
  j["failed"] = s.failed;
  j["cancelled"] = s.cancelled;
  j["skipped"] = s.skipped;
  Json items = Json::array();
  for (const BatchItem& item : s.items) items.push_back(item_json(item));
  j["items"] = std::move(items);
  j["restart"] = s.restart;
  put(j, "resumeReset", s.resume_reset);
  put(j, "resumeNote", s.resume_note);
  put(j, "summaryJsonPath", s.summary_json_path);
  put(j, "summaryDocxPath", s.summary_docx_path);
  put(j, "summaryPdfPath", s.summary_pdf_path);
  put(j, "summaryNote", s.summary_note);
  return j;
}

std::string dump(const Json& j, bool pretty) {
  return j.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view status_text(ItemStatus status) {
  switch (status) {
    case ItemStatus::Done:
      return "done";
    case ItemStatus::Failed:
      return "failed";
    case ItemStatus::Cancelled:
      return "cancelled";
    case ItemStatus::Skipped:
      return "skipped";
  }
  return "failed";
}

KindCounts KindCounts::of(std::span<const report::CategoryCount> categories) {
  KindCounts counts;
  for (const report::CategoryCount& c : categories) {
    const std::string_view word = labels::label_word(c.label, "en");
    if (word == "Person")
      counts.person += c.replaced;
    else if (word == "Organisation")
      counts.organization += c.replaced;
    else if (word == "Address")
      counts.address += c.replaced;
    else if (word == "Code name")
      counts.codename += c.replaced;
    else
      counts.other += c.replaced;
  }
  return counts;
}

BatchItem BatchItem::blank(const std::filesystem::path& input, std::string_view relative_path,
                           std::string_view preset) {
  BatchItem item;
  item.path = host::display(input);
  const std::string name = input.filename().native();
  if (unicode::is_valid_utf8(name)) item.file_name = name;
  item.relative_path = relative_path;
  item.preset = preset;
  return item;
}

std::string to_json(const BatchItem& item, bool pretty) { return dump(item_json(item), pretty); }

std::string to_json(const BatchSummary& summary, bool pretty) { return dump(summary_json(summary), pretty); }

}  // namespace batch
