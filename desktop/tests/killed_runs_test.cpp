// Runs killed at the worst moment: a child process runs the pipeline and is killed (SIGKILL) as it
// renames its output into place, after its reports are in place. What it leaves must be harmless:
// the next run into the folder removes the report set without its output and the output's
// temporary, and the name is free again. The kill comes from this program's own rename, which
// otherwise passes the call on.

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/host.h"
#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/pipeline/process.h"
#include "desktop/src/terms.h"
#include "engine/src/report.h"
#include "vault/tests/support/scratch.h"

namespace {

// While set, a rename onto a path ending in it kills the process.
std::atomic<const char*> kill_at{nullptr};

void maybe_killed(const char* to) {
  const char* at = kill_at.load();
  if (at != nullptr && std::string_view(to).ends_with(at)) ::kill(::getpid(), SIGKILL);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  maybe_killed(to);
  using Rename = int (*)(const char*, const char*);
  static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
  maybe_killed(to);
  using Rename = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
  return next(from_dir, from, to_dir, to, flags);
}

namespace {

namespace fs = std::filesystem;

const report::Seed SEED{};

struct Fixture {
  vault_test::Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  fs::path docs = dir.path() / "docs";
  std::string id;

  Fixture() {
    fs::create_directories(docs);
    auto state = vault.create_matter("Case", vault::PlaceholderStyle::Label);
    EXPECT_TRUE(state.has_value());
    id = state->meta.id;
    EXPECT_TRUE(vault.save(*state).has_value());
  }
  fs::path input(const std::string& name, std::string_view bytes) const {
    vault_test::spit(docs / name, bytes);
    return docs / name;
  }
  // Processes the file with its review's default ticks.
  pipeline::ProcessResult process(const fs::path& path) const {
    auto state = vault.load(id);
    EXPECT_TRUE(state.has_value());
    auto doc = pipeline::prepare(*state, path, "share", nullptr, nullptr);
    EXPECT_TRUE(doc.has_value());
    const std::set<std::uint64_t> ticks = pipeline::default_selection(doc->detections);
    return pipeline::process_for_review(vault, id, path, "share", ticks, {}, nullptr, std::nullopt, "1.2.3",
                                        SEED, pdf::RedactMode::Auto, nullptr);
  }
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(KilledRuns, AReportSetLeftWithoutItsOutputGoesWithTheNextRun) {
  Fixture f;
  const fs::path memo = f.input("memo.txt", "Call +44 20 7946 0958 today.\n");
  const pid_t child = vault_test::spawn([&] {
    kill_at.store("/memo.redacted.txt");
    return f.process(memo).has_value();
  });
  const int status = vault_test::wait_for(child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed at its output";

  // What the kill left: the three reports in place, the output only as a temporary.
  const fs::path redacted = f.docs / "Redacted";
  const fs::path reports = redacted / "Reports";
  EXPECT_EQ(names_in(reports),
            (std::vector<std::string>{"memo.redacted.txt.report.docx", "memo.redacted.txt.report.json",
                                      "memo.redacted.txt.report.pdf"}));
  const std::vector<std::string> left = names_in(redacted);
  ASSERT_EQ(left.size(), 2u);  // Reports and the temporary
  EXPECT_TRUE(left[0].starts_with(".memo.redacted.txt.") && left[0].ends_with(".tmp")) << left[0];

  // The next run into the folder, at once and for another input: the set and the temporary go.
  const fs::path other = f.input("other.txt", "Write to jane.roe@example.com today.\n");
  auto done = f.process(other);
  ASSERT_TRUE(done.has_value()) << pipeline::error_text(done.error());
  EXPECT_EQ(names_in(redacted), (std::vector<std::string>{"Reports", "other.redacted.txt"}));
  EXPECT_EQ(names_in(reports),
            (std::vector<std::string>{"other.redacted.txt.report.docx", "other.redacted.txt.report.json",
                                      "other.redacted.txt.report.pdf"}));

  // The memo's name is free again: written there, not beside it.
  auto again = f.process(memo);
  ASSERT_TRUE(again.has_value()) << pipeline::error_text(again.error());
  EXPECT_EQ(again->output, redacted / "memo.redacted.txt");
  EXPECT_FALSE(again->taken.has_value());
}

// A run of the same input again (its output differs: the matter must redact one more word now)
// killed between its reports and its output leaves the new reports beside the earlier output: the
// next run into the folder completes the set with the output the reports name.
TEST(KilledRuns, AReplacementCutShortIsCompletedByTheNextRun) {
  Fixture f;
  const fs::path memo = f.input("memo.txt", "Call +44 20 7946 0958 about the Brightwater lease.\n");
  auto first = f.process(memo);
  ASSERT_TRUE(first.has_value()) << pipeline::error_text(first.error());
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Brightwater"}, "org"));
  const pid_t child = vault_test::spawn([&] {
    kill_at.store("/memo.redacted.txt");
    return f.process(memo).has_value();
  });
  const int status = vault_test::wait_for(child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed at its output";
  const fs::path json = f.docs / "Redacted" / "Reports" / "memo.redacted.txt.report.json";
  const std::string named = report::RedactionReport::parse(vault_test::slurp(json))->output.sha256;
  ASSERT_NE(host::file_sha256(first->output), named) << "the second run did not change the output";

  auto other = f.process(f.input("other.txt", "Write to jane.roe@example.com today.\n"));
  ASSERT_TRUE(other.has_value()) << pipeline::error_text(other.error());
  EXPECT_EQ(host::file_sha256(first->output), named);
  EXPECT_EQ(vault_test::slurp(first->output).find("Brightwater"), std::string::npos);
  EXPECT_EQ(names_in(f.docs / "Redacted"),
            (std::vector<std::string>{"Reports", "memo.redacted.txt", "other.redacted.txt"}));
}

// Reports without their output but without a dead run's temporary beside them are the user's (an
// output moved away): they stay, and another input's output takes the next name.
TEST(KilledRuns, ReportsOfAnOutputMovedAwayStay) {
  Fixture f;
  const fs::path memo = f.input("memo.txt", "Call +44 20 7946 0958 today.\n");
  auto first = f.process(memo);
  ASSERT_TRUE(first.has_value()) << pipeline::error_text(first.error());
  fs::rename(first->output, f.dir.path() / "sent.txt");
  const fs::path reports = f.docs / "Redacted" / "Reports";
  const std::vector<std::string> before = names_in(reports);
  f.input("memo.txt", "Call +44 20 7946 0959 today.\n");  // another input under the same name
  auto second = f.process(memo);
  ASSERT_TRUE(second.has_value()) << pipeline::error_text(second.error());
  EXPECT_EQ(second->output, f.docs / "Redacted" / "memo-2.redacted.txt");
  for (const std::string& name : before) EXPECT_TRUE(fs::exists(reports / name)) << name;
}

// Temporaries of writers that died go at once, whatever their age; one whose writer lives (it holds
// the file's lock) stays and is put in place by its writer.
TEST(KilledRuns, TemporariesGoOnlyWhenTheirWritersAreGone) {
  vault_test::Scratch dir;
  const fs::path dead_target = dir.path() / "a.redacted.txt";
  const pid_t child = vault_test::spawn([&] {
    auto staged = host::Staged::write(dead_target, "dead");
    if (!staged) return false;
    ::kill(::getpid(), SIGKILL);  // dies holding its temporary
    return true;
  });
  vault_test::wait_for(child);
  auto live = host::Staged::write(dir.path() / "b.redacted.txt", "live");
  ASSERT_TRUE(live.has_value()) << live.error();
  ASSERT_EQ(names_in(dir.path()).size(), 2u);

  constexpr std::string_view MARKS[] = {".redacted."};
  host::remove_dead_temporaries(dir.path(), MARKS);
  const std::vector<std::string> left = names_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".b.redacted.txt.")) << left[0];
  ASSERT_TRUE(live->commit().has_value());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"b.redacted.txt"});
  EXPECT_EQ(vault_test::slurp(dir.path() / "b.redacted.txt"), "live");
}

}  // namespace
