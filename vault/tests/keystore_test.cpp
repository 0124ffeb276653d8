#include "vault/src/keystore.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vault/tests/support/scratch.h"

#include "vault/src/vault.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using keystore::InjectedKeyStore;
using vault::Vault;

constexpr std::string_view KEY_HEX = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

using vault_test::Scratch;
using vault_test::slurp;

bool is_lower_hex_key(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(KeyText, DecodeAndEncode) {
  const std::string upper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {std::string(KEY_HEX), true},
      {upper, true},
      {std::string(KEY_HEX.substr(0, 63)), false},
      {std::string(KEY_HEX) + "0", false},
      {std::string(KEY_HEX.substr(0, 63)) + "g", false},
      {"g" + std::string(KEY_HEX.substr(1)), false},
      {std::string(KEY_HEX.substr(0, 62)) + " 1", false},
      {std::string(KEY_HEX.substr(0, 62)) + "+1", false},  // a sign is not a hex digit
      {"", false},
  };
  for (const auto& c : cases) {
    const auto key = keystore::decode_key(c.text);
    ASSERT_EQ(key.has_value(), c.ok) << c.text;
    if (key) {
      EXPECT_EQ((*key)[0], 0);
      EXPECT_EQ((*key)[31], 0x1f);
      EXPECT_EQ(keystore::encode_key(*key), KEY_HEX) << c.text;
    }
  }
}

TEST(VaultOpen, StoredKeyMustBe64HexDigits) {
  const std::string upper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  const std::string bad[] = {std::string(KEY_HEX.substr(0, 63)), std::string(KEY_HEX) + "0",
                             std::string(KEY_HEX.substr(0, 63)) + "g"};
  Scratch dir;
  for (const auto& text : bad) {
    InjectedKeyStore keys{text};
    const auto v = Vault::open(dir.path() / "vault", keys);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message(), "OS keystore error: stored master key is malformed");
    EXPECT_EQ(keys.load().value(), text);  // left as it was
  }
  InjectedKeyStore keys{upper};
  const auto v = Vault::open(dir.path() / "vault", keys);
  ASSERT_TRUE(v);
  EXPECT_EQ(keystore::encode_key(v->key()), KEY_HEX);
  EXPECT_EQ(keys.load().value(), upper);
}

TEST(VaultOpen, MissingKeyIsCreatedAsLowerHex) {
  Scratch dir;
  InjectedKeyStore keys;
  const auto first = Vault::open(dir.path() / "vault", keys);
  ASSERT_TRUE(first) << first.error().message();
  const auto stored = keys.load().value();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(is_lower_hex_key(*stored)) << *stored;
  EXPECT_EQ(keystore::encode_key(first->key()), *stored);
  EXPECT_NE(*stored, std::string(64, '0'));
  // The key is never written into the vault folder.
  for (const auto& e : fs::directory_iterator(first->root())) {
    EXPECT_EQ(slurp(e.path()).find(*stored), std::string::npos) << e.path();
  }
  const auto again = Vault::open(dir.path() / "vault", keys);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key(), first->key());
}

TEST(VaultOpen, NoNewKeyWhileSealedFilesExist) {
  const std::string_view names[] = {"0123456789abcdef.vault", "0123456789abcdef.outputs", "global.state"};
  for (const auto name : names) {
    Scratch dir;
    fs::create_directory(dir.path() / "vault");
    std::ofstream(dir.path() / "vault" / name) << "QRVV";
    InjectedKeyStore keys;
    const auto v = Vault::open(dir.path() / "vault", keys);
    ASSERT_FALSE(v) << name;
    EXPECT_TRUE(v.error().message().starts_with("OS keystore error: no master key is stored, but the vault"))
        << v.error().message();
    EXPECT_EQ(keys.load().value(), std::nullopt);
  }
  // Lock files and leftover temporary files hold no data sealed under a key.
  Scratch dir;
  fs::create_directory(dir.path() / "vault");
  std::ofstream(dir.path() / "vault" / "global.lock");
  std::ofstream(dir.path() / "vault" / "0123456789abcdef.vault.0011223344556677.tmp");
  InjectedKeyStore keys;
  EXPECT_TRUE(Vault::open(dir.path() / "vault", keys));
}

