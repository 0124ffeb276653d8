// Runs Debian's Python for test fixtures (models built with python3-onnx, pages drawn with python3-pil).
// An interpreter earlier on PATH may lack those modules, so the path is fixed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A fresh empty folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs /usr/bin/python3 with `script` and `args` (argv, no shell); "" on success, else what failed.
std::string run_python(const std::filesystem::path& script, const std::vector<std::string>& args);

}  // namespace test_support
