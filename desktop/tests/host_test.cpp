#include "desktop/src/host.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/pipeline/load.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using vault_test::Scratch;
using vault_test::slurp;
using vault_test::spit;

// Sets an environment variable for the life of the value, then restores it.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

host::Host make_host(const fs::path& root) {
  return host::Host::make(root / "data", root / "config", {root / "data"});
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(HostFolders, FromXdgHomeAndGivenFolder) {
  EnvVar home("HOME", "/t/home");
  {
    EnvVar data("XDG_DATA_HOME", "/t/d");
    EnvVar config("XDG_CONFIG_HOME", "/t/c");
    auto h = host::host({});
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->data_dir(), fs::path("/t/d") / host::APP_ID);
    EXPECT_EQ(h->config_dir(), fs::path("/t/c") / host::APP_ID);
    EXPECT_TRUE(host::same_folder(h->search_dirs().back(), h->data_dir()));
  }
  {
    EnvVar data("XDG_DATA_HOME", "relative/d");
    EnvVar config("XDG_CONFIG_HOME", nullptr);
    auto h = host::host({});
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->data_dir(), fs::path("/t/home/.local/share") / host::APP_ID);
    EXPECT_EQ(h->config_dir(), fs::path("/t/home/.config") / host::APP_ID);
  }
  {
    auto h = host::host({fs::path("/given")});
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->data_dir(), fs::path("/given"));
    EXPECT_EQ(h->config_dir(), fs::path("/given"));
  }
  {
    EnvVar no_home("HOME", nullptr);
    EnvVar data("XDG_DATA_HOME", nullptr);
    EXPECT_FALSE(host::host({}));
  }
}

TEST(HostFolders, SearchFoldersStartAtTheExecutableAndDropRepeats) {
  auto h = host::host({fs::path("/given")});
  ASSERT_TRUE(h);
  ASSERT_GE(h->search_dirs().size(), 2u);
  EXPECT_EQ(h->search_dirs().front(), fs::read_symlink("/proc/self/exe").parent_path());

  const auto made = host::Host::make("/d", "/c", {"/a//b/", "/a/./b", "/a/b", "/A/b", "/d/", "/d"});
  EXPECT_EQ(made.search_dirs(), (std::vector<fs::path>{"/a//b/", "/A/b", "/d/"}));
}

TEST(HostFolders, SameFolder) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case CASES[] = {
      {"/a//b/", "/a/b", true}, {"/a/./b", "/a/b", true}, {"/a/b/.", "/a/b", true}, {"/a/b", "/a/B", false},
      {"/a/../b", "/b", false}, {"a/b", "/a/b", false},   {"/a/b//", "/a/b", true}, {"/a/b", "/a/b/c", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(host::same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(HostNotices, FoundOutsideTheDataFolderOnly) {
  Scratch s;
  const fs::path shipped = s.path() / "share";
  const fs::path data = s.path() / "data";
  fs::create_directories(shipped);
  fs::create_directories(data);
  spit(data / "THIRD_PARTY_NOTICES.txt", "data copy");
  const auto only_data = host::Host::make(data, s.path() / "c", {data / ".", shipped});
  EXPECT_EQ(only_data.third_party_notices(), std::nullopt);

  spit(shipped / "THIRD_PARTY_NOTICES.txt", "shipped");
  const auto both = host::Host::make(data, s.path() / "c", {data, shipped});
  EXPECT_EQ(both.third_party_notices(), shipped / "THIRD_PARTY_NOTICES.txt");

  // The command over --data-dir: nothing is shipped beside the test executable.
  auto none = host::third_party_notices({data});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ((host::ThirdPartyNotices{"/p/\xEF\xBF\xBD", "a\"b"}).to_json(),
            "{\"path\":\"/p/\xEF\xBF\xBD\",\"text\":\"a\\\"b\"}");
}

TEST(HostSettings, MissingFileGivesDefaultsAndCreatesTheFolder) {
  Scratch s;
  const auto h = make_host(s.path() / "deep");
  auto loaded = h.load_settings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, settings::AppSettings{});
  EXPECT_TRUE(fs::is_directory(h.config_dir()));
  EXPECT_TRUE(fs::is_empty(h.config_dir()));
}

TEST(HostSettings, SaveWritesTheWholeRecordAndDropsUnknownKeys) {
  Scratch s;
  const auto h = make_host(s.path());
  fs::create_directories(h.config_dir());
  const fs::path file = h.config_dir() / "settings.json";
  spit(file, R"({"usage_stats": true, "legacy_key": [1, 2], "eml_policy": {"old": 1}})");

  auto loaded = h.load_settings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->usage_stats);
  loaded->ocr_disabled = true;
  ASSERT_TRUE(h.save_settings(*loaded));

  settings::AppSettings want;
  want.usage_stats = true;
  want.ocr_disabled = true;
  EXPECT_EQ(slurp(file), settings::to_text(want));
  EXPECT_EQ(slurp(file).find("legacy_key"), std::string::npos);
  // Nothing but the settings file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.config_dir()), fs::directory_iterator()), 1);
}

TEST(HostSettings, UnreadableTextIsAnError) {
  Scratch s;
  const auto h = make_host(s.path());
  fs::create_directories(h.config_dir());
  const fs::path file = h.config_dir() / "settings.json";
  struct Case {
    std::string bytes;
    std::string want;
  };
  const Case CASES[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"pdfium_path\": \"\xFF\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : CASES) {
    spit(file, c.bytes);
    auto loaded = h.load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.want);
    EXPECT_EQ(slurp(file), c.bytes);
  }
}

