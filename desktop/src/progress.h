// Progress reporting and cancellation of a long single-document task, held per thread.
//
// Deep code (loading, the entity-model pass, rendering, checking, writing) reports how far it is and
// learns whether the user asked it to stop without knowing who listens: the task that runs it installs
// a listener (`SINK`) and a cancel flag (`CANCEL`) on its own thread with `scope` and `cancellable`.
// Where nothing is installed (the batch thread, the command-line tool) reports go nowhere and nothing
// is ever cancelled.
//
// Thread safety: both slots are thread_local; listeners are called on the worker thread and must not
// block or install listeners themselves. The cancel flag is the one object shared between threads:
// the worker reads it with acquire loads, whoever cancels stores true with a sequentially consistent
// store. A flag once set stays set.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace progress {

// The step of a document task, in the order a full run passes them.
enum class Stage : std::uint8_t {
  Model = 0,
  Read = 1,
  Names = 2,
  Review = 3,
  Write = 4,
  Check = 5,
  Report = 6
};

// A listener's stage before any stage was announced; never sent.
inline constexpr std::uint8_t NO_STAGE = 255;

// What `done` and `total` count.
enum class Unit : std::uint8_t { Page = 0 };

// One report.
struct Progress {
  Stage stage = Stage::Model;
  std::optional<std::uint64_t> done;
  std::optional<std::uint64_t> total;
  std::optional<Unit> unit;
  bool operator==(const Progress&) const = default;
};

// "model", "read", "names", "review", "write", "check", "report".
std::string_view stage_name(Stage stage);

// The compact JSON of a report, all four keys always present in the order stage, done, total, unit:
// {"stage":"read","done":3,"total":12,"unit":"page"}; absent values are null.
std::string to_json(const Progress& progress);

using Callback = std::function<void(const Progress&)>;

// An installed listener with the stage it last announced.
struct Listener {
  Callback callback;
  std::uint8_t stage = NO_STAGE;
};

using Flag = std::shared_ptr<std::atomic<bool>>;

// This thread's listener and cancel flag; both empty when a thread starts.
inline thread_local std::optional<Listener> SINK;
inline thread_local Flag CANCEL;

// Puts back the listener (with its stage) that `SINK` held when it was made.
class Restore {
 public:
  explicit Restore(std::optional<Listener> previous) : previous_(std::move(previous)) {}
  ~Restore() { SINK = std::move(previous_); }
  Restore(const Restore&) = delete;  // restores exactly once
  Restore& operator=(const Restore&) = delete;

 private:
  std::optional<Listener> previous_;
};

// Puts back the flag that `CANCEL` held when it was made.
class RestoreCancel {
 public:
  explicit RestoreCancel(Flag previous) : previous_(std::move(previous)) {}
  ~RestoreCancel() { CANCEL = std::move(previous_); }
  RestoreCancel(const RestoreCancel&) = delete;  // restores exactly once
  RestoreCancel& operator=(const RestoreCancel&) = delete;

 private:
  Flag previous_;
};

// Runs `work` with a new listener (stage NO_STAGE) installed, then puts back the previous one, also
// when `work` throws. Returns what `work` returns.
template <typename Work>
decltype(auto) scope(Callback listener, Work&& work) {
  Restore restore(std::exchange(SINK, Listener{std::move(listener), NO_STAGE}));
  return std::forward<Work>(work)();
}

// Runs `work` with `flag` installed as this thread's cancel flag, then puts back the previous one.
template <typename Work>
decltype(auto) cancellable(Flag flag, Work&& work) {
  RestoreCancel restore(std::exchange(CANCEL, std::move(flag)));
  return std::forward<Work>(work)();
}

// With a listener installed: records the stage in it and sends {stage, null, null, null}.
void stage(Stage stage);
// With a listener whose stage is announced: sends {its stage, done, total, page}. Then answers
// whether this thread's cancel flag is installed and set (true: stop).
bool pages_read(std::uint64_t done, std::uint64_t total);
// The report of `pages_read` without the cancel test.
void pages(std::uint64_t done, std::uint64_t total);
// The entity-model pass's report: with total above 0 and a listener installed, sets its stage to
// names and sends {names, done, total, null}; otherwise nothing.
void names(std::uint64_t done, std::uint64_t total);
// Whether this thread's cancel flag is installed and set.
bool cancelled();
// The stop text in the message language: "已停止", "Stopped", "Detenido", "Arrêté".
std::string stop_text();
// Fails with the stop text when this thread's task was cancelled; succeeds otherwise.
std::expected<void, std::string> check_cancel();

}  // namespace progress
