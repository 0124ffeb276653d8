// Processing where no thread can be had (a process at its thread limit): every step that would run
// on a thread of its own runs on the caller's, and the output is the one a run with threads writes.
// This program's pthread_create fails with EAGAIN on demand.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/pipeline/process.h"
#include "desktop/src/terms.h"
#include "desktop/tests/support/documents.h"
#include "engine/src/docx.h"
#include "engine/tests/support/no_threads.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using no_threads::NoThreads;

const report::Seed SEED{};

std::vector<std::string> docx_paragraphs(const std::string& bytes) {
  auto doc = docx::DocxDocument::open_as(bytes, docx::Format::Docx);
  EXPECT_TRUE(doc.has_value());
  return doc ? doc->paragraphs() : std::vector<std::string>{};
}

// The output of `package` processed in a matter of its own, with the default ticks.
std::string processed(const std::string& package, const fs::path& folder) {
  vault::Vault vault = vault_test::open_vault(folder / "vault");
  auto state = vault.create_matter("Case", vault::PlaceholderStyle::Label);
  EXPECT_TRUE(state && vault.save(*state));
  if (!state) return {};
  EXPECT_TRUE(pipeline::add_deny_terms_of_kind(vault, state->meta.id, std::vector<std::string>{"John Smith"},
                                               "person"));
  fs::create_directories(folder / "docs");
  const fs::path in = folder / "docs" / "memo.docx";
  vault_test::spit(in, package);
  auto loaded = vault.load(state->meta.id);
  EXPECT_TRUE(loaded.has_value());
  auto doc = pipeline::prepare(*loaded, in, "share", nullptr, nullptr);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
  if (!doc) return {};
  const auto fingerprint = pipeline::detections_fingerprint(doc->detections);
  auto out = pipeline::process_for_review(vault, state->meta.id, in, "share",
                                          pipeline::default_selection(doc->detections), {}, nullptr,
                                          fingerprint, "1.2.3", SEED, pdf::RedactMode::Auto, nullptr);
  EXPECT_TRUE(out.has_value()) << (out ? "" : pipeline::error_text(out.error()));
  return out ? vault_test::slurp(out->output) : std::string();
}

TEST(NoThreads, AWordDocumentIsWrittenWholeAndCheckedAsWithThreads) {
  // Past 64 paragraphs, the steps that read ahead on other threads when they can.
  std::string body;
  for (int i = 0; i < 80; ++i)
    body += documents::word_para("Paragraph " + std::to_string(i) +
                                 ": John Smith wrote to john.smith@example.com.");
  const std::string package = zip_fixture::build(
      {{"[Content_Types].xml", "<Types></Types>"},
       {"_rels/.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>"}});
  vault_test::Scratch dir;
  const std::string with_threads = processed(package, dir.path() / "threads");
  std::string without;
  {
    NoThreads none;
    without = processed(package, dir.path() / "none");
  }
  ASSERT_FALSE(without.empty()) << "an empty output was written";
  zip_fixture::TempFile file(without);
  EXPECT_EQ(zip_fixture::run({"unzip", "-tq", file.path()}).status, 0);
  const std::string entries = zip_fixture::run({"unzip", "-p", file.path()}).out;
  EXPECT_EQ(entries.find("Smith"), std::string::npos);
  EXPECT_EQ(entries.find("john.smith@"), std::string::npos);
  EXPECT_EQ(docx_paragraphs(without), docx_paragraphs(with_threads));
}

}  // namespace
