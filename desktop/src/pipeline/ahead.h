// A value worked out on another thread while the caller goes on with work that does not need it.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <system_error>
#include <utility>

namespace pipeline {

// Below this many paragraphs a document's reading costs less than starting a thread for it.
constexpr std::size_t AHEAD_PARAGRAPHS = 64;

// Starts `work` on its own thread when `on_thread`, or leaves it to `get` on the caller's thread (so
// too when no thread can be had). The work must read only what outlives this object, whose destructor
// waits for it; an exception it throws comes out of `get`.
template <typename T>
class Ahead {
 public:
  explicit Ahead(std::function<T()> work, bool on_thread = true) : work_(std::move(work)) {
    if (!on_thread) return;
    try {
      future_ = std::async(std::launch::async, work_);
    } catch (const std::system_error&) {
      // worked out by get
    }
  }
  Ahead(const Ahead&) = delete;  // one result, taken once
  Ahead& operator=(const Ahead&) = delete;

  // The value; call once.
  T get() { return future_.valid() ? future_.get() : work_(); }

 private:
  std::function<T()> work_;
  std::future<T> future_;
};

}  // namespace pipeline
