#include "desktop/src/pipeline/preview.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/pipeline/render.h"
#include "desktop/src/terms.h"
#include "engine/tests/support/pdf_fixtures.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using pipeline::PlanItem;

const std::string PDFIUM_DIR = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium";

TEST(WithItems, AppliesOrRefusesABadPlan) {
  struct Case {
    std::string text;
    std::vector<PlanItem> items;
    std::string want;  // "!" for the refusal
  };
  const Case cases[] = {
      {"Ann met Bob.", {{"[A]", 0, {0, 3}}, {"[B]", 0, {8, 11}}}, "[A] met [B]."},
      {"Ann met Bob.", {{"[B]", 0, {8, 11}}, {"[A]", 0, {0, 3}}}, "[A] met [B]."},
      // A later piece of a broken name is removed.
      {"Ann Lee", {{"[A]", 0, {0, 3}, true}, {"", 0, {4, 7}, true}}, "[A] "},
      // Equal starts keep their order: the empty insertion, then the replacement before it.
      {"Ann", {{"[A]", 0, {0, 3}}, {"<", 0, {0, 0}}}, "<[A]"},
      {"Ann met Bob.", {{"[A]", 0, {0, 5}}, {"[B]", 0, {4, 11}}}, "!"},  // overlapping
      {"żółw", {{"[A]", 0, {0, 1}}}, "!"},                               // inside a character
      {"Ann", {{"[A]", 0, {2, 9}}}, "!"},                                // past the text
      {"Ann", {{"[A]", 0, {2, 1}}}, "!"},                                // reversed
  };
  for (const Case& c : cases) {
    std::vector<const PlanItem*> items;
    for (const PlanItem& i : c.items) items.push_back(&i);
    const auto out = pipeline::with_items(c.text, items);
    if (c.want == "!") {
      ASSERT_FALSE(out.has_value()) << c.text << " gave " << *out;
      EXPECT_EQ(out.error(), "replacement span invalid or overlapping");
    } else {
      ASSERT_TRUE(out.has_value()) << c.text;
      EXPECT_EQ(*out, c.want);
    }
  }
}

struct Fixture {
  vault_test::Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  std::string id;

  Fixture() {
    auto state = vault.create_matter("Case", vault::PlaceholderStyle::Label);
    EXPECT_TRUE(state.has_value());
    id = state->meta.id;
    EXPECT_TRUE(vault.save(*state).has_value());
  }
  std::string state_file() const { return vault_test::slurp(vault.file_path(vault::FileKind::MatterState, id)); }
  fs::path input(const std::string& name, std::string_view bytes) const {
    vault_test::spit(dir.path() / name, bytes);
    return dir.path() / name;
  }
  pipeline::Detected detected(const fs::path& path) const {
    auto state = vault.load(id);
    EXPECT_TRUE(state.has_value());
    auto loaded = pipeline::load_doc_ocr(path, nullptr);
    EXPECT_TRUE(loaded.has_value());
    auto out = pipeline::detect_doc(*state, loaded->doc, "share", nullptr);
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }
};

TEST(Preview, ShowsParagraphsWithItemsAndForgetsThePlaceholders) {
  Fixture f;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"John Smith", "Anna Kowalska"},
                                               "person"));
  const fs::path in = f.input("memo.txt", "John Smith met Anna Kowalska.\nNothing to see here.\nBye.\n");
  const pipeline::Detected d = f.detected(in);
  const std::string fingerprint = pipeline::detections_fingerprint(d.detections);
  const std::set<std::uint64_t> all = pipeline::default_selection(d.detections);
  const std::string before = f.state_file();

  auto out = pipeline::preview(f.vault, f.id, in, "share", all, {}, nullptr, fingerprint, nullptr);
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->paragraphs.size(), 1u);
  const pipeline::PreviewParagraph& p = out->paragraphs[0];
  EXPECT_EQ(p.para, 0u);
  EXPECT_EQ(p.before, "John Smith met Anna Kowalska.");
  ASSERT_EQ(out->assignments.size(), 2u);
  EXPECT_EQ(out->replaced, 2u);
  EXPECT_EQ(out->entities, 2u);
  EXPECT_EQ(p.after, out->assignments[0].placeholder + " met " + out->assignments[1].placeholder + ".");
  // Nothing was saved: the next preview gets the same placeholders from the same stored state.
  EXPECT_EQ(f.state_file(), before);
  auto again = pipeline::preview(f.vault, f.id, in, "share", all, {}, nullptr, fingerprint, nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->paragraphs, out->paragraphs);

  // An empty selection plans nothing.
  auto none = pipeline::preview(f.vault, f.id, in, "share", {}, {}, nullptr, fingerprint, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->paragraphs.empty());
  EXPECT_TRUE(none->assignments.empty());
  EXPECT_EQ(none->replaced, 0u);
  EXPECT_EQ(none->entities, 0u);

  // Detections that changed since the review: the fingerprint message and no preview.
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Bye"}, std::nullopt));
  auto stale = pipeline::preview(f.vault, f.id, in, "share", all, {}, nullptr, fingerprint, nullptr);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), pipeline::check_fingerprint(f.detected(in).detections, fingerprint).error());
}

