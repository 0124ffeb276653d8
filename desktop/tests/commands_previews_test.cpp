// Page previews and the PDF side of detection: the remembered PDF reused by path and file stamp
// (loads counted), the image width limits, the refusals, the extension tests, and the page count of
// a PDF whose last page has no text.
#include "desktop/src/commands/previews.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "desktop/src/commands/document.h"
#include "desktop/src/messages.h"
#include "desktop/tests/support/command_fixture.h"
#include "desktop/tests/support/documents.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using command_fixture::Installation;
using Json = nlohmann::json;

// The keys of a JSON object's text, in their written order.
std::vector<std::string> keys_of(const std::string& text) {
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}


std::string text_page(const std::string& text) { return "BT /F1 12 Tf 10 50 Td (" + text + ") Tj ET"; }

std::string pdf_of(const std::vector<std::string>& texts, const std::string& media_box = "[0 0 200 100]") {
  std::vector<pdf_fixtures::PageSpec> pages;
  for (const std::string& t : texts) {
    pages.emplace_back(text_page(t));
    pages.back().media_box = media_box;
  }
  const auto bytes = pdf_fixtures::normalise(pdf_fixtures::source(pages));
  return {bytes.begin(), bytes.end()};
}

// Page previews of an installation whose loads are counted.
struct Previews : Installation {
  std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);
  Previews() {
    ctx.load_doc = [n = loads](const fs::path& p, pdf::OcrPage* ocr) {
      ++*n;
      return pipeline::load_doc_ocr(p, ocr);
    };
  }
  commands::PreviewResult<commands::PagePreviewDto> page(const fs::path& path, std::uint64_t number,
                                                         std::uint64_t width = 200) {
    return commands::pdf_page_preview(ctx, previews, ocr, path, number, width, {});
  }
};

TEST(PagePreview, ReusesTheDocumentDetectionRemembered) {
  Previews p;
  const fs::path in = p.input("a.pdf", pdf_of({"Letter to John Smith", "Second page"}));
  auto report = commands::detect_now(p.ctx, p.ner, p.ocr, p.previews, p.matter, in, "share");
  ASSERT_TRUE(report) << report.error();
  auto page = p.page(in, 1);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*p.loads, 0) << "read again after detection";
  EXPECT_EQ(page->page, 1u);
  EXPECT_TRUE(page->image.starts_with("data:image/png;base64,iVBORw0KGgo")) << page->image.substr(0, 40);
  const std::string json = page->to_json();
  EXPECT_TRUE(json.ends_with(R"(,"boxes":[],"missing":[]})")) << json.substr(json.size() - 40);
  EXPECT_EQ(keys_of(json), (std::vector<std::string>{"page", "width", "height", "image", "boxes", "missing"}));

  // The same file named with a doubled separator and a "." component.
  ASSERT_TRUE(p.page(p.docs.string() + "//./a.pdf", 2));
  EXPECT_EQ(*p.loads, 0);
}

TEST(PagePreview, LoadsAgainWhenTheFileChangesOrAnotherPdfCameBetween) {
  Previews p;
  const fs::path a = p.input("a.pdf", pdf_of({"First file"}));
  const fs::path b = p.input("b.pdf", pdf_of({"Second file"}));
  ASSERT_TRUE(p.page(a, 1));
  ASSERT_TRUE(p.page(a, 1));
  EXPECT_EQ(*p.loads, 1);
  ASSERT_TRUE(p.page(b, 1));
  ASSERT_TRUE(p.page(a, 1));
  ASSERT_TRUE(p.page(b, 1));
  EXPECT_EQ(*p.loads, 4) << "two PDFs alternately each load";

  // Saved anew with the same size: only the modification time tells.
  const auto before = fs::last_write_time(b);
  fs::last_write_time(b, before + std::chrono::nanoseconds(1500));
  ASSERT_TRUE(p.page(b, 1));
  EXPECT_EQ(*p.loads, 5);
  p.input("b.pdf", pdf_of({"Second file, saved again"}));
  ASSERT_TRUE(p.page(b, 1));
  EXPECT_EQ(*p.loads, 6);
  EXPECT_EQ(p.previews.cached.get()->path, b);
}

TEST(PagePreview, WidthLimitsAndPageRefusals) {
  Previews p;
  // A letter-sized page: 4,096 pixels stay within the engine's 8 pixels per point.
  const fs::path in = p.input("a.pdf", pdf_of({"One", "Two"}, "[0 0 612 792]"));
  const std::pair<std::uint64_t, std::uint64_t> widths[] = {{10, 64}, {10000, 4096}, {306, 306}};
  for (const auto& [asked, got] : widths) {
    auto page = p.page(in, 1, asked);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->width, got) << asked;
    EXPECT_NEAR(static_cast<double>(page->height), got * 792.0 / 612.0, 1.0) << asked;
  }
  auto zero = p.page(in, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Page 0 was requested, but this PDF has 2 pages.");
  auto past = p.page(in, 3);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "Page 3 was requested, but this PDF has 2 pages.");
}

