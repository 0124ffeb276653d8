// Test helpers for packages: a ZIP builder written straight from the format (independent of the
// module under test, over zlib), a scratch file, and a runner for outside oracles (python3 zipfile,
// unzip, zipcmp) that passes an argv array and captures standard output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace zip_fixture {

struct Entry {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint16_t time = 0x6B52;  // 13:26:36
  std::uint16_t date = 0x5A8E;  // 2025-04-14
};

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP archive of the entries, in order, with their own methods and dates.
inline std::string build(const std::vector<Entry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const std::string body = e.deflate ? raw_deflate(e.data) : e.data;
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto header = [&](std::string& h, bool in_central) {
      put32(h, in_central ? 0x02014b50 : 0x04034b50);
      if (in_central) put16(h, 20);
      put16(h, 20);
      put16(h, 0);
      put16(h, e.deflate ? 8 : 0);
      put16(h, e.time);
      put16(h, e.date);
      put32(h, crc);
      put32(h, static_cast<std::uint32_t>(body.size()));
      put32(h, static_cast<std::uint32_t>(e.data.size()));
      put16(h, static_cast<std::uint32_t>(e.name.size()));
      put16(h, 0);
      if (in_central) {
        put16(h, 0);
        put16(h, 0);
        put16(h, 0);
        put32(h, 0);
        put32(h, offset);
      }
      h += e.name;
    };
    header(out, false);
    out += body;
    header(central, true);
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// A file under the temporary folder holding the given bytes, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes, const char* suffix = ".zip") {
    std::string pattern = (std::filesystem::temp_directory_path() / "zip-test-XXXXXX").string() + suffix;
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    ::close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  TempFile(const TempFile&) = delete;  // owns the file
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Run {
  int status = -1;
  std::string out;
};

// Runs argv[0] (looked up on PATH) with the arguments; standard output captured, errors discarded.
inline Run run(std::vector<std::string> argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Run r;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
    r.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (spawned != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Per entry "name method date time crc raw-hash first-bytes", then "bad: ... comment: ...", as Python's
// zipfile reads the archive: an oracle for raw copies (same compressed bytes) and dates.
inline std::string python_listing(const std::string& archive) {
  static const char* LISTING = R"(
import sys, zipfile, struct, hashlib
path = sys.argv[1]
z = zipfile.ZipFile(path)
f = open(path, 'rb').read()
for i in z.infolist():
    o = i.header_offset
    n, e = struct.unpack('<HH', f[o + 26:o + 30])
    raw = f[o + 30 + n + e:o + 30 + n + e + i.compress_size]
    print(i.filename, i.compress_type, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, '%08x' % i.CRC,
          hashlib.sha256(raw).hexdigest()[:12], z.read(i.filename).decode('latin-1')[:20])
print('bad:', z.testzip(), 'comment:', repr(z.comment))
)";
  TempFile file(archive);
  return run({"/usr/bin/python3", "-c", LISTING, file.path()}).out;
}

}  // namespace zip_fixture
