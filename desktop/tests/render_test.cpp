#include "desktop/src/pipeline/render.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/plan.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/tests/support/documents.h"
#include "engine/tests/support/eml_oracle.h"
#include "engine/tests/support/listed_paragraphs.h"
#include "engine/tests/support/metafile_fixture.h"
#include "engine/tests/support/pdf_fixtures.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using pipeline::PlanItem;

const mark::OutputMarker MARKER{"pack-7", "1.2.3", "share", "label"};

pipeline::Loaded load(const std::string& bytes, std::string_view ext) {
  auto loaded = pipeline::load_bytes(bytes, ext, nullptr, 0);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : pipeline::Loaded{};
}

// A loaded document with every occurrence of the values detected and ticked, planned in a fresh
// matter, and rendered.
struct Rendered {
  pipeline::Loaded loaded;
  std::vector<std::string> paragraphs;
  pipeline::Plan plan;
  pipeline::Result<pipeline::RenderedOutput> out;
};

Rendered render(const std::string& bytes, std::string_view ext,
                const std::vector<std::pair<std::string, std::string>>& values) {
  Rendered r{load(bytes, ext), {}, {}, std::unexpected(std::string("not rendered"))};
  r.paragraphs = pipeline::doc_paragraphs(r.loaded.doc);
  std::vector<pipeline::FlatDetection> detections;
  pipeline::RenderTerms terms;
  for (const auto& [value, label] : values) {
    terms.terms.push_back({value, label});
    for (std::size_t p = 0; p < r.paragraphs.size(); ++p) {
      for (auto at = r.paragraphs[p].find(value); at != std::string::npos;
           at = r.paragraphs[p].find(value, at + value.size())) {
        pipeline::FlatDetection d;
        d.detection.text = value;
        d.detection.label = label;
        d.detection.start = at;
        d.detection.end = at + value.size();
        d.para = p;
        d.index = detections.size();
        detections.push_back(d);
      }
    }
  }
  std::set<std::uint64_t> all;
  for (const auto& d : detections) all.insert(d.index);
  vault::MatterState state;
  state.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
  r.plan = pipeline::plan_replacements(state, r.paragraphs, detections, all, {});
  r.out = pipeline::render_output(r.loaded.doc, r.paragraphs, r.plan.items, MARKER, pdf::RedactMode::Auto,
                                  nullptr, terms);
  return r;
}

pipeline::Result<pipeline::RenderedOutput> render_items(const std::string& bytes, std::string_view ext,
                                                        const std::vector<PlanItem>& items) {
  const auto loaded = load(bytes, ext);
  const auto paragraphs = pipeline::doc_paragraphs(loaded.doc);
  return pipeline::render_output(loaded.doc, paragraphs, items, MARKER, pdf::RedactMode::Auto, nullptr, {});
}

TEST(RenderText, ItemsAppliedLineBreaksKept) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<PlanItem> items;
    std::string want;  // output bytes, or "error: " and the message
  };
  const Case cases[] = {
      {"two items on one CRLF line",
       "Line one\r\nJan Kos met Ewa Nowak\r\nlast",
       {{"[A]", 1, {0, 7}, false}, {"[B]", 1, {12, 21}, false}},
       "Line one\r\n[A] met [B]\r\nlast"},
      {"no items: byte-identical", "a\r\nb\nc\r\n", {}, "a\r\nb\nc\r\n"},
      {"an empty text removes",
       "x\nDear Anna\nKowalska, hi\n",
       {{"", 2, {0, 9}, true}},
       "x\nDear Anna\n hi\n"},
      {"overlapping items are refused",
       "Jan Kos met Ewa Nowak",
       {{"[A]", 0, {0, 7}, false}, {"[B]", 0, {4, 11}, false}},
       "error: replacement span invalid or overlapping"},
  };
  for (const Case& c : cases) {
    const auto out = render_items(c.input, "txt", c.items);
    EXPECT_EQ(out ? out->bytes : "error: " + out.error(), c.want) << c.name;
  }
  const auto out = render_items(cases[0].input, "txt", cases[0].items);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->paragraphs, (std::vector<std::string>{"Line one", "[A] met [B]", "last"}));
  EXPECT_EQ(out->placeholders, (std::vector<std::vector<pipeline::ByteRange>>{{}, {{0, 3}, {8, 11}}, {}}));
}

