#include "engine/src/pdf/raster.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/src/pdf/cjk_font.h"
#include "engine/src/pdf/pdfium.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using pdf::PdfError;
using pdf::PdfRedaction;
using pdf::Rect;
using pdf::Refusal;
using namespace pdf_fixtures;

const std::string PDFIUM_DIR = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium";

PdfRedaction red(std::string placeholder, std::string original, Rect rect = {}, std::string kept = "",
                 bool image = false) {
  return {std::move(placeholder), std::move(original), std::move(kept), 0, rect, image};
}

TEST(ForbiddenSurfaces, TrimsJoinsAndSkipsPunctuation) {
  const std::vector<PdfRedaction> rs = {red("", " Ann "), red("[A]", "Ann"), red("[B]", "Ann"),
                                        red("X", "---"), red("[C]", "Bo")};
  EXPECT_EQ(pdf::forbidden_surfaces(rs), (std::vector<pdf::Forbidden>{{"Ann", "[A]"}, {"Bo", "[C]"}}));
  EXPECT_TRUE(pdf::forbidden_surfaces(std::vector<PdfRedaction>{red("X", " - ")}).empty());
}

pdf::OcrTextLine line(std::string text, std::vector<pdf::OcrTextChar> chars = {}, float width = 100) {
  pdf::OcrTextLine l;
  l.text = std::move(text);
  l.chars = std::move(chars);
  l.corners = {{{0, 0}, {width, 0}, {width, 10}, {0, 10}}};
  return l;
}

TEST(OcrCharCentres, JoinedRecordsOrAnEvenSplit) {
  // Records that do not join to the text: four even quarters.
  const auto even = pdf::ocr_char_centres(line("abcd", {{"ab", 0, 0.5f}}));
  ASSERT_EQ(even.size(), 4u);
  const float xs[] = {12.5f, 37.5f, 62.5f, 87.5f};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(even[i].x, xs[i]);
    EXPECT_FLOAT_EQ(even[i].y, 5);
  }
  EXPECT_EQ(even[1].text, "b");
  const auto joined = pdf::ocr_char_centres(line("ab", {{"a", 0, 0.2f}, {"b", 0.2f, 1}}));
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_FLOAT_EQ(joined[0].x, 10);
  EXPECT_FLOAT_EQ(joined[1].x, 60);
  EXPECT_TRUE(pdf::ocr_char_centres(line("")).empty());
}

TEST(OcrLinesWithout, DropsOnlyWhatReadsTheLabel) {
  // Ten characters of 10 pixels each; a label box over characters 2 to 5 (centres 25 to 55).
  const pdf::OcrLabel box{20, 0, 60, 10, "[X1]"};
  struct Case {
    std::string name;
    pdf::OcrTextLine line;
    pdf::OcrLabel label;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"label read in its box", line("ab[X1]cdef"), box, "ab\uFFFCcdef"},
      {"split differently", line("abX 1]cdef", {{"ab", 0, .2f}, {"X 1]", .2f, .6f}, {"cdef", .6f, 1}}), box,
       "ab\uFFFCcdef"},
      {"label then extra letters", line("a[X1zz]bcd", {}, 100), {10, 0, 70, 10, "[X1]"}, "a[\uFFFCzz]bcd"},
      {"record across the run kept",
       line("aaX1zbbbbb", {{"aa", 0, .2f}, {"X", .2f, .3f}, {"1z", .3f, .5f}, {"bbbbb", .5f, 1}}),
       {20, 0, 50, 10, "X1"},
       "aa\uFFFC1zbbbbb"},
      {"no core: marks go, letters stay",
       line("ab\u25A0A\u25A0cdefg"),
       {20, 0, 50, 10, "\u25A0"},
       "ab\uFFFCA\uFFFCcdefg"},
      {"nothing readable inside", line("ab    cdef"), box, "ab    cdef"},
      {"core not found", line("abQQQQcdef"), box, "abQQQQcdef"},
  };
  for (const Case& c : cases) {
    const std::vector<pdf::OcrTextLine> lines = {c.line};
    const std::vector<pdf::OcrLabel> labels = {c.label};
    EXPECT_EQ(pdf::ocr_lines_without(lines, labels), std::vector<std::string>{c.want}) << c.name;
  }
  // Two dropped runs separated by a kept character.
  const std::vector<pdf::OcrTextLine> lines = {line("xAByABz", {}, 70)};
  const std::vector<pdf::OcrLabel> two = {{10, 0, 30, 10, "AB"}, {40, 0, 60, 10, "AB"}};
  EXPECT_EQ(pdf::ocr_lines_without(lines, two), std::vector<std::string>{"x\uFFFCy\uFFFCz"});
}

