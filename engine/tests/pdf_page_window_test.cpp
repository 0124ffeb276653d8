#include "engine/src/pdf/page_window.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/src/pdf/pdfium.h"
#include "engine/src/pdf/vector.h"
#include "engine/src/pdf/verify.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using namespace pdf_fixtures;
using pdf::verify::PageCheck;

const std::string PDFIUM_DIR = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium";
constexpr int PAGES = 7;

// Every page edited, each checked for "Secret".
std::vector<PageCheck> every_page_checked() {
  std::vector<PageCheck> checks;
  for (int i = 0; i < PAGES; ++i) {
    PageCheck check;
    check.page = static_cast<std::size_t>(i);
    check.edited = true;
    check.values = {"Secret"};
    checks.push_back(check);
  }
  return checks;
}

std::string page_content(int i, int x = 10) {
  return "BT /F1 12 Tf " + std::to_string(x) + " 50 Td (Page" + std::to_string(i) + " Secret" +
         std::string(i == 6 ? "" : "ive") + " words) Tj ET";
}

// Seven pages in a tree of two nodes under the root: the root gives the font, the first node
// (pages 0-2) a quarter turn, the second (pages 3-6) a wider media box; no page says any of it.
std::string nested_source() {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 7 /Resources << /Font << /F1 3 0 R >> >> "
      "/MediaBox [0 0 200 100] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 8 0 R 10 0 R] /Count 3 /Rotate 90 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [12 0 R 14 0 R 16 0 R 18 0 R] /Count 4 /MediaBox [0 0 300 120] >>",
  };
  for (int i = 0; i < PAGES; ++i) {
    const int number = static_cast<int>(objects.size()) + 1;
    objects.push_back("<< /Type /Page /Parent " + std::string(i < 3 ? "4" : "5") + " 0 R /Contents " +
                      std::to_string(number + 1) + " 0 R >>");
    objects.push_back(stream("", page_content(i)));
  }
  std::string out = "%PDF-1.7\n";
  for (std::size_t i = 0; i < objects.size(); ++i)
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  return out + "trailer\n<< /Root 1 0 R /Size " + std::to_string(objects.size() + 1) + " >>\n%%EOF\n";
}

// The same pages in one flat tree with every attribute on the page; page `moved` has its text 5
// points to the right.
std::vector<std::uint8_t> flat(int moved) {
  std::vector<PageSpec> pages;
  for (int i = 0; i < PAGES; ++i) {
    PageSpec page(page_content(i, i == moved ? 15 : 10), i < 3 ? "/Rotate 90" : "");
    page.media_box = i < 3 ? "[0 0 200 100]" : "[0 0 300 120]";
    pages.push_back(page);
  }
  return normalise(source(pages));
}

// `pdf_source` written out by qpdf with `options`.
std::vector<std::uint8_t> written(const std::string& pdf_source, const std::string& options) {
  TempDir dir;
  write_file(dir.path() / "in.pdf", pdf_source);
  const int rc = run({"qpdf", options, (dir.path() / "in.pdf").string(), (dir.path() / "out.pdf").string()});
  if (rc != 0 && rc != 3) return {};
  return read_file(dir.path() / "out.pdf");
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string describe(const pdf::verify::Failures& failures) {
  std::string out;
  for (const auto& [page, failure] : failures)
    out += std::to_string(page) + ":" + std::to_string(failure.index()) + " ";
  return out;
}

// Both ways the file can list its objects: a cross-reference table, or streams (objects packed too).
class PageWindowTest : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR)); }
  std::vector<std::uint8_t> nested() const { return written(nested_source(), GetParam()); }
  std::unique_lock<std::mutex> lock{pdf::GUARD};
};

INSTANTIATE_TEST_SUITE_P(PdfXref, PageWindowTest,
                         testing::Values("--object-streams=disable", "--object-streams=generate"));