TEST(RenderText, WrittenBackInItsOwnEncoding) {
  // GBK bytes of "我们的会议在北京举行。张伟出席了。" made by Python, and read back by Python.
  const auto gbk =
      zip_fixture::run({"/usr/bin/python3", "-c",
                        "import sys; sys.stdout.buffer.write('我们的会议在北京举行。\\r\\n张伟出席了。"
                        "'.encode('gbk'))"});
  ASSERT_EQ(gbk.status, 0);
  const auto loaded = load(gbk.out, "txt");
  ASSERT_EQ(std::get<pipeline::Text>(loaded.doc.form).encoding, text::SourceEncoding::Gbk);

  const auto same = render_items(gbk.out, "txt", {});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->bytes, gbk.out);

  const auto out = render(gbk.out, "txt", {{"张伟", "person"}});
  ASSERT_TRUE(out.out) << out.out.error();
  zip_fixture::TempFile file(out.out->bytes, ".txt");
  const auto read = zip_fixture::run(
      {"/usr/bin/python3", "-c", "import sys; print(open(sys.argv[1], 'rb').read().decode('gbk'), end='')",
       file.path()});
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.out, "我们的会议在北京举行。\r\n" + out.plan.items[0].text + "出席了。");
}

// Generated paragraphs of words and values the rules find, each with runs of its words on the matter's
// must-redact list (terms that start or end inside a phone number, an IBAN or an address), detected,
// ticked by default, planned and rendered one by one: Python reads every output and finds none of its
// terms outside the placeholders.
TEST(RenderText, ListTermsCrossingValuesLeaveNoPart) {
  std::string outputs, terms;
  for (unsigned seed = 0; seed < 600; ++seed) {
    std::mt19937 rng(seed);
    const listed_paragraphs::Paragraph p = listed_paragraphs::make(rng);
    vault::MatterState state;
    state.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
    state.lexicon = lexicon::Lexicon(p.terms, {});
    const pipeline::LoadedDoc doc{pipeline::Text{p.text, text::SourceEncoding::Utf8}};
    auto found = pipeline::detect_doc(state, doc, "upload", nullptr);
    ASSERT_TRUE(found) << found.error();
    const auto plan = pipeline::plan_replacements(state, found->paragraphs, found->detections,
                                                  pipeline::default_selection(found->detections), {});
    const auto out = pipeline::render_output(doc, found->paragraphs, plan.items, MARKER,
                                             pdf::RedactMode::Auto, nullptr, {});
    ASSERT_TRUE(out) << p.text << ": " << out.error();
    // One replacement holds each occurrence whole, and none overlap.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const PlanItem& item : plan.items) {
      EXPECT_TRUE(ranges.empty() || ranges.back().second <= item.range.start) << p.text;
      ranges.emplace_back(item.range.start, item.range.end);
    }
    const std::string uncovered = listed_paragraphs::uncovered(p, ranges);
    EXPECT_EQ(uncovered, "") << p.text;
    if (!uncovered.empty()) break;
    outputs += out->bytes + "\n";
    for (const std::string& t : p.terms) terms += t + "\t";
    terms += "\n";
  }
  constexpr std::string_view HELD = R"py(import re, sys
