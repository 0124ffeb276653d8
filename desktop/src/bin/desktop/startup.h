// Start-up of the desktop program without the window: the registry of the six shared states, the
// first window's size for a monitor, and the part of the setup step that brings the process-wide
// state up to date from disk (rule pack and its note, overlay, settings, the update check).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "desktop/src/host.h"
#include "desktop/src/states.h"

namespace startup {

// The shared states, one value per type, alive as long as the registry. Registration happens once,
// at start-up on the main thread; lookups afterwards may come from any thread.
class StateRegistry {
 public:
  // Registers the value; a second registration of the same type ends the process naming the type.
  template <typename T>
  void manage(std::unique_ptr<T> value, const char* name) {
    if (!try_manage(std::move(value))) {
      std::fprintf(stderr, "state of type %s is already registered\n", name);
      std::abort();
    }
  }
  // Registers the value unless its type is registered already (then the first value stays).
  template <typename T>
  bool try_manage(std::unique_ptr<T> value) {
    return states_.emplace(std::type_index(typeid(T)), Holder{std::shared_ptr<void>(std::move(value))})
        .second;
  }
  // The registered value, or nothing.
  template <typename T>
  T* try_get() const {
    const auto at = states_.find(std::type_index(typeid(T)));
    return at == states_.end() ? nullptr : static_cast<T*>(at->second.value.get());
  }

 private:
  struct Holder {
    std::shared_ptr<void> value;
  };
  std::map<std::type_index, Holder> states_;
};

// Registers the six states with their initial values, in their fixed order: NerShared, OcrShared,
// PdfPreviewShared, BatchShared, RulesShared, TaskShared.
void register_states(StateRegistry& registry);

// What the program holds for a command or a thread: the folders' source and the states.
struct AppHandle {
  host::App app;
  const StateRegistry* states = nullptr;

  // The registered state; its absence is a programming fault that ends the process.
  template <typename T>
  T& state(const char* name) const {
    T* value = states ? states->try_get<T>() : nullptr;
    if (!value) {
      std::fprintf(stderr, "state %s is not registered\n", name);
      std::abort();
    }
    return *value;
  }
};

// A size in logical units.
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// The first window's size on a monitor of `physical` pixels at `scale`: 92 % of the logical size,
// capped at 1280 x 860 but no less than 900 x 600 unless the monitor is smaller. Nothing when the
// scale is not positive.
std::optional<Size> fit_first_window(Size physical, double scale);

// The setup step's work on disk, in order: the stored rule pack (its note, or none, replaces the one
// in `rules`), the stored overlay, the settings (chart data and e-mail policy; defaults kept when the
// file cannot be read) and, when the settings read anew ask for it, `start_update_check`. A step whose
// folders or file cannot be had is skipped. Answers whether the update check was started.
bool setup_from_disk(const host::App& app, states::RulesShared& rules,
                     const std::function<void()>& start_update_check);

// The entity-model preload: ensure_ner with the handle's NerShared, its outcome dropped.
void preload_ner(const AppHandle& handle);

// The rule-pack preload: compiles every pattern of the pack detection will use, so that the first
// detection finds them compiled (compiled patterns are shared process-wide); a pack that does not
// compile is left for the detection to report.
void preload_rules();

}  // namespace startup
