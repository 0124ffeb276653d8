#include "desktop/src/pipeline/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/src/host.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/pipeline/refill_doc.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/src/progress.h"
#include "desktop/src/terms.h"
#include "desktop/tests/support/documents.h"
#include "engine/src/alias.h"
#include "engine/src/docx.h"
#include "engine/src/output_record.h"
#include "engine/src/report.h"
#include "engine/src/text.h"
#include "engine/tests/support/pdf_fixtures.h"
#include "engine/tests/support/word_fields.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using vault::PlaceholderStyle;
using vault_test::Scratch;

const report::Seed SEED = [] {
  report::Seed s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(i * 7 + 1);
  return s;
}();

// A scratch vault with one matter and a folder of inputs.
struct Fixture {
  Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  fs::path docs = dir.path() / "docs";
  std::string id;

  explicit Fixture(PlaceholderStyle style = PlaceholderStyle::Label) {
    fs::create_directories(docs);
    auto state = vault.create_matter("Case", style);
    EXPECT_TRUE(state.has_value());
    id = state->meta.id;
    EXPECT_TRUE(vault.save(*state).has_value());
  }
  std::string state_file() const {
    return vault_test::slurp(vault.file_path(vault::FileKind::MatterState, id));
  }
  fs::path input(const std::string& name, std::string_view bytes) const {
    vault_test::spit(docs / name, bytes);
    return docs / name;
  }
  // The detections of the file as a review would show them, with their fingerprint and default ticks.
  struct Review {
    pipeline::PreparedDoc doc;
    std::string fingerprint;
    std::set<std::uint64_t> selection;
  };
  Review review(const fs::path& path) const {
    auto state = vault.load(id);
    EXPECT_TRUE(state.has_value());
    auto doc = pipeline::prepare(*state, path, "share", nullptr, nullptr);
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
    Review r{std::move(*doc), {}, {}};
    r.fingerprint = pipeline::detections_fingerprint(r.doc.detections);
    r.selection = pipeline::default_selection(r.doc.detections);
    return r;
  }
  pipeline::ProcessResult process(const fs::path& path, const Review& r) const {
    return pipeline::process_for_review(vault, id, path, "share", r.selection, {}, nullptr, r.fingerprint,
                                        "1.2.3", SEED, pdf::RedactMode::Auto, nullptr);
  }
};

// The ticked values a review would expect gone from the output.
std::vector<std::string> ticked_values(const pipeline::PreparedDoc& doc, const std::set<std::uint64_t>& sel) {
  std::vector<std::string> out;
  for (const auto& d : doc.detections)
    if (sel.contains(d.index)) out.push_back(std::string(d.name()));
  return out;
}

void expect_quotes_no_value(const pipeline::Refusal& refusal, std::span<const std::string> values) {
  for (const std::string& v : values) {
    EXPECT_EQ(refusal.message.find(v), std::string::npos) << "message quotes a value";
    EXPECT_EQ(refusal.summary.find(v), std::string::npos) << "summary quotes a value";
  }
}

const std::string LETTER =
    "Dear Mr John Smith,\r\n"
    "Write to john.smith@example.com or call +44 20 7946 0958.\r\n"
    "Pay to GB82 WEST 1234 5698 7654 32 by 12 March 2024.\r\n"
    "Regards\r\n";

// A matter that keyed a Chinese name with the spaces between its characters, as it was listed, gives
// that name its placeholder again now that its key drops them.
TEST(Process, ChineseNameKeyedWithSpacesKeepsItsPlaceholder) {
  Fixture f;
  std::string old;
  {
    auto state = f.vault.load(f.id);
    ASSERT_TRUE(state.has_value());
    const alias::EntityClass person = alias::EntityClass::person();
    old = state->allocator.assign_own(person, "\u5f20 \u4f1f \u660e", "\u5f20 \u4f1f \u660e").placeholder;
    ASSERT_TRUE(f.vault.save(*state).has_value());
  }
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"\u5f20\u4f1f\u660e"},
                                               "person"));
  const fs::path in = f.input("letter.txt", "\u5f20\u4f1f\u660e\u7b7e\u5b57\u3002\n");
  const Fixture::Review r = f.review(in);
  auto out = f.process(in, r);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  EXPECT_EQ(vault_test::slurp(out->output), old + "\u7b7e\u5b57\u3002\n");
}

TEST(Process, TextLetterEndToEnd) {
  Fixture f;
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
  const fs::path in = f.input("John Smith letter.txt", LETTER);
  const Fixture::Review r = f.review(in);
  const std::vector<std::string> values = ticked_values(r.doc, r.selection);
  for (std::string_view want : {"John Smith", "john.smith@example.com", "GB82 WEST 1234 5698 7654 32"})
    EXPECT_NE(std::find(values.begin(), values.end(), want), values.end()) << want;

  auto out = f.process(in, r);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  const std::string name = out->output.filename().string();
  EXPECT_EQ(out->output.parent_path(), f.docs / "Redacted");
  EXPECT_TRUE(name.ends_with(" letter.redacted.txt")) << name;
  EXPECT_EQ(name.find("John"), std::string::npos) << name;
  EXPECT_EQ(out->name_change, pipeline::NameChange::Replaced);
  const std::string stem = name.substr(0, name.size() - std::string(".redacted.txt").size());
  EXPECT_EQ(out->input_name, stem + ".txt");

  const std::string bytes = vault_test::slurp(out->output);
  for (const std::string& v : values) EXPECT_EQ(bytes.find(v), std::string::npos) << v;
  EXPECT_NE(bytes.find("\r\nRegards\r\n"), std::string::npos) << "line breaks kept";

  const fs::path reports = f.docs / "Redacted" / "Reports";
  EXPECT_EQ(out->report_json, reports / (name + ".report.json"));
  EXPECT_EQ(out->report_docx, reports / (name + ".report.docx"));
  EXPECT_EQ(out->report_pdf, reports / (name + ".report.pdf"));
  auto rep = report::RedactionReport::from_json(vault_test::slurp(out->report_json));
  ASSERT_TRUE(rep.has_value());
  EXPECT_EQ(rep->input.name, stem + ".txt");
  EXPECT_EQ(rep->output.name, name);
  EXPECT_EQ(rep->output.sha256, report::sha256_hex(bytes));
  EXPECT_EQ(rep->input.sha256, report::sha256_hex(LETTER));
  EXPECT_EQ(rep->verify().status, report::Verification::Status::Valid);
  EXPECT_EQ(rep->replaced, out->replaced);
  EXPECT_TRUE(vault_test::slurp(out->report_docx).starts_with("PK"));
  EXPECT_TRUE(vault_test::slurp(out->report_pdf).starts_with("%PDF"));

  // The record for refill is there, and a second run gives the same bytes.
  auto outputs = f.vault.load_outputs(f.id);
  ASSERT_TRUE(outputs.has_value());
  EXPECT_EQ(outputs->size(), 1u);
  const Fixture::Review again = f.review(in);
  auto second = f.process(in, again);
  ASSERT_TRUE(second.has_value()) << pipeline::error_text(second.error());
  EXPECT_EQ(second->output, out->output);
  EXPECT_EQ(vault_test::slurp(second->output), bytes);
}

// The letter processed in a matter that must redact "John Smith".
pipeline::ProcessResult process_letter(const Fixture& f) {
  EXPECT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
  const fs::path in = f.input("John Smith letter.txt", LETTER);
  return f.process(in, f.review(in));
}

TEST(Refill, RestoresTheLetterAndCountsDerivedTexts) {
  Fixture f;
  auto out = process_letter(f);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());

  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->output_path, f.docs / "Restored" / "John Smith letter.redacted.refilled.txt");
  EXPECT_EQ(vault_test::slurp(back->output_path), LETTER);
  EXPECT_EQ(back->as_written, back->replaced);
  EXPECT_GT(back->replaced, 0u);
  EXPECT_EQ(back->unrecorded, 0u);

  // A text made elsewhere from the output: the pairs give the values.
  const std::string name = out->output.filename().string();
  const std::string placeholder = name.substr(0, name.find(" letter"));
  const fs::path summary =
      f.input("summary.md", placeholder + " wrote; " + placeholder + " called " + placeholder + ".\n");
  auto derived = pipeline::refill(f.vault, f.id, summary);
  ASSERT_TRUE(derived.has_value()) << derived.error();
  EXPECT_EQ(derived->replaced, 3u);
  EXPECT_EQ(derived->distinct, 1u);
  EXPECT_EQ(derived->unrecorded, 3u);
  EXPECT_EQ(vault_test::slurp(derived->output_path), "John Smith wrote; John Smith called John Smith.\n");
  EXPECT_EQ(derived->output_path, f.docs / "Restored" / "summary.refilled.md");

  // A file already in Restored is written beside itself.
  auto again = pipeline::refill(f.vault, f.id, derived->output_path);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->output_path, f.docs / "Restored" / "summary.refilled.refilled.md");

  // A placeholder-shaped text the matter never gave out is listed and left alone.
  // "[Person A]" -> "[Person Q]": the matter gave out only the first.
  std::string unknown = placeholder;
  ASSERT_GE(unknown.size(), 2u);
  unknown[unknown.size() - 2] = 'Q';
  const fs::path odd = f.input("odd.txt", unknown + " and " + placeholder + "\n");
  auto unread = pipeline::refill_unread(f.vault, f.id, odd);
  ASSERT_TRUE(unread.has_value()) << unread.error();
  EXPECT_EQ(*unread, std::vector<std::string>{unknown});
  auto partly = pipeline::refill(f.vault, f.id, odd);
  ASSERT_TRUE(partly.has_value()) << partly.error();
  EXPECT_EQ(vault_test::slurp(partly->output_path), unknown + " and John Smith\n");
}