outputs = open(sys.argv[1], encoding="utf-8").read().split("\n")
for n, line in enumerate(open(sys.argv[2], encoding="utf-8").read().split("\n")[:-1]):
    text = re.sub(r"\[[^\[\]]*\]", "\0", outputs[n])
    for term in line.split("\t")[:-1]:
        if term in text:
            print(n, repr(term), outputs[n])
)py";
  zip_fixture::TempFile written(outputs, ".txt"), listed(terms, ".txt");
  const auto read =
      zip_fixture::run({"/usr/bin/python3", "-c", std::string(HELD), written.path(), listed.path()});
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.out, "");
}

// Every entry of the package as `unzip -p` gives it.
std::string unzip_all(const std::string& package) {
  zip_fixture::TempFile file(package);
  EXPECT_EQ(zip_fixture::run({"unzip", "-tq", file.path()}).status, 0);
  return zip_fixture::run({"unzip", "-p", file.path()}).out;
}

TEST(RenderOffice, StampedAndFreeOfTheTickedValues) {
  // No items: still stamped.
  const auto plain = render(documents::docx({"Nothing here"}), "docx", {});
  ASSERT_TRUE(plain.out) << plain.out.error();
  zip_fixture::TempFile file(plain.out->bytes);
  const std::string custom = zip_fixture::run({"unzip", "-p", file.path(), "docProps/custom.xml"}).out;
  for (const char* name : {"Zoreradi.MarkerSchema", "Zoreradi.Redacted", "Zoreradi.RulePack",
                           "Zoreradi.AppVersion", "Zoreradi.Preset", "Zoreradi.PlaceholderStyle"}) {
    EXPECT_NE(custom.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  }
  EXPECT_EQ(plain.out->paragraphs, std::vector<std::string>{"Nothing here"});

  // Items, and two records of one range (a person and an organisation reading of one name).
  const auto doc = documents::docx({"Jan Kos met Ewa Nowak.", "Regards, Jan Kos"}, "Ewa Nowak");
  const auto out =
      render(doc, "docx", {{"Jan Kos", "person"}, {"Ewa Nowak", "person"}, {"Jan Kos", "organization"}});
  ASSERT_TRUE(out.out) << out.out.error();
  const std::string entries = unzip_all(out.out->bytes);
  for (const char* value : {"Jan Kos", "Ewa Nowak"})
    EXPECT_EQ(entries.find(value), std::string::npos) << value;
  EXPECT_TRUE(out.out->leaks.empty());
  ASSERT_EQ(out.out->paragraphs.size(), out.paragraphs.size());
  for (std::size_t p = 0; p < out.paragraphs.size(); ++p) {
    const auto& text = out.out->paragraphs[p];
    EXPECT_EQ(text.find("Kos"), std::string::npos) << text;
    for (const auto& r : out.out->placeholders[p]) EXPECT_EQ(text[r.start], '[') << text;
    EXPECT_FALSE(out.out->placeholders[p].empty()) << p;
  }
}

// The headers of a message as Python's email module reads them, one "name: value" a line.
std::string python_headers(const std::string& message) {
  zip_fixture::TempFile file(message, ".eml");
  static const char* HEADERS = R"(
import sys, email
m = email.message_from_bytes(open(sys.argv[1], 'rb').read())
for k, v in m.items():
    print(k + ': ' + v)
)";
  return zip_fixture::run({"/usr/bin/python3", "-c", HEADERS, file.path()}).out;
}

