#include "desktop/src/crash_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

namespace crash_guard {

bool forbid_core_dumps() {
#ifdef ZR_DEBUG_BUILD
  if (const char* keep = std::getenv(std::string(KEEP_CORE_DUMPS_ENV).c_str());
      keep && std::string_view(keep) == "1")
    return false;
#endif
  // Neither call can fail for these arguments; a kernel that refused one would leave the other.
  const rlimit none{0, 0};
  static_cast<void>(::setrlimit(RLIMIT_CORE, &none));
  static_cast<void>(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
  return true;
}

}  // namespace crash_guard
