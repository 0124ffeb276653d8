#include "vault/src/vault.h"

// Files are handled through POSIX calls rather than std::filesystem where the exact call matters:
// O_EXCL and 0600 for temporary files, fsync before and after the rename, unlink that never removes a
// folder, flock bound to the open file description, and the inode check after locking (a lock file
// removed by a matter's deletion must not give a second holder).

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "vault/src/errno_code.h"

namespace vault {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t NONCE_BYTES = 12;
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
// What the key check holds; only its authentication matters.
constexpr std::string_view KEY_CHECK_RECORD = R"({"key_check":1})";

using keystore::hex_lower;

// Longest time a reader without the lock waits for the writer before reading regardless.
constexpr auto SHARED_LOCK_PATIENCE = std::chrono::seconds(4);

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown failure";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Closes a file descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;  // one owner per descriptor
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the failure of close itself.
  std::error_code close() {
    const int fd = release();
    return ::close(fd) == 0 ? std::error_code{} : last_error();
  }

 private:
  int fd_;
};

std::expected<std::string, std::error_code> read_whole(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_BYTES) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > MAX_FILE_BYTES) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// Creates the folder and its missing parents, each 0700 as reduced by the file-creation mask; adds
// the folders it made to `made`, outermost first.
std::error_code make_folders(const fs::path& root, std::vector<fs::path>& made) {
  fs::path at;
  for (const auto& part : root) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) {
      made.push_back(at);
      continue;
    }
    if (errno == EEXIST) continue;
    return last_error();
  }
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

// Whether the folder already holds a sealed data file of any kind.
std::expected<bool, std::error_code> holds_sealed_files(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".vault") || name.ends_with(".outputs") || name == "global.state" ||
        name == "key.check")
      return true;
  }
  if (ec) return std::unexpected(ec);
  return false;
}

Result<Key> decode_stored(std::string& text) {
  const auto key = keystore::decode_key(text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!key) return std::unexpected(VaultError::keystore(std::string(MALFORMED_KEY)));
  return *key;
}

}  // namespace

std::string VaultError::message() const {
  switch (kind) {
    case Kind::Io:
      return "io error: " + detail;
    case Kind::Serialization:
      return "state serialization error: " + detail;
    case Kind::BadFormat:
      return "not a vault file, or an unsupported vault format version";
    case Kind::Crypto:
      return "decryption failed: wrong key, wrong matter id, or corrupted file";
    case Kind::NotFound:
      return "matter not found: " + detail;
    case Kind::Keystore:
      return "OS keystore error: " + detail;
    case Kind::Random:
      return "random source unavailable: " + detail;
    case Kind::GlobalUnreadable:
      return "the never-redact list for all matters (global.state) could not be read: " +
             (inner ? inner->message() : std::string());
    case Kind::WrongKey:
      return "wrong vault key: this key does not open the vault; use the key the vault was created with";
  }
  return detail;
}

std::string_view magic(FileKind kind) {
  switch (kind) {
    case FileKind::MatterState:
      return "QRVV";
    case FileKind::Outputs:
      return "QRVO";
    case FileKind::Global:
      return "QRVG";
    case FileKind::KeyCheck:
      return "QRVK";
  }
  return "QRVV";
}

std::string associated_data(FileKind kind, std::string_view matter_id) {
  switch (kind) {
    case FileKind::MatterState:
      return std::string(matter_id);
    case FileKind::Outputs:
      return std::string(OUTPUTS_LABEL) + std::string(matter_id);
    case FileKind::Global:
      return std::string(GLOBAL_LABEL);
    case FileKind::KeyCheck:
      return std::string(KEY_CHECK_LABEL);
  }
  return {};
}

bool is_matter_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (const char c : id) {
    if (HEX_DIGITS.find(c) == std::string_view::npos) return false;
  }
  return true;
}

Result<void> random_bytes(std::span<std::uint8_t> out) {
  if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return std::unexpected(VaultError{VaultError::Kind::Random, openssl_error_text(), nullptr});
  }
  return {};
}

Result<std::string> new_matter_id() {
  std::uint8_t bytes[8];
  if (auto r = random_bytes(bytes); !r) return std::unexpected(r.error());
  return hex_lower(bytes);
}