TEST(RenderEml, TrackingHeadersStrippedMarkersAdded) {
  const std::string message =
      "Received: from relay.example.test\r\nMessage-ID: <1@example.test>\r\nX-Mailer: Mailer 1\r\n" +
      documents::message("Hello Jan Kos");
  const auto out = render(message, "eml", {});
  ASSERT_TRUE(out.out) << out.out.error();
  const std::string headers = python_headers(out.out->bytes);
  for (const char* gone : {"Received:", "Message-ID:", "X-Mailer:"}) {
    EXPECT_EQ(headers.find(gone), std::string::npos) << headers;
  }
  for (const char* kept :
       {"X-Zoreradi-MarkerSchema: 1", "X-Zoreradi-Redacted: 1", "X-Zoreradi-RulePack: pack-7",
        "X-Zoreradi-Preset: share", "X-Zoreradi-PlaceholderStyle: label", "Subject: Test"}) {
    EXPECT_NE(headers.find(kept), std::string::npos) << kept << "\n" << headers;
  }
  EXPECT_EQ(headers.find("Zoreradi.Zoreradi"), std::string::npos);

  const auto names =
      pipeline::header_markers({{"Zoreradi.Zoreradi.Twice", "1"}, {"Zoreradi.Once", "2"}, {"Plain", "3"}});
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                       {"Twice", "1"}, {"Once", "2"}, {"Plain", "3"}}));
}