TEST(Preview, FailuresAreMessages) {
  Fixture f;
  const fs::path in = f.input("a.txt", "text\n");
  EXPECT_EQ(pipeline::preview(f.vault, "0123456789abcdef", in, "share", {}, {}, nullptr, std::nullopt, nullptr)
                .error()
                .rfind("matter not found", 0),
            0u);
  EXPECT_FALSE(pipeline::preview(f.vault, f.id, f.dir.path() / "missing.txt", "share", {}, {}, nullptr,
                                 std::nullopt, nullptr));
  EXPECT_EQ(pipeline::preview(f.vault, f.id, in, "nope", {}, {}, nullptr, std::nullopt, nullptr).error(),
            "unknown preset: nope");
}

// A Word package with a comment and a tracked insertion and deletion.
std::string commented_docx() {
  return zip_fixture::build({
      {"[Content_Types].xml",
       "<Types><Override PartName=\"/word/comments.xml\" ContentType=\"c\"/><Override "
       "PartName=\"/word/document.xml\" ContentType=\"d\"/></Types>"},
      {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml",
       "<w:document><w:body><w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>Kept</w:t></w:r>"
       "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>"
       "<w:ins w:id=\"1\" w:author=\"Ann\"><w:r><w:t> added</w:t></w:r></w:ins>"
       "<w:del w:id=\"2\" w:author=\"Bob\"><w:r><w:delText> gone</w:delText></w:r></w:del></w:p></w:body></w:document>"},
      {"word/_rels/document.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"comments.xml\"/></Relationships>"},
      {"word/comments.xml", "<w:comments><w:comment w:id=\"0\" w:author=\"Ann\"><w:p/></w:comment></w:comments>"},
  });
}

TEST(PreviewDocx, CleansWordFilesOnly) {
  Fixture f;
  const fs::path in = f.input("x.DOCX", commented_docx());
  auto out = pipeline::preview_docx_bytes(in);
  ASSERT_TRUE(out.has_value()) << out.error();
  const fs::path written = f.dir.path() / "clean.docx";
  vault_test::spit(written, *out);
  // unzip as the outside judge: a sound archive, no comment part, no tracked change in the body.
  const auto tested = zip_fixture::run({"unzip", "-t", written.string()});
  EXPECT_EQ(tested.status, 0) << tested.out;
  const auto listed = zip_fixture::run({"unzip", "-l", written.string()});
  ASSERT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out.find("comments.xml"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("word/document.xml"), std::string::npos);
  const auto body = zip_fixture::run({"unzip", "-p", written.string(), "word/document.xml"});
  ASSERT_EQ(body.status, 0);
  for (const char* gone : {"w:ins", "w:del", "commentReference", "commentRange", "gone"})
    EXPECT_EQ(body.out.find(gone), std::string::npos) << gone << " in " << body.out;
  EXPECT_NE(body.out.find("added"), std::string::npos) << body.out;
  EXPECT_EQ(vault_test::slurp(in), commented_docx()) << "the input is untouched";

  const std::pair<std::uint8_t, std::string> refused[] = {
      {0, "仅 docx 文件有版式预览"},
      {1, "Layout preview is available for docx only"},
      {2, "La vista previa con formato solo está disponible para docx"},
      {3, "L'aperçu mis en page n'est disponible que pour les .docx"},
      {9, "Layout preview is available for docx only"},
  };
  const fs::path doc = f.input("x.doc", commented_docx());
  for (const auto& [lang, text] : refused) {
    messages::UI_LANG = lang;
    EXPECT_EQ(pipeline::preview_docx_bytes(doc).error(), text) << int(lang);
  }
  messages::UI_LANG = 1;
  EXPECT_EQ(pipeline::preview_docx_bytes(f.dir.path() / "noext").error(), refused[1].second);
  EXPECT_FALSE(pipeline::preview_docx_bytes(f.dir.path() / "missing.docx").has_value());
  EXPECT_FALSE(pipeline::preview_docx_bytes(f.input("bad.docx", "not a zip")).has_value());
}

