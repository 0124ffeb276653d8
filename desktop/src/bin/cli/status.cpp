// The command "status": where things are for this installation, and after its seven lines the notes
// on a model that is missing or cannot be used. It only reads: no model is loaded, no library bound
// and no vault opened.

#include "desktop/src/bin/cli/cli.h"

#include "desktop/src/discovery.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/usage_stats.h"
#include "ner/src/engine.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

using usage_stats::APP_VERSION;

std::string_view shown_source(discovery::OcrSource source) {
  switch (source) {
    case discovery::OcrSource::Disabled:
      return "Disabled";
    case discovery::OcrSource::Explicit:
      return "Explicit";
    case discovery::OcrSource::Env:
      return "Env";
    case discovery::OcrSource::Auto:
      return "Auto";
    case discovery::OcrSource::None:
      break;
  }
  return "None";
}

std::string_view shown_source(discovery::PdfiumSource source) {
  switch (source) {
    case discovery::PdfiumSource::Explicit:
      return "Explicit";
    case discovery::PdfiumSource::Env:
      return "Env";
    case discovery::PdfiumSource::Auto:
      return "Auto";
    case discovery::PdfiumSource::None:
      break;
  }
  return "None";
}

std::string path_text(const std::optional<fs::path>& path) { return path ? host::display(*path) : "(none)"; }
Json path_json(const std::optional<fs::path>& path) {
  return path ? Json(host::display(*path)) : Json(nullptr);
}
Json text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Result<> cmd_status(Ctx& ctx, const Args&) {
  const host::Host& host = ctx.host();
  auto ner = host.resolve_ner();
  if (!ner) return input_error(ner.error());
  auto ocr = host.resolve_ocr();
  if (!ocr) return input_error(ocr.error());
  auto pdfium = host.resolve_pdfium();
  if (!pdfium) return input_error(pdfium.error());

  const rulepack::Rules pack = rulepack::active();
  const rulepack::InUse overlay = rulepack::overlay();
  const std::optional<std::string> note = rulepack::overlay_note();
  const bool imported = pack->imported_path.has_value();

  std::string rules = pack->version + " (" + (imported ? "imported" : "built_in") + ", " +
                      std::to_string(pack->rule_count) + " rules)";
  if (overlay) rules += ", overlay " + overlay->id + " " + overlay->version;
  std::string roots;
  Json roots_json = Json::array();
  for (const fs::path& dir : host.search_dirs()) {
    roots += (roots.empty() ? "" : " ; ") + host::display(dir);
    roots_json.push_back(host::display(dir));
  }
  std::string text = "version " + std::string(APP_VERSION) + ", rules " + rules + "\n" +
                     "data: " + host::display(host.data_dir()) + "\n" +
                     "config: " + host::display(host.config_dir()) + "\n" + "roots: " + roots + "\n" +
                     "ner: " + std::string(shown_source(ner->source)) + " " + path_text(ner->model_dir) +
                     "\n" + "pdfium: " + std::string(shown_source(pdfium->source)) + " " +
                     path_text(pdfium->path) + "\n" + "ocr: " + std::string(shown_source(ocr->source)) + " " +
                     path_text(ocr->model_dir);
  // What stands in the way of a model, and where a missing one goes.
  if (ner->note) text += "\nner note: " + *ner->note;
  if (ocr->note) text += "\nocr note: " + *ocr->note;

  const std::optional<fs::path> model_file = ner->model_dir ? ner::model_file(*ner->model_dir) : std::nullopt;
  const Json value = {
      {"appVersion", APP_VERSION},
      {"configDir", host::display(host.config_dir())},
      {"dataDir", host::display(host.data_dir())},
      {"ner",
       {{"defaultModelDir", path_json(ner->default_dir)},
        {"modelDir", path_json(ner->model_dir)},
        {"modelFile", path_json(model_file)},
        {"note", text_json(ner->note)},
        {"ortDylib", path_json(ner->ort_dylib)},
        {"source", shown_source(ner->source)}}},
      {"ocr",
       {{"defaultModelDir", path_json(ocr->default_dir)},
        {"modelDir", path_json(ocr->model_dir)},
        {"note", text_json(ocr->note)},
        {"ortDylib", path_json(ocr->ort_dylib)},
        {"source", shown_source(ocr->source)}}},
      {"overlayId", overlay ? Json(overlay->id) : Json(nullptr)},
      {"overlayNote", note ? Json(*note) : Json(nullptr)},
      {"overlayVersion", overlay ? Json(overlay->version) : Json(nullptr)},
      {"pdfium", {{"library", path_json(pdfium->path)}, {"source", shown_source(pdfium->source)}}},
      {"roots", std::move(roots_json)},
      {"ruleCount", pack->rule_count},
      {"rulesSource", imported ? "imported" : "built_in"},
      {"rulesVersion", pack->version},
  };
  ctx.print(text, value);
  return {};
}

}  // namespace cli