// Every entry of a package, inflated, as an independent reader gives it.
std::string unzipped(const std::string& package) {
  zip_fixture::TempFile file(package);
  EXPECT_EQ(zip_fixture::run({"unzip", "-tq", file.path()}).status, 0);
  return zip_fixture::run({"unzip", "-p", file.path()}).out;
}

std::vector<std::string> docx_paragraphs(const std::string& bytes) {
  auto doc = docx::DocxDocument::open_as(bytes, docx::Format::Docx);
  EXPECT_TRUE(doc.has_value());
  return doc ? doc->paragraphs() : std::vector<std::string>{};
}

TEST(Process, WordDocumentWithASplitNameRoundTrips) {
  Fixture f;
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
  const std::string body =
      "<w:p><w:r><w:t xml:space=\"preserve\">Dear Mr John </w:t></w:r><w:r><w:t>Smith,</w:t>"
      "</w:r></w:p>" +
      documents::word_para("Mail john.smith@example.com by 12 March 2024.");
  const std::string package = zip_fixture::build(
      {{"[Content_Types].xml", "<Types></Types>"},
       {"_rels/.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>"},
       {"word/header1.xml", "<w:hdr>" + documents::word_para("Counsel for John Smith") + "</w:hdr>"}});
  const fs::path in = f.input("John Smith memo.docx", package);
  const Fixture::Review r = f.review(in);
  auto out = f.process(in, r);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  EXPECT_TRUE(out->output.filename().string().ends_with(" memo.redacted.docx"));

  const std::string written = vault_test::slurp(out->output);
  const std::string entries = unzipped(written);
  for (const std::string& v : ticked_values(r.doc, r.selection))
    EXPECT_EQ(entries.find(v), std::string::npos) << v;
  EXPECT_EQ(entries.find("Smith"), std::string::npos);
  EXPECT_NE(entries.find("Zoreradi.Redacted"), std::string::npos) << "the output carries the marker";

  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->output_path, f.docs / "Restored" / "John Smith memo.redacted.refilled.docx");
  EXPECT_EQ(back->unrecorded, 0u);
  const std::string restored = vault_test::slurp(back->output_path);
  EXPECT_EQ(docx_paragraphs(restored), docx_paragraphs(package));
  EXPECT_EQ(unzipped(restored).find("Zoreradi."), std::string::npos) << "the refilled copy lost the marker";
}

TEST(Process, EmailWithAWordAttachmentIsCleanAndUnrecorded) {
  Fixture f;
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
  const std::string attachment = documents::docx({"Memo for John Smith, john.smith@example.com"});
  const std::string message =
      documents::message("Dear John Smith, see attached. Mail john.smith@example.com.",
                         {{"memo.docx",
                           "application/vnd.openxmlformats-officedocument."
                           "wordprocessingml.document",
                           attachment}});
  const fs::path in = f.input("note.eml", message);
  const Fixture::Review r = f.review(in);
  auto out = f.process(in, r);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  EXPECT_EQ(out->output, f.docs / "Redacted" / "note.redacted.eml");
  auto outputs = f.vault.load_outputs(f.id);
  ASSERT_TRUE(outputs.has_value());
  EXPECT_TRUE(outputs->empty()) << "an e-mail writes no output record";

  // Every header and part decoded by an independent reader; attachments unzipped entry by entry.
  static const char* const READ = R"(
import email, email.policy, io, sys, zipfile
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
out = [str(v) for v in m.values()]
for part in m.walk():
    out += [str(v) for v in part.values()]
    if part.is_multipart(): continue
    data = part.get_payload(decode=True) or b''
    if data[:2] == b'PK':
        z = zipfile.ZipFile(io.BytesIO(data))
        out += [z.read(n).decode('utf-8', 'replace') for n in z.namelist()]
    else:
        out.append(data.decode('utf-8', 'replace'))
print('\n'.join(out))
)";
  const auto read = zip_fixture::run({"/usr/bin/python3", "-c", READ, out->output.string()});
  ASSERT_EQ(read.status, 0) << read.out;
  EXPECT_NE(read.out.find("see attached"), std::string::npos);
  for (std::string_view v : {"John Smith", "john.smith@example.com", "Smith"})
    EXPECT_EQ(read.out.find(v), std::string::npos) << v;
}

// A Word package whose e-mail address stands in a comment and behind a mailto: link as well.
TEST(Process, WordCommentAndMailtoLinkKeepNoValue) {
  Fixture f;
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
  const std::string body =
      documents::word_para("Dear Mr John Smith,") +
      "<w:p><w:r><w:t xml:space=\"preserve\">Write to </w:t></w:r><w:hyperlink r:id=\"rId5\"><w:r>"
      "<w:t>john.smith@example.com</w:t></w:r></w:hyperlink><w:r><w:t xml:space=\"preserve\"> today."
      "</w:t></w:r></w:p>";
  const std::string package = zip_fixture::build(
      {{"[Content_Types].xml", "<Types></Types>"},
       {"_rels/.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>"},
       {"word/_rels/document.xml.rels",
        "<Relationships><Relationship Id=\"rId5\" Type=\"urn:hyperlink\" "
        "Target=\"mailto:john.smith@example.com\" TargetMode=\"External\"/></Relationships>"},
       {"word/comments.xml", "<w:comments><w:comment w:id=\"0\" w:author=\"Reviewer\">" +
                                 documents::word_para("Ask John Smith (john.smith@example.com) to sign.") +
                                 "</w:comment></w:comments>"}});
  const fs::path in = f.input("John Smith note.docx", package);
  const Fixture::Review r = f.review(in);
  auto out = f.process(in, r);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());

  const std::string entries = unzipped(vault_test::slurp(out->output));
  EXPECT_NE(entries.find("mailto:"), std::string::npos) << "the link stays a link";
  for (std::string_view v : {"John Smith", "john.smith@example.com", "john.smith%40", "Smith", "john.smith"})
    EXPECT_EQ(entries.find(v), std::string::npos) << v;

  // The comment went as hidden content; the rest comes back as it was.
  EXPECT_EQ(out->hidden_fixed, 1u);
  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->unrecorded, 0u);
  std::vector<std::string> kept = docx_paragraphs(package);
  ASSERT_EQ(kept.size(), 4u);  // two of the body, the comment's, the link target's
  kept.erase(kept.begin() + 2);
  EXPECT_EQ(docx_paragraphs(vault_test::slurp(back->output_path)), kept);
}

// A Word package python-docx opens: the body's paragraphs and the document's relationships.
std::string word_package(std::string_view body, std::string_view relationships) {
  return zip_fixture::build(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override "
        "PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>" +
            std::string(body) + "</w:body></w:document>"},
       {"word/_rels/document.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
            std::string(relationships) + "</Relationships>"}});
}

// Values behind links and in form fields, in other spellings than the text's or never shown at all.
TEST(Process, WordLinksAndFormFieldsKeepNoValueInAnySpelling) {
  Fixture f;
  const std::string body =
      documents::word_para("Call +44 20 7946 0958 or pay to GB82 WEST 1234 5698 7654 32.") +
      "<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:t>Phone us</w:t></w:r></w:hyperlink>"
      "<w:hyperlink r:id=\"rId6\"><w:r><w:t>Pay online</w:t></w:r></w:hyperlink>"
      "<w:hyperlink r:id=\"rId7\"><w:r><w:t>Write to us</w:t></w:r></w:hyperlink></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">Mobile: </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\">"
      "<w:ffData><w:name w:val=\"Text1\"/><w:textInput><w:default w:val=\"13812345678\"/></w:textInput>"
      "</w:ffData></w:fldChar></w:r><w:r><w:instrText xml:space=\"preserve\"> FORMTEXT </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>13812345678</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  const std::string package = word_package(
      body,
      "<Relationship Id=\"rId5\" Type=\"urn:hyperlink\" Target=\"tel:+442079460958\" "
      "TargetMode=\"External\"/>"
      "<Relationship Id=\"rId6\" Type=\"urn:hyperlink\" "
      "Target=\"https://bank.example/pay?iban=GB82WEST12345698765432&amp;tel=%2B442079460958\" "
      "TargetMode=\"External\"/>"
      "<Relationship Id=\"rId7\" Type=\"urn:hyperlink\" Target=\"mailto:maria.kowalska@firma.pl\" "
      "TargetMode=\"External\"/>");
  const fs::path in = f.input("links.docx", package);
  const Fixture::Review r = f.review(in);
  // The address behind the link is found and listed as a finding of a link.
  const std::vector<std::string> values = ticked_values(r.doc, r.selection);
  EXPECT_NE(std::find(values.begin(), values.end(), "maria.kowalska@firma.pl"), values.end());
  auto out = f.process(in, r);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());

  const std::string written = vault_test::slurp(out->output);
  const std::string entries = unzipped(written);
  EXPECT_NE(entries.find("mailto:"), std::string::npos) << "the link stays a link";
  for (std::string_view v : {"7946", "2079460958", "%2B44", "GB82", "gb82", "12345698765432", "13812345678",
                             "138 1234", "maria.kowalska", "maria.kowalska%40", "kowalska"})
    EXPECT_EQ(entries.find(v), std::string::npos) << v;

  // python-docx reads the output and sees the text without the values.
  zip_fixture::TempFile file(written);
  static const char* const READ = R"(
import docx, sys
d = docx.Document(sys.argv[1])
print('\n'.join(p.text for p in d.paragraphs))
for r in d.part.rels.values():
    if r.is_external: print(r.target_ref)
)";
  const auto read = zip_fixture::run({"/usr/bin/python3", "-c", READ, file.path()});
  ASSERT_EQ(read.status, 0) << read.out;
  EXPECT_NE(read.out.find("Call "), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("mailto:"), std::string::npos) << read.out;
  for (std::string_view v : {"7946", "GB82", "13812345678", "kowalska"})
    EXPECT_EQ(read.out.find(v), std::string::npos) << v << " in " << read.out;

  // Refill gives the text back, link targets included.
  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(docx_paragraphs(vault_test::slurp(back->output_path)), docx_paragraphs(package));
}