// Spans as the review list gives them: a located one gets its box on the page, in image pixels; one
// whose paragraph is not in the document is listed as missing.
TEST(PagePreview, SpansGiveBoxesOrMissing) {
  Previews p;
  const fs::path in = p.input("a.pdf", pdf_of({"Letter to John Smith"}));
  const std::vector<pipeline::PreviewSpan> spans = {{7, 0, 10, 14}, {8, 99, 0, 4}};
  auto page = commands::pdf_page_preview(p.ctx, p.previews, p.ocr, in, 1, 400, spans);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->missing, std::vector<std::uint64_t>{8});
  ASSERT_EQ(page->boxes.size(), 1u);
  const commands::PageBoxDto& box = page->boxes[0];
  EXPECT_EQ(box.index, 7u);
  // "John" sits on the text line 50 points up a 100-point page, right of the page's left edge.
  EXPECT_GT(box.x0, 0);
  EXPECT_LT(box.x0, box.x1);
  EXPECT_LE(box.x1, static_cast<std::int32_t>(page->width));
  EXPECT_LT(box.y0, box.y1);
  EXPECT_LT(box.y0, static_cast<std::int32_t>(page->height) / 2 + 10);
  const std::string box_json = R"({"index":7,"x0":)" + std::to_string(box.x0) + R"(,"y0":)" +
                               std::to_string(box.y0) + R"(,"x1":)" + std::to_string(box.x1) + R"(,"y1":)" +
                               std::to_string(box.y1) + "}";
  const std::string text = page->to_json();
  EXPECT_TRUE(text.ends_with(R"(,"boxes":[)" + box_json + R"(],"missing":[8]})")) << text.substr(text.size() - 80);
}

TEST(PagePreview, WordFilesGetTheirOwnPreview) {
  Previews p;
  const fs::path word = p.input("X.DOCX", documents::docx({"Hello"}));
  auto page = p.page(word, 1);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "Page previews are only available for PDF files.");
  messages::UI_LANG = 2;
  EXPECT_EQ(p.page(word, 1).error(), "La vista previa por páginas solo está disponible para archivos PDF.");
  messages::UI_LANG = 1;
  auto bytes = commands::preview_doc(word);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(bytes->starts_with("PK"));
  EXPECT_FALSE(commands::preview_doc(p.input("x.doc", "x")));
}

// The test vectors of RFC 4648, and bytes from the top of the alphabet.
TEST(PagePreview, Base64OfThePng) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(commands::base64(bytes), text) << bytes;
}

TEST(Extensions, PdfAndMail) {
  struct Case {
    const char* path;
    bool may_hold, pdf;
  };
  const Case cases[] = {{"m.Eml", true, false}, {"X.PDF", true, true}, {"a.pdf", true, true},
                        {"a", false, false},   {".pdf", false, false}, {"a.pdfx", false, false},
                        {"a.docx", false, false}, {"dir.pdf/a.txt", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(pipeline::may_hold_pdf(c.path), c.may_hold) << c.path;
    EXPECT_EQ(pipeline::is_pdf(c.path), c.pdf) << c.path;
  }
}

TEST(DetectPdf, CapitalExtensionIsKeptAndAFailedDetectionStillReplacesTheEntry) {
  Previews p;
  const fs::path upper = p.input("X.PDF", pdf_of({"Hello"}));
  ASSERT_TRUE(commands::detect_now(p.ctx, p.ner, p.ocr, p.previews, p.matter, upper, "share"));
  ASSERT_TRUE(p.previews.cached.get());
  EXPECT_EQ(p.previews.cached.get()->path, upper);

  const fs::path other = p.input("other.pdf", pdf_of({"Other"}));
  auto failed = commands::detect_now(p.ctx, p.ner, p.ocr, p.previews, p.matter, other, "no-such-preset");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "unknown preset: no-such-preset");
  EXPECT_EQ(p.previews.cached.get()->path, other);
  ASSERT_TRUE(p.page(other, 1));
  EXPECT_EQ(*p.loads, 0);
}

TEST(DetectPdf, PageCountIsThePdfsWhenTheLastPageHasNoText) {
  Previews p;
  pdf_fixtures::PageSpec scan("q 200 0 0 100 0 0 cm /Im1 Do Q");
  scan.resources = "<< /XObject << /Im1 4 0 R >> >>";
  const std::string image = pdf_fixtures::stream(
      "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
      std::string("\x00\xff\xff\x00", 4));
  const auto bytes = pdf_fixtures::normalise(
      pdf_fixtures::source({pdf_fixtures::PageSpec(text_page("Page one")), pdf_fixtures::PageSpec(text_page("Page two")),
                            scan},
                           {image}));
  const fs::path in = p.input("scan.pdf", std::string(bytes.begin(), bytes.end()));
  auto report = commands::detect_now(p.ctx, p.ner, p.ocr, p.previews, p.matter, in, "share");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->paragraph_pages, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(report->page_count, 3u);
  EXPECT_EQ(report->page_sizes.size(), 3u);
  const Json j = Json::parse(report->to_json());
  EXPECT_EQ(j["pageSizes"][2].dump(), "[200.0,100.0]");
  ASSERT_TRUE(p.page(in, 3));
}

// A mail file prepares the PDF engine as a PDF does: a configured library that cannot be bound fails
// with the binding's text; a text file never asks for it. Binding is once per process: a child runs it.
TEST(DetectPdf, MailFailsWithTheBindingTextOfABrokenLibrary) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Installation inst;
    auto h = host::host(inst.ctx.app);
    auto s = h->load_settings();
    s->pdfium_path = (inst.docs / "libpdfium.so").string();
    inst.input("libpdfium.so", "not a library");
    bool ok = h->save_settings(*s).has_value();
    const auto want = h->ensure_pdf();
    ok = ok && !want;
    const fs::path mail = inst.input("m.eml", "From: a@example.com\r\nSubject: x\r\n\r\nHello\r\n");
    auto detected = commands::detect_now(inst.ctx, inst.ner, inst.ocr, inst.previews, inst.matter, mail, "share");
    ok = ok && !detected && detected.error() == want.error();
    const fs::path text = inst.input("a.txt", "Hello\n");
    ok = ok && commands::detect_now(inst.ctx, inst.ner, inst.ocr, inst.previews, inst.matter, text, "share");
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