Result<std::string> seal(const Key& key, FileKind kind, std::string_view matter_id, std::string json) {
  const VaultError crypto{VaultError::Kind::Crypto, {}, nullptr};
  // A file the readers would refuse as too large must not replace a readable one.
  if (json.size() > MAX_FILE_BYTES - HEADER_BYTES - TAG_BYTES) return std::unexpected(crypto);
  // Encrypted where it stands: a record of a long document is not held twice.
  const std::size_t n_bytes = json.size();
  std::string out = std::move(json);
  out.reserve(HEADER_BYTES + n_bytes + TAG_BYTES);
  out.insert(0, HEADER_BYTES, '\0');
  out.append(TAG_BYTES, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  const std::string_view m = magic(kind);
  std::copy(m.begin(), m.end(), out.begin());
  bytes[4] = FORMAT_VERSION;
  if (auto r = random_bytes({bytes + 5, NONCE_BYTES}); !r) return std::unexpected(r.error());

  const std::string aad = associated_data(kind, matter_id);
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const int n = static_cast<int>(n_bytes);
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes + 5) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                              static_cast<int>(aad.size())) == 1;
  int written = 0;
  ok = ok && EVP_EncryptUpdate(ctx.get(), bytes + HEADER_BYTES, &written, bytes + HEADER_BYTES, n) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), bytes + HEADER_BYTES + written, &len) == 1 && written + len == n;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, bytes + HEADER_BYTES + n) == 1;
  if (!ok) {
    ERR_clear_error();
    return std::unexpected(crypto);
  }
  return out;
}

Result<std::string> open_sealed(const Key& key, FileKind kind, std::string_view matter_id,
                                std::string_view file) {
  const std::string_view m = magic(kind);
  if (file.size() < HEADER_BYTES || file.substr(0, 4) != m ||
      static_cast<std::uint8_t>(file[4]) != FORMAT_VERSION) {
    return std::unexpected(VaultError{VaultError::Kind::BadFormat, {}, nullptr});
  }
  const VaultError crypto{VaultError::Kind::Crypto, {}, nullptr};
  // Shorter than a tag: nothing can authenticate.
  if (file.size() < HEADER_BYTES + TAG_BYTES) return std::unexpected(crypto);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  const std::size_t n = file.size() - HEADER_BYTES - TAG_BYTES;
  std::string json(n, '\0');
  const std::string aad = associated_data(kind, matter_id);
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0, got = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes + 5) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<std::uint8_t*>(json.data()), &got,
                              bytes + HEADER_BYTES, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES,
                                const_cast<std::uint8_t*>(bytes + HEADER_BYTES + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<std::uint8_t*>(json.data()) + got, &len) == 1;
  if (!ok) {
    ERR_clear_error();
    OPENSSL_cleanse(json.data(), json.size());
    return std::unexpected(crypto);
  }
  return json;
}

namespace {

// Writes `bytes` to a fresh temporary beside `path`, synced; gives its name.
Result<fs::path> write_temp(const fs::path& path, std::string_view bytes) {
  std::uint8_t salt[8];
  if (auto r = random_bytes(salt); !r) return std::unexpected(r.error());
  const fs::path temp = path.parent_path() / (path.filename().string() + "." + hex_lower(salt) + ".tmp");
  std::error_code ec;
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(VaultError::io(last_error()));
    ec = write_all(fd.get(), bytes);
    if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
    if (!ec) ec = fd.close();
  }
  if (ec) {
    ::unlink(temp.c_str());
    return std::unexpected(VaultError::io(ec));
  }
  return temp;
}

fs::path folder_of(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

}  // namespace

std::error_code sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

Result<void> write_whole(const fs::path& path, std::string_view bytes) {
  auto temp = write_temp(path, bytes);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    const std::error_code ec = last_error();
    ::unlink(temp->c_str());
    return std::unexpected(VaultError::io(ec));
  }
  // The new file is in place; an error here means it may not survive a power loss, and says so.
  if (auto synced = sync_folder(folder_of(path)); synced) {
    return std::unexpected(VaultError{
        VaultError::Kind::Io,
        "the file was replaced, but its folder could not be flushed to disk: " + synced.message(), nullptr});
  }
  return {};
}

