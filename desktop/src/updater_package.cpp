#include "desktop/src/updater_package.h"

// The archive is read in one pass: a gzip stream (concatenated members allowed) inflated block by
// block, and over it a tar reader that takes one 512-byte header at a time. A GNU long-name entry
// or a pax header names the entry that follows; everything else that is not a regular file or a
// folder ends the reading with a refusal. File contents are streamed to disk, never held whole.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace updater_package {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t BLOCK = 512;
// A pax header holds a few names and times.
constexpr std::uint64_t MAX_PAX_BYTES = 1u << 20;

std::string os_error(int err) { return std::generic_category().message(err); }

// An open file descriptor, closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;  // owns the descriptor
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Inflates a gzip file on demand.
class Gunzip {
 public:
  explicit Gunzip(int fd) : fd_(fd) { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  Gunzip(const Gunzip&) = delete;  // owns the inflate state
  Gunzip& operator=(const Gunzip&) = delete;
  ~Gunzip() {
    if (ok_) inflateEnd(&z_);
  }

  // Fills `out` with up to its size in bytes; answers how many came (fewer only at the end).
  host::Result<std::size_t> read(unsigned char* out, std::size_t size) {
    if (!ok_) return std::unexpected(std::string("the decompressor could not start"));
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(size);
    while (z_.avail_out > 0 && !finished_) {
      if (z_.avail_in == 0) {
        const ssize_t n = ::read(fd_, in_.data(), in_.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return std::unexpected("reading the package failed: " + os_error(errno));
        }
        if (n == 0) {
          if (!member_ended_) return std::unexpected(std::string("the package is truncated"));
          finished_ = true;
          break;
        }
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      if (member_ended_) {
        // Another gzip member follows the one that ended.
        inflateReset(&z_);
        member_ended_ = false;
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        member_ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::unexpected("the package is not a valid gzip file: " +
                               std::string(z_.msg ? z_.msg : "bad data"));
      }
    }
    return size - z_.avail_out;
  }

 private:
  int fd_;
  z_stream z_{};
  bool ok_ = false;
  bool member_ended_ = false;
  bool finished_ = false;
  std::array<unsigned char, 1 << 16> in_{};
};

std::optional<std::uint64_t> octal(const unsigned char* field, std::size_t len) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < len && (field[i] == ' ' || field[i] == 0)) ++i;
  if (i == len) return 0;
  bool any = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 60) return std::nullopt;
    value = value * 8 + (field[i] - '0');
    any = true;
  }
  for (; i < len; ++i)
    if (field[i] != ' ' && field[i] != 0) return std::nullopt;
  if (!any) return std::nullopt;
  return value;
}

std::string field_text(const unsigned char* field, std::size_t len) {
  std::size_t n = 0;
  while (n < len && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

bool checksum_ok(const std::array<unsigned char, BLOCK>& h) {
  const auto stored = octal(h.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < BLOCK; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == *stored;
}

// The entry's name relative to the installation folder; empty for the folder itself.
host::Result<std::string> relative_name(const std::string& name) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected("the package holds " + std::string(why) + ": " + name);
  };
  if (name.empty()) return refuse("an entry without a name");
  if (name.size() > MAX_NAME_BYTES) return refuse("a name longer than the limit");
  if (name.front() == '/') return refuse("an absolute name");
  if (name.find('\0') != std::string::npos) return refuse("a name with a NUL byte");
  std::string out;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + at, end - at);
    if (part == "..") return refuse("a name leading out of its folder");
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    at = end + 1;
  }
  return out;
}

// Reads and drops `size` bytes plus the padding to the next block.
host::Result<void> skip(Gunzip& gz, std::uint64_t size) {
  std::array<unsigned char, BLOCK> block{};
  for (std::uint64_t left = (size + BLOCK - 1) / BLOCK; left > 0; --left) {
    auto n = gz.read(block.data(), BLOCK);
    if (!n) return std::unexpected(n.error());
    if (*n != BLOCK) return std::unexpected(std::string("the package is truncated"));
  }
  return {};
}

// Reads `size` bytes (capped) plus padding as text.
host::Result<std::string> read_text(Gunzip& gz, std::uint64_t size, std::uint64_t cap) {
  if (size > cap) return std::unexpected(std::string("the package holds an oversized header entry"));
  std::string text;
  std::array<unsigned char, BLOCK> block{};
  for (std::uint64_t left = size; left > 0;) {
    auto n = gz.read(block.data(), BLOCK);
    if (!n) return std::unexpected(n.error());
    if (*n != BLOCK) return std::unexpected(std::string("the package is truncated"));
    const std::size_t take = left < BLOCK ? static_cast<std::size_t>(left) : BLOCK;
    text.append(reinterpret_cast<const char*>(block.data()), take);
    left -= take;
  }
  return text;
}

