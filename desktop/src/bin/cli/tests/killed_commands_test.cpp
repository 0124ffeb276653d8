// Black-box runs of the tool that die mid-run. An aborted command leaves no core file (it would hold
// every value of the document and the vault key): a running command has a core-file size limit of
// zero and is not dumpable. A command killed before any of its renames (strace puts SIGKILL on the
// call) leaves only temporaries readable by their owner alone, and the next command that writes
// into those folders or uses that data folder leaves none anywhere under the scratch folder.
//
// Whether a process is dumpable is read from the owner of the files in its /proc folder, which is
// root for a process that is not: the tool runs as "nobody" when the test runs as root.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::MatterTool;
using cli_test::Ran;

constexpr const char* STRACE = "/usr/bin/strace";
const fs::path DATA = fs::path(ZR_SOURCE_ROOT) / "desktop/src/bin/cli/tests/data";
// A Word file pandoc wrote, with a name and mail addresses in its body, notes and properties.
const fs::path WORD_INPUT = DATA / "producer-pandoc.docx";
const std::string MEMO = "Call +44 20 7946 0958 or write to jane.roe@example.com today.\n";
constexpr uid_t NOBODY = 65534;

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A temporary of the programs' writers (".{target}.zoreradi-{16 hex}.tmp") or of the vault's
// ("{target}.{16 hex}.tmp").
bool is_temporary(const std::string& name) {
  if (!name.ends_with(".tmp") || name.size() < 4 + 16 + 2) return false;
  const std::string_view salt = std::string_view(name).substr(name.size() - 4 - 16, 16);
  const std::string_view before = std::string_view(name).substr(0, name.size() - 4 - 16);
  return is_hex(salt) && (before.ends_with(".zoreradi-") || before.ends_with("."));
}

struct Temporary {
  std::string path;  // relative to the scratch folder
  unsigned mode;
  off_t size;
};

std::vector<Temporary> temporaries_under(const fs::path& root) {
  std::vector<Temporary> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (!is_temporary(it->path().filename().string()) || ::lstat(it->path().c_str(), &st) != 0) continue;
    out.push_back(
        {fs::relative(it->path(), root).string(), static_cast<unsigned>(st.st_mode & 07777), st.st_size});
  }
  return out;
}

std::string listing(const std::vector<Temporary>& temps) {
  std::ostringstream out;
  for (const Temporary& t : temps) out << " " << t.path << " (" << std::oct << t.mode << std::dec << ")";
  return out.str();
}

// Files named like core files ("core", "core.<pid>") under `root`.
std::vector<std::string> core_files_under(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "core" || name.starts_with("core.")) out.push_back(fs::relative(it->path(), root).string());
  }
  return out;
}

// The environment with the address sanitizer's options and `more` added to them.
cli_test::Env with_asan_options(cli_test::Env env, const std::string& more) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + more;
  return env;
}

// The tool's argument list for a scratch tool: the data folder first.
std::vector<std::string> tool_argv(const MatterTool& tool, std::vector<std::string> args) {
  args.insert(args.begin(), {std::string(ZR_REDACT_EXE), "--data-dir", tool.data().string()});
  return args;
}

// Makes everything under the scratch folder belong to `uid`, and the folder itself passable, so that
// the tool can run as that user.
void hand_over(const MatterTool& tool, uid_t uid) {
  ::chmod(tool.root().c_str(), 0755);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tool.root(), ec), end; !ec && it != end; it.increment(ec))
    ::lchown(it->path().c_str(), uid, uid);
}