// A workbook's hyperlink holds an address never shown and the sheet's number in another spelling.
// Addresses that only a field instruction holds: a complex field split over runs as Word writes it,
// a simple field and a bare target. They are found, listed as field code, replaced inside the
// instruction with the field kept valid, and come back with refill.
TEST(Process, WordFieldInstructionsKeepNoValue) {
  Fixture f;
  using word_fields::instr;
  using word_fields::mark;
  using word_fields::run;
  const std::string body =
      documents::word_para("Contact us:") + "<w:p>" + run("<w:t xml:space=\"preserve\">Write to </w:t>") +
      mark("begin") + instr(" HYPERLINK \"mailto:maria.") + instr("kowalska@firma.pl\" \\o \"Write") +
      instr(" to us\" ") + mark("separate") + run("<w:t>us</w:t>") + mark("end") + "</w:p>" +
      "<w:p><w:fldSimple w:instr=\" HYPERLINK &quot;mailto:piotr.zielinski@firma.pl&quot; \">" +
      run("<w:t>Sales</w:t>") + "</w:fldSimple></w:p>" + "<w:p>" + mark("begin") +
      instr(" HYPERLINK mailto:jan.nowak@firma.pl \\h ") + mark("separate") + run("<w:t>Office</w:t>") +
      mark("end") + "</w:p>";
  const std::string package = word_package(body, "");
  const fs::path in = f.input("fields.docx", package);
  const Fixture::Review r = f.review(in);
  const std::vector<std::string_view> parts = pipeline::paragraph_parts(r.doc.doc);
  for (std::string_view address :
       {"maria.kowalska@firma.pl", "piotr.zielinski@firma.pl", "jan.nowak@firma.pl"}) {
    const auto d = std::ranges::find_if(r.doc.detections, [&](const auto& d) { return d.name() == address; });
    ASSERT_NE(d, r.doc.detections.end()) << address;
    EXPECT_TRUE(r.selection.contains(d->index)) << address;
    EXPECT_EQ(parts.at(d->para), docx::FIELD_CODE_KIND) << address;
  }
  auto out = f.process(in, r);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());

  const std::string written = vault_test::slurp(out->output);
  const std::string entries = unzipped(written);
  for (std::string_view v : {"maria.kowalska", "kowalska", "zielinski", "jan.nowak", "nowak@"})
    EXPECT_EQ(entries.find(v), std::string::npos) << v;

  // python-docx reads every instruction: each is still a HYPERLINK field with a quoted target.
  zip_fixture::TempFile file(written);
  static const char* const READ = R"(
import docx, sys
d = docx.Document(sys.argv[1])
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
for p in d.element.body.iter(W + 'p'):
    instr = ''.join(t.text or '' for t in p.iter(W + 'instrText'))
    instr += ''.join(s.get(W + 'instr') for s in p.iter(W + 'fldSimple'))
    print('text', repr(p.xpath('string(.)')), 'instr', repr(instr))
)";
  const auto read = zip_fixture::run({"/usr/bin/python3", "-c", READ, file.path()});
  ASSERT_EQ(read.status, 0) << read.out;
  std::size_t targets = 0;
  for (auto at = read.out.find("instr ' HYPERLINK \"mailto:["); at != std::string::npos;
       at = read.out.find("instr ' HYPERLINK \"mailto:[", at + 1))
    ++targets;
  EXPECT_EQ(targets, 3u) << read.out;
  for (std::string_view rest : {"]\" \\\\o \"Write to us\" '", "]\" \\\\h '"})
    EXPECT_NE(read.out.find(rest), std::string::npos) << rest << " in " << read.out;
  for (std::string_view v : {"kowalska", "zielinski", "nowak"})
    EXPECT_EQ(read.out.find(v), std::string::npos) << v << " in " << read.out;

  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->unrecorded, 0u);
  EXPECT_EQ(docx_paragraphs(vault_test::slurp(back->output_path)), docx_paragraphs(package));
}

TEST(Process, WorkbookHyperlinksKeepNoValue) {
  Fixture f;
  const std::string s = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string p = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string package = zip_fixture::build(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></"
        "Types>"},
       {"_rels/.rels", "<Relationships xmlns=\"" + p + "\"><Relationship Id=\"rId1\" Type=\"" + r +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
       {"xl/workbook.xml",
        "<workbook xmlns=\"" + s + "\" xmlns:r=\"" + r +
            "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + p + "\"><Relationship Id=\"rId1\" Type=\"" +
                                          r +
                                          "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet xmlns=\"" + s + "\" xmlns:r=\"" + r +
            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Call +44 20 7946 0958 "
            "today</t></is>"
            "</c></row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Write to "
            "us</t></is></c></row></sheetData>"
            "<hyperlinks><hyperlink ref=\"A2\" r:id=\"rId1\"/></hyperlinks></worksheet>"},
       {"xl/worksheets/_rels/sheet1.xml.rels",
        "<Relationships xmlns=\"" + p + "\"><Relationship Id=\"rId1\" Type=\"" + r +
            "/hyperlink\" Target=\"mailto:maria.kowalska@firma.pl?subject=tel%20%2B442079460958\" "
            "TargetMode=\"External\"/></Relationships>"}});
  const fs::path in = f.input("links.xlsx", package);
  const Fixture::Review rv = f.review(in);
  auto out = f.process(in, rv);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());

  const std::string written = vault_test::slurp(out->output);
  const std::string entries = unzipped(written);
  EXPECT_NE(entries.find("mailto:"), std::string::npos) << "the link stays a link";
  for (std::string_view v : {"7946", "2079460958", "%2B44", "kowalska"})
    EXPECT_EQ(entries.find(v), std::string::npos) << v;
  zip_fixture::TempFile file(written, ".xlsx");
  static const char* const READ = R"(
import openpyxl, sys
for row in openpyxl.load_workbook(sys.argv[1]).active.iter_rows():
    for c in row: print(c.value, c.hyperlink.target if c.hyperlink else '')
)";
  const auto read = zip_fixture::run({"/usr/bin/python3", "-c", READ, file.path()});
  ASSERT_EQ(read.status, 0) << read.out;
  EXPECT_NE(read.out.find("Write to us mailto:"), std::string::npos) << read.out;
  for (std::string_view v : {"7946", "kowalska"})
    EXPECT_EQ(read.out.find(v), std::string::npos) << v << " in " << read.out;
}

// A UTF-16 text keeps its encoding through processing, and refill gives the input's bytes back.
TEST(Process, Utf16TextRoundTrips) {
  Fixture f;
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
  for (const text::SourceEncoding encoding : {text::SourceEncoding::Utf16Le, text::SourceEncoding::Utf16Be}) {
    const std::string bytes = text::encode(LETTER, encoding);
    const fs::path in = f.input("letter.txt", bytes);
    const Fixture::Review r = f.review(in);
    const std::vector<std::string> values = ticked_values(r.doc, r.selection);
    EXPECT_NE(std::find(values.begin(), values.end(), "John Smith"), values.end());
    auto out = f.process(in, r);
    ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
    const std::string written = vault_test::slurp(out->output);
    auto decoded = text::decode(written);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->encoding, encoding);
    for (const std::string& v : values) EXPECT_EQ(decoded->text.find(v), std::string::npos) << v;
    EXPECT_NE(decoded->text.find("\r\nRegards\r\n"), std::string::npos);

    auto back = pipeline::refill(f.vault, f.id, out->output);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(vault_test::slurp(back->output_path), bytes) << "refilled bytes differ";
    EXPECT_EQ(back->as_written, back->replaced);
    EXPECT_EQ(back->unrecorded, 0u);
  }
}

// With the date shift on, the output holds the shifted date and refill brings back the date as written,
// from the output's record and, in a text made elsewhere, from the matter's date pairs.
TEST(Refill, AShiftedDateReturnsToTheDateAsWritten) {
  Fixture f;
  ASSERT_TRUE(pipeline::set_date_shift(f.vault, f.id, true));
  const std::string memo = "Signed in London on 12 March 2024.\r\nRegards\r\n";
  const fs::path in = f.input("memo.txt", memo);
  auto out = f.process(in, f.review(in));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  auto state = f.vault.load(f.id);
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(state->date_pairs.size(), 1u);
  const auto& [shifted, written] = *state->date_pairs.begin();
  EXPECT_EQ(written, "12 March 2024");
  const std::string bytes = vault_test::slurp(out->output);
  EXPECT_EQ(bytes.find("12 March 2024"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(shifted), std::string::npos) << bytes;

  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(vault_test::slurp(back->output_path), memo);
  EXPECT_EQ(back->as_written, 1u);

  const fs::path summary = f.input("summary.txt", "Deadline: " + shifted + ".\n");
  auto derived = pipeline::refill(f.vault, f.id, summary);
  ASSERT_TRUE(derived.has_value()) << derived.error();
  EXPECT_EQ(vault_test::slurp(derived->output_path), "Deadline: 12 March 2024.\n");
  EXPECT_EQ(derived->unrecorded, 1u);
}

// Output names of unusual inputs, through processing and refill: a stem with nothing usable
// becomes the neutral stem (and stays it when refilled), a file without extension is refilled as text.
TEST(Refill, NeutralStemsAndFilesWithoutExtension) {
  Fixture f;
  const std::string text = "Call +44 20 7946 0958 today.\n";
  const fs::path in = f.input("\x01 . .txt", text);
  auto out = f.process(in, f.review(in));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  const std::string bytes = vault_test::slurp(out->output);
  EXPECT_EQ(bytes.find("7946"), std::string::npos) << bytes;
  const std::string neutral = "document-" + report::sha256_hex(bytes).substr(0, 8);
  EXPECT_EQ(out->output, f.docs / "Redacted" / (neutral + ".redacted.txt"));
  EXPECT_EQ(out->input_name, neutral + ".txt");
  EXPECT_EQ(out->name_change, std::nullopt);

  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->output_path, f.docs / "Restored" / (neutral + ".redacted.refilled.txt"));
  EXPECT_EQ(vault_test::slurp(back->output_path), text);

  // Made elsewhere from the output: no extension, and a stem that filters to nothing.
  const struct {
    std::string name, refilled;
  } cases[] = {{"summary", "summary.refilled.txt"}, {"\x01", "\x01.refilled.txt"}};
  for (const auto& c : cases) {
    const fs::path derived = f.input(c.name, bytes);
    auto refilled = pipeline::refill(f.vault, f.id, derived);
    ASSERT_TRUE(refilled.has_value()) << refilled.error();
    EXPECT_EQ(refilled->output_path, f.docs / "Restored" / c.refilled);
    EXPECT_EQ(vault_test::slurp(refilled->output_path), text);
  }
}