// Pages made on the spot, opened through PDFium with the engine lock held.
class RasterTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR)); }

  struct Open {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<pdf::pdfium::Document> doc;
    std::unique_ptr<pdf::pdfium::Page> page;
  };

  static Open open(const std::string& content, const std::string& media_box = "[0 0 200 100]") {
    PageSpec spec(content);
    spec.media_box = media_box;
    Open o;
    o.bytes = normalise(source({spec}));
    auto doc = pdf::pdfium::Document::load(o.bytes);
    EXPECT_TRUE(doc);
    o.doc = std::make_unique<pdf::pdfium::Document>(std::move(*doc));
    auto page = pdf::pdfium::Page::load(*o.doc, 0);
    EXPECT_TRUE(page);
    o.page = std::make_unique<pdf::pdfium::Page>(std::move(*page));
    return o;
  }

  std::lock_guard<std::mutex> lock{pdf::GUARD};
};

TEST_F(RasterTest, OccurrencesBoxEachLineOfAValue) {
  // "Anna" at the end of one line, "Berg" at the start of the next; a superscript "zw" raised by 12.
  const Open o = open(
      "BT /F1 12 Tf 10 70 Td (Hi Anna) Tj 0 -20 Td (Berg ok) Tj ET "
      "BT /F1 12 Tf 10 20 Td (Xy) Tj /F1 6 Tf 12 Ts (zw) Tj ET");
  const std::vector<pdf::Forbidden> fs = {{"AnnaBerg", "[P]"}, {"Xyzw", "[Q]"}};
  auto got = pdf::occurrences_on(*o.page, 0, fs);
  ASSERT_TRUE(got) << pdf::kind_name(got.error().kind) << got.error().detail;
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].placeholder, "[P]");
  EXPECT_EQ((*got)[1].placeholder, "");
  EXPECT_EQ((*got)[0].original, "AnnaBerg");
  EXPECT_GT((*got)[0].rect.y0, (*got)[1].rect.y1);
  EXPECT_EQ((*got)[2].placeholder, "[Q]");
  EXPECT_EQ((*got)[3].placeholder, "");
  EXPECT_GT((*got)[3].rect.y0, (*got)[2].rect.y0);

  EXPECT_TRUE(pdf::occurrences_on(*o.page, 0, {})->empty());
  const Open blank = open("BT /F1 12 Tf 10 70 Td (   ) Tj ET");
  auto none = pdf::occurrences_on(*blank.page, 0, fs);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(RasterTest, RenderPaintsLabelsAndPlaces) {
  const Open o = open("BT /F1 12 Tf 10 70 Td (Some text) Tj ET", "[0 0 200 100]");
  const std::vector<PdfRedaction> rs = {
      red("[A]", "Ann", {10, 10, 50, 30}),
      red("[B]", "Ann", {10, 10, 50, 30}),                      // same box: painted, unlabelled
      red("[C]", "Cy", {45, 10, 90, 30}),                       // overlaps [A] by an eighth
      red("", "Dee", {100, 10, 120, 20}),                       // no placeholder
      red("欧阳某甲", "欧阳娜娜", {130, 10, 150, 20}, "欧阳"),  // kept surname + ordinal
      red("欧阳某", "欧阳娜娜", {130, 40, 150, 50}, "欧阳"),    // surname + 某 only
      red("img", "Eve", {10, 50, 20, 56}, "", true),
      red("Ann Lee [1]", " Ann Lee",
          {160, 60, 190, 70}),  // shows the whole original  // 6 pt high: 12 pixels at scale 2
  };
  std::vector<const PdfRedaction*> ptrs;
  for (const auto& r : rs) ptrs.push_back(&r);
  auto page = pdf::render_page(*o.page, 0, ptrs, 2.0f);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 400u);
  EXPECT_EQ(page->height, 200u);
  EXPECT_FLOAT_EQ(page->height_pt, 100);
  EXPECT_EQ(page->components, 1u);
  std::vector<std::string> labels;
  for (const auto& b : page->boxes) labels.push_back(b.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"[A]", "", "[C]", "", "欧阳某甲", "欧阳某", "img", "Ann Lee [1]"}));
  EXPECT_EQ(page->boxes[0], (pdf::PixelBox{"[A]", 19, 139, 101, 181}));
  EXPECT_EQ(page->boxes[6], (pdf::PixelBox{"img", 16, 85, 44, 103}));
  std::vector<std::string> placed;
  for (const auto& [rect, text] : page->placed) placed.push_back(text);
  EXPECT_EQ(placed, (std::vector<std::string>{"[A]", "[C]", "欧阳某甲", "img"}));
  EXPECT_EQ(page->placed[0].first, (Rect{9.5f, 9.5f, 50.5f, 30.5f}));

  const auto raster = pdf::raster_page(*page);
  EXPECT_TRUE(raster.latin);
  EXPECT_EQ(raster.cjk_chars, (std::set<char32_t>{U'欧', U'阳', U'某', U'甲'}));
  EXPECT_NE(raster.text_ops.find("/QrvnH"), std::string::npos);
  EXPECT_NE(raster.text_ops.find("/QrvnF"), std::string::npos);
  EXPECT_EQ(raster.size, (std::pair<float, float>{200, 100}));
  EXPECT_EQ(raster.image, page->data);

  const PdfRedaction outside = red("x", "y", {300, 10, 320, 20});
  const PdfRedaction* out_ptr = &outside;
  auto refused = pdf::render_page(*o.page, 0, {&out_ptr, 1}, 2.0f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), PdfError::refused(Refusal::no_pixels(1)));
}