// A Word package with an embedded workbook whose preview picture shows "Ann Lee".
std::string docx_with_embedded_preview() {
  const std::string workbook = zip_fixture::build(
      {{"[Content_Types].xml", "<Types></Types>"},
       {"xl/workbook.xml",
        "<workbook xmlns=\"urn:s\"><sheets><sheet name=\"S\" r:id=\"rId1\" "
        "xmlns:r=\"urn:r\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"urn:rel\"><Relationship Id=\"rId1\" Type=\"urn:worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"urn:x/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/></Relationships>"},
       {"xl/sharedStrings.xml", "<sst xmlns=\"urn:s\"><si><t>Ann Lee</t></si></sst>"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet xmlns=\"urn:s\"><sheetData><row r=\"1\"><c r=\"A1\" "
        "t=\"s\"><v>0</v></c></row></sheetData>"
        "</worksheet>"}});
  const std::string emf = metafile_fixture::emf({metafile_fixture::text_w(1, u"Ann Lee")});
  return zip_fixture::build({
      {"[Content_Types].xml", "<Types></Types>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml",
       "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>See</w:t><w:object><v:imagedata r:id=\"rId1\" "
       "xmlns:v=\"urn:v\" xmlns:r=\"urn:r\"/><o:OLEObject r:id=\"rId2\" xmlns:o=\"urn:o\" xmlns:r=\"urn:r\"/>"
       "</w:object></w:r></w:p></w:body></w:document>"},
      {"word/_rels/document.xml.rels",
       "<Relationships xmlns=\"urn:rel\"><Relationship Id=\"rId1\" Type=\"urn:image\" "
       "Target=\"media/image1.emf\"/>"
       "<Relationship Id=\"rId2\" Type=\"urn:package\" Target=\"embeddings/Book1.xlsx\"/></Relationships>"},
      {"word/media/image1.emf", emf},
      {"word/embeddings/Book1.xlsx", workbook},
  });
}

TEST(RenderEml, OnlyTheLoadedAttachmentIsRenderedUnderItsOwnNumber) {
  const std::string message = documents::message(
      "Hello Jan Kos", {{"a.bin", "application/octet-stream", "Ann Lee"},
                        {"b.docx", "application/octet-stream", docx_with_embedded_preview()},
                        {"c.bin", "application/octet-stream", "x"}});
  const auto out = render(message, "eml", {{"Jan Kos", "person"}, {"Ann Lee", "person"}});
  ASSERT_TRUE(out.out) << out.out.error();
  const auto& eml = std::get<pipeline::Eml>(out.loaded.doc.form);
  ASSERT_FALSE(eml.attachments[0].doc);
  ASSERT_TRUE(eml.attachments[1].doc);
  ASSERT_FALSE(eml.attachments[2].doc);

  const std::string sep = " \xE2\x80\xBA ";
  ASSERT_EQ(out.out->preview_swaps.size(), 1u);
  EXPECT_EQ(out.out->preview_swaps[0].object_part, "attachment 2" + sep + "word/embeddings/Book1.xlsx");
  EXPECT_EQ(out.out->preview_swaps[0].preview_part, "attachment 2" + sep + "word/media/image1.emf");

  // The read-back paragraphs: the attachment's items landed in its own paragraphs.
  ASSERT_EQ(out.out->paragraphs.size(), out.paragraphs.size());
  ASSERT_EQ(out.out->placeholders.size(), out.paragraphs.size());
  const std::size_t own = eml.doc.index().size();
  std::size_t attachment_places = 0;
  for (std::size_t p = 0; p < out.paragraphs.size(); ++p) {
    EXPECT_EQ(out.out->paragraphs[p].find("Ann Lee"), std::string::npos) << p;
    EXPECT_EQ(out.out->paragraphs[p].find("Jan Kos"), std::string::npos) << p;
    if (p >= own) attachment_places += out.out->placeholders[p].size();
  }
  EXPECT_EQ(attachment_places, 1u);
  // The unloaded first attachment keeps its body, and the value in it is a leak outside the paragraphs.
  EXPECT_NE(out.out->bytes.find(eml::base64_lines("Ann Lee", "\r\n")), std::string::npos);
  ASSERT_EQ(out.out->leaks.size(), 1u);
  const auto& leak = out.out->leaks[0];
  EXPECT_EQ(leak.label, "person");
  ASSERT_TRUE(leak.place);
  EXPECT_EQ(leak.place->label, "mailpart");
  EXPECT_EQ(leak.place->number, std::optional<std::uint32_t>(eml.attachments[0].part));
}

TEST(RenderEml, TextAttachmentsOutsideThePolicyAreRedactedAsText) {
  const std::string message = documents::message(
      "Hello Jan Kos", {{"notes.html", "text/html", "<p title=\"Jan Kos\">Call Jan Kos</p>"},
                        {"list.csv", "text/csv", "name\nJan Kos\n"}});
  const auto out = render(message, "eml", {{"Jan Kos", "person"}});
  ASSERT_TRUE(out.out) << out.out.error();
  const auto& eml = std::get<pipeline::Eml>(out.loaded.doc.form);
  for (const auto& a : eml.attachments) EXPECT_TRUE(a.doc && !a.note) << a.name;
  EXPECT_TRUE(out.out->leaks.empty());
  EXPECT_EQ(eml_oracle::python_check(message, out.out->bytes, {"Jan Kos"}), "");
}

// Messages attached three levels down, the lowest deeper than the attachment policy reads. Each level
// is read back as deep as it was loaded, so that the placeholders of every level's paragraphs are
// placed; the kept message refuses the output, naming its place, when it holds a redacted value.
TEST(RenderEml, NestedMessagesAreReadBackAtTheirDepthAndKeptOnesChecked) {
  const struct {
    const char* innermost;
    bool refused;
  } CASES[] = {{"Nothing here", false}, {"Also for Jan Kos", true}};
  for (const auto& c : CASES) {
    std::string message = documents::message(c.innermost, {}, "", "3");
    for (int level = 2; level >= 0; --level)
      message = documents::message("Level " + std::to_string(level) + " for Jan Kos",
                                   {{"m.eml", "message/rfc822", message}}, "", std::to_string(level));
    const auto out = render(message, "eml", {{"Jan Kos", "person"}});
    if (c.refused) {
      EXPECT_EQ(out.out ? std::string("written") : out.out.error(),
                messages::eml_attachment_too_deep_holds("attachment 1.1.1"));
      continue;
    }
    ASSERT_TRUE(out.out) << out.out.error();
    ASSERT_EQ(out.out->placeholders.size(), out.out->paragraphs.size());
    std::size_t shown = 0, placed = 0;
    for (std::size_t p = 0; p < out.out->paragraphs.size(); ++p) {
      shown += out.out->paragraphs[p].find("[Person") != std::string::npos;
      placed += out.out->placeholders[p].size();
    }
    EXPECT_EQ(shown, 3u);
    EXPECT_EQ(placed, 3u);
  }
}

}  // namespace

