#include "desktop/src/host.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/src/messages.h"
#include "engine/src/unicode.h"

namespace host {
namespace fs = std::filesystem;

static_assert(APP_ID == ZR_APP_ID,
              "the application identifier differs from the build's (cmake/install_tree.cmake)");

namespace {

constexpr std::string_view SEED_FILE = "report-signing.key";
constexpr std::string_view SEED_DAMAGED = "签名密钥文件损坏（长度不符）";
constexpr std::string_view NOTICES_FILE = "THIRD_PARTY_NOTICES.txt";
// Settings files are a few hundred bytes; anything near this is not ours.
constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 20;

std::string os_text(int err) { return std::system_category().message(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the close's own error, if any.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

// Creates the folder and its missing parents with `mode` (before the file-creation mask); an
// existing folder is left as it is. The operating system's error number, or 0.
int make_folders(const fs::path& folder, mode_t mode) {
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    if (part.empty()) continue;
    if (::mkdir(at.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return err == EEXIST ? ENOTDIR : err;
  }
  return 0;
}

// Bytes of the target's name kept in a temporary name.
constexpr std::size_t TEMP_NAME_KEEP = 200;

// A fresh name beside `path` for a temporary file: ".{name}" TEMPORARY_MARK "{16 hex digits}.tmp".
Result<fs::path> temp_beside(const fs::path& path) {
  unsigned char salt[8];
  if (RAND_bytes(salt, sizeof salt) != 1) return std::unexpected(std::string("random source failed"));
  static constexpr char HEX[] = "0123456789abcdef";
  // The temporary name must fit where the target's name fits: at most 200 bytes of it are kept (cut
  // before a UTF-8 continuation byte), which leaves room for the dot, the salt and ".tmp".
  std::string base = path.filename().string();
  if (base.size() > TEMP_NAME_KEEP) {
    std::size_t cut = TEMP_NAME_KEEP;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  std::string name = "." + base + std::string(TEMPORARY_MARK);
  for (unsigned char b : salt) {
    name += HEX[b >> 4];
    name += HEX[b & 15];
  }
  return path.parent_path() / (name + ".tmp");
}

// Whether `path` (not followed) is the file open as `fd`.
bool same_file(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

int sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

// An absolute XDG folder from the environment, or the fallback under HOME.
Result<fs::path> xdg_folder(const char* variable, std::string_view fallback_under_home) {
  if (const char* value = std::getenv(variable); value && *value) {
    fs::path p(value);
    if (p.is_absolute()) return p;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home || !fs::path(home).is_absolute())
    return std::unexpected("cannot find the home folder: HOME is not set and " + std::string(variable) +
                           " is not an absolute path");
  return fs::path(home) / fallback_under_home;
}

}  // namespace

bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.is_absolute() != b.is_absolute()) return false;
  auto significant = [](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p) {
      const std::string s = part.string();
      if (s.empty() || s == "." || s == "/") continue;
      parts.push_back(s);
    }
    return parts;
  };
  return significant(a) == significant(b);
}

std::string display(const fs::path& path) {
  const std::string& raw = path.native();
  if (unicode::is_valid_utf8(raw)) return raw;
  constexpr std::string_view HEX = "0123456789abcdef";
  std::string out;
  for (std::size_t at = 0; at < raw.size();) {
    const unicode::Char c = unicode::decode_at(raw, at);
    const std::string_view bytes = std::string_view(raw).substr(at, c.len);
    if (c.cp == unicode::REPLACEMENT && bytes != "\xEF\xBF\xBD") {
      for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        out += "\\x";
        out += HEX[u >> 4];
        out += HEX[u & 0xF];
      }
    } else {
      out += bytes;
    }
    at += c.len;
  }
  return out;
}

std::expected<int, std::string> open_regular(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(NOT_REGULAR));
  // The name may have been swapped since: the open does not wait on a FIFO, and the opened file is
  // checked again.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(os_text(errno));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(NOT_REGULAR));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(os_text(errno));
  const int out = fd.get();
  static_cast<void>(fd.release());
  return out;
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(display(path) + ": " + opened.error());
  auto fail = [&](int err) { return std::unexpected(display(path) + ": " + os_text(err)); };
  Fd fd(*opened);
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    if (out.size() + static_cast<std::size_t>(got) > max_bytes)
      return std::unexpected(display(path) + ": the file is larger than " + std::to_string(max_bytes) +
                             " bytes");
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

Result<void> write_replace(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto staged = Staged::write(path, bytes, mode);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit();
}

Result<Staged> Staged::write(const fs::path& target, std::string_view bytes, unsigned mode) {
  // A sweep that found the new file before its lock took it for a dead writer's and removed it; the
  // lock is held from here on, so a name that still holds the locked file stays ours.
  constexpr int ATTEMPTS = 8;
  for (int attempt = 1;; ++attempt) {
    auto temp = temp_beside(target);
    if (!temp) return std::unexpected(temp.error());
    // Made with the whole mode, so that the system applies its creation mask (and a folder's
    // default access list) as for the placed file, then narrowed to the owner before its first byte.
    Fd fd(::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return std::unexpected(os_text(errno));
    int err = 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) err = errno;
    const unsigned placed_mode = st.st_mode & 07777;
    if (err == 0 && (placed_mode & ~0600u) != 0 && ::fchmod(fd.get(), placed_mode & 0600u) != 0) err = errno;
    while (err == 0 && ::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) err = errno;
    }
    if (err == 0 && !same_file(fd.get(), *temp)) {
      if (attempt < ATTEMPTS) continue;
      err = ENOENT;
    }
    if (err == 0) err = write_all(fd.get(), bytes);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err != 0) {
      ::unlink(temp->c_str());
      return std::unexpected(os_text(err));
    }
    return Staged(target, std::move(*temp), fd.release(), placed_mode);
  }
}