// Every header and part of a message decoded by an independent reader, attachments unzipped.
std::string python_decoded(const fs::path& message) {
  static const char* const READ = R"(
import email, email.policy, io, sys, zipfile
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
out = []
for part in m.walk():
    out += [str(v) for v in part.values()]
    if part.is_multipart(): continue
    data = part.get_payload(decode=True) or b''
    if data[:2] == b'PK':
        z = zipfile.ZipFile(io.BytesIO(data))
        out += [z.read(n).decode('utf-8', 'replace') for n in z.namelist()]
    else:
        out.append(data.decode(part.get_content_charset() or 'utf-8', 'replace'))
print('\n'.join(out))
)";
  const auto read = zip_fixture::run({"/usr/bin/python3", "-c", READ, message.string()});
  EXPECT_EQ(read.status, 0) << read.out;
  return read.out;
}

// Bodies in base64 and quoted-printable and an encoded subject: what a reader decodes holds no value.
TEST(Process, EncodedEmailBodiesAndHeadersKeepNoValue) {
  Fixture f;
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
  const std::string message =
      "From: Sender <sender@example.test>\r\nSubject: =?UTF-8?B?UmU6IEpvaG4gU21pdGg=?=\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b-end\"\r\n\r\n"
      "--b-end\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "RGVhciBKb2huIFNtaXRoLA0KcGxlYXNlIG1haWwgam9obi5zbWl0aEBleGFtcGxlLmNvbSB0b2RheS4NCg==\r\n"
      "--b-end\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
      "quoted-printable\r\n\r\n"
      "<p>Dear John Smith, <a href=3D\"mailto:john.smith@example.com\">write</a> to=\r\n"
      "day.</p>\r\n"
      "--b-end--\r\n";
  const fs::path in = f.input("encoded.eml", message);
  const Fixture::Review r = f.review(in);
  auto out = f.process(in, r);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  const std::string read = python_decoded(out->output);
  EXPECT_NE(read.find("today"), std::string::npos) << read;
  for (std::string_view v : {"John Smith", "john.smith@example.com", "Smith", "john.smith"})
    EXPECT_EQ(read.find(v), std::string::npos) << v << " in\n" << read;
}

// Every part of a message as readers of the part's format show it: folded lines joined, character
// references and percent-escapes resolved, JSON strings and quoted-printable or base64 values decoded.
std::string python_format_read(const fs::path& file) {
  static const char* const READ = R"(
import base64, email, email.policy, html, json, quopri, re, sys, urllib.parse
def readings(t):
    u = re.sub(r'\r?\n[ \t]', '', t)
    out = [t, u, html.unescape(u), urllib.parse.unquote(html.unescape(u))]
    try: out.append(json.dumps(json.loads(t), ensure_ascii=False))
    except ValueError: pass
    for line in re.sub(r'=\r?\n', '', u).splitlines():
        head, _, value = line.partition(':')
        if 'QUOTED-PRINTABLE' in head.upper():
            out.append(quopri.decodestring(value.encode()).decode('utf-8', 'replace'))
    for run in re.findall(r'base64,([A-Za-z0-9+/=]+)', u):
        out.append(base64.b64decode(run).decode('utf-8', 'replace'))
    return out
data = open(sys.argv[1], 'rb').read()
texts = []
if sys.argv[1].endswith('.eml'):
    m = email.message_from_bytes(data, policy=email.policy.default)
    for part in m.walk():
        texts += [str(v) for v in part.values()]
        if part.is_multipart(): continue
        texts.append((part.get_payload(decode=True) or b'').decode(part.get_content_charset() or 'utf-8', 'replace'))
else:
    texts.append(data.decode('utf-8'))
print('\n'.join(r for t in texts for r in readings(t)))
)";
  const auto read = zip_fixture::run({"/usr/bin/python3", "-c", READ, file.string()});
  EXPECT_EQ(read.status, 0) << read.out;
  return read.out;
}

std::string message_with(std::string_view type, std::string_view name, std::string_view body) {
  return "From: Sender <sender@example.test>\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b-end\"\r\n\r\n"
         "--b-end\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAttached, for John Smith.\r\n"
         "--b-end\r\nContent-Type: " +
         std::string(type) + "\r\nContent-Disposition: attachment; filename=\"" + std::string(name) +
         "\"\r\n\r\n" + std::string(body) + "\r\n--b-end--\r\n";
}

