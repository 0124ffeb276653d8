#include "desktop/src/models.h"

// The runtime's label and the load it stands for are set together under one lock, so the label is
// always that of the library ONNX Runtime was actually loaded from: a failed load fixes nothing and a
// corrected choice can still succeed without a restart.

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "desktop/src/messages.h"
#include "desktop/src/progress.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/unicode.h"
#include "ner/src/engine.h"
#include "ner/src/ort.h"
#include "ocr/src/ocr.h"

namespace host {
namespace fs = std::filesystem;
namespace {

std::mutex RUNTIME_MUTEX;
std::optional<std::string> BOUND_RUNTIME;  // guarded by RUNTIME_MUTEX; set once

// The library file of no choice at all: the loader's own search.
constexpr const char* DEFAULT_ORT_LIBRARY = "libonnxruntime.so.1";

std::optional<std::string> env_given(const char* name) {
  auto v = env_text(name);
  if (!discovery::given(v)) return std::nullopt;
  return v;
}

// Why a runtime could not be bound.
struct BindFailure {
  bool changed = false;  // another library is loaded: the restart text
  std::string text;
};

std::expected<void, BindFailure> bind(const std::optional<fs::path>& library) {
  const std::string label = dylib_label(library);
  std::lock_guard lock(RUNTIME_MUTEX);
  if (BOUND_RUNTIME) {
    if (*BOUND_RUNTIME != label) return std::unexpected(BindFailure{true, messages::runtime_path_changed()});
    return {};
  }
  std::string file = DEFAULT_ORT_LIBRARY;
  if (library)
    file = library->string();
  else if (auto at_start = env_dylib_at_start())
    file = *at_start;
  auto loaded = ort::load(file);
  if (!loaded) return std::unexpected(BindFailure{false, loaded.error().message});
  BOUND_RUNTIME = label;
  return {};
}

bool located(const discovery::ResolvedNer& r) {
  return r.source == discovery::OcrSource::Explicit || r.source == discovery::OcrSource::Env;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string dylib_label(const std::optional<fs::path>& library) {
  if (library) return display(*library);
  if (auto at_start = env_dylib_at_start()) return *at_start;
  return "(env)";
}

std::optional<std::string> bound_runtime() {
  std::lock_guard lock(RUNTIME_MUTEX);
  return BOUND_RUNTIME;
}

discovery::NerLookup Host::ner_lookup() const {
  return {search_dirs_, env_given("ZORERADI_NER_MODEL_DIR"), dylib_at_start_};
}

Result<discovery::ResolvedNer> Host::resolve_ner() const {
  auto settings = load_settings();
  if (!settings) return std::unexpected(settings.error());
  return discovery::resolve_ner(*settings, ner_lookup());
}

Result<discovery::ResolvedNer> Host::resolve_ocr() const {
  const auto env_dir = env_text("ZORERADI_OCR_MODEL_DIR");
  auto settings = load_settings();
  if (!settings) return std::unexpected(settings.error());
  return discovery::resolve_ocr(*settings, ner_lookup(), env_dir);
}

Result<discovery::ResolvedPdfium> Host::resolve_pdfium() const {
  const auto env_path = env_given("ZORERADI_PDFIUM_PATH");
  auto settings = load_settings();
  if (!settings) return std::unexpected(settings.error());
  return discovery::resolve_pdfium(*settings, env_path, search_dirs_);
}

Result<void> Host::bind_runtime(const std::optional<fs::path>& library) const {
  auto bound = bind(library);
  if (!bound) return std::unexpected(std::move(bound.error().text));
  return {};
}

Result<std::optional<std::shared_ptr<const ner::NerEngine>>> Host::load_ner_from(
    const discovery::ResolvedNer& resolved) const {
  if (!resolved.model_dir) return std::nullopt;
  if (auto bound = bind(resolved.ort_dylib); !bound) {
    if (bound.error().changed) return std::unexpected(std::move(bound.error().text));
    return std::unexpected(messages::model_load_failed(false, located(resolved), bound.error().text));
  }
  auto engine = ner::NerEngine::load(ner::NerConfig::from_model_dir(*resolved.model_dir));
  if (!engine)
    return std::unexpected(messages::model_load_failed(false, located(resolved), engine.error().message()));
  return std::make_shared<const ner::NerEngine>(std::move(*engine));
}

Result<std::optional<std::shared_ptr<const ocr::OcrEngine>>> Host::load_ocr_from(
    const discovery::ResolvedNer& resolved) const {
  if (!resolved.model_dir) return std::nullopt;
  if (auto bound = bind(resolved.ort_dylib); !bound) {
    if (bound.error().changed) return std::unexpected(std::move(bound.error().text));
    return std::unexpected(messages::model_load_failed(true, located(resolved), bound.error().text));
  }
  auto engine = ocr::OcrEngine::load(ocr::OcrConfig::from_model_dir(*resolved.model_dir));
  if (!engine)
    return std::unexpected(messages::model_load_failed(true, located(resolved), engine.error().text()));
  return std::make_shared<const ocr::OcrEngine>(std::move(*engine));
}

Result<bool> Host::ensure_pdf() const {
  auto resolved = resolve_pdfium();
  if (!resolved) return std::unexpected(resolved.error());
  if (!resolved->path) return pdf::PdfEngine::current().has_value();
  auto bound = pdf::PdfEngine::bind(resolved->path->string());
  if (!bound) return std::unexpected(messages::pdf_error(bound.error()));
  return true;
}

}  // namespace host

namespace models {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::optional<std::string> shown(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return host::display(*p);
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Null or blank: absent; anything else as given.
std::optional<std::string> setting_text(const std::optional<std::string>& v) {
  if (!discovery::given(v)) return std::nullopt;
  return v;
}

std::optional<std::string> joined_note(std::optional<std::string> first,
                                       const std::optional<std::string>& second) {
  if (first && second) return *first + " " + *second;
  if (first) return first;
  return second;
}

// The settings of a fresh host, or its error.
Result<settings::AppSettings> settings_of(const host::App& app) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  return h->load_settings();
}

// The lookup of a fresh host, or an empty one when the installation cannot be found.
discovery::NerLookup lookup_of(const host::App& app) {
  auto h = host::host(app);
  if (!h) return {};
  return h->ner_lookup();
}

// Loads the settings, lets `change` edit them and saves them.
Result<void> change_settings(const host::App& app,
                             const std::function<void(settings::AppSettings&)>& change) {
  auto settings = settings_of(app);
  if (!settings) return std::unexpected(settings.error());
  change(*settings);
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  return h->save_settings(*settings);
}

// ZORERADI_PDFIUM_PATH when given.
std::optional<std::string> pdfium_env() {
  auto v = host::env_text("ZORERADI_PDFIUM_PATH");
  if (!discovery::given(v)) return std::nullopt;
  return v;
}

discovery::ResolvedNer resolve_ner_now(const settings::AppSettings& settings, const host::App& app) {
  return discovery::resolve_ner(settings, lookup_of(app));
}

}  // namespace

std::string NerStatusDto::to_json() const {
  Json j;
  j["modelDir"] = or_null(model_dir);
  j["ortDylib"] = or_null(ort_dylib);
  j["disabled"] = disabled;
  j["source"] = source;
  j["effectiveModelDir"] = or_null(effective_model_dir);
  j["effectiveOrtDylib"] = or_null(effective_ort_dylib);
  j["defaultModelDir"] = or_null(default_model_dir);
  j["loaded"] = loaded;
  j["loadMs"] = load_ms ? Json(*load_ms) : Json(nullptr);
  j["note"] = or_null(note);
  return dump(j);
}

std::string OcrStatusDto::to_json() const {
  Json j;
  j["modelDir"] = or_null(model_dir);
  j["disabled"] = disabled;
  j["source"] = source;
  j["effectiveModelDir"] = or_null(effective_model_dir);
  j["defaultModelDir"] = or_null(default_model_dir);
  j["loaded"] = loaded;
  j["note"] = or_null(note);
  return dump(j);
}

std::string PdfStatusDto::to_json() const {
  Json j;
  j["library"] = or_null(library);
  j["source"] = source;
  j["effectiveLibrary"] = or_null(effective_library);
  j["defaultDir"] = or_null(default_dir);
  j["bound"] = bound;
  j["boundTo"] = or_null(bound_to);
  j["rasterOnly"] = raster_only;
  j["note"] = or_null(note);
  return dump(j);
}

Result<std::optional<NerHandle>> ensure_ner(const host::App& app, states::NerShared& shared,
                                            const NerLoader& loader) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  auto taken = gated_load<ner::NerEngine>(
      shared.engine, shared.load_gate, shared.generation, [&] { return h->resolve_ner(); },
      [&](const discovery::ResolvedNer& r) { return loader ? loader(*h, r) : h->load_ner_from(r); },
      [] { progress::stage(progress::Stage::Model); });
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!*taken) return std::nullopt;
  auto hits =
      (*taken)->kept ? shared.hits : std::make_shared<pipeline::NerHitCache>(states::NER_HIT_CACHE_ENTRIES);
  return NerHandle{std::move((*taken)->engine), std::move(hits)};
}

