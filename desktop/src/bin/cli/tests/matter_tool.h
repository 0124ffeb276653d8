// The built program with a vault of its own, a scratch home, a random key and one matter, applying
// to files written in its documents folder with every finding ticked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/run_program.h"
#include "vault/tests/support/scratch.h"

namespace cli_test {

class MatterTool {
 public:
  explicit MatterTool(const std::string& matter_name) {
    key_ = random_vault_key();
    EXPECT_FALSE(key_.empty());
    std::filesystem::create_directories(dir_.path() / "home");
    std::filesystem::create_directories(docs());
    const Ran r = run({"matter", "new", matter_name, "--style", "label"});
    EXPECT_EQ(r.code, 0) << r.err;
    matter_ = r.out.substr(0, 16);
  }
  std::filesystem::path docs() const { return dir_.path() / "docs"; }
  std::filesystem::path data() const { return dir_.path() / "data"; }
  const std::string& matter() const { return matter_; }
  // The vault key as ZORERADI_VAULT_KEY_HEX gives it to the program.
  const std::string& key() const { return key_; }
  Ran run(std::vector<std::string> args) const { return run_under({}, std::move(args)); }
  // The run with `prefix` (a program and its arguments that starts the tool, such as prlimit) before
  // the tool, and `extra` added to the environment.
  Ran run_under(std::vector<std::string> prefix, std::vector<std::string> args, Env extra = {}) const {
    args.insert(args.begin(), {"--data-dir", (dir_.path() / "data").string()});
    Env env = this->env();
    for (auto& [name, value] : extra) env[name] = std::move(value);
    if (prefix.empty()) return run_program(args, std::move(env), dir_.path());
    args.insert(args.begin(), std::string(ZR_REDACT_EXE));
    args.insert(args.begin(), prefix.begin() + 1, prefix.end());
    return run_exe(prefix.front(), args, std::move(env), dir_.path());
  }
  // The environment every run gets: the scratch home and the vault key, no session bus.
  Env env() const {
    return {{"HOME", (dir_.path() / "home").string()},
            {"ZORERADI_VAULT_KEY_HEX", key_},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  }
  // The scratch folder that holds the home, the data folder and the documents.
  const std::filesystem::path& root() const { return dir_.path(); }
  // Writes the file and applies with every finding ticked; the run.
  Ran apply(const std::string& name, const std::string& bytes) const {
    vault_test::spit(docs() / name, bytes);
    return run({"apply", (docs() / name).string(), "--matter", matter_, "--ticks", "all"});
  }

 private:
  vault_test::Scratch dir_;
  std::string key_;
  std::string matter_;
};

}  // namespace cli_test
