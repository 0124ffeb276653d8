#include "vault/src/vault.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vault/tests/support/scratch.h"

namespace {
// While set, flushing a folder fails as a failing disk would.
std::atomic<bool> fail_folder_flush{false};
}  // namespace

// This program's fsync: the vault's calls reach it instead of the C library's.
extern "C" int fsync(int fd) {
  struct stat st {};
  if (fail_folder_flush && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;
using vault::FileKind;
using vault::Vault;
using vault::VaultError;

constexpr std::string_view ID_A = "a0a1a2a3a4a5a6a7";
constexpr std::string_view ID_B = "b0b1b2b3b4b5b6b7";
using vault_test::KEY_HEX;
using vault_test::open_vault;
using vault_test::Scratch;
using vault_test::slurp;
using vault_test::spawn;
using vault_test::spit;
using vault_test::wait_for;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<fs::path> temp_files(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.path().string().ends_with(".tmp")) found.push_back(e.path());
  }
  return found;
}

TEST(VaultError, Texts) {
  const struct {
    VaultError error;
    std::string_view text;
  } cases[] = {
      {VaultError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "io error: No such file or directory"},
      {VaultError::serialization("missing field `meta`"), "state serialization error: missing field `meta`"},
      {{VaultError::Kind::BadFormat, {}, nullptr},
       "not a vault file, or an unsupported vault format version"},
      {{VaultError::Kind::Crypto, {}, nullptr},
       "decryption failed: wrong key, wrong matter id, or corrupted file"},
      {VaultError::not_found("0123456789abcdef"), "matter not found: 0123456789abcdef"},
      {VaultError::keystore("stored master key is malformed"),
       "OS keystore error: stored master key is malformed"},
      {{VaultError::Kind::Random, "no entropy", nullptr}, "random source unavailable: no entropy"},
      {VaultError::global_unreadable({VaultError::Kind::Crypto, {}, nullptr}),
       "the never-redact list for all matters (global.state) could not be read: decryption failed: wrong "
       "key, "
       "wrong matter id, or corrupted file"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(Envelope, LayoutAndFreshNonce) {
  const auto key = *keystore::decode_key(KEY_HEX);
  const std::string json = R"({"lexicon":{"deny":[],"allow":["x"]}})";
  const auto one = vault::seal(key, FileKind::Global, {}, json);
  const auto two = vault::seal(key, FileKind::Global, {}, json);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->size(), 17 + json.size() + 16);
  EXPECT_EQ(one->substr(0, 5), std::string("QRVG\x01", 5));
  EXPECT_NE(one->substr(5, 12), two->substr(5, 12));
  EXPECT_NE(*one, *two);
  EXPECT_EQ(one->find(json), std::string::npos);
  EXPECT_EQ(vault::open_sealed(key, FileKind::Global, {}, *one).value(), json);
  EXPECT_EQ(vault::open_sealed(key, FileKind::Global, {}, *two).value(), json);

  // The empty record still carries a tag.
  const auto empty = vault::seal(key, FileKind::MatterState, ID_A, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 33u);
  EXPECT_EQ(vault::open_sealed(key, FileKind::MatterState, ID_A, *empty).value(), "");
}

TEST(Envelope, RefusesShortWrongOrTamperedFiles) {
  const auto key = *keystore::decode_key(KEY_HEX);
  const auto kind_of = [](const auto& r) { return r ? std::optional<VaultError::Kind>{} : r.error().kind; };
  const std::string header("QRVV\x01", 5);
  // 0..16 bytes: too short for the header, whatever they hold.
  for (std::size_t n = 0; n <= 16; ++n) {
    const std::string file = (header + std::string(12, 'n')).substr(0, n);
    EXPECT_EQ(kind_of(vault::open_sealed(key, FileKind::MatterState, ID_A, file)),
              VaultError::Kind::BadFormat)
        << n;
  }
  // 17..32 bytes with the right magic and version: the tag cannot verify.
  for (std::size_t n = 17; n <= 32; ++n) {
    const std::string file = header + std::string(n - 5, 'x');
    EXPECT_EQ(kind_of(vault::open_sealed(key, FileKind::MatterState, ID_A, file)), VaultError::Kind::Crypto)
        << n;
  }
  const std::string good = vault::seal(key, FileKind::MatterState, ID_A, R"({"meta":1})").value();
  const auto flipped = [&](std::size_t at) {
    std::string f = good;
    f[at] = static_cast<char>(f[at] ^ 1);
    return f;
  };
  const struct {
    std::string name;
    FileKind kind;
    std::string_view id;
    std::string file;
    VaultError::Kind want;
  } cases[] = {
      {"outputs magic read as state", FileKind::Outputs, ID_A, good, VaultError::Kind::BadFormat},
      {"version 2", FileKind::MatterState, ID_A, flipped(4) /* 1 ^ 1 = 0 */, VaultError::Kind::BadFormat},
      {"other id", FileKind::MatterState, ID_B, good, VaultError::Kind::Crypto},
      {"nonce bit", FileKind::MatterState, ID_A, flipped(6), VaultError::Kind::Crypto},
      {"ciphertext bit", FileKind::MatterState, ID_A, flipped(17), VaultError::Kind::Crypto},
      {"tag bit", FileKind::MatterState, ID_A, flipped(good.size() - 1), VaultError::Kind::Crypto},
      {"truncated", FileKind::MatterState, ID_A, good.substr(0, good.size() - 1), VaultError::Kind::Crypto},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kind_of(vault::open_sealed(key, c.kind, c.id, c.file)), c.want) << c.name;

  vault::Key other = key;
  other[0] ^= 1;
  EXPECT_EQ(kind_of(vault::open_sealed(other, FileKind::MatterState, ID_A, good)), VaultError::Kind::Crypto);
}

// A record whose file would be larger than any file the vault reads back is not written at all.
TEST(Envelope, RefusesARecordTooLargeToReadBack) {
  const auto key = *keystore::decode_key(KEY_HEX);
  const std::size_t largest = vault::MAX_FILE_BYTES - vault::HEADER_BYTES - vault::TAG_BYTES;
  // Untouched anonymous pages: the size is what matters, not memory.
  void* pages = ::mmap(nullptr, largest + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const auto sealed = vault::seal(key, FileKind::Global, {}, {static_cast<const char*>(pages), largest + 1});
  ::munmap(pages, largest + 1);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().kind, VaultError::Kind::Crypto);
}

TEST(Envelope, LabelsKeepOutputsAndGlobalApart) {
  const auto key = *keystore::decode_key(KEY_HEX);
  EXPECT_NE(vault::associated_data(FileKind::Outputs, ""), vault::associated_data(FileKind::Global, ""));
  EXPECT_TRUE(vault::OUTPUTS_LABEL.ends_with("|"));
  EXPECT_EQ(vault::associated_data(FileKind::Outputs, ID_A),
            std::string(vault::OUTPUTS_LABEL) + std::string(ID_A));
  // An outputs file under another matter's name fails to open.
  const auto sealed = vault::seal(key, FileKind::Outputs, ID_A, "[]").value();
  EXPECT_FALSE(vault::open_sealed(key, FileKind::Outputs, ID_B, sealed));
}

TEST(VaultFiles, CopiedMatterFileFailsUnderAnotherId) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  ASSERT_TRUE(v.write_sealed(FileKind::MatterState, ID_A, R"({"a":1})"));
  fs::copy_file(v.file_path(FileKind::MatterState, ID_A), v.file_path(FileKind::MatterState, ID_B));
  EXPECT_EQ(v.read_sealed(FileKind::MatterState, ID_A, true).value(), R"({"a":1})");
  const auto copied = v.read_sealed(FileKind::MatterState, ID_B, true);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), "decryption failed: wrong key, wrong matter id, or corrupted file");
  EXPECT_EQ(v.read_sealed(FileKind::Outputs, ID_A, true).value(), std::nullopt);
  EXPECT_EQ(v.read_sealed(FileKind::Global, {}, false).value(), std::nullopt);
}