// A key store that several processes share through a file, slow to store so that two first opens
// overlap.
class FileKeyStore final : public keystore::KeyStore {
 public:
  explicit FileKeyStore(fs::path file) : file_(std::move(file)) {}
  std::expected<std::optional<std::string>, keystore::KeyStoreError> load() override {
    if (!fs::exists(file_)) return std::optional<std::string>{};
    return std::optional<std::string>(slurp(file_));
  }
  std::expected<void, keystore::KeyStoreError> store(std::string_view text) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ofstream(file_, std::ios::trunc) << text;
    return {};
  }

 private:
  fs::path file_;
};

TEST(VaultOpen, ConcurrentFirstOpensAgreeOnOneKey) {
  Scratch dir;
  const fs::path key_file = dir.path() / "key";
  constexpr int PROCESSES = 4;
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      FileKeyStore keys(key_file);
      const auto v = Vault::open(dir.path() / "vault", keys);
      if (!v) ::_exit(1);
      std::ofstream(dir.path() / ("used-" + std::to_string(p))) << keystore::encode_key(v->key());
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string stored = slurp(key_file);
  EXPECT_TRUE(is_lower_hex_key(stored)) << stored;
  for (int p = 0; p < PROCESSES; ++p)
    EXPECT_EQ(slurp(dir.path() / ("used-" + std::to_string(p))), stored) << p;
}

class BrokenKeyStore final : public keystore::KeyStore {
 public:
  std::expected<std::optional<std::string>, keystore::KeyStoreError> load() override {
    return std::unexpected(keystore::KeyStoreError{"access denied"});
  }
  std::expected<void, keystore::KeyStoreError> store(std::string_view) override { return {}; }
};

TEST(VaultOpen, KeyStoreFailureIsAKeystoreError) {
  Scratch dir;
  BrokenKeyStore keys;
  const auto v = Vault::open(dir.path() / "vault", keys);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "OS keystore error: access denied");
}

// Finds no key and cannot store one.
class FullKeyStore final : public keystore::KeyStore {
 public:
  std::expected<std::optional<std::string>, keystore::KeyStoreError> load() override {
    return std::optional<std::string>{};
  }
  std::expected<void, keystore::KeyStoreError> store(std::string_view) override {
    return std::unexpected(keystore::KeyStoreError{"no room"});
  }
};

TEST(VaultOpen, FailedKeyStoreLeavesNothingBehind) {
  Scratch dir;
  FullKeyStore keys;
  // Folders and the lock file this open made go again.
  const auto fresh = Vault::open(dir.path() / "data" / "vault", keys);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message(), "OS keystore error: no room");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // What was there before stays.
  fs::create_directories(dir.path() / "vault");
  std::ofstream(dir.path() / "vault" / "global.lock");
  ASSERT_FALSE(Vault::open(dir.path() / "vault", keys));
  EXPECT_TRUE(fs::exists(dir.path() / "vault" / "global.lock"));
  fs::remove(dir.path() / "vault" / "global.lock");
  ASSERT_FALSE(Vault::open(dir.path() / "vault", keys));
  EXPECT_TRUE(fs::is_directory(dir.path() / "vault"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "vault"));
}

// --- The real Secret Service ---
//
// Each test below runs this test program again (same test, environment variable INSIDE set) under a
// scratch HOME: inside its own `dbus-run-session` with a gnome-keyring-daemon that this process starts
// and unlocks, or with no session bus at all.

constexpr const char* INSIDE = "ZR_TEST_KEYRING_HOME";

std::string current_test_filter() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

