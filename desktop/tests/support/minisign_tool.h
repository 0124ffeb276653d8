// Test-only: a Minisign key pair made at run time with Debian's `minisign`, and files signed with it.
// The tool runs from an argv array (no shell); its output is discarded.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/tests/support/minisign_signer.h"
#include "vault/tests/support/scratch.h"

namespace test_support {

// Runs a program found on PATH; its exit status, or -1 when it could not start.
inline int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A key pair without a password in `folder`: "key.pub" and "key.sec".
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& folder)
      : pub_(folder / "key.pub"), sec_(folder / "key.sec") {
    std::filesystem::create_directories(folder);
    ok_ = run_program({"minisign", "-G", "-f", "-W", "-p", pub_.string(), "-s", sec_.string()}) == 0;
    if (ok_) public_text_ = vault_test::slurp(pub_);
  }
  bool ok() const { return ok_; }
  const std::string& public_text() const { return public_text_; }

  // Signs `file` into file.minisig (pre-hashed, or legacy), with a trusted comment.
  bool sign(const std::filesystem::path& file, bool legacy = false,
            const std::string& trusted_comment = "test fixture") const {
    std::vector<std::string> argv = {"minisign",      "-S", "-s",         sec_.string(), "-t",
                                     trusted_comment, "-m", file.string()};
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    return run_program(argv) == 0;
  }

 private:
  std::filesystem::path pub_, sec_;
  bool ok_ = false;
  std::string public_text_;
};

}  // namespace test_support
