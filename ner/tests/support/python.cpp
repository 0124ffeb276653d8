#include "ner/tests/support/python.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;

namespace test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zr-test-XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string run_python(const std::filesystem::path& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{"/usr/bin/python3", script.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return "cannot start python3";
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "cannot wait for python3";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return script.filename().string() + " failed";
  return "";
}

}  // namespace test_support
