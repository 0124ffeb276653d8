// Which run-time library files may be loaded, over files and folders made with chosen modes.
#include "engine/src/safe_library.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "safe-library-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A library file at dir/name: the folder made with `dir_mode`, the file with `file_mode`.
fs::path library(const fs::path& dir, mode_t dir_mode, mode_t file_mode) {
  fs::create_directories(dir);
  const fs::path file = dir / "libx.so";
  std::ofstream(file) << "x";
  EXPECT_EQ(::chmod(dir.c_str(), dir_mode), 0);
  EXPECT_EQ(::chmod(file.c_str(), file_mode), 0);
  return file;
}

TEST(TrustedPath, ModesOfTheFileAndItsFolder) {
  struct Case {
    const char* name;
    mode_t dir_mode, file_mode;
    bool trusted;
  };
  const Case CASES[] = {
      {"private", 0755, 0644, true},
      {"read-only", 0500, 0400, true},
      {"folder writable by others", 0777, 0644, false},
      {"folder writable by the group", 0775, 0644, false},
      {"sticky folder writable by all", 01777, 0644, false},
      {"file writable by others", 0755, 0646, false},
      {"file writable by the group", 0755, 0664, false},
  };
  Scratch s;
  for (const Case& c : CASES) {
    const fs::path file = library(s.path() / c.name, c.dir_mode, c.file_mode);
    const auto r = safe_library::trusted_path(file.string());
    if (c.trusted) {
      EXPECT_EQ(r, file.string()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), file.string() + " is writable by other users") << c.name;
    }
  }
}

TEST(TrustedPath, FollowsLinksAndLeavesBareNamesToTheLoader) {
  Scratch s;
  const fs::path good = library(s.path() / "good", 0755, 0644);
  const fs::path bad = library(s.path() / "bad", 0777, 0644);
  // A link placed anywhere is judged by the file it leads to, and the loader gets that file.
  fs::create_directories(s.path() / "links");
  fs::create_symlink(good, s.path() / "links/good.so");
  fs::create_symlink(bad, s.path() / "links/bad.so");
  EXPECT_EQ(safe_library::trusted_path((s.path() / "links/good.so").string()), good.string());
  const auto refused = safe_library::trusted_path((s.path() / "links/bad.so").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (s.path() / "links/bad.so").string() + " is writable by other users");

  EXPECT_EQ(safe_library::trusted_path("libpdfium.so"), "libpdfium.so");
  const auto missing = safe_library::trusted_path((s.path() / "none.so").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (s.path() / "none.so").string() + ": No such file or directory");
}

TEST(TrustedPath, RefusesAnotherOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  Scratch s;
  const fs::path file = library(s.path() / "theirs", 0755, 0644);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(safe_library::trusted_path(file.string()));
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(file.parent_path().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(safe_library::trusted_path(file.string()));
}

}  // namespace