// Starts `argv` with the environment, in `cwd`, standard output and error to /dev/null; its pid.
pid_t start(const std::vector<std::string>& argv_text, const cli_test::Env& env, const fs::path& cwd) {
  std::vector<std::string> args = argv_text;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// The child of `pid` that runs the program `exe` (strace starts children of its own to probe the
// system first), once there is one; -1 when there is none within the time allowed.
pid_t child_running(pid_t pid, const fs::path& exe) {
  const fs::path children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(children);
    for (pid_t child = -1; in >> child;) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == exe) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Waits until a thread of the process is in one of the calls that put a file in place (where strace
// holds it); false when the process ends or the time is up first.
bool wait_in_rename(pid_t pid) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int i = 0; i < 12000; ++i) {
    std::error_code ec;
    fs::directory_iterator it(tasks, ec);
    if (ec) return false;  // gone
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::ifstream in(it->path() / "syscall");
      long number = -1;
      // x86-64: rename, renameat, renameat2, link, linkat
      if (in >> number && (number == 82 || number == 264 || number == 316 || number == 86 || number == 265))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The soft and hard core-file size limits from /proc/<pid>/limits, as written there.
std::string core_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::string_view("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "(none)";
}

// While it lives, this process and the programs it starts may write core files as large as they
// like (the soft limit raised to the hard one), as on many developers' machines.
class CoreFilesAllowed {
 public:
  CoreFilesAllowed() {
    ::getrlimit(RLIMIT_CORE, &old_);
    const rlimit raised{old_.rlim_max, old_.rlim_max};
    ::setrlimit(RLIMIT_CORE, &raised);
  }
  CoreFilesAllowed(const CoreFilesAllowed&) = delete;  // restores once
  CoreFilesAllowed& operator=(const CoreFilesAllowed&) = delete;
  ~CoreFilesAllowed() { ::setrlimit(RLIMIT_CORE, &old_); }
  rlim_t soft() const { return old_.rlim_max; }

 private:
  rlimit old_{};
};

std::string read_all(const fs::path& p) { return vault_test::slurp(p); }

// A copy of a Word file that another program (python-docx) wrote from it.
bool resaved_by_python_docx(const fs::path& from, const fs::path& to) {
  const std::string script = "import sys, docx; docx.Document(sys.argv[1]).save(sys.argv[2])";
  const Ran ran =
      cli_test::run_exe("/usr/bin/python3", {"-c", script, from.string(), to.string()}, {}, to.parent_path());
  return ran.code == 0 && fs::exists(to);
}

// One command of the tables: what is made before it, and the command itself.
struct Command {
  const char* what;
  std::function<bool(const MatterTool&)> prepare;  // false: the preparation failed
  std::function<std::vector<std::string>(const MatterTool&)> args;
  // The command that follows the killed one (by default the same one again).
  std::function<std::vector<std::string>(const MatterTool&)> next;
};

bool applied_word_file(const MatterTool& tool) {
  fs::copy_file(WORD_INPUT, tool.docs() / "statement.docx");
  const Ran r = tool.run(
      {"apply", (tool.docs() / "statement.docx").string(), "--matter", tool.matter(), "--ticks", "all"});
  EXPECT_EQ(r.code, 0) << r.err;
  return r.code == 0;
}

std::vector<Command> commands() {
  const auto apply = [](const MatterTool& t) {
    return std::vector<std::string>{
        "apply", (t.docs() / "statement.docx").string(), "--matter", t.matter(), "--ticks", "all"};
  };
  const auto refill = [](const MatterTool& t) {
    return std::vector<std::string>{"refill", (t.docs() / "Redacted" / "statement.redacted.docx").string(),
                                    "--matter", t.matter()};
  };
  const auto batch = [](const MatterTool& t) {
    return std::vector<std::string>{"batch", (t.docs() / "in").string(), "--matter", t.matter()};
  };
  const auto usage_export = [](const MatterTool& t) {
    return std::vector<std::string>{"usage", "export", (t.docs() / "usage.csv").string()};
  };
  return {
      {"apply of a Word file, the first to make the signing seed",
       [](const MatterTool& t) { return fs::copy_file(WORD_INPUT, t.docs() / "statement.docx"); }, apply,
       apply},
      {"refill of the redacted file as python-docx saved it",
       [](const MatterTool& t) {
         if (!applied_word_file(t)) return false;
         const fs::path redacted = t.docs() / "Redacted" / "statement.redacted.docx";
         const fs::path resaved = t.docs() / "resaved.docx";
         if (!resaved_by_python_docx(redacted, resaved)) return false;
         fs::rename(resaved, redacted);
         return true;
       },
       refill, refill},
      {"batch of a folder",
       [](const MatterTool& t) {
         fs::create_directories(t.docs() / "in");
         vault_test::spit(t.docs() / "in" / "memo.txt", MEMO);
         return fs::copy_file(WORD_INPUT, t.docs() / "in" / "statement.docx");
       },
       batch, batch},
      {"usage export",
       [](const MatterTool& t) {
         const Ran on = t.run({"usage", "on"});
         return on.code == 0 && applied_word_file(t);
       },
       usage_export, usage_export},
      {"usage on, which writes the settings", [](const MatterTool&) { return true; },
       [](const MatterTool&) {
         return std::vector<std::string>{"usage", "on"};
       },
       [](const MatterTool&) {
         return std::vector<std::string>{"usage", "status"};
       }},
  };
}

// SIGABRT in the middle of a command that holds the document's values: the command's core-file
// limits are zero, its /proc files belong to root (it is not dumpable), and no core file is written
// although the session allows them. The command is held by strace in its first rename while its
// limits are read and the signal is sent.
TEST(CliCoreDumps, AnAbortedCommandLeavesNoCoreFile) {
  ASSERT_TRUE(fs::exists(STRACE)) << "scripts/setup installs strace";
  const CoreFilesAllowed allowed;
  ASSERT_NE(allowed.soft(), 0u) << "the hard core-file limit of this session is zero: nothing to show";
  const std::string pattern = read_all("/proc/sys/kernel/core_pattern");
  for (const Command& c : commands()) {
    if (std::string(c.what).starts_with("usage")) continue;  // the three commands that read documents
    MatterTool tool("Aborted");
    ASSERT_TRUE(c.prepare(tool)) << c.what;
    const bool as_root = ::geteuid() == 0;
    if (as_root) hand_over(tool, NOBODY);
    const uid_t runner = as_root ? NOBODY : ::geteuid();
    const fs::path log = tool.root() / "strace.log";
    std::vector<std::string> argv = {
        STRACE, "-f",
        "-o",   log.string(),
        "-e",   "trace=rename,renameat,renameat2,link,linkat",
        "-e",   "inject=rename,renameat,renameat2,link,linkat:delay_enter=5000000:when=1"};
    if (as_root) argv.insert(argv.end(), {"-u", "nobody"});
    argv.push_back("--");
    for (std::string& a : tool_argv(tool, c.args(tool))) argv.push_back(std::move(a));
    // The sanitizer's runtime turns core files off by itself unless told not to.
    const cli_test::Env env = with_asan_options(tool.env(), "disable_coredump=0:detect_leaks=0");
    const pid_t tracer = start(argv, env, tool.docs());
    ASSERT_GT(tracer, 0) << c.what;
    const pid_t pid = child_running(tracer, fs::canonical(ZR_REDACT_EXE));
    ASSERT_GT(pid, 0) << c.what;
    const bool held = wait_in_rename(pid);
    EXPECT_TRUE(held) << c.what << ": the command never reached a rename";
    if (held) {
      EXPECT_EQ(core_limits(pid), "0 0") << c.what;
      struct stat st {};
      ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st), 0) << c.what;
      EXPECT_EQ(st.st_uid, 0u) << c.what << ": the command is dumpable (its /proc files belong to "
                               << st.st_uid << ", the runner is " << runner << ")";
    }
    ::kill(pid, SIGABRT);
    int status = 0;
    ::waitpid(tracer, &status, 0);
    const std::string traced = read_all(log);
    EXPECT_NE(traced.find("+++ killed by SIGABRT"), std::string::npos) << c.what << "\n" << traced;
    EXPECT_EQ(traced.find("(core dumped)"), std::string::npos)
        << c.what << " (core_pattern " << pattern << ")";
    EXPECT_EQ(core_files_under(tool.root()), std::vector<std::string>{}) << c.what;
    std::error_code ec;
    for (const std::string& core : core_files_under(tool.root())) fs::remove(tool.root() / core, ec);
  }
}

