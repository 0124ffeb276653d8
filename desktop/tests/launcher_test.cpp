#include "desktop/src/launcher.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vault/tests/support/scratch.h"

// The real launcher against a handler of our own: a desktop entry, made the default for https
// addresses, files and folders in a private XDG tree, that writes each URI it is given to a log.
// Each test runs in a process of its own (GIO reads the XDG tree once).

namespace {

namespace fs = std::filesystem;
using vault_test::Scratch;
using vault_test::slurp;
using vault_test::spit;

class RealLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = dir_.path() / "data";
    const fs::path config = dir_.path() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    log_ = dir_.path() / "launched.log";
    const fs::path script = dir_.path() / "handler.sh";
    spit(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_.string() + "'; done\n");
    ::chmod(script.c_str(), 0755);
    const std::string types = "x-scheme-handler/https;text/plain;application/octet-stream;inode/directory;";
    spit(data / "applications" / "zr-test-handler.desktop",
         "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + script.string() +
             " %U\nMimeType=" + types + "\n");
    std::string defaults = "[Default Applications]\n";
    for (const char* t :
         {"x-scheme-handler/https", "text/plain", "application/octet-stream", "inode/directory"})
      defaults += std::string(t) + "=zr-test-handler.desktop\n";
    spit(config / "mimeapps.list", defaults);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir_.path() / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir_.path() / "none").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }

  // The log once it holds `lines` lines (waits up to ten seconds for the handler).
  std::string launched(std::size_t lines = 1) {
    for (int i = 0; i < 200; ++i) {
      const std::string text = slurp(log_);
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return slurp(log_);
  }

  // GIO hands a native file to a "%U" handler as its absolute path or as its URI.
  static bool names(const std::string& line, const fs::path& absolute) {
    return line == absolute.string() + "\n" || line == launcher::file_uri(absolute) + "\n";
  }

  Scratch dir_;
  fs::path log_;
};

TEST_F(RealLauncher, FileIsGivenByItsAbsolutePath) {
  spit(dir_.path() / "-x", "plain text\n");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  const std::string uri = launcher::file_uri("-x");
  auto r = launcher::system().open_file("-x");
  fs::current_path(cwd);
  EXPECT_EQ(uri, "file://" + (dir_.path() / "-x").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(names(launched(), dir_.path() / "-x")) << launched();
}

// A text output whose words read as a desktop entry or a script, even marked executable, goes to the
// handler of its name's type and is never run.
TEST_F(RealLauncher, OutputsThatLookRunnableAreOpenedAsText) {
  const fs::path marker = dir_.path() / "ran";
  const std::string bodies[] = {
      "[Desktop Entry]\nType=Application\nName=x\nExec=/usr/bin/touch " + marker.string() + "\n",
      "#!/bin/sh\n/usr/bin/touch " + marker.string() + "\n",
  };
  std::size_t lines = 0;
  for (const std::string& body : bodies) {
    const fs::path file = dir_.path() / ("note" + std::to_string(lines) + ".redacted.txt");
    spit(file, body);
    ::chmod(file.c_str(), 0755);
    auto r = launcher::system().open_file(file);
    ASSERT_TRUE(r) << r.error();
    const std::string log = launched(++lines);
    EXPECT_TRUE(names(log.substr(log.rfind('\n', log.size() - 2) + 1), file)) << log;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RealLauncher, AddressReachesTheBrowserUnchanged) {
  const std::string url = "https://app.zoreradi.example/ask?from=desktop&style=label#x";
  auto r = launcher::system().open_url(url);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(launched(), url + "\n");
}

TEST_F(RealLauncher, UriEscapesWhatItMust) {
  EXPECT_EQ(launcher::file_uri("/tmp/a b/ü;$(x)#?%.docx"), "file:///tmp/a%20b/%C3%BC%3B$(x)%23%3F%25.docx");
}

TEST_F(RealLauncher, RevealWithoutAFileManagerOpensTheFolder) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(), 1);
  const fs::path folder = dir_.path() / "Redacted";
  fs::create_directories(folder);
  spit(folder / "a.redacted.txt", "x");
  auto r = launcher::reveal(folder / "a.redacted.txt");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(names(launched(), folder)) << launched();
}

// A file manager on a private session bus that records the URIs ShowItems gets.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  std::string items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char XML[] =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
    static const GDBusInterfaceVTable VTABLE = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          GVariantIter* iter = nullptr;
          const gchar* startup = nullptr;
          g_variant_get(params, "(as&s)", &iter, &startup);
          const gchar* uri = nullptr;
          auto* me = static_cast<FakeFileManager*>(self);
          while (g_variant_iter_next(iter, "&s", &uri)) {
            std::lock_guard lock(me->mutex_);
            me->items_ += std::string(uri) + "\n";
          }
          g_variant_iter_free(iter);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &VTABLE,
                                      this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::string items_;
};

TEST_F(RealLauncher, RevealAsksTheFileManagerOnTheSessionBus) {
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  g_free(daemon);
  if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    FakeFileManager manager(g_test_dbus_get_bus_address(bus));
    const fs::path file = dir_.path() / "a b.redacted.pdf";
    spit(file, "x");
    auto r = launcher::reveal(file);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(manager.items(), launcher::file_uri(file) + "\n");
    EXPECT_EQ(slurp(log_), "");  // the folder was not opened as well
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
