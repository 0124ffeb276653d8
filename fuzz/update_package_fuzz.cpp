// Unpacking an update package from arbitrary bytes: never a crash, nothing is written outside the
// folder it unpacks into (a marker file beside that folder must stay the only other entry), and
// nothing unpacked is writable by group or others.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/src/updater_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path base = [] {
    std::string pattern = (fs::temp_directory_path() / "zr-fuzz-update-package-XXXXXX").string();
    const fs::path made = ::mkdtemp(pattern.data());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(base, ec);
    });
    return made;
  }();
  const fs::path work = base / "work";
  const fs::path into = work / "into";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(into);
  const fs::path archive = work / "package.tar.gz";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  (void)updater_package::unpack(archive, into);
  for (auto it = fs::recursive_directory_iterator(into, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) std::abort();
  }
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(work)) {
    (void)entry;
    ++beside;
  }
  if (beside != 2) std::abort();
  fs::remove_all(work, ec);
  return 0;
}