// Text attachments and Markdown that spell a value in their own format's way (a folded line, a
// character reference, an escape, an encoded value): the output is refused, or what the format's
// reader shows holds no value.
TEST(Process, ValuesSpelledInATextFormatsOwnWayDoNotLeave) {
  const struct Case {
    const char* name;
    std::string bytes;
    bool written;  // read in its format's plain spelling, so its values are found and replaced
  } CASES[] = {
      {"invite.eml",
       message_with("text/calendar; charset=utf-8", "invite.ics",
                    "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Meeting\r\nORGANIZER;CN=Desk:mailto:john."
                    "smith@exam\r\n"
                    " ple.com\r\nATTENDEE;EMAIL=john.smith@example.com:mailto:desk@example.test\r\n"
                    "DESCRIPTION:Call +44 20 7946\r\n  0958\r\nEND:VEVENT\r\nEND:VCALENDAR"),
       true},
      {"card.eml",
       message_with("text/x-vcard", "card.vcf",
                    "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:J=6Fhn Sm=69th\r\n"
                    "NOTE:Meeting\r\nEND:VCARD"),
       true},
      {"page.eml",
       message_with("text/html; charset=utf-8", "page.html",
                    "<p>Meeting with &#x4A;ohn &#83;mith</p><a href=\"mailto:john.smith%40example.com\">"
                    "john.smith@example.com</a>"),
       true},
      {"picture.eml",
       message_with("text/html", "picture.html",
                    "<p>Meeting</p><img alt=\"x\" src=\"data:text/plain;base64,Sm9obiBTbWl0aA==\">"),
       false},  // no plain spelling to write back
      {"notes.txt", "Meeting\nWrite to &#x4A;ohn Smith.\n", false},
      {"data.eml",
       message_with("application/json", "data.json",
                    "{\"what\": \"Meeting\", \"name\": \"\\u004Aohn \\u0053mith\"}"),
       true},
      {"notes.md", "# Meeting\nWrite to [me][2].\n\n[2]: mailto:john%2Esmith%40example%2Ecom\n", true},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(
        pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
    const fs::path in = f.input(c.name, c.bytes);
    const Fixture::Review r = f.review(in);
    auto out = f.process(in, r);
    EXPECT_EQ(out.has_value(), c.written) << (out ? "" : pipeline::error_text(out.error()));
    if (!out.has_value()) {
      const auto* refusal = std::get_if<pipeline::Refusal>(&out.error());
      ASSERT_NE(refusal, nullptr) << pipeline::error_text(out.error());
      EXPECT_FALSE(fs::exists(f.docs / "Redacted"));
      continue;
    }
    const std::string read = python_format_read(out->output);
    EXPECT_NE(read.find("Meeting"), std::string::npos) << read;
    for (std::string_view v : {"John Smith", "john.smith@example.com", "+44 20 79460958", "+44 20 7946 0958"})
      EXPECT_EQ(read.find(v), std::string::npos) << v << " in\n" << read;
  }
}

// Whole-file writes go through a temporary sibling: an output whose report names come close to the
// file-name limit is still written with its three reports.
TEST(Process, LongInputNamesGetTheirOutputAndReports) {
  Fixture f;
  const std::string stem(218, 'a');  // the reports' names are 243 bytes, the limit 255
  const fs::path in = f.input(stem + ".txt", "Call +44 20 7946 0958 today.\n");
  auto out = f.process(in, f.review(in));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  for (const fs::path& p : {out->output, out->report_json, out->report_docx, out->report_pdf})
    EXPECT_TRUE(fs::exists(p)) << p;
  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(vault_test::slurp(back->output_path), "Call +44 20 7946 0958 today.\n");
}

// A PDF is written with its reports and the page summary, but records nothing for refill.
TEST(Process, PdfWritesNoOutputRecord) {
  ASSERT_TRUE(pdf::PdfEngine::bind(std::string(ZR_THIRD_PARTY_DIR) + "/pdfium"));
  Fixture f;
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
  const auto pdf_bytes = pdf_fixtures::normalise(
      pdf_fixtures::source({{"BT /F1 12 Tf 10 50 Td (Hello John Smith, call today.) Tj ET"}}));
  const fs::path in = f.input("hello.pdf", std::string(pdf_bytes.begin(), pdf_bytes.end()));
  auto out = f.process(in, f.review(in));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  EXPECT_EQ(out->output, f.docs / "Redacted" / "hello.redacted.pdf");
  ASSERT_TRUE(out->pdf.has_value());
  EXPECT_EQ(out->pdf->vector_pages + out->pdf->raster_pages, 1u);
  auto outputs = f.vault.load_outputs(f.id);
  ASSERT_TRUE(outputs.has_value());
  EXPECT_TRUE(outputs->empty()) << "a PDF writes no output record";
  const fs::path text = f.dir.path() / "out.txt";
  ASSERT_EQ(pdf_fixtures::run({"pdftotext", out->output.string(), text.string()}), 0);
  const std::string shown = pdf_fixtures::read_text(text);
  EXPECT_NE(shown.find("Hello"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Smith"), std::string::npos) << shown;
}

// Without OCR, a PDF whose images nobody read is refused, naming the pages; on the user's word it is
// written with them as they are, and the report keeps their notes open.
TEST(Process, PdfImagesUnreadWithoutOcrAreRefusedUnlessKept) {
  ASSERT_TRUE(pdf::PdfEngine::bind(std::string(ZR_THIRD_PARTY_DIR) + "/pdfium"));
  Fixture f;
  const std::string image = pdf_fixtures::stream(
      "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
      std::string(4, '\x80'));
  std::vector<pdf_fixtures::PageSpec> pages = {
      {"BT /F1 12 Tf 10 50 Td (Plain text of a page.) Tj ET"},
      {"q 100 0 0 80 50 10 cm /Im1 Do Q"},
      {"BT /F1 12 Tf 10 50 Td (Text over an image.) Tj ET q 20 0 0 20 150 60 cm /Im1 Do Q"}};
  for (auto& page : pages) page.resources = "<< /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >>";
  const auto bytes = pdf_fixtures::normalise(pdf_fixtures::source(pages, {image}));
  const fs::path in = f.input("scan.pdf", std::string(bytes.begin(), bytes.end()));
  const std::string before = f.state_file();

  auto refused = f.process(in, f.review(in));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(pipeline::error_text(refused.error()),
            messages::pdf_images_unread(std::vector<std::string>{"2", "3"}));
  EXPECT_NE(pipeline::error_text(refused.error()).find("OCR"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.docs / "Redacted"));
  EXPECT_EQ(f.state_file(), before);

  pipeline::KEEP_UNREAD_IMAGES = true;
  auto kept = f.process(in, f.review(in));
  pipeline::KEEP_UNREAD_IMAGES = false;
  ASSERT_TRUE(kept.has_value()) << pipeline::error_text(kept.error());
  EXPECT_EQ(kept->unread_images, (std::vector<std::string>{"2", "3"}));
  const std::string report = vault_test::slurp(kept->report_json);
  for (const std::string page : {"pdf:page 2", "pdf:page 3"}) {
    const std::size_t at = report.find("\"" + page + "\"");
    ASSERT_NE(at, std::string::npos) << report;
    const std::size_t end = report.find('}', at);
    const std::size_t begin = report.rfind('{', at);
    std::string risk = report.substr(begin, end - begin);
    std::erase_if(risk, [](char c) { return c == ' ' || c == '\n'; });
    EXPECT_NE(risk.find("\"fixed\":false"), std::string::npos) << risk;
  }
}

// A text layer that spaces out a Chinese name ("张 伟 明") still gives the name to detection: the
// must-redact term is found, boxed over the spaced characters and gone from what pdftotext reads.
TEST(Process, SpacedOutCjkNameInAPdfIsFoundAndRemoved) {
  ASSERT_TRUE(pdf::PdfEngine::bind(std::string(ZR_THIRD_PARTY_DIR) + "/pdfium"));
  Fixture f;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"张伟明"}, "person"));
  const auto bytes = pdf_fixtures::pango_pdf("甲方 张 伟 明 于今日签字确认");
  ASSERT_FALSE(bytes.empty()) << "pango-view failed";
  const fs::path in = f.input("cjk.pdf", std::string(bytes.begin(), bytes.end()));
  const Fixture::Review r = f.review(in);
  ASSERT_FALSE(r.doc.detections.empty());
  auto out = f.process(in, r);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  const fs::path text = f.dir.path() / "out.txt";
  ASSERT_EQ(pdf_fixtures::run({"pdftotext", "-enc", "UTF-8", out->output.string(), text.string()}), 0);
  std::string shown;
  for (const char c : pdf_fixtures::read_text(text))
    if (c != ' ' && c != '\n' && c != '\f') shown += c;
  EXPECT_NE(shown.find("签字确认"), std::string::npos) << shown;
  for (const std::string v : {"张伟明", "伟明", "张伟"}) EXPECT_EQ(shown.find(v), std::string::npos) << shown;
}

TEST(Refill, RefusesPdfEmailAndMaskMatters) {
  Fixture f;
  const fs::path pdf = f.input("a.pdf", "%PDF-1.4");
  const fs::path eml = f.input("a.EML", "Subject: x\r\n\r\nbody");
  EXPECT_TRUE(pipeline::refill(f.vault, f.id, pdf).error().starts_with("A redacted PDF cannot be restored"));
  EXPECT_TRUE(pipeline::refill(f.vault, f.id, eml).error().starts_with("An email cannot be restored. "));
  EXPECT_FALSE(fs::exists(f.docs / "Restored"));

  Fixture mask(PlaceholderStyle::Mask);
  const std::string mask_text = "this matter's placeholder style is not reversible (mask style)";
  EXPECT_EQ(pipeline::refill(mask.vault, mask.id, mask.docs / "missing.txt").error(), mask_text);
  EXPECT_EQ(pipeline::refill_unread(mask.vault, mask.id, mask.docs / "missing.txt").error(), mask_text);
}

TEST(Refill, RestoredFolder) {
  EXPECT_EQ(pipeline::restored_folder("/m/Redacted/a.txt"), fs::path("/m/Restored"));
  EXPECT_EQ(pipeline::restored_folder("/m/REDACTED/a.txt"), fs::path("/m/Restored"));
  EXPECT_EQ(pipeline::restored_folder("/m/restored/a.txt"), fs::path("/m/restored"));
  EXPECT_EQ(pipeline::restored_folder("/m/a.txt"), fs::path("/m/Restored"));
  EXPECT_EQ(pipeline::restored_folder("a.txt"), fs::path("Restored"));
}

TEST(Process, RefusesAValueLeftInsideAnAllowedTermAndWritesNothing) {
  Fixture f;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Falcon"}, "person"));
  ASSERT_TRUE(pipeline::add_allow_terms(f.vault, f.id, std::vector<std::string>{"Falcon Street"}));
  const fs::path in = f.input("note.txt", "Falcon came.\nThe office is on Falcon Street.\nFalcon left.\n");
  const std::string before = f.state_file();

  // The detector here reports the must-redact term inside the allowed "Falcon Street" as well; drop
  // that finding, as a detector honouring the allow list would, so that the value stands undetected.
  // The last line's finding goes too: an occurrence no allow term holds keeps the survivor.
  Fixture::Review kept = f.review(in);
  std::erase_if(kept.doc.detections, [](const pipeline::FlatDetection& d) { return d.para != 0; });
  ASSERT_EQ(kept.doc.detections.size(), 1u);
  auto lock = f.vault.lock_matter(f.id);
  ASSERT_TRUE(lock.has_value());
  auto state = f.vault.load_held(f.id);
  ASSERT_TRUE(state.has_value());
  auto out = pipeline::process_prepared_for_review(f.vault, *lock, *state, std::move(kept.doc), in, "share",
                                                   {0}, {}, false, "1.2.3", SEED, pdf::RedactMode::Auto,
                                                   nullptr, std::nullopt);
  ASSERT_FALSE(out.has_value());
  const auto* refusal = std::get_if<pipeline::Refusal>(&out.error());
  ASSERT_NE(refusal, nullptr) << pipeline::error_text(out.error());
  ASSERT_EQ(refusal->survivors.size(), 1u);
  const pipeline::Survivor& s = refusal->survivors[0];
  EXPECT_EQ(s.text, "Falcon");
  EXPECT_EQ(s.kind, pipeline::SurvivorKind::Undetected);
  EXPECT_EQ(s.inside, std::vector<std::string>{"Falcon Street"});
  EXPECT_EQ(s.paras, (std::vector<std::uint64_t>{1, 2}));
  ASSERT_TRUE(s.at.has_value());
  EXPECT_EQ(s.at->para, 1u);
  EXPECT_EQ(s.at->char_start, 17u);
  EXPECT_EQ(s.at->char_end, 23u);
  ASSERT_TRUE(s.context.has_value());
  EXPECT_EQ(s.context->hit, "Falcon");
  ASSERT_EQ(refusal->conflicts.size(), 1u);
  EXPECT_EQ(refusal->conflicts[0].holder, "Falcon Street");
  expect_quotes_no_value(*refusal, std::vector<std::string>{"Falcon"});
  EXPECT_FALSE(fs::exists(f.docs / "Redacted"));
  EXPECT_EQ(f.state_file(), before);
}

