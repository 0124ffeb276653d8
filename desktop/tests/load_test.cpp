#include "desktop/src/pipeline/load.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/src/progress.h"
#include "desktop/tests/support/documents.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using documents::Attachment;
using pipeline::LoadedDoc;

const std::string PDFIUM_DIR = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium";
constexpr std::string_view SEP = " \xE2\x80\xBA ";

pipeline::Loaded load(const std::string& bytes, std::string_view ext) {
  auto loaded = pipeline::load_bytes(bytes, ext, nullptr, 0);
  EXPECT_TRUE(loaded) << loaded.error();
  if (!loaded) return {};
  return std::move(*loaded);
}

std::string error_of(const std::string& bytes, std::string_view ext) {
  auto loaded = pipeline::load_bytes(bytes, ext, nullptr, 0);
  return loaded ? "loaded" : loaded.error();
}

// Restores the default attachment policy when a test ends.
struct PolicyGuard {
  explicit PolicyGuard(std::optional<pipeline::EmlPolicy> policy) {
    pipeline::set_eml_policy(std::move(policy));
  }
  ~PolicyGuard() { pipeline::set_eml_policy(std::nullopt); }
};

TEST(LoadFile, FormatByLowerCasedExtension) {
  pdf_fixtures::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    pdf_fixtures::write_file(dir.path() / name, bytes);
    return dir.path() / name;
  };
  auto docx = pipeline::load_doc_ocr(write("report.DOCX", documents::docx({"Hello"})), nullptr);
  ASSERT_TRUE(docx) << docx.error();
  EXPECT_TRUE(std::holds_alternative<pipeline::Ooxml>(docx->doc.form));

  struct Case {
    std::string name;
    std::string error;
  };
  const std::string tail = " (docx / xlsx / pptx / pdf / txt / md / eml are supported)";
  const Case cases[] = {
      {"x.doc", "Unsupported file type: .doc" + tail},
      {"noext", "Unsupported file type: ." + tail},
      {"trailing.", "Unsupported file type: ." + tail},
  };
  for (const Case& c : cases) {
    auto loaded = pipeline::load_doc_ocr(write(c.name, "bytes"), nullptr);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error(), c.error) << c.name;
  }
  // The system's text, without the path.
  auto missing = pipeline::load_doc_ocr(dir.path() / "absent.txt", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = pipeline::load_doc_ocr(dir.path(), nullptr);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().find(dir.path().string()), std::string::npos);
}

TEST(LoadFile, WhichFilesMayHoldAPdf) {
  const struct {
    const char* path;
    bool pdf;
    bool may_hold;
  } CASES[] = {
      {"a.pdf", true, true},   {"A.PDF", true, true},   {"b.PdF", true, true},   {"m.eml", false, true},
      {"M.EmL", false, true},  {"c.docx", false, false}, {"pdf", false, false},   {"d.pdf.txt", false, false},
      {".pdf", false, false},  {"e.", false, false},     {"f.\xff", false, false},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(pipeline::is_pdf(c.path), c.pdf) << c.path;
    EXPECT_EQ(pipeline::may_hold_pdf(c.path), c.may_hold) << c.path;
  }
}

TEST(LoadText, LinesAndEmptyViews) {
  struct Case {
    std::string bytes;
    std::vector<std::string> paragraphs;
  };
  const Case cases[] = {
      {"a\r\nb\n", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}}, {"", {}}, {"\n", {""}},
      {"a\r", {"a\r"}},  // only a CR before LF is removed
  };
  for (const Case& c : cases) {
    const auto loaded = load(c.bytes, "txt");
    ASSERT_TRUE(std::holds_alternative<pipeline::Text>(loaded.doc.form));
    EXPECT_EQ(pipeline::doc_paragraphs(loaded.doc), c.paragraphs) << c.bytes;
    EXPECT_EQ(pipeline::doc_paragraph_count(loaded.doc), c.paragraphs.size()) << c.bytes;
    EXPECT_TRUE(pipeline::paragraph_labels(loaded.doc).empty());
    EXPECT_TRUE(pipeline::paragraph_pages(loaded.doc).empty());
    EXPECT_TRUE(pipeline::ocr_pages(loaded.doc).empty());
    EXPECT_TRUE(pipeline::paragraph_ocr(loaded.doc).empty());
    EXPECT_EQ(pipeline::paragraph_containers(loaded.doc).size(), c.paragraphs.size());
    EXPECT_EQ(pipeline::paragraph_model_passes(loaded.doc),
              std::vector<std::string>(c.paragraphs.size(), "body"));
  }
  EXPECT_EQ(error_of("\xFF\xFE\x41", "md"), std::string(text::TextError::MESSAGE));
}

