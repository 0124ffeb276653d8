// The desktop program under a display (xvfb-run), started as a user would start it: its core-file
// size limits, soft and hard, are zero, and so are those of the web and network processes it starts;
// the program itself is not dumpable. The test raises its own soft limit first, as on many
// developers' machines.
//
// Whether a process is dumpable is read from the owner of the files in its /proc folder, which is
// root for a process that is not: the program runs as "nobody" when the test runs as root (with a
// copy of the display's authority file it can read).

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
constexpr uid_t NOBODY = 65534;

// A fresh folder under the temporary folder, removed with everything in it at the end.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "zr-core-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  Scratch(const Scratch&) = delete;  // owns the folder
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Each process's parent.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

// The processes descended from `root`, with their executables' file names.
std::map<pid_t, std::string> descendants(pid_t root) {
  const std::map<pid_t, pid_t> parent = parents();
  std::map<pid_t, std::string> out;
  for (const auto& [pid, ppid] : parent) {
    pid_t at = ppid;
    for (int depth = 0; depth < 32 && at > 1 && at != root; ++depth) {
      const auto up = parent.find(at);
      at = up == parent.end() ? 0 : up->second;
    }
    if (at != root) continue;
    std::error_code ec;
    out[pid] = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
  }
  return out;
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

uid_t proc_owner(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) == 0 ? st.st_uid
                                                                                : static_cast<uid_t>(-1);
}

TEST(DesktopCoreDumps, TheProgramAndItsWebProcessesWriteNone) {
  const char* program = std::getenv("ZR_DESKTOP_EXE");
  ASSERT_TRUE(program && fs::exists(program)) << "ZR_DESKTOP_EXE names the built program";
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display) << "runs under xvfb-run";
  rlimit old{};
  ::getrlimit(RLIMIT_CORE, &old);
  ASSERT_NE(old.rlim_max, 0u) << "the hard core-file limit of this session is zero: nothing to show";
  const rlimit raised{old.rlim_max, old.rlim_max};
  ::setrlimit(RLIMIT_CORE, &raised);

  Scratch scratch;
  const bool as_root = ::geteuid() == 0;
  const uid_t runner = as_root ? NOBODY : ::geteuid();
  for (const char* folder : {"home", "data", "run"}) fs::create_directories(scratch.path() / folder);
  std::vector<std::string> env_text = {
      "HOME=" + (scratch.path() / "home").string(), "XDG_RUNTIME_DIR=" + (scratch.path() / "run").string(),
      "DISPLAY=" + std::string(display), "NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  if (const char* authority = std::getenv("XAUTHORITY")) {
    const fs::path copy = scratch.path() / "Xauthority";
    fs::copy_file(authority, copy);
    env_text.push_back("XAUTHORITY=" + copy.string());
  }
  if (as_root) {
    ::chmod(scratch.path().c_str(), 0755);
    for (const auto& e : fs::recursive_directory_iterator(scratch.path()))
      ::lchown(e.path().c_str(), NOBODY, NOBODY);
    ::chmod((scratch.path() / "run").c_str(), 0700);
  }
  const std::string data = (scratch.path() / "data").string();
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
      ::_exit(126);
    ::execle(program, program, "--data-dir", data.c_str(), static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }

  // The window's page loads in a web process; wait for it.
  std::map<pid_t, std::string> started;
  for (int i = 0; i < 600; ++i) {
    started = descendants(pid);
    bool web = false;
    for (const auto& [p, exe] : started) web = web || exe == "WebKitWebProcess";
    if (web) break;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(core_limits(pid), "0 0") << "the program";
  EXPECT_EQ(proc_owner(pid), 0u) << "the program is dumpable (its /proc files belong to " << proc_owner(pid)
                                 << ", the runner is " << runner << ")";
  bool web = false;
  for (const auto& [p, exe] : started) {
    web = web || exe == "WebKitWebProcess";
    EXPECT_EQ(core_limits(p), "0 0") << exe << " " << p;
  }
  EXPECT_TRUE(web) << "no web process started";

  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  for (const auto& [p, exe] : started) ::kill(p, SIGKILL);
  ::setrlimit(RLIMIT_CORE, &old);
}

}  // namespace