Result<std::optional<std::shared_ptr<const ocr::OcrEngine>>> ensure_ocr(const host::App& app,
                                                                        states::OcrShared& shared) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  auto r = h->resolve_ocr();
  if (!r) return std::unexpected(r.error());
  if (!r->model_dir) return std::nullopt;
  if (auto held = shared.engine.get()) return held;
  auto loaded = h->load_ocr_from(*r);
  if (!loaded || !*loaded) return loaded;
  shared.engine.set(**loaded);
  return loaded;
}

Result<NerStatusDto> ner_status(const host::App& app, const states::NerShared& shared,
                                std::optional<std::uint64_t> load_ms, std::optional<std::string> note) {
  auto settings = settings_of(app);
  if (!settings) return std::unexpected(settings.error());
  const discovery::ResolvedNer r = resolve_ner_now(*settings, app);
  NerStatusDto d;
  d.model_dir = settings->ner_model_dir;
  d.ort_dylib = settings->ner_ort_dylib;
  d.disabled = settings->ner_disabled;
  d.source = discovery::source_name(r.source);
  d.effective_model_dir = shown(r.model_dir);
  d.effective_ort_dylib = shown(r.ort_dylib);
  d.default_model_dir = shown(r.default_dir);
  d.loaded = shared.engine.get() != nullptr;
  d.load_ms = load_ms;
  d.note = joined_note(std::move(note), r.note);
  return d;
}

