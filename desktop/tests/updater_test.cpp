#include "desktop/src/updater.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/messages.h"
#include "desktop/src/updater_package.h"
#include "desktop/tests/support/minisign_signer.h"
#include "engine/src/safe_library.h"
#include "vault/tests/support/scratch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vault_test::Scratch;
using vault_test::slurp;
using vault_test::spit;

const fs::path SUPPORT = fs::path(ZR_TEST_DATA_DIR).parent_path() / "support";
constexpr const char* PYTHON = "/usr/bin/python3";

// Runs a program (argv, no shell) and waits; "" on success, else what failed.
std::string run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return "cannot start " + args[0];
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : args[0] + " failed";
}

TEST(CompareVersions, FollowsSemanticVersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"0.5.2", "0.5.1", 1},
      {"0.5.1", "0.5.1", 0},
      {"0.10.0", "0.9.9", 1},
      {"0.6.0-beta.2", "0.5.1", 1},
      {"0.5.1-rc.1", "0.5.1", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"0.5", "0.5.1", std::nullopt},
      {"v0.6.0", "0.5.1", std::nullopt},
      {"01.0.0", "0.5.1", std::nullopt},
      {"1.0.0-", "0.5.1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(updater::compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(DateText, WritesTheOffsetDateTime) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"2025-06-01T09:05:00Z", "2025-06-01 9:05:00.0 +00:00:00"},
      {"2025-06-01T19:05:07.250+02:30", "2025-06-01 19:05:07.25 +02:30:00"},
      {"2024-02-29t00:00:00.000-05:00", "2024-02-29 0:00:00.0 -05:00:00"},
      {"2025-06-01T09:05:00-00:00", "2025-06-01 9:05:00.0 +00:00:00"},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2025-06-01T09:05:00", std::nullopt},
      {"2025-06-01", std::nullopt},
      {"2025-13-01T09:05:00Z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(updater::date_text(c.in), c.want) << c.in;
}

class UpdateSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    messages::UI_LANG = 1;
    app_.data_dir = dir_.path();
  }
  Scratch dir_;
  host::App app_;
};

TEST_F(UpdateSettings, StoresTrimmedHttpsOrNothing) {
  struct Case {
    std::optional<std::string> endpoint;
    std::string want;  // the stored endpoint as JSON, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"   ", "null", true},
      {std::nullopt, "null", true},
      {" HTTPS://x/y ", "\"HTTPS://x/y\"", true},
      {"http://x/y", "The update endpoint is not a valid https address: http://x/y", false},
      {"example.com/x", "The update endpoint is not a valid https address: relative URL without a base",
       false},
      {"https://", "The update endpoint is not a valid https address: No host part in the URL", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(updater::set_update_settings(app_, "https://before.example/u.json", true));
    auto r = updater::set_update_settings(app_, c.endpoint, false);
    auto now = updater::get_update_settings(app_);
    ASSERT_TRUE(now);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->to_json(),
                "{\"endpoint\":" + c.want +
                    ",\"defaultEndpoint\":\"https://app.zoreradi.example/desktop/updates/latest.json\","
                    "\"autoCheck\":false,\"currentVersion\":\"0.5.1\"}");
    } else {
      ASSERT_FALSE(r) << c.want;
      EXPECT_EQ(r.error(), c.want);
      EXPECT_EQ(now->endpoint, "https://before.example/u.json");  // both keys unchanged
      EXPECT_TRUE(now->auto_check);
    }
  }
}

TEST_F(UpdateSettings, NoPackageTextFallsBackToEnglish) {
  messages::UI_LANG = 7;
  EXPECT_EQ(
      updater::update_error_message({updater::UpdateError::Kind::NoPlatform, "x"}),
      "There are no in-app updates for this platform yet: the version manifest lists no package for it. New "
      "versions are on the download page.");
  EXPECT_EQ(updater::update_error_message({updater::UpdateError::Kind::Other, "timeout"}),
            "Checking for updates failed (no network, or the endpoint is not valid): timeout");
  messages::UI_LANG = 1;
}