// A text attachment is read in its format's plain spelling; what its encoding or its declared character
// set might not hold stays as written.
TEST(LoadEml, TextAttachmentsAreReadInTheirFormatsPlainSpelling) {
  const struct Case {
    const char* name;
    const char* type;
    std::string data;
    std::string text;
  } CASES[] = {
      {"a.ics", "text/calendar", "DESCRIPTION:Jo\r\n hn\r\n", "DESCRIPTION:John\r\n"},
      {"a.html", "text/html", "<p>\xC3\xA9 &#x4A;&#233;</p>", "<p>\xC3\xA9 J\xC3\xA9</p>"},
      {"b.html", "text/html", "<meta charset=\"iso-8859-1\"><p>&#x4A;&#233;</p>",
       "<meta charset=\"iso-8859-1\"><p>J&#233;</p>"},  // ASCII alone: the declared set may differ
      {"c.htm", "application/octet-stream", "Caf\xE9 at the place where we met. &#x4A;&#x20AC;",
       "Caf\xC3\xA9 at the place where we met. J\xE2\x82\xAC"},  // windows-1252 holds the euro sign
      {"a.json", "application/json", "{\"n\": \"\\u004A\\u00e9\"}", "{\"n\": \"J\xC3\xA9\"}"},
      {"a.txt", "text/plain", "&#x4A; mailto:a%40b.c\r\n", "&#x4A; mailto:a%40b.c\r\n"},  // no format
  };
  for (const Case& c : CASES) {
    const auto loaded = load(documents::message("Hello", {{c.name, c.type, c.data}}), "eml");
    const auto& eml = std::get<pipeline::Eml>(loaded.doc.form);
    ASSERT_EQ(eml.attachments.size(), 1u) << c.name;
    ASSERT_TRUE(eml.attachments[0].doc) << c.name;
    EXPECT_EQ(std::get<pipeline::Text>(eml.attachments[0].doc->form).text, c.text) << c.name;
  }
}

TEST(LoadOffice, ContainerPathsAndPasses) {
  const auto loaded = load(documents::docx({"Body one", "Body two"}, "Head"), "docx");
  EXPECT_EQ(pipeline::doc_paragraphs(loaded.doc), (std::vector<std::string>{"Body one", "Body two", "Head"}));
  for (const auto& path : pipeline::paragraph_containers(loaded.doc)) {
    ASSERT_TRUE(path);
    EXPECT_EQ(path->size(), 2u);
  }
  EXPECT_EQ(pipeline::paragraph_model_passes(loaded.doc),
            (std::vector<std::string>{"body", "body", "header"}));
  EXPECT_EQ(error_of("not a package", "xlsx").rfind("zip error: ", 0), 0u);
}

// The compact container numbers the name steps use say "same container" and "none" exactly where
// the paths do: across parts, cells, a header, and the attachments of a message.
TEST(LoadViews, ContainerIdsAgreeWithPaths) {
  const std::string book = documents::xlsx({{"Name", "Email"}, {"Anna", "anna@example.test"}, {"Bo", ""}});
  const std::string word = documents::docx({"Body one", "Body two"}, "Head");
  const struct {
    const char* name;
    std::string bytes;
    const char* extension;
  } CASES[] = {
      {"text", "a\nb\n", "txt"},
      {"word", word, "docx"},
      {"book", book, "xlsx"},
      {"message", documents::message("Hello", {{"b.xlsx", "application/octet-stream", book},
                                               {"w.docx", "application/octet-stream", word}}),
       "eml"},
  };
  for (const auto& c : CASES) {
    const auto loaded = load(c.bytes, c.extension);
    const auto paths = pipeline::paragraph_containers(loaded.doc);
    const auto ids = pipeline::paragraph_container_ids(loaded.doc);
    ASSERT_EQ(ids.size(), pipeline::doc_paragraph_count(loaded.doc)) << c.name;
    ASSERT_EQ(ids.size(), paths.size()) << c.name;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(ids[i] == 0, !paths[i]) << c.name << " " << i;
      for (std::size_t j = 0; j < ids.size(); ++j)
        EXPECT_EQ(ids[i] == ids[j], paths[i] == paths[j]) << c.name << " " << i << " " << j;
    }
  }
}