namespace {

// `write_whole` that never replaces: the file is linked in only where the name is free. A file
// already there is no error (nothing is written).
Result<void> write_new(const fs::path& path, std::string_view bytes) {
  auto temp = write_temp(path, bytes);
  if (!temp) return std::unexpected(temp.error());
  const bool linked = ::link(temp->c_str(), path.c_str()) == 0;
  const std::error_code ec = linked || errno == EEXIST ? std::error_code() : last_error();
  ::unlink(temp->c_str());
  if (ec) return std::unexpected(VaultError::io(ec));
  if (linked) {
    if (auto synced = sync_folder(folder_of(path)); synced) return std::unexpected(VaultError::io(synced));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::error_code> read_saved(const fs::path& path, const fs::path& lock_path,
                                                       bool lock_not_held) {
  auto first = read_whole(path);
  if (first || !lock_not_held) return first;

  Fd lock(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock.get() < 0) return first;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) {
      auto again = read_whole(path);
      ::flock(lock.get(), LOCK_UN);
      return again;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return read_whole(path);
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (waited > SHARED_LOCK_PATIENCE) return read_whole(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<void> remove_if_there(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(VaultError::io(last_error()));
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    LockFile gone(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

Result<LockFile> LockFile::acquire(const fs::path& path) {
  for (;;) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(VaultError::io(last_error()));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(VaultError::io(last_error()));
    }
    struct stat held {
    }, now{};
    if (::fstat(fd.get(), &held) != 0) return std::unexpected(VaultError::io(last_error()));
    if (::stat(path.c_str(), &now) == 0) {
      if (now.st_dev == held.st_dev && now.st_ino == held.st_ino) return LockFile(fd.release());
    } else if (errno != ENOENT) {
      return std::unexpected(VaultError::io(last_error()));
    }
    // The file was removed or replaced while we waited: the lock we hold guards nothing.
  }
}

Result<std::optional<LockFile>> LockFile::try_acquire(const fs::path& path) {
  for (;;) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(VaultError::io(last_error()));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::optional<LockFile>();
      if (errno != EINTR) return std::unexpected(VaultError::io(last_error()));
    }
    struct stat held {
    }, now{};
    if (::fstat(fd.get(), &held) != 0) return std::unexpected(VaultError::io(last_error()));
    if (::stat(path.c_str(), &now) == 0) {
      if (now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        return std::optional<LockFile>(LockFile(fd.release()));
    } else if (errno != ENOENT) {
      return std::unexpected(VaultError::io(last_error()));
    }
    // The file was removed or replaced between the open and the lock: try the new one.
  }
}

namespace {

// What one Vault::open made on disk, taken away again unless the open succeeds. The lock file goes
// while its lock is still held (the member is released after the destructor's body), so that a
// waiting opener finds the file gone and does not lock a stale one.
class MadeByOpen {
 public:
  MadeByOpen() = default;
  MadeByOpen(const MadeByOpen&) = delete;  // undoes once
  MadeByOpen& operator=(const MadeByOpen&) = delete;
  ~MadeByOpen() {
    if (kept_) return;
    if (!lock_file.empty()) ::unlink(lock_file.c_str());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
  }
  void keep() { kept_ = true; }

  std::vector<fs::path> folders;  // made by this open, outermost first
  fs::path lock_file;             // made by this open, or empty
  std::optional<LockFile> lock;

 private:
  bool kept_ = false;
};

}  // namespace

Result<Vault> Vault::open(const fs::path& root, keystore::KeyStore& keys) {
  auto stored = keys.load();
  if (!stored) return std::unexpected(VaultError::keystore(stored.error().text));
  MadeByOpen made;
  if (*stored) {
    auto key = decode_stored(**stored);
    if (!key) return std::unexpected(key.error());
    if (auto ec = make_folders(root, made.folders); ec) return std::unexpected(VaultError::io(ec));
    Vault vault(root, *key);
    if (auto checked = vault.check_key(); !checked) return std::unexpected(checked.error());
    made.keep();
    return vault;
  }

  if (auto ec = make_folders(root, made.folders); ec) return std::unexpected(VaultError::io(ec));
  // Another process may be creating the key for this folder right now: decide under its global lock.
  const fs::path lock_path = root / "global.lock";
  struct stat st {};
  const bool lock_was_there = ::lstat(lock_path.c_str(), &st) == 0;
  auto lock = LockFile::acquire(lock_path);
  if (!lock) return std::unexpected(lock.error());
  made.lock = std::move(*lock);
  if (!lock_was_there) made.lock_file = lock_path;
  stored = keys.load();
  if (!stored) return std::unexpected(VaultError::keystore(stored.error().text));
  if (!*stored) {
    auto sealed = holds_sealed_files(root);
    if (!sealed) return std::unexpected(VaultError::io(sealed.error()));
    if (*sealed) {
      return std::unexpected(VaultError::keystore(
          "no master key is stored, but the vault folder " + root.string() +
          " already holds encrypted files that a new key could not open; restore the key instead"));
    }
    Key fresh{};
    if (auto r = random_bytes(fresh); !r) return std::unexpected(r.error());
    std::string text = keystore::encode_key(fresh);
    OPENSSL_cleanse(fresh.data(), fresh.size());
    auto put = keys.store(text);
    OPENSSL_cleanse(text.data(), text.size());
    if (!put) return std::unexpected(VaultError::keystore(put.error().text));
    // Use what the store now holds, so every opener agrees on one key.
    stored = keys.load();
    if (!stored) return std::unexpected(VaultError::keystore(stored.error().text));
    if (!*stored) return std::unexpected(VaultError::keystore("the new master key could not be read back"));
  }
  auto key = decode_stored(**stored);
  if (!key) return std::unexpected(key.error());
  Vault vault(root, *key);
  if (auto checked = vault.check_key(); !checked) return std::unexpected(checked.error());
  made.keep();
  return vault;
}

Result<Vault> Vault::open(const fs::path& root) {
  keystore::SecretServiceKeyStore keys;
  return open(root, keys);
}

Result<Vault> Vault::open_with_key(const fs::path& root, const Key& key) {
  std::vector<fs::path> made;
  if (auto ec = make_folders(root, made); ec) return std::unexpected(VaultError::io(ec));
  Vault vault(root, key);
  if (auto checked = vault.check_key(); !checked) return std::unexpected(checked.error());
  return vault;
}

Result<Vault::KeyCheck> Vault::check_key() const {
  const VaultError wrong{VaultError::Kind::WrongKey, {}, nullptr};
  bool damaged = false;
  auto check = read_whole(file_path(FileKind::KeyCheck, {}));
  if (check) {
    auto opened = open_sealed(key_, FileKind::KeyCheck, {}, *check);
    if (opened) return KeyCheck::Holds;
    // A check that does not authenticate is a wrong key or a damaged block: only a file the key
    // opens tells the second from the first. Not a key check at all: the files below decide.
    damaged = opened.error().kind == VaultError::Kind::Crypto;
  } else if (check.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(VaultError::io(check.error()));
  }

  // The key must open one of the sealed files, when there are any; the check is sealed only when it
  // opens all of them, so that a vault holding files of two keys locks neither out.
  bool opens = false;
  bool refused = false;
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    FileKind kind = FileKind::Global;
    std::string id;
    if (name.ends_with(".vault") || name.ends_with(".outputs")) {
      kind = name.ends_with(".vault") ? FileKind::MatterState : FileKind::Outputs;
      id = name.substr(0, name.find('.'));
      if (!is_matter_id(id) || name.size() != id.size() + (kind == FileKind::MatterState ? 6 : 8)) continue;
    } else if (name != "global.state") {
      continue;
    }
    auto bytes = read_whole(it->path());
    if (!bytes) continue;  // gone meanwhile, or not a readable file: no evidence either way
    auto opened = open_sealed(key_, kind, id, *bytes);
    if (opened) {
      OPENSSL_cleanse(opened->data(), opened->size());
      opens = true;
    } else if (opened.error().kind == VaultError::Kind::Crypto) {
      refused = true;
    }
    if (opens && refused) break;
  }
  if (ec) return std::unexpected(VaultError::io(ec));
  if (opens && refused) return KeyCheck::Mixed;
  if (opens) return check ? KeyCheck::Damaged : KeyCheck::Missing;
  if (refused || damaged) return std::unexpected(wrong);
  return check ? KeyCheck::Damaged : KeyCheck::Missing;
}

Result<void> Vault::ensure_key_check() const {
  auto state = check_key();
  if (!state) return std::unexpected(state.error());
  if (*state == KeyCheck::Holds || *state == KeyCheck::Mixed) return {};
  auto sealed = seal(key_, FileKind::KeyCheck, {}, std::string(KEY_CHECK_RECORD));
  if (!sealed) return std::unexpected(sealed.error());
  const fs::path path = file_path(FileKind::KeyCheck, {});
  if (*state == KeyCheck::Damaged) return write_whole(path, *sealed);
  // None yet: put ours only where none appeared meanwhile (another writer's, perhaps with another
  // key), then hold to whichever is there.
  if (auto put = write_new(path, *sealed); !put) return std::unexpected(put.error());
  auto after = check_key();
  if (!after) return std::unexpected(after.error());
  return {};
}

std::optional<std::string_view> temporary_target(std::string_view file_name) {
  constexpr std::size_t SALT = 16;
  constexpr std::string_view TAIL = ".tmp";
  if (file_name.size() < 1 + 1 + SALT + TAIL.size() || !file_name.ends_with(TAIL)) return std::nullopt;
  const std::size_t salt_at = file_name.size() - TAIL.size() - SALT;
  if (file_name[salt_at - 1] != '.') return std::nullopt;
  for (char c : file_name.substr(salt_at, SALT))
    if (HEX_DIGITS.find(c) == std::string_view::npos) return std::nullopt;
  return file_name.substr(0, salt_at - 1);
}

void Vault::sweep_temporaries(bool global_held) const {
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto target = temporary_target(name);
    if (!target) continue;
    const bool global = *target == file_path(FileKind::Global, {}).filename().string();
    bool ours = global || *target == file_path(FileKind::KeyCheck, {}).filename().string();
    for (std::string_view tail : {std::string_view(".vault"), std::string_view(".outputs")})
      ours =
          ours || (target->ends_with(tail) && is_matter_id(target->substr(0, target->size() - tail.size())));
    if (!ours) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!(global && global_held) &&
        now - std::chrono::system_clock::from_time_t(st.st_mtime) < STALE_TEMPORARY)
      continue;
    ::unlink(it->path().c_str());
  }
}

Result<MatterLock> Vault::lock_matter(std::string_view id) const {
  if (!is_matter_id(id)) return std::unexpected(VaultError::not_found(id));
  auto file = LockFile::acquire(lock_path(FileKind::MatterState, id));
  if (!file) return std::unexpected(file.error());
  static_cast<void>(remove_temporaries(id));  // what cannot be removed stays for a later lock
  sweep_temporaries(false);
  return MatterLock(std::string(id), std::move(*file));
}

Result<std::optional<MatterLock>> Vault::try_lock_matter(std::string_view id) const {
  if (!is_matter_id(id)) return std::unexpected(VaultError::not_found(id));
  auto file = LockFile::try_acquire(lock_path(FileKind::MatterState, id));
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::optional<MatterLock>();
  static_cast<void>(remove_temporaries(id));
  sweep_temporaries(false);
  return std::optional<MatterLock>(MatterLock(std::string(id), std::move(**file)));
}

Result<GlobalLock> Vault::lock_global() const {
  auto file = LockFile::acquire(lock_path(FileKind::Global, {}));
  if (!file) return std::unexpected(file.error());
  sweep_temporaries(true);
  return GlobalLock(std::move(*file));
}

fs::path Vault::file_path(FileKind kind, std::string_view id) const {
  switch (kind) {
    case FileKind::MatterState:
      return root_ / (std::string(id) + ".vault");
    case FileKind::Outputs:
      return root_ / (std::string(id) + ".outputs");
    case FileKind::Global:
      return root_ / "global.state";
    case FileKind::KeyCheck:
      return root_ / "key.check";
  }
  return {};
}

fs::path Vault::lock_path(FileKind kind, std::string_view id) const {
  if (kind == FileKind::Global || kind == FileKind::KeyCheck) return root_ / "global.lock";
  return root_ / (std::string(id) + ".lock");
}

Result<void> Vault::write_sealed(FileKind kind, std::string_view id, std::string_view json) const {
  if (kind != FileKind::Global && !is_matter_id(id)) return std::unexpected(VaultError::not_found(id));
  if (auto checked = ensure_key_check(); !checked) return std::unexpected(checked.error());
  auto sealed = seal(key_, kind, id, std::string(json));
  if (!sealed) return std::unexpected(sealed.error());
  return write_whole(file_path(kind, id), *sealed);
}

Result<std::optional<std::string>> Vault::read_sealed(FileKind kind, std::string_view id,
                                                      bool lock_not_held) const {
  if (kind != FileKind::Global && !is_matter_id(id)) return std::unexpected(VaultError::not_found(id));
  auto bytes = read_saved(file_path(kind, id), lock_path(kind, id), lock_not_held);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
    return std::unexpected(VaultError::io(bytes.error()));
  }
  auto json = open_sealed(key_, kind, id, *bytes);
  if (!json) return std::unexpected(json.error());
  return std::optional<std::string>(std::move(*json));
}

}  // namespace vault