TEST_F(UpdateSettings, HandEditedEndpointsAreJudgedByTheUpdater) {
  host::Host h = *host::host(app_);
  settings::AppSettings s;
  s.update_endpoint = "http://plain.example/latest.json";
  ASSERT_TRUE(h.save_settings(s));
  auto r = updater::check_update(app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update endpoint must be an https address: http://plain.example/latest.json");

  s.update_endpoint = "not a url";
  ASSERT_TRUE(h.save_settings(s));
  r = updater::check_update(app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update endpoint is not a valid https address: relative URL without a base");

  s.update_endpoint = "  ";
  ASSERT_TRUE(h.save_settings(s));
  auto built = updater::updater_for(app_);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->second, updater::DEFAULT_ENDPOINT);
}

// A scratch self-contained installation, a local https server with a test certificate, a signing key
// and the settings pointing at the server.
class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    messages::UI_LANG = 1;
    app_.data_dir = dir_.path() / "data";
    root_ = dir_.path() / "apps" / "diva";
    www_ = dir_.path() / "www";
    fs::create_directories(www_);
    fs::create_directories(updater_package::marker_in(root_).parent_path());
    fs::create_directories(updater_package::program_in(root_).parent_path());
    spit(updater_package::program_in(root_), "#!/bin/sh\necho old\n");
    ::chmod(updater_package::program_in(root_).c_str(), 0755);
    spit(updater_package::marker_in(root_), "");
    spit(root_ / "share" / "old.txt", "old");

    ca_ = dir_.path() / "cert.pem";
    const fs::path key = dir_.path() / "key.pem";
    ASSERT_EQ(run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out", ca_.string(),
                   "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
              "");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = (SUPPORT / "https_server.py").string();
    std::vector<std::string> args = {PYTHON, script, www_.string(), ca_.string(), key.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&server_, PYTHON, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_FALSE(line.empty()) << "the test server did not start";
    base_ = "https://127.0.0.1:" + line;
    ASSERT_TRUE(updater::set_update_settings(app_, base_ + "/latest.json", false));
  }
  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }

  updater::Options options() {
    updater::Options o;
    o.public_key = key_.public_text();
    o.ca_file = ca_;
    o.program = updater_package::program_in(root_);
    o.restart = [this](const fs::path& program) { restarted_ = program; };
    return o;
  }

  // The signature of a release: the trusted comment names its version and file name.
  std::string release(const std::string& bytes, const std::string& file,
                      const std::string& version = "0.6.0") {
    return key_.sign(bytes, "timestamp:1700000000\tfile:" + file + "\tversion:" + version);
  }

  // Writes a package from specs into the served folder; answers its bytes.
  std::string package(const std::string& name, const std::vector<std::string>& specs) {
    std::vector<std::string> args = {PYTHON, (SUPPORT / "make_package.py").string(), (www_ / name).string()};
    args.insert(args.end(), specs.begin(), specs.end());
    EXPECT_EQ(run(args), "");
    return slurp(www_ / name);
  }
  // A good installation tree, with a file that compresses badly so that the package arrives in
  // several pieces.
  std::string good_package(const std::string& name) {
    std::string blob;
    std::uint32_t x = 12345;
    for (int i = 0; i < 60000; ++i) {
      x = x * 1103515245u + 12345u;
      blob += static_cast<char>('a' + (x >> 16) % 26);
    }
    return package(name, {"dir:./", "dir:bin", "exec:bin/zoreradi-desktop:#!/bin/sh\necho new\n",
                          "file:share/" + std::string(host::APP_ID) + "/self-contained:",
                          "file:./share/new.txt:new", "file:share/blob.txt:" + blob});
  }
  void manifest(const std::string& version, const std::string& url, const std::string& signature,
                std::optional<std::uint64_t> size = std::nullopt, const char* platform = nullptr) {
    nlohmann::ordered_json entry = {{"url", url}, {"signature", signature}};
    if (size) entry["size"] = *size;
    nlohmann::ordered_json m = {
        {"version", version},
        {"notes", "Faster."},
        {"pub_date", "2025-06-01T09:05:00Z"},
        {"platforms", {{platform ? platform : std::string(updater::platform_key()), entry}}}};
    spit(www_ / "latest.json", m.dump());
  }

  struct Install {
    host::Result<void> result;
    std::vector<std::string> events;
  };
  Install install() {
    Install out;
    out.result = updater::install_update(
        app_,
        [&](std::string_view name, std::string_view json) {
          out.events.push_back(std::string(name) + " " + std::string(json));
        },
        options());
    return out;
  }
  // What lies beside the installation folder: only the folder itself once an install ended.
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_.parent_path()))
      names.push_back(e.path().filename().string());
    return names;
  }
  void expect_unchanged() {
    EXPECT_EQ(slurp(root_ / "share" / "old.txt"), "old");
    EXPECT_EQ(slurp(updater_package::program_in(root_)), "#!/bin/sh\necho old\n");
    EXPECT_EQ(siblings(), std::vector<std::string>{"diva"});
    EXPECT_FALSE(restarted_);
  }

  Scratch dir_;
  host::App app_;
  fs::path root_, www_, ca_;
  pid_t server_ = 0;
  std::string base_;
  test_support::InProcessKey key_{std::array<unsigned char, 32>{7, 7, 7}};
  std::optional<fs::path> restarted_;
};