TEST_P(PageWindowTest, WindowHoldsItsPagesWithWhatTheyInherit) {
  const auto bytes = nested();
  ASSERT_FALSE(bytes.empty());
  const auto windows = pdf::page_window::Windows::read(bytes);
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->page_count(), 7u);

  // Pages 2 and 3 straddle both nodes: the first turned, the second wider.
  const std::string file = as_text(bytes) + windows->update(2, 4);
  TempDir dir;
  write_file(dir.path() / "w.pdf", file);
  EXPECT_EQ(run({"qpdf", "--check", (dir.path() / "w.pdf").string()}), 0);
  const auto text = tool_output({"pdftotext"}, file);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Page2"), std::string::npos) << *text;
  EXPECT_NE(text->find("Page3"), std::string::npos) << *text;
  for (const char* other : {"Page1", "Page4"}) EXPECT_EQ(text->find(other), std::string::npos) << *text;

  auto window = windows->open(bytes, 2, 4);
  ASSERT_TRUE(window) << window.error().detail;
  ASSERT_EQ(window->doc->page_count(), 2u);
  const auto& f = pdf::pdfium::api();
  const std::vector<std::pair<int, float>> want = {{1, 100}, {0, 300}};  // rotation, width in points
  for (std::size_t i = 0; i < want.size(); ++i) {
    auto page = pdf::pdfium::Page::load(*window->doc, i);
    ASSERT_TRUE(page);
    EXPECT_EQ(f.FPDFPage_GetRotation(page->get()), want[i].first) << i;
    EXPECT_FLOAT_EQ(f.FPDF_GetPageWidthF(page->get()), want[i].second) << i;
    auto text_page = pdf::pdfium::TextPage::load(*page);
    ASSERT_TRUE(text_page);  // the font comes from the root
    EXPECT_NE(pdf::page_text(*text_page).find("Page" + std::to_string(2 + i)), std::string::npos);
  }
}

TEST_P(PageWindowTest, VerificationInWindowsFindsWhatWholeReadingFinds) {
  const auto original = nested();
  const auto output = flat(5);
  ASSERT_FALSE(original.empty());
  ASSERT_FALSE(output.empty());
  const std::vector<PageCheck> checks = every_page_checked();
  // A page of the last window still fails on its moved text, and page 6 shows the value; every other
  // page reads as the original, which only holds when what the pages inherit is honoured.
  for (const std::size_t window : {std::size_t{2}, std::size_t{3}, pdf::WINDOW_PAGES}) {
    std::vector<std::size_t> done;
    auto got = pdf::verify::verify_pages(
        original, output, checks, [&](std::size_t p) { done.push_back(p); }, window);
    ASSERT_TRUE(got) << got.error().detail;
    EXPECT_EQ(describe(*got), "5:2 6:1 ") << window;
    EXPECT_EQ(done, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << window;
  }
  // Checks out of page order open earlier windows again.
  std::vector<PageCheck> backwards(checks.rbegin(), checks.rend());
  auto got = pdf::verify::verify_pages(original, output, backwards, nullptr, 2);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(describe(*got), "6:1 5:2 ");
}

// Pages (size, turn) and lines (page, text, first character's box) as extraction gives them.
std::string extracted(const pdf::PdfText& text) {
  std::string out;
  for (const pdf::PageInfo& p : text.pages)
    out += std::to_string(p.width) + "x" + std::to_string(p.height) + "@" + std::to_string(p.rotation) + "\n";
  for (const pdf::PdfLine& line : text.lines) {
    out += std::to_string(line.page) + ": " + line.text;
    if (!line.chars.empty())
      out += " at " + std::to_string(line.chars.front().rect.x0) + "," +
             std::to_string(line.chars.front().rect.y0);
    out += "\n";
  }
  return out;
}

TEST_P(PageWindowTest, ExtractionInWindowsReadsWhatWholeReadingReads) {
  const auto bytes = nested();
  ASSERT_FALSE(bytes.empty());
  lock.unlock();  // extraction holds the lock itself
  pdf::ExtractOptions whole, windows;
  windows.window_pages = 3;
  auto a = pdf::PdfEngine::current()->extract_reporting(bytes, nullptr, whole, nullptr);
  auto b = pdf::PdfEngine::current()->extract_reporting(bytes, nullptr, windows, nullptr);
  lock.lock();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->lines.size(), 7u);
  EXPECT_EQ(extracted(*a), extracted(*b));
  EXPECT_EQ(a->pages[1].rotation, 90);
  EXPECT_FLOAT_EQ(a->pages[5].width, 300);
}

class KnownWindowsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR)); }
  std::unique_lock<std::mutex> lock{pdf::GUARD};
};

TEST_F(KnownWindowsTest, ServeOnlyTheirOwnBytes) {
  const auto bytes = written(nested_source(), "--object-streams=disable");
  ASSERT_FALSE(bytes.empty());
  // The same file with the root's two nodes the other way round (pages 3-6 first): same size, same
  // objects at the same places.
  std::string other = as_text(bytes);
  const std::size_t kids = other.find("/Kids [ 3 0 R 4 0 R ]");
  ASSERT_NE(kids, std::string::npos);
  other.replace(kids, 21, "/Kids [ 4 0 R 3 0 R ]");
  const std::vector<std::uint8_t> swapped(other.begin(), other.end());

  const auto session = pdf::vector::Session::over(bytes);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->windows());  // read on the session's own walk of the pages
  EXPECT_EQ(session->windows()->update(2, 5), pdf::page_window::Windows::read(bytes)->update(2, 5));
  EXPECT_FALSE(session->windows()->fits(swapped));

  // The swapped file against itself, given the first file's windows as its original's: used, they
  // would set each page against another one.
  const std::vector<PageCheck> checks = every_page_checked();
  pdf::verify::DocumentWindows windows{session->windows(), nullptr};
  for (int round = 0; round < 2; ++round) {
    auto got = pdf::verify::verify_pages(swapped, swapped, checks, nullptr, 2, &windows);
    ASSERT_TRUE(got) << got.error().detail;
    EXPECT_EQ(describe(*got), "3:1 ") << round;  // "Page6 Secret words"
    ASSERT_TRUE(windows.original && windows.output);
    EXPECT_TRUE(windows.original->fits(swapped));
    EXPECT_TRUE(windows.output->fits(swapped));
  }

  // Extraction with the windows of its own bytes, and with those of the first file.
  const auto engine = pdf::PdfEngine::current();
  ASSERT_TRUE(engine);
  pdf::ExtractOptions whole, own, first;
  own.window_pages = first.window_pages = 3;
  own.risks = first.risks = false;
  own.windows = windows.output;
  first.windows = session->windows();
  lock.unlock();  // extraction holds the lock itself
  auto a = engine->extract_reporting(swapped, nullptr, whole, nullptr);
  auto b = engine->extract_reporting(swapped, nullptr, own, nullptr);
  auto c = engine->extract_reporting(swapped, nullptr, first, nullptr);
  lock.lock();
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(extracted(*a).find("0: Page3 "), std::string::npos) << extracted(*a);
  EXPECT_EQ(extracted(*a), extracted(*b));
  EXPECT_EQ(extracted(*a), extracted(*c));
}

TEST(PdfPageWindow, FilesNotReadAsTheyStandAreReadWhole) {
  std::string wrong_count = nested_source();
  wrong_count.replace(wrong_count.find("/Count 7"), 8, "/Count 6");
  const auto bytes = written(wrong_count, "--object-streams=disable");
  ASSERT_FALSE(bytes.empty());
  EXPECT_FALSE(pdf::page_window::Windows::read(bytes));
  EXPECT_FALSE(pdf::page_window::Windows::read(written(nested_source(), "--linearize")));
  const std::string junk = "%PDF-1.7\nnot a file\n";
  EXPECT_FALSE(pdf::page_window::Windows::read(
      std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())));
}

}  // namespace