TEST(HostSeed, MadeOncePrivateAndRemadeAfterDeletion) {
  Scratch s;
  const auto h = make_host(s.path());
  auto first = h.signing_seed();
  ASSERT_TRUE(first) << first.error();
  const fs::path file = h.data_dir() / "report-signing.key";
  EXPECT_EQ(slurp(file), std::string(first->begin(), first->end()));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(h.data_dir()), 0700u);
  EXPECT_EQ(h.signing_seed(), first);

  fs::remove(file);
  auto second = h.signing_seed();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  // No temporary file is left beside the seed.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.data_dir()), fs::directory_iterator()), 1);
}

TEST(HostSeed, WrongLengthIsAnErrorAndTheFileStays) {
  Scratch s;
  const auto h = make_host(s.path());
  fs::create_directories(h.data_dir());
  const fs::path file = h.data_dir() / "report-signing.key";
  for (const std::string& bytes : {std::string(), std::string(33, 'x'), std::string(31, 'y')}) {
    spit(file, bytes);
    auto seed = h.signing_seed();
    ASSERT_FALSE(seed) << bytes.size();
    EXPECT_EQ(seed.error(), "签名密钥文件损坏（长度不符）");
    EXPECT_EQ(slurp(file), bytes);
  }
}

TEST(HostSeed, RacingFirstCallersAgreeOnOneSeed) {
  for (int round = 0; round < 5; ++round) {
    Scratch s;
    const auto h = make_host(s.path());
    const fs::path out = s.path() / "out";
    fs::create_directories(out);
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
      children.push_back(vault_test::spawn([&, i] {
        auto seed = h.signing_seed();
        if (!seed) return false;
        spit(out / std::to_string(i), std::string(seed->begin(), seed->end()));
        return true;
      }));
    }
    for (pid_t child : children) EXPECT_EQ(vault_test::wait_for(child), 0);
    const std::string stored = slurp(h.data_dir() / "report-signing.key");
    ASSERT_EQ(stored.size(), 32u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(slurp(out / std::to_string(i)), stored) << i;
    EXPECT_EQ(std::distance(fs::directory_iterator(h.data_dir()), fs::directory_iterator()), 1);
  }
}

}  // namespace

namespace {

// A FIFO or a device given as an input is refused before it is opened: reading one would wait for a
// writer, or never end. Both readers of whole files refuse alike; a link to a regular file is read.
TEST(HostRead, OnlyRegularFilesAreRead) {
  Scratch dir;
  const fs::path fifo = dir.path() / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  spit(dir.path() / "plain.txt", "text");
  fs::create_symlink(dir.path() / "plain.txt", dir.path() / "link.txt");
  struct Case {
    fs::path path;
    bool regular;
  };
  const Case cases[] = {
      {"/dev/null", false}, {fifo, false}, {dir.path() / "plain.txt", true}, {dir.path() / "link.txt", true}};
  for (const Case& c : cases) {
    const auto by_host = host::read_file(c.path, 1 << 20);
    const auto by_pipeline = pipeline::read_file(c.path);
    if (c.regular) {
      EXPECT_EQ(by_host.value_or("?"), "text") << c.path;
      EXPECT_EQ(by_pipeline.value_or("?"), "text") << c.path;
    } else {
      ASSERT_FALSE(by_host) << c.path;
      EXPECT_EQ(by_host.error(), host::display(c.path) + ": not a regular file");
      ASSERT_FALSE(by_pipeline) << c.path;
      EXPECT_EQ(by_pipeline.error(), "not a regular file");
    }
  }
}

// A staged file put at a name found free does not replace what another writer put there meanwhile:
// the commit fails, the other file stays and no temporary is left. A commit that may replace does.
TEST(HostStaged, ACommitToAFreeNameLeavesAnotherWritersFile) {
  Scratch dir;
  const fs::path target = dir.path() / "out.txt";
  auto mine = host::Staged::write(target, "mine");
  ASSERT_TRUE(mine) << mine.error();
  spit(target, "theirs");
  auto done = mine->commit(false);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), std::generic_category().message(EEXIST));
  EXPECT_FALSE(mine->placed());
  EXPECT_EQ(slurp(target), "theirs");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  auto again = host::Staged::write(target, "mine");
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(again->commit(true));
  EXPECT_TRUE(again->replaced() && again->placed());
  EXPECT_EQ(slurp(target), "mine");
  auto fresh = host::Staged::write(dir.path() / "new.txt", "new");
  ASSERT_TRUE(fresh && fresh->commit(false));
  EXPECT_EQ(slurp(dir.path() / "new.txt"), "new");
}