TEST_F(LocalServer, ManifestWithoutThisPlatformIsTheNoPackageCase) {
  manifest("0.6.0", base_ + "/p.tar.gz", "sig", std::nullopt, "windows-x86_64");
  auto r = updater::check_update(app_, options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), messages::update_no_package());
}

TEST_F(LocalServer, NothingNewerIsAnsweredAndNotInstalled) {
  manifest("0.5.1", base_ + "/p.tar.gz", "sig");
  auto r = updater::check_update(app_, options());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json(),
            R"({"available":false,"version":null,"currentVersion":"0.5.1","notes":null,"date":null,)"
            R"("endpoint":")" +
                base_ + R"(/latest.json"})");
  auto i = install();
  ASSERT_FALSE(i.result);
  EXPECT_EQ(i.result.error(), "This is the latest version; there is nothing to install.");
}

TEST_F(LocalServer, NewerVersionIsOffered) {
  manifest("0.6.0", base_ + "/p.tar.gz", "sig");
  auto r = updater::check_update(app_, options());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json(), R"({"available":true,"version":"0.6.0","currentVersion":"0.5.1","notes":"Faster.",)"
                          R"("date":"2025-06-01 9:05:00.0 +00:00:00","endpoint":")" +
                              base_ + R"(/latest.json"})");
  std::vector<std::string> events;
  updater::background_check(
      app_,
      [&](std::string_view n, std::string_view j) {
        events.push_back(std::string(n) + " " + std::string(j));
      },
      options());
  EXPECT_EQ(events, std::vector<std::string>{R"(update-available {"version":"0.6.0","notes":"Faster."})"});
}

TEST_F(LocalServer, HandEditedEndpointWithBlanksIsFetchedAsTheAddressItReadsAs) {
  manifest("0.6.0", base_ + "/p.tar.gz", "sig");
  const host::Host h = *host::host(app_);
  settings::AppSettings s = *h.load_settings();
  const std::string stored = " \t" + base_ + "/latest.json \n";
  s.update_endpoint = stored;
  ASSERT_TRUE(h.save_settings(s));
  auto r = updater::check_update(app_, options());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->available);
  EXPECT_EQ(r->endpoint, stored) << "the endpoint is reported as stored";
}

TEST_F(LocalServer, OutsideASelfContainedInstallationThereIsNoPackage) {
  manifest("0.6.0", base_ + "/p.tar.gz", "sig");
  fs::remove(updater_package::marker_in(root_));
  auto r = updater::check_update(app_, options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), messages::update_no_package());
  std::vector<std::string> events;
  updater::background_check(
      app_, [&](std::string_view n, std::string_view) { events.emplace_back(n); }, options());
  EXPECT_TRUE(events.empty());
}