// A kill before each call that puts a file in place (rename, or a link or rename that refuses an
// existing name), in turn, until the command runs through: what the killed command left is readable
// by its owner alone once it holds a byte, and after the next command no temporary is left anywhere.
TEST(CliKilledRuns, TheNextCommandLeavesNoTemporary) {
  ASSERT_TRUE(fs::exists(STRACE)) << "scripts/setup installs strace";
  // strace holds the threads that the leak check would stop.
  for (const Command& c : commands()) {
    for (const char* call : {"rename", "renameat2", "link"}) {
      for (int n = 1;; ++n) {
        ASSERT_LE(n, 40) << c.what << ": " << call << " is called without end";
        const std::string at = std::string(c.what) + ", killed at " + call + " " + std::to_string(n);
        MatterTool tool("Killed");
        ASSERT_TRUE(c.prepare(tool)) << at;
        const std::vector<std::string> prefix = {
            STRACE,
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            std::string("trace=") + call,
            "-e",
            std::string("inject=") + call + ":error=EIO:signal=SIGKILL:when=" + std::to_string(n)};
        const Ran killed = tool.run_under(prefix, c.args(tool), with_asan_options({}, "detect_leaks=0"));
        if (killed.code == 0) break;  // fewer calls than n: the command ran through
        // A temporary killed before its first byte (a writer thread's, while another put a file in
        // place) holds no value yet.
        for (const Temporary& t : temporaries_under(tool.root()))
          if (t.size > 0)
            EXPECT_EQ(t.mode & 077, 0u)
                << at << ": " << t.path << " is readable by others (" << std::oct << t.mode << ")";
        const Ran next = tool.run(c.next(tool));
        EXPECT_EQ(next.code, 0) << at << ": " << next.err;
        EXPECT_EQ(listing(temporaries_under(tool.root())), "") << at;
      }
    }
  }
}

}  // namespace
