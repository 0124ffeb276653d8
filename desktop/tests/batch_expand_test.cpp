#include "desktop/src/batch/expand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  vault_test::spit(p, "x");
}

// The expansion's paths relative to `root`, as text.
std::vector<std::string> names(const fs::path& root, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(batch::relative(root, p));
  return out;
}

TEST(ExpandInputs, WalksSupportedFilesAndSkipsHiddenAndOwnOutputs) {
  vault_test::Scratch dir;
  const fs::path root = dir.path() / "in";
  for (const char* name : {"a.docx", "b.PDF", "notes.rtf", ".hidden.txt", ".git/c.txt", "sub/d.md",
                           "contract.redacted.docx", "contract.docx.report.pdf", "contract.refilled.docx",
                           "zoreradi-batch-20250307-140509.json", "report.pdf", "contract.REPORT.PDF", "pdf",
                           ".pdf", "x.tar.gz", "Redacted/Reports/a.redacted.docx.report.json"})
    touch(root / name);
  EXPECT_EQ(names(root, batch::expand_inputs({root})),
            (std::vector<std::string>{"a.docx", "b.PDF", "contract.REPORT.PDF", "report.pdf", "sub/d.md"}));
}

TEST(ExpandInputs, GivenPathsAreTakenOnceAndInComponentOrder) {
  vault_test::Scratch dir;
  const fs::path root = dir.path();
  for (const char* name : {"a/b/x.txt", "a-b/y.txt", "a/.notes.txt", "a/z.txt"}) touch(root / name);
  const fs::path hidden = root / "a/.notes.txt";
  const auto got = batch::expand_inputs({
      root / "a-b/y.txt", root / "a",
      root / "a/z.txt",       // inside a given folder
      root / "a//b/./x.txt",  // the same file, spelled otherwise
      hidden,                 // hidden, but given directly
      root / "missing.docx",  // does not exist
      root / "a/b",           // a folder inside a given folder
  });
  // "/a/b/x.txt" sorts before "/a-b/y.txt": components compare, not texts.
  EXPECT_EQ(names(root, got),
            (std::vector<std::string>{"a/.notes.txt", "a/b/x.txt", "a/z.txt", "a-b/y.txt"}));
  EXPECT_TRUE(batch::expand_inputs({root / "missing.docx", root / "nope"}).empty());
}

TEST(ExpandInputs, LinkCyclesEndAndEachFolderIsReadOnce) {
  vault_test::Scratch dir;
  const fs::path root = dir.path() / "in";
  touch(root / "f/a.txt");
  touch(root / "g/b.txt");
  fs::create_directory_symlink("..", root / "f/up");  // back to its own parent
  fs::create_directory_symlink(root / "f", root / "f/self");
  fs::create_directory_symlink(root / "g", root / "f/g-again");
  // A dangling link with a supported name is listed: it fails later, in the run.
  fs::create_symlink(root / "f/missing.docx", root / "f/dangling.docx");
  const auto got = names(root, batch::expand_inputs({root}));
  // g is reached twice (directly and through f/g-again) but read once.
  ASSERT_EQ(got.size(), 3u) << testing::PrintToString(got);
  EXPECT_EQ(got[0], "f/a.txt");
  EXPECT_EQ(got[1], "f/dangling.docx");
  EXPECT_TRUE(got[2] == "g/b.txt" || got[2] == "f/g-again/b.txt") << got[2];
}

TEST(ExpandInputs, PipesAndDevicesAreLeftOut) {
  vault_test::Scratch dir;
  const fs::path root = dir.path() / "in";
  touch(root / "a.txt");
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink(root / "pipe.txt", root / "to-pipe.md");
  fs::create_symlink("/dev/zero", root / "zero.txt");
  fs::create_symlink(root / "gone.docx", root / "dangling.docx");
  EXPECT_EQ(names(root, batch::expand_inputs({root})), (std::vector<std::string>{"a.txt", "dangling.docx"}));
}

TEST(ExpandInputs, UnreadableFolderContributesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  vault_test::Scratch dir;
  touch(dir.path() / "locked/a.txt");
  touch(dir.path() / "open/b.txt");
  fs::permissions(dir.path() / "locked", fs::perms::none);
  EXPECT_EQ(names(dir.path(), batch::expand_inputs({dir.path()})), (std::vector<std::string>{"open/b.txt"}));
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

TEST(IsSupported, ExtensionsAndOwnFiles) {
  struct Case {
    const char* path;
    bool supported;
  };
  const Case CASES[] = {
      {"/x/a.docx", true},
      {"/x/a.XLSX", true},
      {"/x/a.pptx", true},
      {"/x/a.eml", true},
      {"/x/a.Md", true},
      {"/x/pdf", false},
      {"/x/.pdf", false},
      {"/x/..pdf", true},
      {"/x/a.", false},
      {"/x/a.tar.gz", false},
      {"/x/a.redacted.pdf", false},
      {"/x/a.refilled.txt", false},
      {"/x/a.docx.report.pdf", false},
      {"/x/a.REPORT.pdf", true},
      {"/x/zoreradi-batch-1.json", false},
      {"/x/zoreradi-batch-1.txt", false},
      {"/x/Zoreradi-batch-1.txt", true},
      {"/x/a.\xff", false},
      {"/x/b\xff.txt", true},
      {"/x/b\xff.redacted.txt", false},  // an output named from an input's bytes
  };
  for (const Case& c : CASES) EXPECT_EQ(batch::is_supported(c.path), c.supported) << c.path;
}

TEST(Relative, ComponentWise) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  const Case CASES[] = {
      {"/a", "/a/b/c.txt", "b/c.txt"},
      {"/a", "/a", ""},
      {"/a/", "/a//b/./c.txt", "b/c.txt"},
      {"/a", "/ab/c.txt", "//ab/c.txt"},  // not under the base: the root component shows as "/"
      {"/a", "/a/../b", "../b"},
      {"/a", "/a/\xff.txt", "\\xff.txt"},
  };
  for (const Case& c : CASES) EXPECT_EQ(batch::relative(c.base, c.path), c.want) << c.base << " " << c.path;
}

TEST(PathSet, EqualPathsKeepTheFirstSpelling) {
  batch::PathSet set;
  EXPECT_TRUE(set.add("/x/a/b"));
  EXPECT_FALSE(set.add("/x//a/./b/"));
  EXPECT_TRUE(set.add("/x/a-b"));
  EXPECT_TRUE(set.add("/x/a"));
  const auto paths = set.paths();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "/x/a");
  EXPECT_EQ(paths[1], "/x/a/b");
  EXPECT_EQ(paths[2], "/x/a-b");
}

}  // namespace