// Runs before any test of this file binds the engine (each test runs in its own process).
TEST(PreviewPdf, RefusalsBeforeDrawing) {
  const pipeline::LoadedDoc text{pipeline::Text{"hello", text::SourceEncoding::Utf8}};
  messages::UI_LANG = 3;
  EXPECT_EQ(pipeline::preview_pdf_page(text, 0, 100, {}).error(),
            "L'aperçu par page n'est disponible que pour les fichiers PDF.");
  messages::UI_LANG = 1;
  EXPECT_EQ(pipeline::preview_pdf_page(text, 0, 100, {}).error(), "Page previews are only available for PDF files.");
  if (pdf::PdfEngine::current()) GTEST_SKIP() << "engine already bound in this process";
  const pipeline::LoadedDoc pdf{pipeline::Pdf{}};
  EXPECT_EQ(pipeline::preview_pdf_page(pdf, 0, 100, {}).error(), "The PDF runtime library is not bound");
}

// Five A4-wide pages; text on the first two.
pipeline::LoadedDoc five_pages() {
  std::vector<pdf_fixtures::PageSpec> pages;
  pages.emplace_back("BT /F1 24 Tf 72 300 Td (Hello Jan Kos) Tj ET");
  pages.emplace_back("BT /F1 24 Tf 72 300 Td (Second page) Tj ET");
  for (int i = 0; i < 3; ++i) pages.emplace_back("");
  for (auto& p : pages) p.media_box = "[0 0 600 400]";
  const std::vector<std::uint8_t> bytes = pdf_fixtures::normalise(pdf_fixtures::source(pages));
  EXPECT_FALSE(bytes.empty());
  auto loaded = pipeline::load_bytes(std::string(bytes.begin(), bytes.end()), "pdf", nullptr, 0);
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return std::move(loaded->doc);
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The PNG read back by libpng, as RGB.
std::optional<Decoded> decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
  return out;
}

TEST(PreviewPdf, DrawsSpansAndListsWhatCannotBeShown) {
  ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR));
  const pipeline::LoadedDoc doc = five_pages();
  const auto& pdf = std::get<pipeline::Pdf>(doc.form);
  ASSERT_EQ(pdf.blocks.size(), 2u);
  ASSERT_EQ(pdf.blocks[0].text, "Hello Jan Kos");

  const pipeline::PreviewSpan spans[] = {
      {70, 0, 6, 13},     // "Jan Kos"
      {71, 9, 0, 3},      // no such paragraph
      {72, 1, 0, 6},      // on page 2: cannot be placed on page 1
      {73, 0, 40, 50},    // past the paragraph's characters
      {74, 0, 0, 5},      // "Hello"
  };
  auto out = pipeline::preview_pdf_page(doc, 0, 1200, spans);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->width, 1200u);
  EXPECT_EQ(out->height, 800u);
  EXPECT_EQ(out->missing, (std::vector<std::uint64_t>{71, 72, 73}));
  ASSERT_EQ(out->boxes.size(), 2u);
  EXPECT_EQ(out->boxes[0].first, 70u);
  EXPECT_EQ(out->boxes[1].first, 74u);

  const auto png = decode(out->png);
  ASSERT_TRUE(png.has_value());
  ASSERT_EQ(png->width, 1200u);
  ASSERT_EQ(png->height, 800u);
  auto dark_in = [&](const pdf::PixelRect& r) {
    std::size_t dark = 0;
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        if (png->rgb[(static_cast<std::size_t>(y) * png->width + static_cast<std::size_t>(x)) * 3] < 128) ++dark;
    return dark;
  };
  // Scale 2: the text's baseline at y = 300 pt lies at pixel row (400 - 300) * 2 = 200, starting at
  // x = 72 * 2; "Hello" comes first, "Jan Kos" after it on the same row, both drawn in black.
  const pdf::PixelRect hello = out->boxes[1].second;
  const pdf::PixelRect jan = out->boxes[0].second;
  EXPECT_NEAR(hello.x0, 144, 4);
  EXPECT_LT(hello.x1, jan.x0);
  EXPECT_LE(hello.y0, 200);
  EXPECT_GE(hello.y1, 180);
  EXPECT_NEAR(jan.y0, hello.y0, 2);
  EXPECT_GT(dark_in(hello), 50u);
  EXPECT_GT(dark_in(jan), 50u);
  // Left of the text and below it the page is blank.
  EXPECT_EQ(dark_in({0, 0, 140, 800}), 0u);
  EXPECT_EQ(dark_in({0, 260, 1200, 800}), 0u);
}