Result<OcrStatusDto> ocr_status(const host::App& app, const states::OcrShared& shared,
                                std::optional<std::string> note) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  auto r = h->resolve_ocr();
  if (!r) return std::unexpected(r.error());
  auto settings = h->load_settings();
  if (!settings) return std::unexpected(settings.error());
  OcrStatusDto d;
  d.model_dir = settings->ocr_model_dir;
  d.disabled = settings->ocr_disabled;
  d.source = discovery::source_name(r->source);
  d.effective_model_dir = shown(r->model_dir);
  d.default_model_dir = shown(r->default_dir);
  d.loaded = shared.engine.get() != nullptr;
  d.note = joined_note(std::move(note), r->note);
  return d;
}

Result<PdfStatusDto> pdf_status(const host::App& app, std::optional<std::string> note) {
  auto settings = settings_of(app);
  if (!settings) return std::unexpected(settings.error());
  const discovery::ResolvedPdfium r = discovery::resolve_pdfium(*settings, pdfium_env(), lookup_of(app).dirs);
  const std::optional<std::string> bound = pdf::PdfEngine::bound_to();
  PdfStatusDto d;
  d.library = settings->pdfium_path;
  d.source = discovery::source_name(r.source);
  d.effective_library = shown(r.path);
  d.default_dir = shown(r.default_dir);
  d.bound = bound.has_value();
  d.bound_to = bound;
  d.raster_only = settings->pdf_raster_only;
  if (note)
    d.note = std::move(note);
  else if (r.path && bound && *bound != r.path->string())
    d.note = messages::pdf_runtime_changed();
  return d;
}

