// preview_now: the body of preview_file, declared in document.h.
#include "desktop/src/commands/document.h"

#include "desktop/src/commands/engines.h"
#include "desktop/src/pipeline/preview.h"
#include "desktop/src/progress.h"

namespace commands {

Result<PreviewReport> preview_now(const AppContext& ctx, states::NerShared& ner, states::OcrShared& ocr,
                                  std::string_view matter_id, const std::filesystem::path& path,
                                  std::string_view preset, std::span<const std::uint64_t> selected,
                                  std::span<const pipeline::UserMerge> merges, const std::string& fingerprint) {
  auto vault = open_vault(ctx);
  if (!vault) return std::unexpected(vault.error());
  auto engines = prepare_engines(ctx, ner, ocr, path);
  if (!engines) return std::unexpected(engines.error());
  const std::set<std::uint64_t> selection = selection_of(selected);
  if (auto c = progress::check_cancel(); !c) return std::unexpected(c.error());
  progress::stage(progress::Stage::Read);
  auto planned = pipeline::preview(*vault, matter_id, path, preset, selection, merges, engines->line_ptr(),
                                   std::optional<std::string>(fingerprint), engines->ocr_ptr());
  if (!planned) return std::unexpected(planned.error());
  PreviewReport r;
  for (pipeline::PlanAssignment& a : planned->assignments)
    r.assignments.push_back({std::move(a.surface), std::move(a.placeholder), a.members, std::move(a.cls)});
  for (pipeline::PreviewParagraph& p : planned->paragraphs)
    r.paragraphs.push_back({p.para, std::move(p.before), std::move(p.after)});
  r.replaced = planned->replaced;
  r.entities = planned->entities;
  return r;
}

}  // namespace commands