TEST(PreviewPdf, WidthIsClampedAndPagesCounted) {
  ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR));
  const pipeline::LoadedDoc doc = five_pages();
  const std::pair<std::size_t, std::uint64_t> widths[] = {{10, 64}, {0, 64}, {10000, 4096}, {640, 640}};
  for (const auto& [asked, got] : widths) {
    auto out = pipeline::preview_pdf_page(doc, 4, asked, {});
    ASSERT_TRUE(out.has_value()) << asked;
    EXPECT_EQ(out->width, got) << asked;
    const auto png = decode(out->png);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, got);
  }
  EXPECT_EQ(pipeline::preview_pdf_page(doc, 5, 100, {}).error(), "Page 6 was requested, but this PDF has 5 pages.");
}


// A span over two lines of one paragraph gives one box per line, both under the span's index; a span
// whose characters run past the paragraph is cut at its end.
TEST(PreviewPdf, OneBoxPerPieceOfASpan) {
  ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR));
  std::vector<pdf_fixtures::PageSpec> pages;
  pages.emplace_back("BT /F1 24 Tf 72 300 Td (Hello Jan) Tj 0 -28 Td (Kos was here) Tj ET");
  pages[0].media_box = "[0 0 600 400]";
  const std::vector<std::uint8_t> bytes = pdf_fixtures::normalise(pdf_fixtures::source(pages));
  auto loaded = pipeline::load_bytes(std::string(bytes.begin(), bytes.end()), "pdf", nullptr, 0);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const auto& pdf = std::get<pipeline::Pdf>(loaded->doc.form);
  ASSERT_EQ(pdf.blocks.size(), 1u);
  const std::string& text = pdf.blocks[0].text;
  const std::size_t jan = text.find("Jan");
  const std::size_t here = text.find("here");
  ASSERT_NE(jan, std::string::npos) << text;
  ASSERT_NE(here, std::string::npos) << text;
  const pipeline::PreviewSpan spans[] = {
      {5, 0, jan, jan + 7},      // "Jan" and "Kos" on two lines
      {6, 0, here, here + 100},  // "here" and beyond the paragraph
  };
  auto out = pipeline::preview_pdf_page(loaded->doc, 0, 600, spans);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->missing.empty());
  ASSERT_EQ(out->boxes.size(), 3u);
  EXPECT_EQ(out->boxes[0].first, 5u);
  EXPECT_EQ(out->boxes[1].first, 5u);
  EXPECT_EQ(out->boxes[2].first, 6u);
  // Line one above line two; "here" on line two, right of "Kos".
  EXPECT_LT(out->boxes[0].second.y1, out->boxes[1].second.y1);
  EXPECT_NEAR(out->boxes[2].second.y0, out->boxes[1].second.y0, 2);
  EXPECT_GT(out->boxes[2].second.x0, out->boxes[1].second.x1);
}

}  // namespace
