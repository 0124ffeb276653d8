// Runs a program (the built zoreradi-redact, or another) with an argument list and an environment of
// its own, and captures what it writes and its exit code.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#include "vault/src/keystore.h"
#include "vault/tests/support/scratch.h"

namespace cli_test {

struct Ran {
  int code = -1;  // the exit code; -1 when the program did not start or did not exit normally
  std::string out;
  std::string err;
};

// A random vault key as ZORERADI_VAULT_KEY_HEX takes it; empty when the random source fails.
inline std::string random_vault_key() {
  keystore::Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return {};
  return keystore::encode_key(key);
}

// The environment handed to the program: only these variables, plus the sanitizers' options when
// the test itself has them.
using Env = std::map<std::string, std::string>;

// Runs `exe` with `args`; `stdout_to`, when given, receives standard output instead of the captured
// file.
inline Ran run_exe(const std::string& exe, const std::vector<std::string>& args, Env env,
                   const std::filesystem::path& scratch, const char* stdout_to = nullptr) {
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(keep); v && !env.contains(keep)) env[keep] = v;
  std::vector<std::string> argv_text = {exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const auto out_path = scratch / "stdout.txt";
  const auto err_path = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_to ? stdout_to : out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Ran ran;
  if (started != 0) return ran;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.code = WEXITSTATUS(status);
  ran.out = vault_test::slurp(out_path);
  ran.err = vault_test::slurp(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return ran;
}

#ifdef ZR_REDACT_EXE
// Runs the built zoreradi-redact.
inline Ran run_program(const std::vector<std::string>& args, Env env, const std::filesystem::path& scratch,
                       const char* stdout_to = nullptr) {
  return run_exe(ZR_REDACT_EXE, args, std::move(env), scratch, stdout_to);
}
#endif

}  // namespace cli_test
