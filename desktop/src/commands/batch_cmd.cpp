#include "desktop/src/commands/batch_cmd.h"

#include <memory>
#include <optional>

#include "desktop/src/batch/expand.h"
#include "desktop/src/commands/json_out.h"
#include "desktop/src/commands/runner.h"
#include "desktop/src/messages.h"
#include "desktop/src/models.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/ner_line.h"
#include "desktop/src/usage_stats.h"
#include "engine/src/unicode.h"

namespace commands {

namespace {

bool valid_utf8(std::string_view s) { return unicode::is_valid_utf8(s); }

// Clears the running flag on every way out of the batch thread.
struct RunningGuard {
  states::Flag running;
  ~RunningGuard() { running->store(false, std::memory_order_release); }
};

}  // namespace

std::string BatchInputDto::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.member("path", path);
  w.member("fileName", file_name);
  w.end_object();
  return w.take();
}

std::string batch_event_json(const batch::BatchEvent& event) {
  json_out::Writer w;
  w.begin_object();
  if (const auto* s = std::get_if<batch::Started>(&event)) {
    w.member("kind", "started");
    w.member("total", s->total);
  } else if (const auto* i = std::get_if<batch::Item>(&event)) {
    w.member("kind", "item");
    w.member("index", i->index);
    w.key("item");
    w.raw(batch::to_json(i->item, false));
  } else {
    w.member("kind", "finished");
    w.key("summary");
    w.raw(batch::to_json(std::get<batch::Finished>(event).summary, false));
  }
  w.end_object();
  return w.take();
}

std::string batch_error_json(std::string_view message) {
  json_out::Writer w;
  w.begin_object();
  w.member("kind", "error");
  w.member("message", message);
  w.end_object();
  return w.take();
}

std::vector<BatchInputDto> expand_batch_inputs(const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> given(paths.begin(), paths.end());
  std::vector<BatchInputDto> out;
  for (const auto& p : batch::expand_inputs(given)) {
    const std::string name = p.filename().string();
    out.push_back({host::display(p), valid_utf8(name) ? name : std::string()});
  }
  return out;
}

void cancel_batch(states::BatchShared& batch) { batch.cancel->store(true); }

Answer<std::uint64_t> start_batch(const BatchContext& ctx, std::string_view matter_id,
                                  std::string_view preset, const std::vector<std::string>& paths,
                                  std::string_view ticks, bool restart) {
  if (auto h = ctx.inst.host(); !h) return std::unexpected(h.error());
  batch::BatchTicks policy;
  if (ticks == "all")
    policy = batch::BatchTicks::All;
  else if (ticks == "auto")
    policy = batch::BatchTicks::Auto;
  else
    return std::unexpected("unknown ticks policy: " + std::string(ticks));
  if (auto labels = pipeline::preset_excluded_labels(preset); !labels) return std::unexpected(labels.error());
  std::vector<std::filesystem::path> given(paths.begin(), paths.end());
  std::vector<std::filesystem::path> inputs = batch::expand_inputs(given);
  if (inputs.empty()) return std::unexpected(messages::batch_nothing_to_do());

  const states::Flag running = ctx.batch->running;
  const states::Flag cancel = ctx.batch->cancel;
  if (running->exchange(true)) return std::unexpected(messages::batch_already_running());
  cancel->store(false);
  auto fail = [&](std::string text) -> Answer<std::uint64_t> {
    running->store(false, std::memory_order_release);
    return std::unexpected(std::move(text));
  };

  // The engines, gathered before the thread exists.
  std::shared_ptr<const ocr::OcrEngine> ocr_engine;
  std::optional<models::NerHandle> ner;
  report::Seed seed{};
  bool raster_only = false;
  try {
    bool any_pdf = false;
    for (const auto& p : inputs) any_pdf = any_pdf || pipeline::may_hold_pdf(p);
    if (any_pdf) {
      auto h = ctx.inst.host();
      if (!h) return fail(h.error());
      if (auto bound = h->ensure_pdf(); !bound) return fail(bound.error());
      if (ctx.ocr) {
        auto o = models::ensure_ocr(ctx.inst.app, *ctx.ocr);
        if (!o) return fail(o.error());
        if (*o) ocr_engine = **o;
      }
    }
    if (ctx.ner) {
      auto n = models::ensure_ner(ctx.inst.app, *ctx.ner);
      if (!n) return fail(n.error());
      ner = *n;
    }
    auto h = ctx.inst.host();
    if (!h) return fail(h.error());
    auto s = h->signing_seed();
    if (!s) return fail(s.error());
    seed = *s;
    auto settings = h->load_settings();
    if (!settings) return fail(settings.error());
    raster_only = settings->pdf_raster_only;
  } catch (...) {
    return fail(join_failure_text(std::current_exception()));
  }

  batch::BatchRequest request;
  request.matter_id = std::string(matter_id);
  request.preset = std::string(preset);
  request.inputs = inputs;
  request.app_version = std::string(usage_stats::APP_VERSION);
  request.seed = seed;
  request.ticks = policy;
  request.pdf_mode = raster_only ? pdf::RedactMode::RasterOnly : pdf::RedactMode::Auto;
  request.restart = restart;

  auto job = [inst = ctx.inst, running, cancel, send = ctx.send, body = ctx.body, request, ner,
              ocr_engine]() {
    RunningGuard guard{running};
    auto emit = [&send](std::string json) {
      try {
        if (send) send(std::move(json));
      } catch (...) {
      }
    };
    try {
      auto v = inst.vault();
      if (!v) return emit(batch_error_json(v.error()));
      const batch::EventSink sink = [&emit](const batch::BatchEvent& e) { emit(batch_event_json(e)); };
      batch::BatchSummary summary;
      if (body) {
        summary = body(*v, request, *cancel, sink);
      } else {
        std::unique_ptr<pipeline::NerLine> line;
        if (ner && ner->engine)
          line = std::make_unique<pipeline::CachedNerLine>(
              std::make_unique<pipeline::GlinerLine>(ner->engine), ner->hits);
        std::optional<pipeline::RapidOcrPage> ocr_page;
        if (ocr_engine) ocr_page.emplace(ocr_engine);
        summary = batch::run_batch(*v, request, line.get(), ocr_page ? &*ocr_page : nullptr, *cancel, sink);
      }
      if (auto h = inst.host(); h) usage_stats::record_batch(*h, summary);
    } catch (...) {
      emit(batch_error_json(join_failure_text(std::current_exception())));
    }
  };
  std::optional<std::string> not_started;
  detail::spawn(std::move(job), [&](std::string text) { not_started = std::move(text); });
  if (not_started) return fail(*not_started);
  return static_cast<std::uint64_t>(inputs.size());
}

}  // namespace commands
