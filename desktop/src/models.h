// The entity model, the OCR models and the PDF engine of the desktop application: loading each once
// per process into the shared states, their status records and the eight commands of the page's
// model and PDF panel.
//
// Resolution (which folder and library) is discovery.h's, through the `host::Host` members declared in
// host.h and defined beside these functions. ONNX Runtime is loaded once per process under a label
// (host::bound_runtime); a later load asking for another library fails with the restart text until
// the application restarts. The process environment is never changed.
//
// Every function builds its `host::Host` anew and reads the settings file anew. Errors are finished
// texts for the user. `ensure_ner` may run on any thread: at most one entity-model load runs at a time
// and a configuration change during a load keeps that load out of the shared slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/src/discovery.h"
#include "desktop/src/host.h"
#include "desktop/src/states.h"

namespace models {

template <typename T>
using Result = host::Result<T>;

// The note of load_ner when the entity model is switched off, and when none was found or named.
inline constexpr std::string_view NER_DISABLED_NOTE = "识别模型已停用。";
inline constexpr std::string_view NER_NOT_FOUND_NOTE = "未找到模型，也未指定模型目录。";
// The note of configure_ner when the runtime library it resolves differs from the one loaded.
inline constexpr std::string_view RUNTIME_CHANGED_NOTE = "运行库路径已更改，重启应用后生效。";

// An engine taken from (or loaded for) a gated slot; `kept` is false when the configuration changed
// during the load and the engine was not put into the slot.
template <typename Engine>
struct Taken {
  std::shared_ptr<const Engine> engine;
  bool kept = true;
};

// The load loop of a slot guarded by a load gate and a generation counter:
//   resolve() -> Result<R> where R has `model_dir` (optional); no folder answers nothing;
//   load(const R&) -> Result<std::optional<std::shared_ptr<const Engine>>>.
// A held engine is answered at once; otherwise `waiting` runs (the caller is about to load or to wait
// for another caller's load), then one caller loads under the gate while others wait and take its
// engine. A generation change before the load starts resolves again; one during the load answers the
// engine with kept = false and leaves the slot empty. A failed load leaves the slot empty.
template <typename Engine, typename Resolve, typename Load>
Result<std::optional<Taken<Engine>>> gated_load(states::Guarded<std::shared_ptr<const Engine>>& slot,
                                                std::mutex& gate, std::atomic<std::uint64_t>& generation,
                                                Resolve&& resolve, Load&& load,
                                                const std::function<void()>& waiting = {}) {
  for (;;) {
    const std::uint64_t g = generation.load();
    auto r = resolve();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!r->model_dir) return std::nullopt;
    if (auto held = slot.get()) return Taken<Engine>{std::move(held), true};
    if (waiting) waiting();
    std::unique_lock lock(gate);
    if (auto held = slot.get()) return Taken<Engine>{std::move(held), true};
    if (generation.load() != g) continue;
    auto loaded = load(*r);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return std::nullopt;
    std::shared_ptr<const Engine> engine = std::move(**loaded);
    if (generation.load() == g) {
      slot.set(engine);
      return Taken<Engine>{std::move(engine), true};
    }
    return Taken<Engine>{std::move(engine), false};
  }
}

// The entity model with the hit cache detection goes through.
struct NerHandle {
  std::shared_ptr<const ner::NerEngine> engine;
  std::shared_ptr<pipeline::NerHitCache> hits;
};

// How ensure_ner loads an engine; host::Host::load_ner_from unless a caller substitutes one.
using NerLoader = std::function<Result<std::optional<std::shared_ptr<const ner::NerEngine>>>(
    const host::Host&, const discovery::ResolvedNer&)>;

// The shared entity model, loaded when the slot is empty; nothing when disabled or not found. An
// engine loaded while the configuration changed comes with a private cache of 64 entries.
Result<std::optional<NerHandle>> ensure_ner(const host::App& app, states::NerShared& shared,
                                            const NerLoader& loader = {});
// The shared OCR engine, loaded when the slot is empty (no gate: of two loads at once the later one
// stays); nothing when disabled or not found.
Result<std::optional<std::shared_ptr<const ocr::OcrEngine>>> ensure_ocr(const host::App& app,
                                                                        states::OcrShared& shared);

// The status records, written as compact JSON with every key present (null for absent values).
struct NerStatusDto {
  std::optional<std::string> model_dir;
  std::optional<std::string> ort_dylib;
  bool disabled = false;
  std::string source;
  std::optional<std::string> effective_model_dir;
  std::optional<std::string> effective_ort_dylib;
  std::optional<std::string> default_model_dir;
  bool loaded = false;
  std::optional<std::uint64_t> load_ms;
  std::optional<std::string> note;
  std::string to_json() const;
};

struct OcrStatusDto {
  std::optional<std::string> model_dir;
  bool disabled = false;
  std::string source;
  std::optional<std::string> effective_model_dir;
  std::optional<std::string> default_model_dir;
  bool loaded = false;
  std::optional<std::string> note;
  std::string to_json() const;
};

struct PdfStatusDto {
  std::optional<std::string> library;
  std::string source;
  std::optional<std::string> effective_library;
  std::optional<std::string> default_dir;
  bool bound = false;
  std::optional<std::string> bound_to;
  bool raster_only = false;
  std::optional<std::string> note;
  std::string to_json() const;
};

// The records: `note` goes before the resolution's own note (one space between them).
Result<NerStatusDto> ner_status(const host::App& app, const states::NerShared& shared,
                                std::optional<std::uint64_t> load_ms, std::optional<std::string> note);
Result<OcrStatusDto> ocr_status(const host::App& app, const states::OcrShared& shared,
                                std::optional<std::string> note);
// `note`, else the PDF restart note when the library resolved now is not the one bound.
Result<PdfStatusDto> pdf_status(const host::App& app, std::optional<std::string> note);
// ensure_ner timed: the status with the whole milliseconds it took and, when nothing was loaded, why.
Result<NerStatusDto> load_ner_now(const host::App& app, states::NerShared& shared,
                                  const NerLoader& loader = {});

// ---- The commands ----
// A null or blank text stores null; any other is stored as given. A failed save changes nothing in
// memory.
Result<NerStatusDto> get_ner_status(const host::App& app, const states::NerShared& shared);
// Saves the three settings, then empties the engine slot and the hit cache and moves the generation
// on (also when nothing changed).
Result<NerStatusDto> configure_ner(const host::App& app, states::NerShared& shared,
                                   const std::optional<std::string>& model_dir,
                                   const std::optional<std::string>& ort_dylib, bool disabled);
Result<NerStatusDto> load_ner(const host::App& app, states::NerShared& shared);
Result<OcrStatusDto> get_ocr_status(const host::App& app, const states::OcrShared& shared);
Result<OcrStatusDto> configure_ocr(const host::App& app, states::OcrShared& shared,
                                   const std::optional<std::string>& model_dir, bool disabled);
Result<PdfStatusDto> get_pdf_status(const host::App& app);
// Stores the library setting only: a bound engine keeps its library until the restart.
Result<PdfStatusDto> configure_pdf(const host::App& app, const std::optional<std::string>& library);
Result<PdfStatusDto> set_pdf_raster_only(const host::App& app, bool enabled);

}  // namespace models
