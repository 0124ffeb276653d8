// Test helper: replaces the test program's global allocation functions so that, while a
// `FailOtherThreads` lives, every allocation made on a thread other than the one that made it throws
// std::bad_alloc, and while a `FailLargerThan` lives, every allocation above its size does. It shows
// what becomes of an allocation failure on a helper thread (an exception that escapes a thread's
// function ends the process) or of memory running out. Include it in one file of a test program only.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace failing_new {

inline std::atomic<bool> armed{false};
inline std::atomic<std::thread::id> owner{};
inline std::atomic<std::size_t> larger_than{0};  // 0: no size fails

class FailOtherThreads {
 public:
  FailOtherThreads() {
    owner.store(std::this_thread::get_id());
    armed.store(true);
  }
  ~FailOtherThreads() { armed.store(false); }
  FailOtherThreads(const FailOtherThreads&) = delete;
  FailOtherThreads& operator=(const FailOtherThreads&) = delete;
};

// While it lives, every allocation of more than `bytes` throws std::bad_alloc, on any thread: a
// machine whose memory ran out, for a run that reads something large.
class FailLargerThan {
 public:
  explicit FailLargerThan(std::size_t bytes) { larger_than.store(bytes); }
  ~FailLargerThan() { larger_than.store(0); }
  FailLargerThan(const FailLargerThan&) = delete;
  FailLargerThan& operator=(const FailLargerThan&) = delete;
};

}  // namespace failing_new

// Every unaligned form is replaced (a sanitizer's own forms would not pair with these): malloc and
// free underneath, which the compiler cannot see at each call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (failing_new::armed.load() && failing_new::owner.load() != std::this_thread::get_id())
    throw std::bad_alloc();
  if (const std::size_t cap = failing_new::larger_than.load(); cap != 0 && size > cap) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