// A Word package with a chart whose data is an embedded workbook.
std::string docx_with_chart() {
  return zip_fixture::build({
      {"[Content_Types].xml", "<Types></Types>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml",
       "<w:document><w:body>" + documents::word_para("Report") + "</w:body></w:document>"},
      {"word/_rels/document.xml.rels",
       "<Relationships><Relationship Id=\"rId3\" Target=\"charts/chart1.xml\"/></Relationships>"},
      {"word/charts/chart1.xml", "<c:chartSpace><c:chart/><c:externalData r:id=\"rId1\"/></c:chartSpace>"},
      {"word/charts/_rels/chart1.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"../embeddings/Chart_Book.xlsx\"/></Relationships>"},
      {"word/embeddings/Chart_Book.xlsx", documents::xlsx({{"Quarterly sales"}})},
  });
}

TEST(LoadOffice, ChartDataFollowsTheSetting) {
  const auto has_chart_data = [](bool keep) {
    pipeline::KEEP_CHART_DATA = keep;
    const auto loaded = load(docx_with_chart(), "docx");
    pipeline::KEEP_CHART_DATA = false;
    const auto paragraphs = pipeline::doc_paragraphs(loaded.doc);
    return std::find(paragraphs.begin(), paragraphs.end(), "Quarterly sales") != paragraphs.end();
  };
  EXPECT_TRUE(has_chart_data(true));
  EXPECT_FALSE(has_chart_data(false));
}

TEST(LoadEml, AttachmentPolicyNotes) {
  const std::string book = documents::xlsx({{"Name"}, {"Anna"}});
  const std::string inner = documents::message("inner", {{"deep.txt", "text/plain", "deep text"}}, "", "in");
  const std::string level2 =
      documents::message("level two", {{"inner.eml", "message/rfc822", inner}}, "", "l2");
  const std::string msg =
      documents::message("Hello", {
                                      {"fwd.bin", "message/rfc822", level2},
                                      {"notes", "application/octet-stream", "x"},
                                      {"bad.xlsx", "application/octet-stream", "not a workbook"},
                                      {"Scan.TXT", "text/plain", "plain"},
                                  });
  const std::string bad =
      "Attachment could not be read; kept as it is: bad.xlsx (" + error_of("not a workbook", "xlsx") + ")";
  const std::string skipped =
      "Attachment not processed (its type is not in the settings' list; kept as it is): ";
  const std::string too_deep =
      "Attachment not processed (nested deeper than the settings allow; kept as it is): ";

  const auto loaded = load(msg, "eml");
  const auto& e = std::get<pipeline::Eml>(loaded.doc.form);
  ASSERT_EQ(e.attachments.size(), 4u);
  EXPECT_TRUE(e.attachments[0].doc && std::holds_alternative<pipeline::Eml>(e.attachments[0].doc->form));
  EXPECT_TRUE(e.attachments[3].doc);
  std::vector<std::string> notes;
  for (const auto& r : loaded.risks) {
    if (r.kind == hidden_risk::EMBEDDED_OBJECT)
      notes.push_back((r.fixed ? "fixed " : "open ") + r.part + ": " + r.detail);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "open attachment 1.1.1: " + too_deep + "deep.txt",
                       "open attachment 2: " + skipped + "notes",
                       "open attachment 3: " + bad,
                   }));
  EXPECT_EQ(e.attachments[1].note, skipped + "notes");
  EXPECT_FALSE(e.attachments[1].doc);
  for (const auto& r : loaded.risks) {
    if (r.kind != hidden_risk::EMBEDDED_OBJECT) {
      EXPECT_TRUE(r.fixed) << r.part;
    }
  }

  // Depth 0: every listed type is too deep, an unlisted one still of a skipped type.
  PolicyGuard guard(pipeline::EmlPolicy{0, {"xlsx", "eml", "txt"}});
  const auto flat = load(msg, "eml");
  std::vector<std::string> flat_notes;
  for (const auto& a : std::get<pipeline::Eml>(flat.doc.form).attachments)
    flat_notes.push_back(a.note.value_or("loaded"));
  EXPECT_EQ(flat_notes, (std::vector<std::string>{too_deep + "fwd.bin", skipped + "notes",
                                                  too_deep + "bad.xlsx", too_deep + "Scan.TXT"}));
}