Result<NerStatusDto> load_ner_now(const host::App& app, states::NerShared& shared, const NerLoader& loader) {
  const auto start = std::chrono::steady_clock::now();
  auto e = ensure_ner(app, shared, loader);
  if (!e) return std::unexpected(std::move(e.error()));
  std::optional<std::string> note;
  if (!*e) {
    auto settings = settings_of(app);
    if (!settings) return std::unexpected(settings.error());
    const bool disabled = resolve_ner_now(*settings, app).source == discovery::OcrSource::Disabled;
    note = std::string(disabled ? NER_DISABLED_NOTE : NER_NOT_FOUND_NOTE);
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  auto status = ner_status(app, shared, static_cast<std::uint64_t>(ms.count()), std::move(note));
  e->reset();
  return status;
}

Result<NerStatusDto> get_ner_status(const host::App& app, const states::NerShared& shared) {
  return ner_status(app, shared, std::nullopt, std::nullopt);
}

Result<NerStatusDto> configure_ner(const host::App& app, states::NerShared& shared,
                                   const std::optional<std::string>& model_dir,
                                   const std::optional<std::string>& ort_dylib, bool disabled) {
  auto saved = change_settings(app, [&](settings::AppSettings& s) {
    s.ner_model_dir = setting_text(model_dir);
    s.ner_ort_dylib = setting_text(ort_dylib);
    s.ner_disabled = disabled;
  });
  if (!saved) return std::unexpected(saved.error());
  shared.generation.fetch_add(1);
  shared.engine.set(nullptr);
  shared.hits->clear();
  auto settings = settings_of(app);
  if (!settings) return std::unexpected(settings.error());
  const discovery::ResolvedNer r = resolve_ner_now(*settings, app);
  std::optional<std::string> note;
  const auto bound = host::bound_runtime();
  if (bound && r.model_dir && host::dylib_label(r.ort_dylib) != *bound)
    note = std::string(RUNTIME_CHANGED_NOTE);
  return ner_status(app, shared, std::nullopt, std::move(note));
}

Result<NerStatusDto> load_ner(const host::App& app, states::NerShared& shared) {
  return load_ner_now(app, shared);
}

Result<OcrStatusDto> get_ocr_status(const host::App& app, const states::OcrShared& shared) {
  return ocr_status(app, shared, std::nullopt);
}

Result<OcrStatusDto> configure_ocr(const host::App& app, states::OcrShared& shared,
                                   const std::optional<std::string>& model_dir, bool disabled) {
  auto saved = change_settings(app, [&](settings::AppSettings& s) {
    s.ocr_model_dir = setting_text(model_dir);
    s.ocr_disabled = disabled;
  });
  if (!saved) return std::unexpected(saved.error());
  shared.engine.set(nullptr);
  return ocr_status(app, shared, std::nullopt);
}

Result<PdfStatusDto> get_pdf_status(const host::App& app) { return pdf_status(app, std::nullopt); }

Result<PdfStatusDto> configure_pdf(const host::App& app, const std::optional<std::string>& library) {
  auto saved = change_settings(app, [&](settings::AppSettings& s) { s.pdfium_path = setting_text(library); });
  if (!saved) return std::unexpected(saved.error());
  return pdf_status(app, std::nullopt);
}

Result<PdfStatusDto> set_pdf_raster_only(const host::App& app, bool enabled) {
  auto saved = change_settings(app, [&](settings::AppSettings& s) { s.pdf_raster_only = enabled; });
  if (!saved) return std::unexpected(saved.error());
  return pdf_status(app, std::nullopt);
}

}  // namespace models