// The "path" and "size" records of a pax header ("<len> <key>=<value>\n" each).
struct Pax {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};
host::Result<Pax> read_pax(std::string_view text) {
  Pax pax;
  while (!text.empty()) {
    std::size_t i = 0;
    std::uint64_t len = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 12) len = len * 10 + (text[i++] - '0');
    if (i == 0 || i >= text.size() || text[i] != ' ' || len <= i + 1 || len > text.size() ||
        text[len - 1] != '\n')
      return std::unexpected(std::string("the package holds a malformed pax header"));
    const std::string_view record = text.substr(i + 1, len - i - 2);
    const std::size_t eq = record.find('=');
    if (eq == std::string_view::npos)
      return std::unexpected(std::string("the package holds a malformed pax header"));
    const std::string_view key = record.substr(0, eq);
    const std::string_view value = record.substr(eq + 1);
    if (key == "path") pax.path = std::string(value);
    if (key == "size") {
      std::uint64_t n = 0;
      if (value.empty() || value.size() > 19)
        return std::unexpected(std::string("the package holds a bad pax size"));
      for (char c : value) {
        if (c < '0' || c > '9') return std::unexpected(std::string("the package holds a bad pax size"));
        n = n * 10 + (c - '0');
      }
      pax.size = n;
    }
    text.remove_prefix(len);
  }
  return pax;
}

host::Result<void> make_folder(const fs::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected("creating " + host::display(path) + " failed: " + os_error(err));
}

// Creates the folders above `rel` inside `into` that are missing.
host::Result<void> make_parents(const fs::path& into, const std::string& rel) {
  fs::path at = into;
  std::size_t start = 0;
  for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', start)) {
    at /= rel.substr(start, slash - start);
    if (auto r = make_folder(at, 0755); !r) return r;
    start = slash + 1;
  }
  return {};
}

host::Result<void> write_entry(Gunzip& gz, const fs::path& path, std::uint64_t size, unsigned mode,
                               std::uint64_t& total) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0600));
  if (fd.get() < 0) return std::unexpected("creating " + host::display(path) + " failed: " + os_error(errno));
  std::array<unsigned char, 1 << 16> buffer{};
  const std::uint64_t padded = (size + BLOCK - 1) / BLOCK * BLOCK;
  for (std::uint64_t done = 0; done < padded;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), padded - done));
    auto n = gz.read(buffer.data(), want);
    if (!n) return std::unexpected(n.error());
    if (*n != want) return std::unexpected(std::string("the package is truncated"));
    const std::size_t data =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, size > done ? size - done : 0));
    for (std::size_t off = 0; off < data;) {
      const ssize_t w = ::write(fd.get(), buffer.data() + off, data - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("writing " + host::display(path) + " failed: " + os_error(errno));
      }
      off += static_cast<std::size_t>(w);
    }
    done += want;
  }
  total += size;
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0)
    return std::unexpected("writing " + host::display(path) + " failed: " + os_error(errno));
  return {};
}

}  // namespace

fs::path program_in(const fs::path& root) { return root / "bin" / "zoreradi-desktop"; }
fs::path marker_in(const fs::path& root) {
  return root / "share" / std::string(host::APP_ID) / "self-contained";
}

