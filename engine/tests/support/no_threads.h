// Test helper: replaces the test program's pthread_create so that, while a `NoThreads` lives, no
// thread can be started (it fails with EAGAIN, as at a process's thread limit, and std::thread and
// std::async throw std::system_error). Otherwise the next definition (the sanitizer's or the C
// library's) starts the thread. Include it in one file of a test program only.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace no_threads {

inline std::atomic<bool> refused{false};

class NoThreads {
 public:
  NoThreads() { refused.store(true); }
  ~NoThreads() { refused.store(false); }
  NoThreads(const NoThreads&) = delete;
  NoThreads& operator=(const NoThreads&) = delete;
};

}  // namespace no_threads

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  if (no_threads::refused.load()) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}