namespace {

const std::string PDFIUM_DIR = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium";

pdf::PdfLine line_of(std::string text, std::size_t page, bool with_area) {
  pdf::PdfLine line{text, {}, page, false};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const float x = 72.0f + 6.0f * static_cast<float>(i);
    line.chars.push_back({with_area ? pdf::Rect{x, 700, x + 6, 712} : pdf::Rect{x, 700, x, 700}, i, i + 1});
  }
  return line;
}

// Runs before any test of this file binds the engine (ctest runs each test in its own process).
TEST(RenderPdf, UnboundEngineRefusesInTheMessageLanguage) {
  if (pdf::PdfEngine::current()) GTEST_SKIP() << "engine already bound in this process";
  const std::pair<std::uint8_t, std::string> cases[] = {{0, "PDF 运行库未绑定"},
                                                        {1, "The PDF runtime library is not bound"},
                                                        {2, "La biblioteca de PDF no está cargada"},
                                                        {3, "La bibliothèque PDF n'est pas chargée"},
                                                        {7, "The PDF runtime library is not bound"}};
  const pipeline::LoadedDoc doc{pipeline::Pdf{}};
  for (const auto& [lang, text] : cases) {
    messages::UI_LANG = lang;
    const auto out = pipeline::render_output(doc, {}, {}, MARKER, pdf::RedactMode::Auto, nullptr, {});
    EXPECT_EQ(out ? "rendered" : out.error(), text) << int(lang);
  }
  messages::UI_LANG = 1;
}

std::vector<std::uint8_t> text_pdf(const std::string& line) {
  return pdf_fixtures::normalise(pdf_fixtures::source({{"BT /F1 12 Tf 10 50 Td (" + line + ") Tj ET"}}));
}

TEST(RenderPdf, RedactedCopyPassesQpdfAndHidesTheValues) {
  ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR));
  const auto bytes = text_pdf("Hello Jan Kos and Ewa Nowak");
  const auto out = render(std::string(bytes.begin(), bytes.end()), "pdf",
                          {{"Jan Kos", "person"}, {"Ewa Nowak", "person"}});
  ASSERT_TRUE(out.out) << out.out.error();
  pdf_fixtures::TempDir dir;
  pdf_fixtures::write_file(dir.path() / "out.pdf", out.out->bytes);
  EXPECT_EQ(pdf_fixtures::run({"qpdf", "--check", (dir.path() / "out.pdf").string()}), 0);
  ASSERT_EQ(
      pdf_fixtures::run({"pdftotext", (dir.path() / "out.pdf").string(), (dir.path() / "out.txt").string()}),
      0);
  const std::string text = pdf_fixtures::read_text(dir.path() / "out.txt");
  for (const char* value : {"Jan Kos", "Ewa Nowak", "Nowak"})
    EXPECT_EQ(text.find(value), std::string::npos) << text;
  EXPECT_NE(text.find("Hello"), std::string::npos) << text;

  ASSERT_TRUE(out.out->pdf_pages);
  EXPECT_EQ(out.out->pdf_pages->vector_pages + out.out->pdf_pages->raster_pages, 1u);
  ASSERT_EQ(out.out->paragraphs.size(), out.out->placeholders.size());
  std::size_t drawn = 0;
  for (const auto& ranges : out.out->placeholders) drawn += ranges.size();
  EXPECT_GE(drawn, 1u);

  // Attached to a message, the same PDF is rendered but its page summary is not reported.
  const std::string message = documents::message(
      "See attached", {{"scan.pdf", "application/pdf", std::string(bytes.begin(), bytes.end())}});
  const auto mail = render(message, "eml", {{"Jan Kos", "person"}});
  ASSERT_TRUE(mail.out) << mail.out.error();
  EXPECT_FALSE(mail.out->pdf_pages);
  EXPECT_EQ(mail.out->bytes.find(eml::base64_lines(std::string(bytes.begin(), bytes.end()), "\r\n")),
            std::string::npos);
}

