#include "desktop/src/commands/engines.h"

#include "desktop/src/models.h"

namespace commands {

std::expected<Engines, std::string> prepare_engines(const AppContext& ctx, states::NerShared& ner,
                                                    states::OcrShared& ocr, const std::filesystem::path& path) {
  Engines e;
  if (pipeline::may_hold_pdf(path)) {
    auto h = host::host(ctx.app);
    if (!h) return std::unexpected(h.error());
    if (auto bound = h->ensure_pdf(); !bound) return std::unexpected(bound.error());
    auto engine = models::ensure_ocr(ctx.app, ocr);
    if (!engine) return std::unexpected(engine.error());
    if (*engine) e.ocr = std::make_unique<pipeline::RapidOcrPage>(std::move(**engine));
  }
  auto handle = models::ensure_ner(ctx.app, ner, ctx.ner_loader);
  if (!handle) return std::unexpected(handle.error());
  if (*handle) {
    e.line = std::make_unique<pipeline::CachedNerLine>(std::make_unique<pipeline::GlinerLine>((*handle)->engine),
                                                       (*handle)->hits);
  }
  return e;
}

std::set<std::uint64_t> selection_of(std::span<const std::uint64_t> selected) {
  return {selected.begin(), selected.end()};
}

}  // namespace commands