// Runs argv with the environment changed as given (an empty value removes the variable); gives the exit
// status, or -1 when it could not be started.
int run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || var.starts_with(name + "=");
    if (!replaced) vars.push_back(var);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) vars.push_back(name + "=" + value);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Runs the current test again inside a scratch HOME, in a fresh D-Bus session when `with_bus` (with
// the bus configuration `bus_config` when one is given).
void rerun_outside(bool with_bus, const fs::path& bus_config = {}) {
  Scratch home;
  const fs::path runtime = home.path() / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv = {self, current_test_filter()};
  if (with_bus) argv.insert(argv.begin(), {"dbus-run-session", "--"});
  if (!bus_config.empty()) argv.insert(argv.begin() + 1, "--config-file=" + bus_config.string());
  const int status = run(argv, {{INSIDE, home.path().string()},
                                {"HOME", home.path().string()},
                                {"XDG_DATA_HOME", (home.path() / "data").string()},
                                {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                {"XDG_RUNTIME_DIR", runtime.string()},
                                {"DBUS_SESSION_BUS_ADDRESS", ""},
                                {"DISPLAY", ""},
                                {"WAYLAND_DISPLAY", ""},
                                {"GNOME_KEYRING_CONTROL", ""}});
  ASSERT_NE(status, -1) << argv[0] << " could not be started: install dbus (scripts/setup)";
  ASSERT_TRUE(WIFEXITED(status)) << "the test run inside the session was killed, status " << status;
  ASSERT_NE(WEXITSTATUS(status), 127) << "dbus-run-session or this program could not be run";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the test run inside the session failed (its output is above)";
}

bool secret_service_on_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// A gnome-keyring-daemon of this test's session, its login keyring unlocked with a password given on
// its standard input (or, without `login`, with no login keyring at all); stopped when the value goes.
class KeyringDaemon {
 public:
  explicit KeyringDaemon(bool login = true) {
    int input[2];
    if (::pipe(input) != 0) {
      problem_ = "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], 0);
      ::close(input[0]);
      ::close(input[1]);
      if (login) {
        ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
                 "--components=secrets", static_cast<char*>(nullptr));
      } else {
        ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--components=secrets",
                 static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    ::close(input[0]);
    constexpr std::string_view PASSWORD = "scratch-keyring-password";
    const bool fed = !login || ::write(input[1], PASSWORD.data(), PASSWORD.size()) ==
                                   static_cast<ssize_t>(PASSWORD.size());
    ::close(input[1]);
    if (!fed) {
      problem_ = "could not hand gnome-keyring-daemon its password";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        problem_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                       ? "gnome-keyring-daemon could not be run: install gnome-keyring (scripts/setup)"
                       : "gnome-keyring-daemon stopped at start, status " + std::to_string(status);
        return;
      }
      if (secret_service_on_bus()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    problem_ = "gnome-keyring-daemon did not offer the Secret Service within 10 seconds";
  }
  ~KeyringDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  KeyringDaemon(const KeyringDaemon&) = delete;  // owns the process
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  const std::string& problem() const { return problem_; }

 private:
  pid_t pid_ = -1;
  std::string problem_;
};

// Removes the key item, found by its two attributes alone.
void clear_item() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  const std::string service(keystore::SERVICE), account(keystore::ACCOUNT);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  secret_password_clearv_sync(nullptr, attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << error->message;
  if (error) g_error_free(error);
}

TEST(SecretServiceKeyStore, CreatesReadsAndKeepsTheKey) {
  const char* home = std::getenv(INSIDE);
  if (home == nullptr) return rerun_outside(true);

  KeyringDaemon daemon;
  ASSERT_EQ(daemon.problem(), "");
  keystore::SecretServiceKeyStore keys;
  const fs::path root = fs::path(home) / "data" / "vault";
  ASSERT_EQ(keys.load().value(), std::nullopt);

  // First use creates the item with a fresh key in lower-case hex; later opens read it.
  const auto first = Vault::open(root);
  ASSERT_TRUE(first) << first.error().message();
  const auto stored = keys.load();
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE(is_lower_hex_key(**stored)) << **stored;
  EXPECT_EQ(keystore::encode_key(first->key()), **stored);
  ASSERT_TRUE(first->write_sealed(vault::FileKind::Global, {}, "{}"));
  const auto second = Vault::open(root);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->read_sealed(vault::FileKind::Global, {}, true).value(), "{}");

  // A malformed item is refused and left alone.
  for (const std::string& bad :
       {stored.value()->substr(0, 63), **stored + "0", stored.value()->substr(0, 63) + "g"}) {
    ASSERT_TRUE(keys.store(bad));
    const auto v = Vault::open(root);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().message(), "OS keystore error: stored master key is malformed");
    EXPECT_EQ(keys.load().value(), bad);
  }

  // Upper-case digits are the same key.
  std::string upper = **stored;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  ASSERT_TRUE(keys.store(upper));
  const auto third = Vault::open(root);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->key(), first->key());

  // With the item gone and sealed files in the folder, no new key is made.
  clear_item();
  const auto refused = Vault::open(root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, vault::VaultError::Kind::Keystore);
  EXPECT_EQ(keys.load().value(), std::nullopt);
}

// Without a session bus the store says what to start in the session. Only a program that takes the
// key another way (the command-line tool's variable) names that way; the desktop program does not
// read the variable, and its text does not name it.
TEST(SecretServiceKeyStore, NoSessionBusSaysWhatToStartAndNamesOnlyTheWayOutGiven) {
  const char* home = std::getenv(INSIDE);
  if (home == nullptr) return rerun_outside(false);

  const auto v = Vault::open(fs::path(home) / "vault");
  ASSERT_FALSE(v);
  const std::string text = v.error().message();
  EXPECT_TRUE(text.starts_with("OS keystore error: no Secret Service is reachable")) << text;
  EXPECT_TRUE(text.ends_with("; start one (such as gnome-keyring) in this session")) << text;
  EXPECT_EQ(text.find("ZORERADI_VAULT_KEY_HEX"), std::string::npos) << text;
  EXPECT_EQ(text.find("zoreradi-redact"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(fs::path(home) / "vault"));

  keystore::SecretServiceKeyStore keys("give the key in SOME_VARIABLE");
  const auto with_way = Vault::open(fs::path(home) / "vault", keys);
  ASSERT_FALSE(with_way);
  EXPECT_TRUE(with_way.error().message().ends_with(
      "; start one (such as gnome-keyring) in this session, or give the key in SOME_VARIABLE"))
      << with_way.error().message();
}

// The vault opened where no Secret Service can be had: it fails within a few seconds, names the way
// out and leaves no folder behind.
void expect_no_service_error(const fs::path& home, std::string_view says) {
  const auto began = std::chrono::steady_clock::now();
  // Not under XDG_DATA_HOME, where the keyring daemon keeps its own files.
  const auto v = Vault::open(home / "app" / "vault");
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(v);
  const std::string text = v.error().message();
  EXPECT_TRUE(text.starts_with("OS keystore error: " + std::string(says))) << text;
  EXPECT_EQ(text.find("ZORERADI_VAULT_KEY_HEX"), std::string::npos) << text;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(home / "app"));
}

TEST(SecretServiceKeyStore, ServiceThatNeverStartsCountsAsUnreachable) {
  const char* home = std::getenv(INSIDE);
  if (home != nullptr)
    return expect_no_service_error(home, "no Secret Service is reachable (no answer within");

  // A private bus that can start a Secret Service which never takes its name.
  Scratch bus;
  fs::create_directory(bus.path() / "services");
  std::ofstream(bus.path() / "services" / "org.freedesktop.secrets.service")
      << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sh -c \"exec sleep 8 >/dev/null 2>&1\"\n";
  std::ofstream(bus.path() / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
         "<servicedir>"
      << (bus.path() / "services").string()
      << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  rerun_outside(true, bus.path() / "bus.conf");
}

TEST(SecretServiceKeyStore, KeyringWithoutLoginCollectionNamesTheWayOut) {
  const char* home = std::getenv(INSIDE);
  if (home == nullptr) return rerun_outside(true);

  KeyringDaemon daemon(false);
  ASSERT_EQ(daemon.problem(), "");
  keystore::SecretServiceKeyStore keys;
  ASSERT_EQ(keys.load().value(), std::nullopt);
  expect_no_service_error(home, "the Secret Service has no default keyring");
}

}  // namespace
