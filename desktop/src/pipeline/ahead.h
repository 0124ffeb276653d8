// A value worked out on another thread while the caller goes on with work that does not need it.
#pragma once

#include <functional>
#include <future>
#include <system_error>
#include <utility>

namespace pipeline {

// Starts `work` on its own thread, or leaves it to `get` on the caller's thread when no thread can be
// had. The work must read only what outlives this object, whose destructor waits for it; an exception
// it throws comes out of `get`.
template <typename T>
class Ahead {
 public:
  explicit Ahead(std::function<T()> work) : work_(std::move(work)) {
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
