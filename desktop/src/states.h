// The six states the desktop application shares between its commands for as long as it runs: the
// cancel flag of the current document task, the flags of the one batch, the note on the rule pack in
// use, the loaded entity model with its hit cache, the loaded OCR models, and the PDF last opened for
// page previews. The window shell registers one value of each type at start-up and hands out
// references to it; a state is never replaced whole: its parts change under their own locks or
// atomics.
//
// Engines, documents and flags are held by shared pointer, so a task that took one keeps it alive
// after the state has let it go. Every mutex here is held only for a read, a swap or a store, never
// across a load, a file operation or another state's lock (the entity model's `load_gate` excepted,
// which its loader holds for the whole load).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/src/pipeline.h"

namespace ner {
class NerEngine;
}
namespace ocr {
class OcrEngine;
}
namespace pipeline {
struct LoadedDoc;
}

namespace states {

// A value behind its own mutex, read by copy and replaced whole.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;  // a state is shared, never copied
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Puts `value` in place and answers the previous one.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

using Flag = std::shared_ptr<std::atomic<bool>>;

inline Flag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The cancel flag of the most recently started cancellable document task, and how many document
// tasks that write outputs (processing, refill) run now.
struct TaskShared {
  Guarded<Flag> current{new_flag()};
  std::atomic<std::uint32_t> processing{0};

  // Puts a new flag, not set, in place of `current` and answers it. The flag let go is left unset,
  // so a task still running under it can no longer be cancelled.
  Flag start() {
    Flag flag = new_flag();
    current.set(flag);
    return flag;
  }
};

// Counts one output-writing document task in `TaskShared::processing` for its life.
class ProcessingMark {
 public:
  explicit ProcessingMark(TaskShared& tasks) : tasks_(tasks) { ++tasks_.processing; }
  ~ProcessingMark() { --tasks_.processing; }
  ProcessingMark(const ProcessingMark&) = delete;  // one count per mark
  ProcessingMark& operator=(const ProcessingMark&) = delete;

 private:
  TaskShared& tasks_;
};

// The one batch: its stop request and whether it runs (claimed with an atomic swap).
struct BatchShared {
  Flag cancel = new_flag();
  Flag running = new_flag();
};

// The note about the rule pack in use (for example that a stored pack was not trusted).
struct RulesShared {
  Guarded<std::optional<std::string>> note;
};

// Room of the entity-model hit cache.
inline constexpr std::size_t NER_HIT_CACHE_ENTRIES = 64;

// The loaded entity model and its hit cache.
struct NerShared {
  std::shared_ptr<pipeline::NerHitCache> hits =
      std::make_shared<pipeline::NerHitCache>(NER_HIT_CACHE_ENTRIES);
  Guarded<std::shared_ptr<const ner::NerEngine>> engine;
  std::mutex load_gate;  // held by the caller that loads the engine
  std::atomic<std::uint64_t> generation{0};
};

// The loaded OCR models.
struct OcrShared {
  Guarded<std::shared_ptr<const ocr::OcrEngine>> engine;
};

// A file's modification time as the file system gave it.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// The PDF last opened, kept for page previews while its file stays as it was.
struct CachedPdf {
  std::filesystem::path path;        // as given when it was loaded
  std::uint64_t size = 0;            // the file's size when remembered
  std::optional<FileTime> modified;  // absent when the system gives none
  std::shared_ptr<const pipeline::LoadedDoc> document;
};

struct PdfPreviewShared {
  Guarded<std::optional<CachedPdf>> cached;

  // Replaces the entry with `path`, its file stamp now and `document`. When the stamp cannot be read
  // the document is let go and the entry stays as it was. (commands/previews.cpp)
  void remember(const std::filesystem::path& path, std::shared_ptr<const pipeline::LoadedDoc> document);
};

}  // namespace states