// Letting go of the text layer once the boxes are placed writes the very same copy, and the document
// still tells how many paragraphs it has.
TEST(RenderPdf, TextLayerLetGoBeforeAssemblyWritesTheSameCopy) {
  ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR));
  const auto pdf_bytes = text_pdf("Hello Jan Kos and Ewa Nowak");
  const std::string bytes(pdf_bytes.begin(), pdf_bytes.end());
  const auto kept = render(bytes, "pdf", {{"Jan Kos", "person"}, {"Ewa Nowak", "person"}});
  ASSERT_TRUE(kept.out) << kept.out.error();

  auto loaded = load(bytes, "pdf");
  const auto paragraphs = pipeline::doc_paragraphs(loaded.doc);
  const std::size_t parts = pipeline::paragraph_parts(loaded.doc).size();
  const pipeline::RenderTerms terms{{}, {}, {{"Jan Kos", "person"}, {"Ewa Nowak", "person"}}, {}, {}, {}};
  const auto out = pipeline::render_output_last(loaded.doc, paragraphs, kept.plan.items, MARKER,
                                                pdf::RedactMode::Auto, nullptr, terms);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->bytes, kept.out->bytes);
  EXPECT_EQ(out->paragraphs, kept.out->paragraphs);
  EXPECT_TRUE(std::get<pipeline::Pdf>(loaded.doc.form).text.lines.empty());
  EXPECT_EQ(pipeline::paragraph_parts(loaded.doc).size(), parts);
}

// The text pdftotext reads in a PDF in content order (slanted lines stay whole), without white space.
std::string solid_text(const pdf_fixtures::TempDir& dir, const std::string& name, const std::string& bytes) {
  pdf_fixtures::write_file(dir.path() / name, bytes);
  const auto text = dir.path() / (name + ".txt");
  if (pdf_fixtures::run(
          {"pdftotext", "-raw", "-enc", "UTF-8", (dir.path() / name).string(), text.string()}) != 0)
    return "<pdftotext failed>";
  std::string out;
  for (char c : pdf_fixtures::read_text(text)) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out += c;
  }
  return out;
}

// Lines at 90 and 30 degrees from four producers, and a Type 3 font whose FontBBox is three times
// its glyphs' height: the name is gone from what pdftotext reads, no page is written as an image, and
// the other characters stay in the text layer.
TEST(RenderPdf, TurnedLinesAndLooseFontBoxesStayVector) {
  ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR));
  pdf_fixtures::TempDir dir;
  const auto script =
      (std::filesystem::path(ZR_TEST_DATA_DIR).parent_path() / "support" / "turned_pdfs.py").string();
  ASSERT_EQ(pdf_fixtures::run({"/usr/bin/python3", script, dir.path().string()}), 0);
  const std::string name = "Margaret Hollings", squeezed = "MargaretHollings";
  for (const char* file : {"reportlab.pdf", "mupdf.pdf", "pango30.pdf", "pango90.pdf", "type3.pdf"}) {
    const auto bytes = pdf_fixtures::read_file(dir.path() / file);
    const std::string input(bytes.begin(), bytes.end());
    const auto out = render(input, "pdf", {{name, "person"}});
    ASSERT_TRUE(out.out) << file << ": " << out.out.error();
    // A turned line is one paragraph: the name is found there once, not letter by letter.
    for (const std::string& paragraph : out.paragraphs) EXPECT_NE(paragraph, "M") << file;
    ASSERT_TRUE(out.out->pdf_pages) << file;
    EXPECT_EQ(out.out->pdf_pages->raster_pages, 0u) << file;
    for (const auto& f : out.out->pdf_pages->fallbacks)
      ADD_FAILURE() << file << ": " << f.reason << " " << f.detail;

    std::string before = solid_text(dir, std::string("in-") + file, input);
    const std::string after = solid_text(dir, std::string("out-") + file, out.out->bytes);
    EXPECT_EQ(after.find(squeezed), std::string::npos) << file << ": " << after;
    EXPECT_EQ(after.find("Hollings"), std::string::npos) << file << ": " << after;
    ASSERT_NE(before.find(squeezed), std::string::npos) << file << ": " << before;
    for (auto at = before.find(squeezed); at != std::string::npos; at = before.find(squeezed))
      before.erase(at, squeezed.size());
    std::map<char, std::size_t> left;
    for (char c : after) ++left[c];
    std::size_t kept = 0;
    for (char c : before) {
      if (left[c] > 0) --left[c], ++kept;
    }
    EXPECT_GE(kept * 100, before.size() * 95) << file << ": " << kept << " of " << before.size() << "\n"
                                              << after;
  }
}

