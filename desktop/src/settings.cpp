#include "desktop/src/settings.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "engine/src/json_read.h"

namespace settings {

// Both records read only from an object: the array form json_read also allows for records is
// refused here with the record's own name.
template <typename R>
class ObjectOnlyFrame final : public json_read::Frame {
 public:
  explicit ObjectOnlyFrame(R& target) : target_(target) {}
  Step on(json_read::Cursor& cursor, const json_read::Event& e) override {
    const auto& record = json_record(static_cast<const R*>(nullptr));
    if (e.type != json_read::Event::Type::StartObject)
      return json_read::detail::invalid_type(cursor, e, record.expecting());
    return {Next::Become, std::make_unique<json_read::detail::RecordFrame<R>>(target_, record)};
  }

 private:
  R& target_;
};

const json_read::Record<EmlPolicy>& json_record(const EmlPolicy*) {
  static const json_read::Record<EmlPolicy> r(
      "EmlPolicy", {
                       json_read::field_or_default("max_depth", &EmlPolicy::max_depth),
                       json_read::field_or_default("types", &EmlPolicy::types),
                   });
  return r;
}

const json_read::Record<AppSettings>& json_record(const AppSettings*) {
  using json_read::field_or_default;
  static const json_read::Record<AppSettings> r(
      "AppSettings", {
                         field_or_default("ner_model_dir", &AppSettings::ner_model_dir),
                         field_or_default("ner_ort_dylib", &AppSettings::ner_ort_dylib),
                         field_or_default("ner_disabled", &AppSettings::ner_disabled),
                         field_or_default("pdfium_path", &AppSettings::pdfium_path),
                         field_or_default("pdf_raster_only", &AppSettings::pdf_raster_only),
                         field_or_default("ocr_model_dir", &AppSettings::ocr_model_dir),
                         field_or_default("ocr_disabled", &AppSettings::ocr_disabled),
                         field_or_default("update_endpoint", &AppSettings::update_endpoint),
                         field_or_default("update_auto_check", &AppSettings::update_auto_check),
                         field_or_default("eml_policy", &AppSettings::eml_policy),
                         field_or_default("handoff_endpoint", &AppSettings::handoff_endpoint),
                         field_or_default("keep_embedded_chart_data", &AppSettings::keep_embedded_chart_data),
                         field_or_default("usage_stats", &AppSettings::usage_stats),
                     });
  return r;
}

std::unique_ptr<json_read::Frame> json_frame(EmlPolicy& target) {
  return std::make_unique<ObjectOnlyFrame<EmlPolicy>>(target);
}
std::unique_ptr<json_read::Frame> json_frame(AppSettings& target) {
  return std::make_unique<ObjectOnlyFrame<AppSettings>>(target);
}

namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string to_text(const AppSettings& s) {
  nlohmann::ordered_json types = nlohmann::ordered_json::array();
  for (const auto& t : s.eml_policy.types) types.push_back(t);
  nlohmann::ordered_json eml = nlohmann::ordered_json::object();
  eml["max_depth"] = s.eml_policy.max_depth;
  eml["types"] = std::move(types);

  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ner_model_dir"] = text_or_null(s.ner_model_dir);
  j["ner_ort_dylib"] = text_or_null(s.ner_ort_dylib);
  j["ner_disabled"] = s.ner_disabled;
  j["pdfium_path"] = text_or_null(s.pdfium_path);
  j["pdf_raster_only"] = s.pdf_raster_only;
  j["ocr_model_dir"] = text_or_null(s.ocr_model_dir);
  j["ocr_disabled"] = s.ocr_disabled;
  j["update_endpoint"] = text_or_null(s.update_endpoint);
  j["update_auto_check"] = s.update_auto_check;
  j["eml_policy"] = std::move(eml);
  j["handoff_endpoint"] = text_or_null(s.handoff_endpoint);
  j["keep_embedded_chart_data"] = s.keep_embedded_chart_data;
  j["usage_stats"] = s.usage_stats;
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<AppSettings, std::string> from_text(std::string_view text) {
  auto read = json_read::read<AppSettings>(text);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

}  // namespace settings