TEST_F(LocalServer, InstallWithoutLengthReplacesTheTree) {
  const std::string bytes = good_package("p.tar.gz");
  manifest("0.6.0", base_ + "/nolength/p.tar.gz", release(bytes, "p.tar.gz"), bytes.size());
  auto i = install();
  ASSERT_TRUE(i.result) << i.result.error();
  ASSERT_GE(i.events.size(), 4u);  // at most 16 KiB per piece
  std::uint64_t last = 0;
  for (std::size_t k = 0; k + 1 < i.events.size(); ++k) {
    const auto j = nlohmann::json::parse(i.events[k].substr(i.events[k].find(' ') + 1));
    ASSERT_EQ(i.events[k].substr(0, i.events[k].find(' ')), "update-progress");
    EXPECT_TRUE(j["total"].is_null()) << i.events[k];
    EXPECT_GT(j["downloaded"].get<std::uint64_t>(), last);
    last = j["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(j["done"], false);
  }
  EXPECT_EQ(last, bytes.size());
  EXPECT_EQ(i.events.back(), R"(update-progress {"done":true})");
  EXPECT_EQ(slurp(updater_package::program_in(root_)), "#!/bin/sh\necho new\n");
  EXPECT_EQ(slurp(root_ / "share" / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(root_ / "share" / "old.txt"));
  EXPECT_EQ(siblings(), std::vector<std::string>{"diva"});
  EXPECT_EQ(restarted_, updater_package::program_in(root_));
}

TEST_F(LocalServer, ProgressCarriesTheServersLength) {
  const std::string bytes = good_package("p.tar.gz");
  manifest("0.6.0", base_ + "/p.tar.gz", release(bytes, "p.tar.gz"));
  auto i = install();
  ASSERT_TRUE(i.result) << i.result.error();
  const auto first = nlohmann::json::parse(i.events.front().substr(i.events.front().find(' ') + 1));
  EXPECT_EQ(first["total"], bytes.size());
}

TEST_F(LocalServer, RefusalsLeaveTheInstallationAsItWas) {
  const std::string good = good_package("good.tar.gz");
  const std::string dotdot = package("dotdot.tar.gz", {"exec:bin/zoreradi-desktop:x", "file:../x:escaped"});
  const std::string link =
      package("link.tar.gz", {"exec:bin/zoreradi-desktop:x", "link:share/l:/etc/passwd"});
  const std::string hard =
      package("hard.tar.gz", {"exec:bin/zoreradi-desktop:x", "hard:share/h:bin/zoreradi-desktop"});
  const std::string absolute = package("abs.tar.gz", {"file:/tmp/zr-abs:x"});
  const std::string fifo = package("fifo.tar.gz", {"fifo:share/f"});
  const std::string incomplete = package("incomplete.tar.gz", {"file:share/readme:x"});
  spit(www_ / "truncated.tar.gz", good.substr(0, good.size() / 2));
  const std::string prefix =
      "Downloading or installing the update failed (an update whose signature does not match is refused): ";
  struct Case {
    const char* name;
    std::string url;
    std::string signature;
    std::string error;  // after the prefix
  };
  const Case cases[] = {
      {"bad signature", base_ + "/good.tar.gz", release(good + "x", "good.tar.gz"),
       "the package's signature does not verify: The signature verification failed"},
      {"redirect to http", base_ + "/redirect-http/good.tar.gz", release(good, "good.tar.gz"), ""},
      {"http package", "http://127.0.0.1:1/good.tar.gz", release(good, "good.tar.gz"),
       "the package address is not an https address: http://127.0.0.1:1/good.tar.gz"},
      {"dot dot", base_ + "/dotdot.tar.gz", release(dotdot, "dotdot.tar.gz"),
       "the package holds a name leading out of its folder: ../x"},
      {"symbolic link", base_ + "/link.tar.gz", release(link, "link.tar.gz"),
       "the package holds a link: share/l"},
      {"hard link", base_ + "/hard.tar.gz", release(hard, "hard.tar.gz"),
       "the package holds a link: share/h"},
      {"absolute", base_ + "/abs.tar.gz", release(absolute, "abs.tar.gz"),
       "the package holds an absolute name: /tmp/zr-abs"},
      {"fifo", base_ + "/fifo.tar.gz", release(fifo, "fifo.tar.gz"), "the package holds a pipe: share/f"},
      {"no program", base_ + "/incomplete.tar.gz", release(incomplete, "incomplete.tar.gz"),
       "the package holds no program bin/zoreradi-desktop"},
      {"truncated", base_ + "/truncated.tar.gz", release(good.substr(0, good.size() / 2), "truncated.tar.gz"),
       "the package is truncated"},
      {"missing", base_ + "/none.tar.gz", release(good, "none.tar.gz"), ""},
      // An older signed release offered as newer, or a signature that names no release.
      {"older release", base_ + "/good.tar.gz", release(good, "good.tar.gz", "0.4.0"),
       "the package is signed as version 0.4.0, not as the offered version 0.6.0"},
      {"newer but other release", base_ + "/good.tar.gz", release(good, "good.tar.gz", "0.7.0"),
       "the package is signed as version 0.7.0, not as the offered version 0.6.0"},
      {"other file", base_ + "/good.tar.gz", release(good, "old.tar.gz"),
       "the package is signed for the file old.tar.gz, not for good.tar.gz"},
      {"no version", base_ + "/good.tar.gz", key_.sign(good, "timestamp:1700000000\tfile:good.tar.gz"),
       "the package's signature names no version"},
  };
  for (const Case& c : cases) {
    manifest("0.6.0", c.url, c.signature);
    auto i = install();
    ASSERT_FALSE(i.result) << c.name;
    EXPECT_TRUE(i.result.error().starts_with(prefix)) << c.name << ": " << i.result.error();
    if (!c.error.empty()) {
      EXPECT_EQ(i.result.error(), prefix + c.error) << c.name;
    }
    expect_unchanged();
  }
  EXPECT_FALSE(fs::exists(root_.parent_path() / "x"));
  EXPECT_FALSE(fs::exists("/tmp/zr-abs"));
}

TEST_F(LocalServer, StatedSizeCapsTheDownload) {
  const std::string bytes = good_package("p.tar.gz");
  manifest("0.6.0", base_ + "/nolength/p.tar.gz", release(bytes, "p.tar.gz"), bytes.size() - 1);
  auto i = install();
  ASSERT_FALSE(i.result);
  EXPECT_NE(i.result.error().find("larger than the " + std::to_string(bytes.size() - 1) + " bytes allowed"),
            std::string::npos)
      << i.result.error();
  expect_unchanged();
}

TEST_F(LocalServer, NoInstallWhileWorkRuns) {
  const std::string bytes = good_package("p.tar.gz");
  manifest("0.6.0", base_ + "/p.tar.gz", release(bytes, "p.tar.gz"));
  updater::Options o = options();
  o.busy = [] { return true; };
  auto r = updater::install_update(app_, {}, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "Downloading or installing the update failed (an update whose signature does not match is refused): a "
      "batch or a document is still being processed");
  expect_unchanged();

  // A second install while one runs is refused the same way; the first goes on.
  updater::Options first = options();
  std::optional<host::Result<void>> second;
  first.busy = [&] {
    if (!second) second = updater::install_update(app_, {}, options());
    return false;
  };
  ASSERT_TRUE(updater::install_update(app_, {}, first));
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error(), r.error());
  EXPECT_EQ(slurp(updater_package::program_in(root_)), "#!/bin/sh\necho new\n");
}

// A long name reaches the unpacker through a pax header, a GNU long-name entry or the ustar prefix;
// the short name field beside it is harmless, so only the long name can take an entry out.
TEST(UnpackPackage, LongNamesInEveryFormAreJudgedWhole) {
  const std::string a100(100, 'a');
  const std::string d97(97, 'd');
  struct Case {
    const char* format;
    std::string name;
    std::string error;  // empty: unpacked under its whole name
  };
  const std::string out = "the package holds a name leading out of its folder: ";
  const Case cases[] = {
      {"pax", a100 + "/ok", ""},
      {"gnu", a100 + "/ok", ""},
      {"ustar", std::string(100, 'd') + "/ok", ""},
      {"pax", a100 + "/../../escaped", out + a100 + "/../../escaped"},
      {"gnu", a100 + "/../../escaped", out + a100 + "/../../escaped"},
      {"ustar", "../" + d97 + "/escaped", out + "../" + d97 + "/escaped"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.format) + " " + c.name;
    Scratch dir;
    const fs::path archive = dir.path() / "p.tar.gz";
    const fs::path into = dir.path() / "into";
    fs::create_directories(into);
    ASSERT_EQ(run({PYTHON, (SUPPORT / "make_package.py").string(), "--format", c.format, archive.string(),
                   "file:" + c.name + ":x"}),
              "")
        << label;
    auto r = updater_package::unpack(archive, into);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << label << ": " << r.error();
      EXPECT_EQ(slurp(into / c.name), "x") << label;
    } else {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), c.error) << label;
    }
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"into", "p.tar.gz"})) << label;
  }
}