TEST(VaultFiles, BadIdsAreRefusedBeforeTouchingFiles) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const std::string_view ids[] = {"../x",
                                  "",
                                  "A0A1A2A3A4A5A6A7",
                                  "a0a1a2a3a4a5a6a",
                                  "a0a1a2a3a4a5a6a7a",
                                  "a0a1a2a3a4a5a6g7",
                                  "../../../../etc",
                                  "a0a1a2a3/4a5a6a7"};
  for (const auto id : ids) {
    const std::string want = "matter not found: " + std::string(id);
    EXPECT_EQ(v.lock_matter(id).error().message(), want) << id;
    EXPECT_EQ(v.write_sealed(FileKind::MatterState, id, "{}").error().message(), want) << id;
    EXPECT_EQ(v.read_sealed(FileKind::Outputs, id, true).error().message(), want) << id;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "vault"));
  EXPECT_EQ(fs::directory_iterator(dir.path())->path(), dir.path() / "vault");
}

TEST(VaultFiles, FolderAndFilesArePrivate) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "data" / "vault");
  ASSERT_TRUE(v.write_sealed(FileKind::Global, {}, "{}"));
  auto matter = v.lock_matter(ID_A);
  auto global = v.lock_global();
  ASSERT_TRUE(matter && global);
  EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
  EXPECT_EQ(mode_of(v.root()), 0700u);
  EXPECT_EQ(mode_of(v.root() / "global.state"), 0600u);
  EXPECT_EQ(mode_of(v.root() / "global.lock"), 0600u);
  EXPECT_EQ(mode_of(v.root() / "a0a1a2a3a4a5a6a7.lock"), 0600u);
  EXPECT_EQ(fs::file_size(v.root() / "a0a1a2a3a4a5a6a7.lock"), 0u);
}