// A cancel stops the task where it arrives: before planning, when the leak scan starts, or when
// writing starts. Each gives the stop text, no folder, no file, and the matter and its output records
// as they were.
TEST(Process, ACancelledTaskStopsAndWritesNothing) {
  Fixture f;
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith"}, "person"));
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Dear Mr John Smith, write to john.smith@example.com.\n";
  const fs::path in = f.input("letter.txt", text);
  const std::string before = f.state_file();
  const std::optional<progress::Stage> stages[] = {std::nullopt, progress::Stage::Check, progress::Stage::Write};
  for (const std::optional<progress::Stage>& at : stages) {
    SCOPED_TRACE(at ? std::to_string(static_cast<int>(*at)) : "at once");
    Fixture::Review r = f.review(in);
    auto lock = f.vault.lock_matter(f.id);
    ASSERT_TRUE(lock.has_value());
    auto state = f.vault.load_held(f.id);
    ASSERT_TRUE(state.has_value());
    auto flag = std::make_shared<std::atomic<bool>>(!at);
    bool reached = !at;
    const progress::Callback listen = [&](const progress::Progress& p) {
      if (!at || p.stage != *at) return;
      reached = true;
      flag->store(true);
    };
    auto out = progress::scope(listen, [&] {
      return progress::cancellable(flag, [&] {
        return pipeline::process_prepared_for_review(f.vault, *lock, *state, std::move(r.doc), in, "share",
                                                     r.selection, {}, false, "1.2.3", SEED,
                                                     pdf::RedactMode::Auto, nullptr, std::nullopt);
      });
    });
    EXPECT_TRUE(reached);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(pipeline::error_text(out.error()), progress::stop_text());
    EXPECT_FALSE(fs::exists(f.docs / "Redacted"));
    EXPECT_EQ(f.state_file(), before);
    auto outputs = f.vault.load_outputs(f.id);
    ASSERT_TRUE(outputs.has_value());
    EXPECT_TRUE(outputs->empty());
  }
}

TEST(Process, StaleFingerprintAndUnwritableFolderWriteNothing) {
  Fixture f;
  const fs::path in = f.input("memo.txt", "Call +44 20 7946 0958 or mail a.b@example.com.\n");
  const Fixture::Review r = f.review(in);

  // A must-redact term added after the review changes the detections.
  ASSERT_TRUE(
      pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"memo"}, std::nullopt));
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Call"}, "person"));
  auto stale = f.process(in, r);
  ASSERT_FALSE(stale.has_value());
  ASSERT_TRUE(std::holds_alternative<std::string>(stale.error()));
  auto fresh_state = f.vault.load(f.id);
  auto fresh = pipeline::prepare(*fresh_state, in, "share", nullptr, nullptr);
  EXPECT_EQ(std::get<std::string>(stale.error()),
            pipeline::check_fingerprint(fresh->detections, r.fingerprint).error());
  EXPECT_FALSE(fs::exists(f.docs / "Redacted"));

  // An output folder that cannot be made (a file stands at its name): the folder message, the vault
  // unchanged.
  const Fixture::Review now = f.review(in);
  const std::string before = f.state_file();
  vault_test::spit(f.docs / "Redacted", "not a folder");
  auto out = f.process(in, now);
  ASSERT_FALSE(out.has_value());
  ASSERT_TRUE(std::holds_alternative<std::string>(out.error()));
  EXPECT_EQ(std::get<std::string>(out.error()).rfind(messages::output_folder_failed(""), 0), 0u)
      << std::get<std::string>(out.error());
  EXPECT_EQ(f.state_file(), before);
}

}  // namespace

namespace {

// Outputs, reports and refilled copies are written through the desktop's whole-file writer: a writer
// killed mid-write leaves no file under the output's name, only (at worst) its temporary sibling.
TEST(Process, AKilledWriterLeavesNoFileAtTheOutputName) {
  Scratch dir;
  const fs::path target = dir.path() / "Redacted" / "a.redacted.txt";
  fs::create_directories(target.parent_path());
  const std::string big(256u << 20, 'x');
  const pid_t child = vault_test::spawn([&] { return host::write_replace(target, big).has_value(); });
  bool seen = false;
  for (int i = 0; i < 20000 && !seen; ++i) {
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      if (e.path().extension() == ".tmp") seen = true;
    if (!seen) ::usleep(100);
  }
  ::kill(child, SIGKILL);
  vault_test::wait_for(child);
  ASSERT_TRUE(seen) << "the writer never started";
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace

namespace {

bool contains_folded(std::string text, std::string_view what) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find(what) != std::string::npos;
}

// Two inputs whose names give the same output name: the second output takes the next free name and
// says which name was taken; the first output and its reports stay as they were. The same input
// again replaces its own output.
TEST(Process, AnotherInputsOutputKeepsItsName) {
  Fixture f;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Jonathan Pemberton"},
                                               "person"));
  const fs::path first_in = f.input("Jonathan Pemberton.txt", "Jonathan Pemberton signed.\n");
  const fs::path second_in = f.input("jonathan-pemberton.txt", "Jonathan Pemberton paid.\n");
  auto first = f.process(first_in, f.review(first_in));
  ASSERT_TRUE(first.has_value()) << pipeline::error_text(first.error());
  const std::string first_bytes = vault_test::slurp(first->output);
  const std::string first_report = vault_test::slurp(first->report_json);
  EXPECT_FALSE(first->taken);

  auto second = f.process(second_in, f.review(second_in));
  ASSERT_TRUE(second.has_value()) << pipeline::error_text(second.error());
  EXPECT_NE(second->output, first->output);
  EXPECT_EQ(second->taken, first->output);
  const std::string stem = first->output.filename().string();
  EXPECT_EQ(second->output.filename().string(),
            stem.substr(0, stem.size() - std::string(".redacted.txt").size()) + "-2.redacted.txt");
  EXPECT_EQ(vault_test::slurp(first->output), first_bytes);
  EXPECT_EQ(vault_test::slurp(first->report_json), first_report);
  for (const fs::path& p : {second->output, second->report_json, second->report_docx, second->report_pdf})
    EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_FALSE(contains_folded(vault_test::slurp(second->output), "pemberton"));

  // Each output restores to its own input.
  for (const auto& [out, in] : {std::pair(first->output, first_in), std::pair(second->output, second_in)}) {
    auto back = pipeline::refill(f.vault, f.id, out);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(vault_test::slurp(back->output_path), vault_test::slurp(in));
  }

  auto again = f.process(first_in, f.review(first_in));
  ASSERT_TRUE(again.has_value()) << pipeline::error_text(again.error());
  EXPECT_EQ(again->output, first->output);
  EXPECT_FALSE(again->taken);
}

// Reports whose output was moved away still hold the name: another input's output takes the next
// free one and leaves those reports as they were.
TEST(Process, ReportsOfAMovedOutputKeepTheirName) {
  Fixture f;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Jonathan Pemberton"},
                                               "person"));
  const fs::path first_in = f.input("Jonathan Pemberton.txt", "Jonathan Pemberton signed.\n");
  const fs::path second_in = f.input("jonathan-pemberton.txt", "Jonathan Pemberton paid.\n");
  auto first = f.process(first_in, f.review(first_in));
  ASSERT_TRUE(first.has_value()) << pipeline::error_text(first.error());
  fs::rename(first->output, f.dir.path() / "sent.txt");
  const std::string reports[] = {vault_test::slurp(first->report_json), vault_test::slurp(first->report_docx),
                                 vault_test::slurp(first->report_pdf)};

  auto second = f.process(second_in, f.review(second_in));
  ASSERT_TRUE(second.has_value()) << pipeline::error_text(second.error());
  EXPECT_NE(second->output, first->output);
  EXPECT_EQ(second->taken, first->output);
  EXPECT_TRUE(vault_test::slurp(first->report_json) == reports[0]);
  EXPECT_TRUE(vault_test::slurp(first->report_docx) == reports[1]);
  EXPECT_TRUE(vault_test::slurp(first->report_pdf) == reports[2]);

  // The same input again takes its own name back.
  auto again = f.process(first_in, f.review(first_in));
  ASSERT_TRUE(again.has_value()) << pipeline::error_text(again.error());
  EXPECT_EQ(again->output, first->output);
  EXPECT_FALSE(again->taken);
}

// The file name never carries a name the matter must redact or holds, even when this document does
// not name it: a listed name not yet held gives the neutral name, a held one its placeholder.
TEST(Process, MatterNamesLeaveTheFileName) {
  Fixture f;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Jonathan Pemberton"},
                                               "person"));
  const fs::path listed =
      f.input("Jonathan Pemberton contract.txt", "The contract is signed. Call +44 20 7946 0958.\n");
  auto out = f.process(listed, f.review(listed));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  for (const fs::path& p : {out->output, out->report_json, out->report_docx, out->report_pdf})
    EXPECT_FALSE(contains_folded(p.filename().string(), "pemberton")) << p;
  EXPECT_FALSE(contains_folded(vault_test::slurp(out->report_json), "pemberton"));
  EXPECT_TRUE(out->output.filename().string().starts_with("document-")) << out->output;

  const fs::path naming = f.input("letter.txt", "Jonathan Pemberton wrote.\n");
  auto named = f.process(naming, f.review(naming));
  ASSERT_TRUE(named.has_value()) << pipeline::error_text(named.error());
  const fs::path held = f.input("Jonathan Pemberton notes.txt", "Notes of the call to +44 20 7946 0958.\n");
  auto notes = f.process(held, f.review(held));
  ASSERT_TRUE(notes.has_value()) << pipeline::error_text(notes.error());
  const std::string name = notes->output.filename().string();
  EXPECT_FALSE(contains_folded(name, "pemberton")) << name;
  EXPECT_TRUE(name.ends_with(" notes.redacted.txt")) << name;
  EXPECT_EQ(notes->name_change, pipeline::NameChange::Replaced);
}

// A stem that grows past the name limit when its values are replaced is cut and closed by a short
// digest; the output, its three reports and its restore record are all there.
TEST(Process, AGrownStemIsShortened) {
  Fixture f;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Xq Zv"}, "person"));
  std::string stem;
  for (int i = 0; i < 40; ++i) stem += "Xq Zv ";
  stem += "end";
  const fs::path in = f.input(stem + ".txt", "Xq Zv signed.\n");
  auto out = f.process(in, f.review(in));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  const std::string name = out->output.filename().string();
  EXPECT_LE(name.size(), pipeline::MAX_OUTPUT_NAME_BYTES) << name;
  const std::string tail = ".redacted.txt";
  ASSERT_GT(name.size(), tail.size() + 9);
  const std::string digest = name.substr(name.size() - tail.size() - 9, 9);
  EXPECT_TRUE(name.ends_with(tail) && digest[0] == '-' &&
              digest.find_first_not_of("0123456789abcdef", 1) == std::string::npos)
      << name;
  for (const fs::path& p : {out->output, out->report_json, out->report_docx, out->report_pdf})
    EXPECT_TRUE(fs::exists(p)) << p;
  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(vault_test::slurp(back->output_path), "Xq Zv signed.\n");
}

