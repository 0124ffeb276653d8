#include "desktop/src/bin/desktop/startup.h"

#include <algorithm>

#include "desktop/src/models.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/rulepack.h"
#include "engine/src/rules.h"

namespace startup {

void register_states(StateRegistry& registry) {
  registry.manage(std::make_unique<states::NerShared>(), "NerShared");
  registry.manage(std::make_unique<states::OcrShared>(), "OcrShared");
  registry.manage(std::make_unique<states::PdfPreviewShared>(), "PdfPreviewShared");
  registry.manage(std::make_unique<states::BatchShared>(), "BatchShared");
  registry.manage(std::make_unique<states::RulesShared>(), "RulesShared");
  registry.manage(std::make_unique<states::TaskShared>(), "TaskShared");
}

std::optional<Size> fit_first_window(Size physical, double scale) {
  if (!(scale > 0)) return std::nullopt;
  const double w = physical.width / scale;
  const double h = physical.height / scale;
  return Size{std::max(std::min(0.92 * w, 1280.0), std::min(w, 900.0)),
              std::max(std::min(0.92 * h, 860.0), std::min(h, 600.0))};
}

bool setup_from_disk(const host::App& app, states::RulesShared& rules,
                     const std::function<void()>& start_update_check) {
  if (auto h = host::host(app)) {
    rules.note.set(rulepack::load_imported(*h).note);
    (void)rulepack::load_overlay(*h);  // a note it makes stays with the rule-pack store
  }
  if (auto h = host::host(app)) {
    if (auto s = h->load_settings()) {
      pipeline::KEEP_CHART_DATA = s->keep_embedded_chart_data;
      pipeline::set_eml_policy(s->eml_policy);
    }
  }
  if (auto h = host::host(app)) {
    if (auto s = h->load_settings(); s && s->update_auto_check && start_update_check) {
      start_update_check();
      return true;
    }
  }
  return false;
}

void preload_ner(const AppHandle& handle) {
  (void)models::ensure_ner(handle.app, handle.state<states::NerShared>("NerShared"));
}

void preload_rules() {
  if (auto pack = rules::CompiledPack::from_json(rulepack::detection_json())) pack->compile_all();
}

}  // namespace startup
