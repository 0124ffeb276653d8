// Work spread over threads: the caller's thread and a few helpers take the indices of one job from a
// shared counter, so the job ends when its last index is done, whichever thread took it.
//
// Threads are started per call and joined before it returns; a thread that cannot be started leaves
// its share to the others, the caller's thread at least.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace side_by_side {

// Runs a helper thread's work as it stands.
struct Plain {
  template <typename Work>
  void operator()(const Work& work) const {
    work();
  }
};

// Calls `each(i)` for every index below `count`, on the caller's thread and on up to `helpers` more
// threads, each taking the next `block` indices in turn. `enter(work)` runs a helper's work: it
// installs there what the caller's thread has (a cancel flag). `each` writes only what belongs to its
// index. The first exception `each` throws, on any thread, stops the others taking more and is
// thrown here once every thread is joined.
template <typename Each, typename Enter = Plain>
void run(std::size_t count, std::size_t helpers, std::size_t block, const Each& each,
         const Enter& enter = {}) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  const auto work = [&] {
    try {
      for (std::size_t from = next.fetch_add(block); from < count; from = next.fetch_add(block)) {
        for (std::size_t i = from; i < std::min(count, from + block); ++i) each(i);
      }
    } catch (...) {
      const std::lock_guard lock(failed_lock);
      if (!failed) failed = std::current_exception();
      next = count;
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t k = 0; k < helpers; ++k) {
      try {
        threads.emplace_back([&] { enter(work); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the threads there are do the work
      }
    }
    work();
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace side_by_side