// Files placed without their folder's flush are at their names, with no temporary left, once the
// folders are flushed; a folder that is gone by then fails the flush, named.
TEST(HostStaged, PlacedFilesAreFlushedOncePerFolder) {
  Scratch dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  std::vector<host::Staged> staged;
  for (const char* name : {"a/1.txt", "b/2.txt", "a/3.txt"}) {
    auto written = host::Staged::write(dir.path() / name, name);
    ASSERT_TRUE(written) << written.error();
    staged.push_back(std::move(*written));
  }
  for (host::Staged& s : staged) ASSERT_TRUE(s.place(false));
  ASSERT_TRUE(host::sync_folders(staged));
  for (const char* name : {"a/1.txt", "b/2.txt", "a/3.txt"}) EXPECT_EQ(slurp(dir.path() / name), name);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "a"), fs::directory_iterator()), 2);

  fs::rename(dir.path() / "b", dir.path() / "moved");
  auto synced = host::sync_folders(staged);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), host::display(dir.path() / "b") + ": " + std::generic_category().message(ENOENT));
}

}  // namespace

namespace {

// The one temporary in `folder`.
fs::path only_temporary(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(host::TEMPORARY_MARK) != std::string::npos)
      found.push_back(e.path());
  EXPECT_EQ(found.size(), 1u) << folder;
  return found.empty() ? fs::path() : found[0];
}

// A staged file holds its bytes under the owner's bits alone until it is in place, and then has the
// mode it was asked for under the file-creation mask, whether it was put at a free name or replaced
// a file.
TEST(HostStaged, TheTemporaryIsPrivateUntilPlaced) {
  struct Case {
    unsigned mode;
    unsigned mask;
    unsigned temporary;
    unsigned placed;
  };
  const Case CASES[] = {{0666, 022, 0600, 0644}, {0666, 002, 0600, 0664}, {0640, 022, 0600, 0640},
                        {0600, 022, 0600, 0600}, {0644, 077, 0600, 0600}, {0444, 022, 0400, 0444}};
  for (const Case& c : CASES) {
    for (const bool replace : {false, true}) {
      Scratch dir;
      const fs::path target = dir.path() / "out.txt";
      if (replace) spit(target, "older");
      const mode_t old_mask = ::umask(c.mask);
      auto staged = host::Staged::write(target, "value", c.mode);
      ::umask(old_mask);
      ASSERT_TRUE(staged) << staged.error();
      EXPECT_EQ(mode_of(only_temporary(dir.path())), c.temporary) << std::oct << c.mode << " " << c.mask;
      ASSERT_TRUE(staged->commit(replace));
      EXPECT_EQ(mode_of(target), c.placed) << std::oct << c.mode << " " << c.mask << " " << replace;
      EXPECT_EQ(slurp(target), "value");
    }
  }
}

// What a killed program left in its data and configuration folders (the seed's and the settings'
// temporaries, readable by their owner alone) goes with the next command's sweep; a temporary whose
// writer lives, another program's file that looks like one, and the folders' own files stay.
TEST(HostSweep, DeadTemporariesOfTheInstallationGo) {
  Scratch s;
  const auto h = make_host(s.path());
  fs::create_directories(h.data_dir());
  fs::create_directories(h.config_dir());
  const pid_t child = vault_test::spawn([&] {
    auto seed = host::Staged::write(h.data_dir() / "report-signing.key", std::string(32, 's'), 0600);
    auto settings = host::Staged::write(h.config_dir() / "settings.json", "{}");
    if (!seed || !settings) return false;
    ::kill(::getpid(), SIGKILL);  // dies holding both
    return true;
  });
  vault_test::wait_for(child);
  for (const fs::path& folder : {h.data_dir(), h.config_dir()})
    EXPECT_EQ(mode_of(only_temporary(folder)) & 077, 0u) << folder;
  auto live = host::Staged::write(h.data_dir() / "report-signing.key", std::string(32, 'l'), 0600);
  ASSERT_TRUE(live) << live.error();
  const std::vector<std::string> kept = {".report-signing.key.zoreradi-0123456789abcdeg.tmp",
                                         "report-signing.key.zoreradi-0123456789abcdef.tmp",
                                         ".settings.json.zoreradi-0123456789abcdef.tmp~", "settings.json"};
  for (const std::string& name : kept) spit(h.config_dir() / name, "someone else's");

  host::remove_installation_temporaries(h);
  EXPECT_EQ(only_temporary(h.data_dir()).filename().string().substr(0, 20), ".report-signing.key.");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(h.config_dir())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  ASSERT_TRUE(live->commit(false));
  EXPECT_EQ(slurp(h.data_dir() / "report-signing.key"), std::string(32, 'l'));
}

}  // namespace