// An e-mail address that a narrow column wraps inside its domain is one value: both lines are boxed.
TEST(RenderPdf, AddressWrappedInsideItsDomainIsRemovedFromBothLines) {
  ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR));
  const auto bytes = pdf_fixtures::normalise(pdf_fixtures::source(
      {{"BT /F1 8 Tf 11 TL 10 80 Td (Write to rosamund_f69@fabrika) Tj T* (m-trust.co.uk by Friday.) Tj T* "
        "(The office is open.) Tj ET"}}));
  const std::string value = "rosamund_f69@fabrikam-trust.co.uk";
  const auto out = render(std::string(bytes.begin(), bytes.end()), "pdf", {{value, "email"}});
  ASSERT_TRUE(out.out) << out.out.error();
  ASSERT_EQ(out.plan.items.size(), 1u);
  pdf_fixtures::TempDir dir;
  const std::string after = solid_text(dir, "out.pdf", out.out->bytes);
  for (const char* part : {"rosamund", "fabrika", "m-trust", "co.uk"})
    EXPECT_EQ(after.find(part), std::string::npos) << part << " in " << after;
  EXPECT_NE(after.find("Friday."), std::string::npos) << after;
  EXPECT_NE(after.find("Theofficeisopen."), std::string::npos) << after;
}

TEST(RenderPdf, ItemWithoutLocatableCharactersRefusesNamingItsParagraph) {
  ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR));
  pipeline::Pdf pdf;
  pdf.text.pages = {{612, 792, 0}, {612, 792, 0}};
  pdf.text.lines = {line_of("Intro Jan Kos", 0, true), line_of("Jan Kos", 1, false)};
  pdf.blocks = pdf::blocks::blocks(pdf.text);
  ASSERT_EQ(pdf.blocks.size(), 2u);
  const std::vector<std::string> paragraphs = {pdf.blocks[0].text, pdf.blocks[1].text};
  pipeline::RenderTerms terms;
  terms.terms = {{"Jan Kos", "person"}};

  // The locatable item gives one box over its characters, with its original value.
  const std::vector<PlanItem> first = {{"[A]", 0, {6, 13}, false}};
  const auto boxes = pipeline::pdf_redactions(pdf, paragraphs, first, terms);
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 1u);
  EXPECT_EQ((*boxes)[0].placeholder, "[A]");
  EXPECT_EQ((*boxes)[0].original, "Jan Kos");
  EXPECT_EQ((*boxes)[0].rect, (pdf::Rect{108, 700, 150, 712}));

  const std::vector<PlanItem> items = {{"[A]", 0, {6, 13}, false}, {"[A]", 1, {0, 7}, false}};
  const pipeline::LoadedDoc doc{std::move(pdf)};
  const auto out =
      pipeline::render_output(doc, paragraphs, items, MARKER, pdf::RedactMode::Auto, nullptr, terms);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), messages::pdf_span_not_locatable(2));
}

}  // namespace