// A write that fails after the temporaries (here: a folder stands at the PDF report's name) leaves no
// output, no report and no vault change, and says so; folders the run made are gone again.
TEST(Process, AFailedWriteLeavesNothingAndUndoesTheVault) {
  Fixture f;
  const fs::path in = f.input("memo.txt", "Call +44 20 7946 0958 today.\n");
  const fs::path reports = f.docs / "Redacted" / "Reports";
  fs::create_directories(reports / "memo.redacted.txt.report.pdf");
  auto before = f.vault.load(f.id);
  ASSERT_TRUE(before.has_value());
  auto out = f.process(in, f.review(in));
  ASSERT_FALSE(out.has_value());
  const std::string error = pipeline::error_text(out.error());
  EXPECT_TRUE(error.ends_with(messages::write_left_nothing(""))) << error;
  EXPECT_FALSE(fs::exists(f.docs / "Redacted" / "memo.redacted.txt"));
  for (const char* name : {"memo.redacted.txt.report.json", "memo.redacted.txt.report.docx"})
    EXPECT_FALSE(fs::exists(reports / name)) << name;
  for (const auto& e : fs::directory_iterator(f.docs / "Redacted"))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  auto after = f.vault.load(f.id);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->allocator.refill_pairs(), before->allocator.refill_pairs());
  EXPECT_TRUE(f.vault.load_outputs(f.id)->empty());
}

// A file that cannot be staged (here the PDF report, past a file-size limit that the output, the
// other reports and the vault's files stay under) fails the run after the vault was written: the
// vault is undone, and no output, report or temporary is left.
TEST(Process, AReportThatCannotBeStagedUndoesTheVault) {
  Fixture f;
  const fs::path in = f.input("memo.txt", "Call +44 20 7946 0958 today.\n");
  auto before = f.vault.load(f.id);
  ASSERT_TRUE(before.has_value());
  const Fixture::Review r = f.review(in);
  const pid_t child = vault_test::spawn([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit limit{8192, 8192};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    auto out = f.process(in, r);
    if (out) return false;
    const std::string error = pipeline::error_text(out.error());
    return error.find("memo.redacted.txt.report.pdf") != std::string::npos &&
           error.ends_with(messages::write_left_nothing(""));
  });
  const int status = vault_test::wait_for(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not fail at the PDF report";
  EXPECT_FALSE(fs::exists(f.docs / "Redacted"));
  auto after = f.vault.load(f.id);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->allocator.refill_pairs(), before->allocator.refill_pairs());
  EXPECT_TRUE(f.vault.load_outputs(f.id)->empty());
}

// A save that a full disk stops before its rename (here a file-size limit below the stored state, so
// that the state could not even be written back) leaves the stored file as it was: the run says that
// nothing was left, not that the vault could not be undone.
TEST(Process, ASaveThatCannotWriteLeavesTheStoredStateAndSaysSo) {
  Fixture f;
  const fs::path in = f.input("memo.txt", "Call +44 20 7946 0958 today.\n");
  const fs::path state_file = f.vault.file_path(vault::FileKind::MatterState, f.id);
  const std::string stored = vault_test::slurp(state_file);
  ASSERT_GT(stored.size(), 64u);
  const Fixture::Review r = f.review(in);
  const pid_t child = vault_test::spawn([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlim_t below = stored.size() / 2;
    const rlimit limit{below, below};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    auto out = f.process(in, r);
    if (out) return false;
    const std::string error = pipeline::error_text(out.error());
    return error == messages::write_left_nothing(std::strerror(EFBIG)) ||
           error == messages::write_left_nothing("io error: " + std::string(std::strerror(EFBIG)));
  });
  const int status = vault_test::wait_for(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not fail with the plain message";
  EXPECT_EQ(vault_test::slurp(state_file), stored);
  EXPECT_FALSE(fs::exists(f.docs / "Redacted"));
  for (const auto& e : fs::directory_iterator(f.vault.root()))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  auto again = f.process(in, r);
  EXPECT_TRUE(again.has_value()) << pipeline::error_text(again.error());
}

// A vault written when a matter's output records were one file: refill reads it, the next output
// moves its records into files of their own, and a failed run after that puts the one file back.
TEST(Process, OneFileOutputRecordsStillRefillAndMoveWithTheNextOutput) {
  Fixture f;
  auto out = process_letter(f);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  auto records = f.vault.load_outputs(f.id);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1u);
  ASSERT_TRUE(f.vault.replace_outputs(f.id, {}));
  auto sealed = vault::seal(f.vault.key(), vault::FileKind::Outputs, f.id, output_record::to_json(*records));
  ASSERT_TRUE(sealed.has_value());
  const fs::path one_file = f.vault.file_path(vault::FileKind::Outputs, f.id);
  ASSERT_TRUE(vault::write_whole(one_file, *sealed));

  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(vault_test::slurp(back->output_path), LETTER);
  EXPECT_EQ(back->as_written, back->replaced);

  // A failed run (a folder at the memo's PDF report name) leaves the one file as it was.
  const fs::path memo = f.input("memo.txt", "John Smith will call +44 20 7946 0958 today.\n");
  fs::create_directories(f.docs / "Redacted" / "Reports" / "memo.redacted.txt.report.pdf");
  ASSERT_FALSE(f.process(memo, f.review(memo)).has_value());
  EXPECT_EQ(vault_test::slurp(one_file), *sealed);
  EXPECT_FALSE(fs::exists(f.vault.records_folder(f.id)) && !fs::is_empty(f.vault.records_folder(f.id)));

  fs::remove(f.docs / "Redacted" / "Reports" / "memo.redacted.txt.report.pdf");
  auto memo_out = f.process(memo, f.review(memo));
  ASSERT_TRUE(memo_out.has_value()) << pipeline::error_text(memo_out.error());
  EXPECT_FALSE(fs::exists(one_file));
  EXPECT_EQ(f.vault.load_outputs(f.id)->size(), 2u);
  for (const fs::path& output : {out->output, memo_out->output}) {
    auto restored = pipeline::refill(f.vault, f.id, output);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_GT(restored->as_written, 0u) << output;
    EXPECT_EQ(restored->as_written, restored->replaced) << output;
  }
}

// Temporaries a killed run left beside the outputs and in the vault go with the next run, whatever
// their age and whichever of the programs' writers made them; one whose writer still runs (it holds
// its lock) stays. A user's file that only looks like a temporary (not exactly our name's shape)
// stays however old.
TEST(Process, DeadTemporariesAreRemovedByTheNextRun) {
  Fixture f;
  const fs::path in = f.input("memo.txt", "Call +44 20 7946 0958 today.\n");
  const fs::path reports = f.docs / "Redacted" / "Reports";
  fs::create_directories(reports);
  const std::string mark(host::TEMPORARY_MARK);
  const fs::path dead_output = f.docs / "Redacted" / (".memo.redacted.txt" + mark + "0123456789abcdef.tmp");
  const fs::path dead_report = reports / (".memo.redacted.txt.report.json" + mark + "0123456789abcdef.tmp");
  const fs::path dead_vault =
      f.vault.root() /
      (f.vault.file_path(vault::FileKind::MatterState, f.id).filename().string() + ".00112233445566ff.tmp");
  fs::create_directories(f.vault.records_folder(f.id));
  const fs::path dead_record =
      f.vault.records_folder(f.id) /
      "0000000000000001-0123456789abcdef0123456789abcdef.record.00112233445566ff.tmp";
  // Ours with a long target name, cut where the temporary's name keeps only its start.
  const fs::path dead_long =
      f.docs / "Redacted" / ("." + std::string(200, 'm') + mark + "0123456789abcdef.tmp");
  // Ours of other writers: another file's (a usage export's, say) and a batch summary's.
  const fs::path dead_other = f.docs / "Redacted" / (".memo.txt" + mark + "0123456789abcdef.tmp");
  const fs::path dead_summary = reports / (".summary.json" + mark + "0123456789abcdef.tmp");
  auto live = host::Staged::write(f.docs / "Redacted" / "other.redacted.txt", "still being written");
  ASSERT_TRUE(live.has_value()) << live.error();
  // A user's files that only look like temporaries.
  const std::vector<fs::path> not_ours = {
      f.docs / "Redacted" / "notes.tmp",
      f.docs / "Redacted" / ".notes.0123456789abcdef.tmp",
      f.docs / "Redacted" / ".notes.redacted.txt.0123456789abcdef.tmp",
      f.docs / "Redacted" / ".memo.redacted.txt.0123456789abcdef.tmp",
      f.docs / "Redacted" / (".memo.redacted.txt" + mark + "0123456789abcdef.tmp.bak"),
      f.docs / "Redacted" / (".memo.redacted.txt" + mark + "0123456789ABCDEF.tmp"),
      f.docs / "Redacted" / ("memo.redacted.txt" + mark + "0123456789abcdef.tmp"),
      reports / ".memo.redacted.txt.report.json.0123456789abcdef.tmp"};
  for (const fs::path& p :
       {dead_output, dead_report, dead_long, dead_other, dead_summary, dead_vault, dead_record})
    vault_test::spit(p, "x");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::path& p : not_ours) {
    vault_test::spit(p, "x");
    fs::last_write_time(p, an_hour_ago);
  }
  auto out = f.process(in, f.review(in));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  for (const fs::path& p :
       {dead_output, dead_report, dead_long, dead_other, dead_summary, dead_vault, dead_record})
    EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : not_ours) EXPECT_TRUE(fs::exists(p)) << p;
  ASSERT_TRUE(live->commit().has_value());
  EXPECT_EQ(vault_test::slurp(f.docs / "Redacted" / "other.redacted.txt"), "still being written");
}

