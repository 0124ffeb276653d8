// Keeping a process's memory out of files and other processes' reach when it crashes: the memory of
// both programs holds document values and the vault key, which a core file would write to disk.
//
// `forbid_core_dumps` sets the core-file size limit, soft and hard, to zero (every process started
// afterwards, such as the desktop's web and network processes, inherits it and cannot raise it) and
// marks the process not dumpable, which also keeps other processes of the user from attaching to it
// or reading its memory through /proc. Each program calls it first thing in main, before any thread
// exists.
#pragma once

#include <string_view>

namespace crash_guard {

// In a debug build, this variable set to "1" keeps core dumps as the session allows them.
inline constexpr std::string_view KEEP_CORE_DUMPS_ENV = "ZORERADI_KEEP_CORE_DUMPS";

// What forbid_core_dumps did: false only when a debug build kept core dumps at the user's request.
bool forbid_core_dumps();

}  // namespace crash_guard