TEST(LoadEml, CancelWhileAnAttachmentLoadsStopsTheWholeLoad) {
  const std::string msg =
      documents::message("Hello", {{"bad.xlsx", "application/octet-stream", "not a workbook"}});
  auto flag = std::make_shared<std::atomic<bool>>(true);
  const auto loaded =
      progress::cancellable(flag, [&] { return pipeline::load_bytes(msg, "eml", nullptr, 0); });
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Stopped");
  EXPECT_EQ(error_of("", "eml").rfind("not an email message: ", 0), 0u);
}

TEST(LoadEml, NestingIsCappedWhateverThePolicySays) {
  PolicyGuard guard(pipeline::EmlPolicy{100, {"eml"}});
  const auto loaded = load(documents::nested_messages(40), "eml");
  const LoadedDoc* doc = &loaded.doc;
  std::size_t opened = 0;
  for (;;) {
    const auto& e = std::get<pipeline::Eml>(doc->form);
    ASSERT_EQ(e.attachments.size(), 1u);
    if (!e.attachments[0].doc) {
      EXPECT_EQ(e.attachments[0].note,
                "Attachment not processed (nested deeper than the settings allow; kept as it is): level " +
                    std::to_string(opened + 1) + ".eml");
      break;
    }
    doc = e.attachments[0].doc.get();
    ++opened;
  }
  EXPECT_EQ(opened, pipeline::MAX_ATTACHMENT_DEPTH);
}

TEST(NestedPlace, NumbersNestedAttachments) {
  struct Case {
    std::string label, part, place;
  };
  const std::string sep(SEP);
  const Case cases[] = {
      {"attachment 1", "attachment 2" + sep + "word/document.xml",
       "attachment 1.2" + sep + "word/document.xml"},
      {"attachment 1", "word/document.xml", "attachment 1" + sep + "word/document.xml"},
      {"attachment 3", "attachment 2", "attachment 3.2"},
      {"attachment 1", "attachment x", "attachment 1" + sep + "attachment x"},
      {"attachment 1", "attachment ", "attachment 1" + sep + "attachment "},
  };
  for (const Case& c : cases) EXPECT_EQ(pipeline::nested_place(c.label, c.part), c.place) << c.part;
}

TEST(EmlViews, LoadedAttachmentFollowsTheUnits) {
  const std::string book = documents::xlsx({{"Name", "Email"}, {"Anna", "anna@example.test"}});
  const std::string msg = documents::message(
      "Hello Anna",
      {{"notes", "application/octet-stream", "x"}, {"book.xlsx", "application/octet-stream", book}},
      "<p>Hi</p>");
  const auto loaded = load(msg, "eml");
  const auto& e = std::get<pipeline::Eml>(loaded.doc.form);
  const std::size_t units = e.doc.paragraphs().size();
  const auto own = pipeline::doc_paragraphs(*e.attachments[1].doc);
  const auto paragraphs = pipeline::doc_paragraphs(loaded.doc);
  ASSERT_EQ(paragraphs.size(), units + own.size());
  EXPECT_EQ(pipeline::doc_paragraph_count(loaded.doc), paragraphs.size());
  EXPECT_EQ(std::vector<std::string>(paragraphs.begin() + units, paragraphs.end()), own);

  const auto labels = pipeline::paragraph_labels(loaded.doc);
  const auto cells = pipeline::paragraph_cells(loaded.doc);
  const auto containers = pipeline::paragraph_containers(loaded.doc);
  const auto parts = pipeline::paragraph_parts(loaded.doc);
  const auto passes = pipeline::paragraph_model_passes(loaded.doc);
  const auto names = pipeline::paragraph_file_names(loaded.doc);
  for (std::size_t i = 0; i < units; ++i) {
    EXPECT_TRUE(cells[i].empty());
    EXPECT_FALSE(containers[i]);
    EXPECT_EQ(labels[i]->rfind("mail:", 0), 0u) << *labels[i];
    EXPECT_EQ(names[i], *labels[i] == "mail:attachment name") << *labels[i];
    EXPECT_EQ(passes[i], *labels[i] == "mail:body"   ? "mail:body"
                         : *labels[i] == "mail:html" ? "mail:html"
                                                     : "mail:header");
  }
  for (std::size_t i = units; i < paragraphs.size(); ++i) {
    ASSERT_FALSE(cells[i].empty());
    EXPECT_EQ(cells[i][0].rfind("attachment 1!", 0), 0u) << cells[i][0];
    ASSERT_TRUE(containers[i]);
    EXPECT_EQ((*containers[i])[0], 2u);
    EXPECT_EQ(labels[i]->rfind("attach:book.xlsx" + std::string(SEP), 0), 0u) << *labels[i];
    EXPECT_EQ(parts[i], "attachment");
    EXPECT_EQ(passes[i], "attachment 2:body");
  }
  EXPECT_EQ(cells[units][0], "attachment 1!Sheet1!A1");
}