Staged::Staged(Staged&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      replaced_(other.replaced_),
      placed_(other.placed_) {}

Staged::~Staged() { drop(); }

void Staged::drop() {
  if (fd_ < 0) return;
  ::unlink(temp_.c_str());
  ::close(std::exchange(fd_, -1));
}

namespace {

// Puts `from` at `to` unless a file is there (EEXIST). Where the file system cannot refuse that in the
// rename itself, a hard link does; where it has no links either, a check before a plain rename.
int place_new(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Result<void> Staged::commit(bool may_replace) {
  if (auto placed = place(may_replace); !placed) return placed;
  if (const int synced = sync_folder(target_.parent_path()); synced != 0)
    return std::unexpected(os_text(synced));
  return {};
}

Result<void> Staged::place(bool may_replace) {
  if (fd_ < 0) return std::unexpected(os_text(EBADF));
  struct stat st {};
  replaced_ = may_replace && ::lstat(target_.c_str(), &st) == 0;
  const int err = may_replace ? (::rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                              : place_new(temp_, target_);
  if (err != 0) {
    drop();
    return std::unexpected(os_text(err));
  }
  placed_ = true;
  // The file gets its own mode only under its name. Should that fail, it stays readable by its owner
  // alone, which loses nothing.
  if ((mode_ & ~0600u) != 0) static_cast<void>(::fchmod(fd_, mode_));
  ::close(std::exchange(fd_, -1));
  return {};
}

Result<void> sync_folders(std::span<const Staged> staged) {
  std::vector<fs::path> folders;
  for (const Staged& s : staged) {
    fs::path folder = s.target().parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  }
  // The folders are flushed side by side (each flush waits for the disk); every one is done before
  // this returns, and the first failure in the order named is the one reported.
  std::vector<int> synced(folders.size(), 0);
  std::vector<std::thread> flushes;
  flushes.reserve(folders.size());
  for (std::size_t i = 1; i < folders.size(); ++i) {
    try {
      flushes.emplace_back([&, i] { synced[i] = sync_folder(folders[i]); });
    } catch (const std::system_error&) {
      synced[i] = sync_folder(folders[i]);  // no thread to be had: flushed here
    }
  }
  if (!folders.empty()) synced[0] = sync_folder(folders[0]);
  for (std::thread& t : flushes) t.join();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (synced[i] != 0) return std::unexpected(display(folders[i]) + ": " + os_text(synced[i]));
  }
  return {};
}

namespace {

// Calls `each` with every temporary in `folder` of exactly our form whose target holds one of
// `marks` (or was cut), that is a regular file and whose lock is free, while that lock is held.
template <typename F>
void for_each_dead(const fs::path& folder, std::span<const std::string_view> marks, F&& each) {
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // ".{target}" TEMPORARY_MARK "{16 hex}.tmp"
    constexpr std::size_t SALT = 16;
    constexpr std::string_view TAIL = ".tmp";
    const std::size_t suffix = TEMPORARY_MARK.size() + SALT + TAIL.size();
    if (name.size() < 1 + 1 + suffix || name[0] != '.' || !name.ends_with(TAIL)) continue;
    const std::size_t mark_at = name.size() - suffix;
    if (std::string_view(name).substr(mark_at, TEMPORARY_MARK.size()) != TEMPORARY_MARK) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(mark_at + TEMPORARY_MARK.size()),
                     name.end() - static_cast<std::ptrdiff_t>(TAIL.size()),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      continue;
    // The target's name as temp_beside kept it: whole, or cut before a character of up to 4 bytes.
    const std::string_view target = std::string_view(name).substr(1, mark_at - 1);
    const bool cut = target.size() + 3 >= TEMP_NAME_KEEP;
    if (!cut && std::none_of(marks.begin(), marks.end(),
                             [&](std::string_view m) { return target.find(m) != std::string_view::npos; }))
      continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Opened for writing where it cannot be read (a temporary made with the mode of a write-only input).
    int opened = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (opened < 0) opened = ::open(it->path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    Fd fd(opened);
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer lives
    if (!same_file(fd.get(), it->path())) continue;                           // placed or removed meanwhile
    each(DeadTemporary{it->path(), std::string(target), cut});
  }
}

}  // namespace

std::vector<DeadTemporary> dead_temporaries(const fs::path& folder, std::span<const std::string_view> marks) {
  std::vector<DeadTemporary> out;
  for_each_dead(folder, marks, [&](DeadTemporary dead) { out.push_back(std::move(dead)); });
  return out;
}

void remove_dead_temporaries(const fs::path& folder, std::span<const std::string_view> marks) {
  for_each_dead(folder, marks, [](const DeadTemporary& dead) { ::unlink(dead.path.c_str()); });
}

void remove_installation_temporaries(const Host& host) {
  remove_dead_temporaries(host.data_dir(), ANY_TARGET);
  if (!same_folder(host.config_dir(), host.data_dir()))
    remove_dead_temporaries(host.config_dir(), ANY_TARGET);
}

std::optional<std::string> file_sha256(const fs::path& path) {
  // Non-blocking, so that a pipe in the file's place fails the regular-file test below at once.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  static constexpr std::size_t PIECE = 1 << 16;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[PIECE]);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf.get(), PIECE);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(got)) != 1) throw std::bad_alloc();
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) throw std::bad_alloc();
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out += HEX[md[i] >> 4];
    out += HEX[md[i] & 15];
  }
  return out;
}

unsigned mode_from(const fs::path& source) {
  struct stat st {};
  return ::stat(source.c_str(), &st) == 0 ? (st.st_mode & 0666) : 0600;
}

Result<void> refuse_linked_folders(std::span<const fs::path> folders) {
  for (const fs::path& f : folders) {
    struct stat st {};
    if (::lstat(f.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected(messages::folder_is_link(display(f)));
  }
  return {};
}

Result<std::vector<fs::path>> make_output_folder(const fs::path& folder, std::span<const fs::path> no_links) {
  if (auto refused = refuse_linked_folders(no_links); !refused) return std::unexpected(refused.error());
  std::vector<fs::path> made;
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    if (part.empty()) continue;
    if (::mkdir(at.c_str(), 0777) == 0) {
      made.push_back(at);
      continue;
    }
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST) err = ENOTDIR;
    remove_made_folders(made);
    return std::unexpected(messages::output_folder_failed(os_text(err)));
  }
  return made;
}

void remove_made_folders(std::span<const fs::path> made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

std::optional<std::string> env_dylib_at_start() {
  static const std::optional<std::string> at_start = []() -> std::optional<std::string> {
    const char* value = std::getenv("ORT_DYLIB_PATH");
    if (!value) return std::nullopt;
    const std::string text(value);
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    for (std::size_t at = 0; at < text.size();) {
      const unicode::Char c = unicode::decode_at(text, at);
      if (!unicode::is_white_space(c.cp)) return text;
      at += c.len;
    }
    return std::nullopt;  // empty or blank
  }();
  return at_start;
}

Host Host::make(fs::path data_dir, fs::path config_dir, const std::vector<fs::path>& candidates) {
  Host h;
  h.data_dir_ = std::move(data_dir);
  h.config_dir_ = std::move(config_dir);
  for (const auto& c : candidates) {
    bool seen = false;
    for (const auto& kept : h.search_dirs_) seen = seen || same_folder(kept, c);
    if (!seen) h.search_dirs_.push_back(c);
  }
  h.dylib_at_start_ = env_dylib_at_start();
  return h;
}

Result<Host> host(const App& app) {
  fs::path data, config;
  if (app.data_dir) {
    data = config = *app.data_dir;
  } else {
    auto d = xdg_folder("XDG_DATA_HOME", ".local/share");
    if (!d) return std::unexpected(d.error());
    auto c = xdg_folder("XDG_CONFIG_HOME", ".config");
    if (!c) return std::unexpected(c.error());
    data = *d / APP_ID;
    config = *c / APP_ID;
  }
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    const fs::path folder = exe.parent_path();
    candidates.push_back(folder);
    const fs::path resources = folder.parent_path() / "share" / APP_ID;
    if (fs::is_directory(resources, ec)) candidates.push_back(resources);
  }
  candidates.push_back(data);
  return Host::make(std::move(data), std::move(config), candidates);
}

Result<fs::path> Host::settings_path() const {
  if (const int err = make_folders(config_dir_, 0777); err != 0) return std::unexpected(os_text(err));
  return config_dir_ / "settings.json";
}

Result<settings::AppSettings> Host::load_settings() const {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return settings::AppSettings{};
  auto text = read_file(*path, MAX_SETTINGS_BYTES);
  if (!text) return std::unexpected(text.error());
  if (!unicode::is_valid_utf8(*text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return settings::from_text(*text);
}

Result<void> Host::save_settings(const settings::AppSettings& settings) const {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  return write_replace(*path, settings::to_text(settings));
}

Result<vault::Vault> Host::vault(std::string way_out) const {
  keystore::SecretServiceKeyStore keys(std::move(way_out));
  auto v = vault::Vault::open(data_dir_ / "vault", keys);
  if (!v) return std::unexpected(v.error().message());
  return std::move(*v);
}

Result<Seed> Host::signing_seed() const {
  if (const int err = make_folders(data_dir_, 0700); err != 0) return std::unexpected(os_text(err));
  const fs::path path = data_dir_ / SEED_FILE;

  // Reads a seed that exists; nothing when there is none.
  auto read_existing = [&]() -> std::optional<Result<Seed>> {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) return std::nullopt;
      return Result<Seed>(std::unexpected(os_text(errno)));
    }
    Seed seed{};
    std::size_t have = 0;
    char extra = 0;
    for (;;) {
      const bool full = have == seed.size();
      const ssize_t got =
          full ? ::read(fd.get(), &extra, 1) : ::read(fd.get(), seed.data() + have, seed.size() - have);
      if (got < 0) {
        if (errno == EINTR) continue;
        return Result<Seed>(std::unexpected(os_text(errno)));
      }
      if (got == 0) break;
      if (full) return Result<Seed>(std::unexpected(std::string(SEED_DAMAGED)));
      have += static_cast<std::size_t>(got);
    }
    if (have != seed.size()) return Result<Seed>(std::unexpected(std::string(SEED_DAMAGED)));
    return Result<Seed>(seed);
  };

  if (auto existing = read_existing()) return std::move(*existing);

  Seed seed{};
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
    return std::unexpected(std::string("the random source failed"));
  // The seed is written whole to a private temporary file and put in place only where the name is
  // free: a reader never sees a partly written seed, and of two first callers the second reads the
  // first one's seed. The temporary is locked like every other, so a sweep takes it only from a
  // writer that died.
  const std::string_view bytes(reinterpret_cast<const char*>(seed.data()), seed.size());
  auto staged = Staged::write(path, bytes, 0600);
  if (!staged) return std::unexpected(staged.error());
  if (auto placed = staged->place(false); !placed) {
    if (auto existing = read_existing()) return std::move(*existing);
    return std::unexpected(placed.error());
  }
  sync_folder(data_dir_);
  return seed;
}

std::optional<fs::path> Host::third_party_notices() const {
  for (const auto& folder : search_dirs_) {
    if (same_folder(folder, data_dir_)) continue;
    const fs::path candidate = folder / NOTICES_FILE;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string ThirdPartyNotices::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = path;
  j["text"] = text;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::optional<ThirdPartyNotices>> third_party_notices(const App& app) {
  auto h = host(app);
  if (!h) return std::unexpected(h.error());
  const auto path = h->third_party_notices();
  if (!path) return std::optional<ThirdPartyNotices>();
  // Notices of every shipped component fit in a few megabytes.
  auto text = read_file(*path, 64u << 20);
  if (!text) return std::unexpected(text.error());
  if (!unicode::is_valid_utf8(*text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<ThirdPartyNotices>(ThirdPartyNotices{display(*path), std::move(*text)});
}

}  // namespace host