// Output folders that are symbolic links are not written through: the run is refused with the
// folder's message, and nothing lands where the link points.
TEST(Process, LinkedOutputFoldersAreRefused) {
  Fixture f;
  const fs::path elsewhere = f.dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path in = f.input("memo.txt", "Call +44 20 7946 0958 today.\n");
  for (const fs::path& link : {f.docs / "Redacted", f.docs / "Redacted" / "Reports"}) {
    fs::remove_all(f.docs / "Redacted");
    if (link.parent_path() != f.docs) fs::create_directories(link.parent_path());
    fs::create_directory_symlink(elsewhere, link);
    auto out = f.process(in, f.review(in));
    ASSERT_FALSE(out.has_value()) << link;
    EXPECT_EQ(pipeline::error_text(out.error()), messages::folder_is_link(host::display(link)));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << link;
    EXPECT_TRUE(f.vault.load_outputs(f.id)->empty());
  }

  // Refill's Restored folder likewise.
  fs::remove_all(f.docs / "Redacted");
  auto out = f.process(in, f.review(in));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  fs::create_directory_symlink(elsewhere, f.docs / "Restored");
  auto back = pipeline::refill(f.vault, f.id, out->output);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error(), messages::folder_is_link(host::display(f.docs / "Restored")));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A restored file holds the original values: it gets the permissions of the file it was restored
// from, narrowed by the file-creation mask, and a refill that cannot write leaves no Restored folder.
TEST(Refill, RestoredFilesKeepTheSourcesPermissions) {
  Fixture f;
  const fs::path in = f.input("memo.txt", "Call +44 20 7946 0958 today.\n");
  auto out = f.process(in, f.review(in));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  struct Case {
    unsigned source;
    mode_t mask;
    unsigned want;
  };
  const Case cases[] = {{0600, 022, 0600}, {0640, 022, 0640}, {0644, 077, 0600}};
  for (const Case& c : cases) {
    fs::permissions(out->output, static_cast<fs::perms>(c.source));
    const mode_t old = ::umask(c.mask);
    auto back = pipeline::refill(f.vault, f.id, out->output);
    ::umask(old);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(static_cast<unsigned>(fs::status(back->output_path).permissions()) & 0777, c.want)
        << std::oct << c.source << " " << c.mask;
  }

  const fs::path other = f.dir.path() / "other";
  fs::create_directories(other);
  const fs::path long_in = other / (std::string(245, 'a') + ".txt");
  vault_test::spit(long_in, "Call +44 20 7946 0958 today.\n");
  auto failed = pipeline::refill(f.vault, f.id, long_in);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(other / "Restored"));
}

// A windows-1252 text under a matter with Chinese placeholders holds them as "&#N;" references;
// refill reads them back. When other characters outside ASCII stay, every other byte of the file comes
// back as it was. When the only ones were in the redacted value, the output is all ASCII: its
// placeholder references are still read back, and the value comes back in windows-1252, the encoding
// the output was written in, so the file is its input again. A reference that spells no placeholder
// stays as written.
TEST(Refill, LegacyEncodedPlaceholderReferencesRoundTrip) {
  struct Case {
    const char* name;
    std::string term;
    std::string original;
    std::string restored;
    bool all_ascii;
  };
  const std::string cafe =
      "Caf\xe9 notes: Jonathan Pemberton paid the bill.\r\nA literal &#233; stays as written, and so do "
      "&#020013; and &#20013;.\r\n";
  const Case cases[] = {
      {"windows-1252", "Jonathan Pemberton", cafe, cafe, false},
      {"all ASCII", "Jos\xc3\xa9 Pemberton", "Notes: Jos\xe9 Pemberton paid &#20013; in full.\r\n",
       "Notes: Jos\xe9 Pemberton paid &#20013; in full.\r\n", true},
  };
  for (const Case& c : cases) {
    Fixture f(PlaceholderStyle::Judgment);
    ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{c.term}, "person"));
    const fs::path in = f.input("notes.txt", c.original);
    auto out = f.process(in, f.review(in));
    ASSERT_TRUE(out.has_value()) << c.name << ": " << pipeline::error_text(out.error());
    const std::string redacted = vault_test::slurp(out->output);
    EXPECT_EQ(redacted.find("Pemberton"), std::string::npos) << c.name;
    EXPECT_NE(redacted.find("&#"), std::string::npos) << c.name << ": " << redacted;
    EXPECT_EQ(std::all_of(redacted.begin(), redacted.end(), [](char ch) { return ch > 0 && ch < 0x7f; }),
              c.all_ascii)
        << c.name << ": " << redacted;
    auto unread = pipeline::refill_unread(f.vault, f.id, out->output);
    ASSERT_TRUE(unread.has_value()) << c.name << ": " << unread.error();
    EXPECT_TRUE(unread->empty()) << c.name;
    auto back = pipeline::refill(f.vault, f.id, out->output);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error();
    EXPECT_EQ(back->replaced, 1u) << c.name;
    EXPECT_EQ(vault_test::slurp(back->output_path), c.restored) << c.name;
  }
}

// A value that a returned file's legacy encoding cannot hold would be written as "&#N;" references,
// not as the value: such a refill is refused, writes nothing and leaves the file alone, as is a file
// in UTF-16 without its byte-order mark. Values the encoding holds come back in it, with every other
// byte, as Python's codecs read them.
TEST(Refill, LegacyEncodedFilesTakeOnlyValuesTheyCanHold) {
  Fixture f;
  const std::vector<std::string> names = {"张三", "José Müller", "張偉"};
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, names, "person"));
  const fs::path source = f.input("names.txt", "张三、José Müller、張偉。\n");
  auto out = f.process(source, f.review(source));
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  auto state = f.vault.load(f.id);
  ASSERT_TRUE(state.has_value());
  std::map<std::string, std::string> placeholder_of;
  for (const auto& pair : state->allocator.refill_pairs())
    placeholder_of.emplace(pair.original, pair.placeholder);
  for (const std::string& name : names) ASSERT_TRUE(placeholder_of.contains(name)) << name;

  struct Case {
    std::string codec;  // Python's name of the file's encoding
    std::string name;   // the value behind the placeholder the file holds
    std::string text;   // "{}" stands for that placeholder
    std::string refusal;  // none when refilled
  };
  const std::string unknown(text::TextError{}.message());
  const Case cases[] = {
      {"cp1252", "José Müller", "Café: {} paid 5 €.\r\n", ""},
      {"cp1252", "张三", "Café: {} paid 5 €.\r\n", messages::refill_value_not_encodable("windows-1252")},
      {"gbk", "张三", "摘要：{}已经付款，这是他们的说明。\n", ""},
      {"big5", "張偉", "摘要：{}已經付款，這是他們的說明。\n", ""},
      {"big5", "张三", "摘要：{}已經付款，這是他們的說明。\n", messages::refill_value_not_encodable("Big5")},
      // UTF-16 without its byte-order mark read as text with NULs, where no placeholder is found
      {"utf-16-le", "José Müller", "Café: {} paid 5 €.\r\n", unknown},
      {"utf-16-be", "张三", "摘要：{}已经付款。\n", unknown},
  };
  const char* const ENCODE = "import sys; open(sys.argv[2], 'wb').write(sys.argv[3].encode(sys.argv[1]))";
  const char* const DECODE =
      "import sys; sys.stdout.write(open(sys.argv[2], 'rb').read().decode(sys.argv[1]))";
  int n = 0;
  for (const Case& c : cases) {
    const std::string where = c.codec + " " + c.name;
    std::string text = c.text;
    text.replace(text.find("{}"), 2, placeholder_of[c.name]);
    const fs::path in = f.docs / ("returned-" + std::to_string(++n) + ".txt");
    ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", ENCODE, c.codec, in.string(), text}).status, 0);
    const std::string bytes = vault_test::slurp(in);
    auto back = pipeline::refill(f.vault, f.id, in);
    EXPECT_EQ(vault_test::slurp(in), bytes) << where;
    if (!c.refusal.empty()) {
      ASSERT_FALSE(back.has_value()) << where;
      EXPECT_EQ(back.error(), c.refusal) << where;
      EXPECT_FALSE(fs::exists(f.docs / "Restored" / in.stem().concat(".refilled.txt"))) << where;
      continue;
    }
    ASSERT_TRUE(back.has_value()) << where << ": " << back.error();
    EXPECT_EQ(back->replaced, 1u) << where;
    std::string want = c.text;
    want.replace(want.find("{}"), 2, c.name);
    const auto read =
        zip_fixture::run({"/usr/bin/python3", "-c", DECODE, c.codec, back->output_path.string()});
    EXPECT_EQ(read.status, 0) << where;
    EXPECT_EQ(read.out, want) << where;
  }
}

// A text in UTF-16 without its byte-order mark read as ASCII with a NUL after every letter: nothing in
// it was found and a copy of it went out as redacted. It is refused before anything is detected.
TEST(Process, Utf16WithoutByteOrderMarkIsRefused) {
  Fixture f;
  std::string bytes;
  for (const char c : std::string_view("Write to john.smith@example.com today.\r\n")) bytes += {c, '\0'};
  const fs::path in = f.input("memo.txt", bytes);
  auto state = f.vault.load(f.id);
  ASSERT_TRUE(state.has_value());
  auto doc = pipeline::prepare(*state, in, "share", nullptr, nullptr);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error(), text::TextError{}.message());
  EXPECT_FALSE(fs::exists(f.docs / "Redacted"));
}

}  // namespace