// A package made where files are group-writable (a umask of 002) still unpacks to a tree only its
// user can change: the program refuses run-time libraries that another account could change.
TEST(UnpackPackage, NoEntryIsLeftWritableByOthers) {
  Scratch dir;
  const fs::path archive = dir.path() / "p.tar.gz";
  const fs::path into = dir.path() / "into";
  fs::create_directories(into);
  ASSERT_EQ(run({PYTHON, (SUPPORT / "make_package.py").string(), archive.string(), "dir@777:lib",
                 "file@666:lib/libpdfium.so:x", "exec@775:bin/zoreradi-desktop:#!/bin/sh\n",
                 "file@664:share/readme:x", "dir@775:share/sub", "file@600:share/own:x"}),
            "");
  const mode_t umask_before = ::umask(0);  // folders then get the package's modes as they are
  auto r = updater_package::unpack(archive, into);
  ::umask(umask_before);
  ASSERT_TRUE(r) << r.error();
  const std::pair<const char*, mode_t> modes[] = {
      {"lib", 0755},          {"lib/libpdfium.so", 0644}, {"bin/zoreradi-desktop", 0755},
      {"share/readme", 0644}, {"share/sub", 0755},        {"share/own", 0600}};
  for (const auto& [name, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(::lstat((into / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
  auto library = safe_library::trusted_path((into / "lib/libpdfium.so").string());
  EXPECT_TRUE(library) << library.error();
}

TEST(WorkRunning, ReadsTheBatchAndProcessingFlags) {
  states::BatchShared batch;
  states::TaskShared tasks;
  const auto busy = updater::work_running(batch, tasks);
  EXPECT_FALSE(busy());
  {
    states::ProcessingMark mark(tasks);
    EXPECT_TRUE(busy());
  }
  EXPECT_FALSE(busy());
  batch.running->store(true);
  EXPECT_TRUE(busy());
}

TEST_F(LocalServer, RedirectToHttpRefusesTheManifest) {
  ASSERT_TRUE(updater::set_update_settings(app_, base_ + "/redirect-http/latest.json", false));
  manifest("0.6.0", base_ + "/p.tar.gz", "sig");
  auto r = updater::check_update(app_, options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("Checking for updates failed (no network, or the endpoint is not valid): "))
      << r.error();
}

// A manifest over the cap is refused whether or not the server states its length; it would
// otherwise read as a good offer (blanks after a valid manifest).
TEST_F(LocalServer, ManifestOverTheCapIsRefused) {
  manifest("0.6.0", base_ + "/p.tar.gz", "sig");
  spit(www_ / "latest.json", slurp(www_ / "latest.json") + std::string(updater::MAX_MANIFEST_BYTES, ' '));
  const std::string prefix = "Checking for updates failed (no network, or the endpoint is not valid): ";
  for (const std::string path : {"/latest.json", "/nolength/latest.json"}) {
    ASSERT_TRUE(updater::set_update_settings(app_, base_ + path, false));
    auto r = updater::check_update(app_, options());
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().starts_with(prefix)) << path << ": " << r.error();
  }
  auto r = updater::check_update(app_, options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), prefix + "the manifest is larger than 1 MiB");
}

}  // namespace