TEST(VaultLocks, TryLockMatterNeverWaits) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  EXPECT_EQ(v.try_lock_matter("a0a1a2a3/4a5a6a7").error().message(), "matter not found: a0a1a2a3/4a5a6a7");
  {
    auto held = v.lock_matter(ID_A);
    ASSERT_TRUE(held);
    auto tried = v.try_lock_matter(ID_A);
    ASSERT_TRUE(tried) << tried.error().message();
    EXPECT_FALSE(tried->has_value());
    // Another matter's lock is free.
    auto other = v.try_lock_matter(ID_B);
    ASSERT_TRUE(other && other->has_value());
  }
  auto taken = v.try_lock_matter(ID_A);
  ASSERT_TRUE(taken && taken->has_value());
  EXPECT_EQ((*taken)->id(), ID_A);
  EXPECT_EQ(mode_of(v.root() / "a0a1a2a3a4a5a6a7.lock"), 0600u);
  EXPECT_FALSE(v.try_lock_matter(ID_A)->has_value());
}

TEST(WriteWhole, ReplacesAndLeavesNoTemporaryFile) {
  Scratch dir;
  const fs::path target = dir.path() / "x.vault";
  ASSERT_TRUE(vault::write_whole(target, "first"));
  ASSERT_TRUE(vault::write_whole(target, "second"));
  EXPECT_EQ(slurp(target), "second");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(WriteWhole, FailedRenameKeepsTargetAndRemovesTemporaryFile) {
  Scratch dir;
  const fs::path target = dir.path() / "x.vault";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
  const auto r = vault::write_whole(target, "bytes");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_TRUE(temp_files(dir.path()).empty());

  const auto missing = vault::write_whole(dir.path() / "no" / "such", "bytes");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "io error: No such file or directory");
}