TEST(EmlViews, LabelsOfAWorkbookInANestedMessage) {
  const std::string book = documents::xlsx({{"Total"}});
  const std::string inner =
      documents::message("inner", {{"b.xlsx", "application/octet-stream", book}}, "", "in");
  const auto loaded = load(documents::message("outer", {{"fwd.eml", "message/rfc822", inner}}), "eml");
  const auto labels = pipeline::paragraph_labels(loaded.doc);
  const auto cells = pipeline::paragraph_cells(loaded.doc);
  const std::string sep(SEP);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(*labels.back(), "attach:fwd.eml" + sep + "attach:b.xlsx" + sep + "cell:Sheet1!A1");
  EXPECT_EQ(cells.back(), std::vector<std::string>{"attachment 0!attachment 0!Sheet1!A1"});
  EXPECT_EQ(pipeline::paragraph_model_passes(loaded.doc).back(), "attachment 1:attachment 1:body");
  const auto path = *pipeline::paragraph_containers(loaded.doc).back();
  ASSERT_EQ(path.size(), 4u);  // outer position, inner position, part, container
  EXPECT_EQ(path[0], 1u);
  EXPECT_EQ(path[1], 1u);
}

std::vector<std::uint8_t> text_pdf() {
  return pdf_fixtures::normalise(
      pdf_fixtures::source({{"BT /F1 12 Tf 10 50 Td (Hello from page one) Tj ET"}}));
}

// The missing-engine text in each message language; runs before any engine is bound.
bool unbound_texts() {
  struct Case {
    std::uint8_t lang;
    std::string start;
  };
  const Case cases[] = {
      {0, "PDF 支持需要 pdfium 运行库"},
      {1,
       "PDF support needs the pdfium runtime library and none was found. The full offline "
       "installer ships it; otherwise point to it in Settings, or place it under pdfium/ in "
       "the install folder."},
      {2, "La compatibilidad con PDF"},
      {3, "La prise en charge du PDF"},
      {9, "PDF support needs"}};
  bool ok = !pdf::PdfEngine::current();
  for (const Case& c : cases) {
    messages::UI_LANG = c.lang;
    const std::string error = error_of("%PDF-1.7", "pdf");
    ok = ok && error.rfind(c.start, 0) == 0 && (c.lang != 1 || error == c.start);
  }
  return ok;
}

// Binding is once per process: the unbound case runs in a child of its own (a forked one: the death
// test's message matcher uses POSIX regex, which another library linked here also defines).
TEST(LoadPdf, UnboundEngineInEveryLanguage) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::_Exit(unbound_texts() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LoadPdf, TextPdfWithoutOcrReportsPages) {
  ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR));
  const auto bytes = text_pdf();
  ASSERT_FALSE(bytes.empty());
  const std::string raw(bytes.begin(), bytes.end());
  std::vector<std::string> sent;
  const auto loaded =
      progress::scope([&](const progress::Progress& p) { sent.push_back(progress::to_json(p)); },
                      [&] {
                        progress::stage(progress::Stage::Read);
                        return pipeline::load_bytes(raw, "pdf", nullptr, 0);
                      });
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(pipeline::doc_paragraphs(loaded->doc), std::vector<std::string>{"Hello from page one"});
  EXPECT_EQ(pipeline::paragraph_ocr(loaded->doc), std::vector<bool>{false});
  EXPECT_EQ(pipeline::paragraph_pages(loaded->doc), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(pipeline::ocr_pages(loaded->doc).empty());
  EXPECT_EQ(pipeline::page_sizes(loaded->doc), (std::vector<std::pair<float, float>>{{200.0f, 100.0f}}));
  EXPECT_TRUE(pipeline::paragraph_labels(loaded->doc).empty());
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1], R"({"stage":"read","done":0,"total":1,"unit":"page"})");
  EXPECT_EQ(sent.back(), R"({"stage":"read","done":1,"total":1,"unit":"page"})");

  auto flag = std::make_shared<std::atomic<bool>>(true);
  const auto stopped =
      progress::cancellable(flag, [&] { return pipeline::load_bytes(raw, "pdf", nullptr, 0); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Stopped");
}

}  // namespace