host::Result<fs::path> installation_of(const fs::path& program) {
  std::error_code ec;
  const fs::path exe = fs::canonical(program, ec);
  if (ec) return std::unexpected("the program's own path cannot be read: " + ec.message());
  const fs::path bin = exe.parent_path();
  const fs::path root = bin.parent_path();
  const auto none = [&](std::string_view why) {
    return std::unexpected("the program at " + host::display(exe) +
                           " is not a self-contained installation (" + std::string(why) + ")");
  };
  if (bin.filename() != "bin" || root == bin || exe.filename() != "zoreradi-desktop")
    return none("no bin folder");
  struct stat st {};
  if (::lstat(marker_in(root).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return none("no marker file");
  if (::stat(root.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return none("not owned by this user");
  if (::access(root.c_str(), W_OK) != 0 || ::access(root.parent_path().c_str(), W_OK) != 0)
    return none("not writable by this user");
  return root;
}

host::Result<void> unpack(const fs::path& archive, const fs::path& into) {
  Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected("opening the package failed: " + os_error(errno));
  Gunzip gz(fd.get());
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  std::optional<std::string> next_name;
  std::optional<std::uint64_t> next_size;
  for (;;) {
    std::array<unsigned char, BLOCK> h{};
    auto n = gz.read(h.data(), BLOCK);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};  // end of the archive without its closing blocks
    if (*n != BLOCK) return std::unexpected(std::string("the package is truncated"));
    bool zero = true;
    for (unsigned char b : h) zero = zero && b == 0;
    if (zero) return {};
    if (!checksum_ok(h))
      return std::unexpected(std::string("the package is not a tar archive (bad header checksum)"));
    if (++entries > MAX_ENTRIES) return std::unexpected(std::string("the package holds too many entries"));
    auto size = octal(h.data() + 124, 12);
    if (!size) return std::unexpected(std::string("the package holds an entry with an unreadable size"));
    const char type = static_cast<char>(h[156]);
    if (type == 'L') {
      auto text = read_text(gz, *size, MAX_NAME_BYTES + 1);
      if (!text) return std::unexpected(text.error());
      next_name = text->substr(0, text->find('\0'));
      continue;
    }
    if (type == 'x' || type == 'g') {
      auto text = read_text(gz, *size, MAX_PAX_BYTES);
      if (!text) return std::unexpected(text.error());
      if (type == 'g') continue;
      auto pax = read_pax(*text);
      if (!pax) return std::unexpected(pax.error());
      if (pax->path) next_name = pax->path;
      if (pax->size) next_size = pax->size;
      continue;
    }
    std::string name = field_text(h.data(), 100);
    if (std::memcmp(h.data() + 257, "ustar", 5) == 0) {
      const std::string prefix = field_text(h.data() + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (next_name) name = *std::exchange(next_name, std::nullopt);
    if (next_size) size = *std::exchange(next_size, std::nullopt);
    auto rel = relative_name(name);
    if (!rel) return std::unexpected(rel.error());
    // Group and others never get write: the installation is its user's alone, and the program
    // refuses run-time libraries that another account could change.
    const auto mode = octal(h.data() + 100, 8).value_or(0644) & 0755;
    switch (type) {
      case '0':
      case '\0':
      case '7': {
        if (rel->empty()) return std::unexpected("the package holds a file without a name: " + name);
        if (*size > MAX_UNPACKED_BYTES || total + *size > MAX_UNPACKED_BYTES)
          return std::unexpected(std::string("the package unpacks to more than the limit"));
        if (auto r = make_parents(into, *rel); !r) return r;
        if (auto r = write_entry(gz, into / *rel, *size, static_cast<unsigned>(mode), total); !r) return r;
        break;
      }
      case '5': {
        if (!rel->empty()) {
          if (auto r = make_parents(into, *rel); !r) return r;
          if (auto r = make_folder(into / *rel, static_cast<unsigned>(mode | 0700)); !r) return r;
        }
        if (auto r = skip(gz, *size); !r) return r;
        break;
      }
      case '1':
      case '2':
        return std::unexpected("the package holds a link: " + name);
      case '3':
      case '4':
        return std::unexpected("the package holds a device: " + name);
      case '6':
        return std::unexpected("the package holds a pipe: " + name);
      default:
        return std::unexpected("the package holds an entry of an unsupported kind: " + name);
    }
  }
}

host::Result<void> check_tree(const fs::path& root) {
  struct stat st {};
  if (::lstat(program_in(root).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return std::unexpected(std::string("the package holds no program bin/zoreradi-desktop"));
  if (::lstat(marker_in(root).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected("the package holds no marker share/" + std::string(host::APP_ID) +
                           "/self-contained");
  return {};
}

host::Result<void> swap(const fs::path& root, const fs::path& staged) {
  std::string pattern = (root.parent_path() / ("." + root.filename().string() + ".old-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected("making room for the old version failed: " + os_error(errno));
  const fs::path spare = pattern;
  if (::rename(root.c_str(), spare.c_str()) != 0) {
    const int err = errno;
    ::rmdir(spare.c_str());
    return std::unexpected("moving the old version aside failed: " + os_error(err));
  }
  if (::rename(staged.c_str(), root.c_str()) != 0) {
    const int err = errno;
    if (::rename(spare.c_str(), root.c_str()) != 0)
      return std::unexpected("putting the new version in place failed: " + os_error(err) +
                             "; the old version is at " + host::display(spare));
    return std::unexpected("putting the new version in place failed: " + os_error(err));
  }
  std::error_code ec;
  fs::remove_all(spare, ec);
  return {};
}

}  // namespace updater_package