TEST_F(RasterTest, GreyTestAllowsEightLevels) {
  const Open grey = open("0.392 0.424 0.408 rg 0 0 200 100 re f");  // about (100, 108, 104)
  auto g = pdf::render_page(*grey.page, 0, {}, 0.5f);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->components, 1u);
  EXPECT_EQ(g->data.size() > 0, true);
  const Open colour = open("0.392 0.431 0.392 rg 0 0 2 2 re f");  // about (100, 110, 100)
  auto c = pdf::render_page(*colour.page, 0, {}, 1.0f);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->components, 3u);

  const std::vector<std::uint8_t> only_grey = {100, 108, 104, 255, 255, 255};
  const std::vector<std::uint8_t> one_colour = {255, 255, 255, 100, 110, 100};
  EXPECT_TRUE(pdf::is_grey(only_grey));
  EXPECT_FALSE(pdf::is_grey(one_colour));
}

pdf::RenderedPage fake_page(std::vector<std::string> labels, std::size_t components = 3) {
  pdf::RenderedPage p;
  p.width = 2;
  p.height = 2;
  p.components = components;
  const std::string pixels(4 * components, '\x80');
  p.data = pdf::cjk_font::deflate(pixels);
  p.scale = 2.0f / 612;
  p.width_pt = 612;
  p.height_pt = 612;
  for (auto& l : labels) p.boxes.push_back({std::move(l), 0, 0, 2, 1});
  return p;
}

TEST(WritePdf, FixedLayout) {
  const std::string empty = pdf::write_pdf({}, {});
  EXPECT_EQ(empty.substr(0, 15), std::string("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n"));
  EXPECT_NE(empty.find("/Kids [] /Count 0"), std::string::npos);
  EXPECT_NE(empty.find("xref\n0 11\n"), std::string::npos);
  EXPECT_NE(empty.find("<< /Producer (Diva Zarudo) >>"), std::string::npos);
  const std::size_t seven = empty.find("7 0 obj\n<<");
  ASSERT_NE(seven, std::string::npos);
  const std::size_t start = seven + 8;
  EXPECT_EQ(empty.find("endobj\n", start) + 7 - start, 89u);

  const std::vector<std::pair<std::string, std::string>> info = {{"Zoreradi.MarkerSchema", "a(b"},
                                                                 {" / / ", "gone"},
                                                                 {"Tab", "a\tb"},
                                                                 {"Acc", "\xC3\xA9\xF0\x9F\x98\x80"}};
  const std::vector<pdf::RenderedPage> pages = {fake_page({"", ""}, 1), fake_page({"欧阳某", "[A]"})};
  const std::string pdf_bytes = pdf::write_pdf(pages, info);
  EXPECT_NE(
      pdf_bytes.find("<< /Producer (Diva Zarudo) /Zoreradi.MarkerSchema (a\\(b) /Tab <FEFF006100090062> "
                     "/Acc <FEFF00E9D83DDE00> >>"),
      std::string::npos);
  EXPECT_NE(pdf_bytes.find("/MediaBox [0 0 612.00 612.00] /Resources << /XObject << /Im0 12 0 R >> >> "
                           "/Contents 13 0 R"),
            std::string::npos);
  EXPECT_NE(pdf_bytes.find("/Im0 15 0 R >> /Font << /F1 3 0 R /F2 7 0 R >> >>"), std::string::npos);
  EXPECT_NE(pdf_bytes.find("/Width 2 /Height 2 /ColorSpace /DeviceGray"), std::string::npos);
  EXPECT_NE(pdf_bytes.find("/Kids [11 0 R 14 0 R] /Count 2"), std::string::npos);

  // Independent readers: structure, the labels as text, and rendering.
  TempDir dir;
  write_file(dir.path() / "out.pdf", pdf_bytes);
  write_file(dir.path() / "empty.pdf", empty);
  EXPECT_EQ(run({"qpdf", "--check", (dir.path() / "out.pdf").string()}), 0);
  EXPECT_EQ(run({"qpdf", "--check", (dir.path() / "empty.pdf").string()}), 0);
  EXPECT_EQ(run({"pdftotext", "-f", "2", "-l", "2", (dir.path() / "out.pdf").string(),
                 (dir.path() / "out.txt").string()}),
            0);
  const std::string text = read_text(dir.path() / "out.txt");
  EXPECT_NE(text.find("[A]"), std::string::npos) << text;
  EXPECT_NE(text.find("欧阳某"), std::string::npos) << text;
  EXPECT_EQ(
      run({"pdftoppm", "-r", "10", "-png", (dir.path() / "out.pdf").string(), (dir.path() / "p").string()}),
      0);
}

}  // namespace