TEST(WriteWhole, FailedFolderFlushSaysTheFileWasReplaced) {
  Scratch dir;
  const fs::path target = dir.path() / "x.vault";
  ASSERT_TRUE(vault::write_whole(target, "first"));
  fail_folder_flush = true;
  const auto r = vault::write_whole(target, "second");
  fail_folder_flush = false;
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      "io error: the file was replaced, but its folder could not be flushed to disk: Input/output error");
  EXPECT_EQ(slurp(target), "second");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(WriteWhole, KilledWriterNeverLeavesATornFile) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const fs::path raw = v.root() / "raw.bin";
  const std::string big_a(1 << 20, 'a'), big_b(3 << 19, 'b');
  const std::string json_a = "{\"v\":\"" + std::string(1 << 20, 'a') + "\"}";
  const std::string json_b = "{\"v\":\"" + std::string(1 << 19, 'b') + "\"}";
  ASSERT_TRUE(vault::write_whole(raw, big_a));
  ASSERT_TRUE(v.write_sealed(FileKind::MatterState, ID_A, json_a));
  for (int round = 0; round < 6; ++round) {
    const pid_t writer = spawn([&] {
      for (int i = 0;; ++i) {
        auto lock = v.lock_matter(ID_A);
        if (!lock || !vault::write_whole(raw, i % 2 ? big_a : big_b)) return false;
        if (!v.write_sealed(FileKind::MatterState, ID_A, i % 2 ? json_a : json_b)) return false;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    ::kill(writer, SIGKILL);
    const int status = wait_for(writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

    const std::string bytes = slurp(raw);
    EXPECT_TRUE(bytes == big_a || bytes == big_b) << "torn file of " << bytes.size() << " bytes";
    const auto json = v.read_sealed(FileKind::MatterState, ID_A, true);
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_TRUE(*json == json_a || *json == json_b);
    // The killed writer's lock went with it.
    EXPECT_TRUE(v.lock_matter(ID_A));
  }
}

TEST(RemoveIfThere, MissingIsSuccessFolderIsError) {
  Scratch dir;
  EXPECT_TRUE(vault::remove_if_there(dir.path() / "missing"));
  spit(dir.path() / "f", "x");
  EXPECT_TRUE(vault::remove_if_there(dir.path() / "f"));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  fs::create_directory(dir.path() / "d");
  const auto r = vault::remove_if_there(dir.path() / "d");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(dir.path() / "d"));
}

TEST(ReadSaved, MissingFileWithoutLockFileFailsAtOnce) {
  Scratch dir;
  const auto start = std::chrono::steady_clock::now();
  for (const bool not_held : {true, false}) {
    const auto r = vault::read_saved(dir.path() / "x.vault", dir.path() / "x.lock", not_held);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // With the lock file there and no holder: one more read under the shared lock.
  spit(dir.path() / "x.lock", "");
  EXPECT_EQ(vault::read_saved(dir.path() / "x.vault", dir.path() / "x.lock", true).error(),
            std::errc::no_such_file_or_directory);
}

TEST(ReadSaved, ReaderWithoutLockWaitsForTheWriter) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const fs::path file = v.file_path(FileKind::MatterState, ID_A);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = spawn([&] {
    auto lock = v.lock_matter(ID_A);
    char c = 'r';
    if (!lock || ::write(ready[1], &c, 1) != 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return vault::write_whole(file, "written").has_value();
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  const auto held = vault::read_saved(file, v.lock_path(FileKind::MatterState, ID_A), false);
  EXPECT_FALSE(held);  // a holder's read never waits
  const auto r = vault::read_saved(file, v.lock_path(FileKind::MatterState, ID_A), true);
  EXPECT_EQ(r.value_or("failed"), "written");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(wait_for(writer), 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(Locks, ThreadsOfOneProcessExcludeEachOther) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  auto first = v.lock_matter(ID_A);
  ASSERT_TRUE(first);
  std::atomic<bool> got{false};
  std::thread other([&] {
    auto second = v.lock_matter(ID_A);
    got = second.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);
  // Another matter and the global lock are independent.
  EXPECT_TRUE(v.lock_matter(ID_B));
  EXPECT_TRUE(v.lock_global());
  first = std::unexpected(VaultError{});  // drop the guard
  other.join();
  EXPECT_TRUE(got);
}

TEST(Locks, RemovedLockFileNeverGivesTwoHolders) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const fs::path lock_path = v.lock_path(FileKind::MatterState, ID_A);
  auto first = v.lock_matter(ID_A);
  ASSERT_TRUE(first);
  std::optional<vault::Result<vault::MatterLock>> waiter;
  std::thread other([&] { waiter = v.lock_matter(ID_A); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A matter's deletion removes its lock file while holding the lock.
  fs::remove(lock_path);
  first = std::unexpected(VaultError{});
  other.join();
  ASSERT_TRUE(waiter && waiter->has_value());
  // The waiter holds the lock file that is now at the path, so a newcomer is kept out.
  const int fd = ::open(lock_path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST(Locks, TwoProcessesLoseNoWrite) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  ASSERT_TRUE(v.write_sealed(FileKind::MatterState, ID_A, "0"));
  constexpr int PROCESSES = 4, ROUNDS = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    children.push_back(spawn([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        auto lock = v.lock_matter(ID_A);
        if (!lock) return false;
        auto json = v.read_sealed(FileKind::MatterState, ID_A, false);
        if (!json || !*json) return false;
        if (!v.write_sealed(FileKind::MatterState, ID_A, std::to_string(std::stoi(**json) + 1))) return false;
      }
      return true;
    }));
  }
  // A reader without the lock always sees a whole file meanwhile.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(v.read_sealed(FileKind::MatterState, ID_A, true));
  for (const pid_t c : children) EXPECT_EQ(wait_for(c), 0);
  EXPECT_EQ(v.read_sealed(FileKind::MatterState, ID_A, true).value(), std::to_string(PROCESSES * ROUNDS));
}

TEST(Locks, WriterWaitsForOtherProcessThenSucceeds) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  auto held = v.lock_matter(ID_A);
  ASSERT_TRUE(held);
  const pid_t writer = spawn([&] {
    auto lock = v.lock_matter(ID_A);
    return lock && v.write_sealed(FileKind::MatterState, ID_A, "child");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(v.write_sealed(FileKind::MatterState, ID_A, "parent"));
  EXPECT_EQ(v.read_sealed(FileKind::MatterState, ID_A, false).value(), "parent");
  held = std::unexpected(VaultError{});
  EXPECT_EQ(wait_for(writer), 0);
  EXPECT_EQ(v.read_sealed(FileKind::MatterState, ID_A, true).value(), "child");
}

TEST(MatterId, FreshIdsAreLowerHex) {
  const auto a = vault::new_matter_id();
  const auto b = vault::new_matter_id();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(vault::is_matter_id(*a)) << *a;
  EXPECT_NE(*a, *b);
}

}  // namespace
