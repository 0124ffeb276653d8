#include "engine/src/pdf/pdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/src/unicode.h"
#include "engine/tests/support/fake_ocr.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using pdf::PdfEngine;
using pdf::PdfError;
using pdf::Refusal;
using namespace pdf_fixtures;

const std::string PDFIUM_DIR = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium";

std::string dump(const hidden_risk::HiddenRisk& r) {
  return r.detail + "|" + r.part + "|" + (r.fixed ? "fixed" : "open") + "|" + std::to_string(r.kind);
}

std::vector<std::string> dump(const std::vector<hidden_risk::HiddenRisk>& risks) {
  std::vector<std::string> out;
  for (const auto& r : risks) out.push_back(dump(r));
  return out;
}

std::vector<std::string> texts(const pdf::PdfText& text) {
  std::vector<std::string> out;
  for (const auto& line : text.lines) out.push_back(line.text);
  return out;
}

// Binding is once per process, so its cases run in children of their own. Each returns what went
// wrong, empty when all went right.
void in_child(std::string (*body)()) {
  const std::string failure = body();
  if (!failure.empty()) std::fputs(failure.c_str(), stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

std::string bind_folder_then_file_then_other() {
  TempDir empty;
  auto missing = PdfEngine::bind(empty.path().string());
  const std::string prefix = (empty.path() / "libpdfium.so").string() + ": ";
  if (missing || missing.error().kind != PdfError::Kind::Unavailable ||
      missing.error().detail.rfind(prefix, 0) != 0) {
    return "a folder without the library is not Unavailable with its label";
  }
  if (PdfEngine::current() || PdfEngine::bound_to()) return "a failed bind left the engine bound";
  if (!PdfEngine::bind(PDFIUM_DIR)) return "binding the folder failed";
  const std::string label = PDFIUM_DIR + "/libpdfium.so";
  if (PdfEngine::bound_to() != label) return "label of the folder is not the joined path";
  if (!PdfEngine::bind(label)) return "binding the file in the folder again failed";
  auto other = PdfEngine::bind(empty.path().string());
  if (other || other.error() != PdfError::bound_elsewhere(label, prefix.substr(0, prefix.size() - 2))) {
    return "another library was not refused with BoundElsewhere(first, other)";
  }
  if (PdfEngine::bound_to() != label || !PdfEngine::current()) return "the refusal changed the binding";
  return "";
}

std::string bind_system_twice() {
  if (!PdfEngine::bind(std::nullopt)) return "binding through the loader's search failed";
  if (!PdfEngine::bind(std::nullopt)) return "binding through the loader's search again failed";
  if (PdfEngine::bound_to() != "(system)") return "label is not (system)";
  return "";
}

TEST(PdfBindDeathTest, FolderFileAndAnotherLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(in_child(bind_folder_then_file_then_other), testing::ExitedWithCode(0), "");
}

TEST(PdfBindDeathTest, SystemSearchTwice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The loader reads its search path at start, so the child is started with it.
  setenv("LD_LIBRARY_PATH", PDFIUM_DIR.c_str(), 1);
  EXPECT_EXIT(in_child(bind_system_twice), testing::ExitedWithCode(0), "");
}

TEST(PagesDone, ReportsEachPageOnceAndAllOnlyWhenSomeAreLeft) {
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  pdf::PagesDone done(3, [&](std::size_t n, std::size_t total) { calls.emplace_back(n, total); });
  done.page(1);
  done.page(1);
  done.page(7);
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}}));
  done.all();
  EXPECT_EQ(calls.back(), (std::pair<std::size_t, std::size_t>{3, 3}));
  calls.clear();
  pdf::PagesDone every(2, [&](std::size_t n, std::size_t total) { calls.emplace_back(n, total); });
  every.page(0);
  every.page(1);
  every.all();
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {2, 2}}));
  pdf::PagesDone none(0, [&](std::size_t, std::size_t) { calls.clear(); });
  none.all();
  EXPECT_EQ(calls.size(), 2u);
}

class FakeReader : public pdf::OcrPage {
 public:
  std::vector<pdf::OcrTextLine> lines;
  std::string error;
  int calls = 0;
  std::size_t width = 0, height = 0;

  std::expected<std::vector<pdf::OcrTextLine>, std::string> recognize(
      std::size_t w, std::size_t h, std::span<const std::uint8_t> pixels) override {
    ++calls;
    width = w;
    height = h;
    if (pixels.size() != w * h * 3) return std::unexpected("bad buffer");
    if (!error.empty()) return std::unexpected(error);
    return lines;
  }
};

class PdfEngineTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(PdfEngine::bind(PDFIUM_DIR)); }
  static PdfEngine engine() { return *PdfEngine::current(); }

  static pdf::Result<pdf::PdfText> extract(const std::vector<std::uint8_t>& bytes,
                                           FakeReader* reader = nullptr, float dpi = 72.0f) {
    return engine().extract_reporting(bytes, reader, pdf::ExtractOptions{10, dpi}, nullptr);
  }
};

std::string text_page(const std::string& text, int x = 10, int y = 50) {
  return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET";
}

TEST_F(PdfEngineTest, DocumentInformationSkipsTheProducerTextAndEmptyValues) {
  const auto bytes = normalise(source({{text_page("Hello")}}, {},
                                      "<< /Producer (Diva Zarudo) /Title ( Diva Zarudo ) "
                                      "/Author (Anna) /Subject (  ) /ModDate (D:20240101) >>"));
  auto text = extract(bytes);
  ASSERT_TRUE(text) << text.error().detail;
  EXPECT_EQ(dump(text->risks), (std::vector<std::string>{"Author: Anna|pdf:info|fixed|0",
                                                         "ModificationDate: D:20240101|pdf:info|fixed|0"}));
  ASSERT_EQ(text->pages.size(), 1u);
  EXPECT_EQ(text->pages[0].width, 200.0f);
  EXPECT_EQ(text->pages[0].height, 100.0f);
}

TEST_F(PdfEngineTest, AnnotationsAndFormFieldsAreCountedPerPage) {
  const std::vector<std::string> annots = {
      "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (abc) >>",
      "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (de) >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [0 0 10 10] >>",
  };
  struct Case {
    const char* refs;
    std::vector<std::string> risks;
  } cases[] = {
      {"4 0 R 5 0 R 6 0 R 7 0 R",
       {"2 条批注（备注文本共 5 字，输出中不携带）|pdf:page 1|fixed|2",
        "1 个表单字段（输出中不携带）|pdf:page 1|fixed|5"}},
      {"6 0 R 6 0 R", {}},
  };
  for (const Case& c : cases) {
    const auto bytes =
        normalise(source({{text_page("Hello"), std::string("/Annots [") + c.refs + "]"}}, annots));
    auto text = extract(bytes);
    ASSERT_TRUE(text) << c.refs;
    EXPECT_EQ(dump(text->risks), c.risks) << c.refs;
  }
}

TEST_F(PdfEngineTest, PagesWithAlmostNoTextAreReadByOcr) {
  FakeReader reader;
  pdf::OcrTextLine line;
  line.text = "ab";
  line.chars = {{"x", 0.0f, 1.0f}};  // does not spell the line: split evenly
  line.corners = {{{10, 20}, {110, 20}, {110, 40}, {10, 40}}};
  pdf::OcrTextLine one;
  one.text = "c";
  one.corners = {{{10, 50}, {60, 50}, {60, 70}, {10, 70}}};
  pdf::OcrTextLine blank;
  blank.text = "  ";
  reader.lines = {line, blank, one};

  auto nine = extract(normalise(source({{text_page("ABCDEFGHI")}})), &reader);
  ASSERT_TRUE(nine) << nine.error().detail;
  EXPECT_EQ(reader.calls, 1);
  EXPECT_EQ(reader.width, 200u);
  EXPECT_EQ(reader.height, 100u);
  EXPECT_EQ(nine->ocr_pages, (std::vector<std::size_t>{0}));
  EXPECT_EQ(texts(*nine), (std::vector<std::string>{"ABCDEFGHI", "ab", "c"}));
  ASSERT_EQ(nine->lines[1].chars.size(), 2u);
  EXPECT_TRUE(nine->lines[1].ocr);
  const pdf::Rect want[] = {{10, 60, 60, 80}, {60, 60, 110, 80}, {10, 30, 60, 50}};
  const pdf::Rect got[] = {nine->lines[1].chars[0].rect, nine->lines[1].chars[1].rect,
                           nine->lines[2].chars[0].rect};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[i].x0, want[i].x0, 1.0) << i;
    EXPECT_NEAR(got[i].y0, want[i].y0, 1.0) << i;
    EXPECT_NEAR(got[i].x1, want[i].x1, 1.0) << i;
    EXPECT_NEAR(got[i].y1, want[i].y1, 1.0) << i;
  }

  auto ten = extract(normalise(source({{text_page("ABCDE FGHIJ")}})), &reader);
  ASSERT_TRUE(ten);
  EXPECT_EQ(reader.calls, 1);
  EXPECT_TRUE(ten->ocr_pages.empty());

  pdf::OcrTextLine wild;  // corners far outside any picture, or not numbers at all
  wild.text = "w";
  wild.corners = {{{-1e30f, NAN}, {1e30f, 0}, {1e30f, 1e30f}, {0, 1e30f}}};
  reader.lines = {wild};
  auto outside = extract(normalise(source({{text_page("x")}})), &reader);
  ASSERT_TRUE(outside) << outside.error().detail;
  EXPECT_EQ(texts(*outside), (std::vector<std::string>{"x", "w"}));

  reader.error = "model missing";
  auto failed = extract(normalise(source({{text_page("Hello")}, {text_page("")}})), &reader);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), PdfError::ocr("model missing", 1, false));
}

// The reader often sets a space beside the "@" of an address; the address is read whole, with a
// box for each of its characters. Spaces elsewhere stay.
TEST_F(PdfEngineTest, OcrSpacesBesideAnAtSignAreDropped) {
  const std::pair<std::string, std::string> cases[] = {
      {"to m.hollings @example.org now", "to m.hollings@example.org now"},
      {"m.hollings@ example.org", "m.hollings@example.org"},
      {"m.hollings  @  example.org", "m.hollings@example.org"},
      {"meet @ noon", "meet@noon"},
      {"@ home", "@ home"},
      {"at @", "at @"},
      {"a @ @ b", "a @ @ b"},
  };
  for (const auto& [read, want] : cases) {
    FakeReader reader;
    pdf::OcrTextLine line;
    line.text = read;
    line.corners = {{{10, 20}, {190, 20}, {190, 40}, {10, 40}}};
    reader.lines = {line};
    auto text = extract(normalise(source({{text_page("")}})), &reader);
    ASSERT_TRUE(text) << text.error().detail;
    ASSERT_EQ(text->lines.size(), 1u) << read;
    EXPECT_EQ(text->lines[0].text, want) << read;
    EXPECT_EQ(text->lines[0].chars.size(), unicode::char_count(want)) << read;
  }
}

TEST_F(PdfEngineTest, ImagesAtAnyDepthOfFormsAreNotedWhenNotReadByOcr) {
  const std::vector<std::string> objects = {
      stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8",
             "\x80"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Im1 4 0 R "
             ">> >>",
             "q 10 0 0 10 0 0 cm /Im1 Do Q"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Fm2 5 0 R "
             ">> >>",
             "/Fm2 Do"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 5 5 re f"),
  };
  const std::string note = "页面含图像，图像中的文字未经检查|pdf:page 1|open|6";
  struct Case {
    const char* name;
    const char* xobject;
    bool reader;
    std::vector<std::string> risks;
  } cases[] = {
      {"image in a nested form", "/Fm1 6 0 R", false, {note}},
      {"image on the page", "/Fm1 4 0 R", false, {note}},
      {"form without image", "/Fm1 7 0 R", false, {}},
      {"page read by OCR", "/Fm1 6 0 R", true, {}},
  };
  for (const Case& c : cases) {
    PageSpec page{"/Fm1 Do"};
    page.resources = std::string("<< /XObject << ") + c.xobject + " >> >>";
    FakeReader reader;
    auto text = extract(normalise(source({page}, objects)), c.reader ? &reader : nullptr);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(dump(text->risks), c.risks) << c.name;
  }
}

// On a page with a text layer, OCR reads the images only: text drawn inside a form XObject (here
// beside an image in the same form, one level down) is in the text layer already and is not read a
// second time from the picture. The reader reads the name wherever black pixels are left.
TEST_F(PdfEngineTest, TextOfFormsIsNotReadAgainFromTheImages) {
  const std::vector<std::string> objects = {
      stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8",
             "\x80"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /XObject << /Im1 4 0 R >> "
             "/Font << /F1 3 0 R >> >>",
             "q 40 0 0 20 150 70 cm /Im1 Do Q BT /F1 12 Tf 10 20 Td (Margaret Hollings) Tj ET"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /XObject << /Fm2 5 0 R >> >>",
             "/Fm2 Do"),
  };
  PageSpec page{text_page("Client: Anna Berg, Oslo") + " /Fm1 Do"};
  page.resources = "<< /Font << /F1 3 0 R >> /XObject << /Fm1 6 0 R >> >>";
  auto reader =
      fake_ocr::Scripted([](std::size_t, std::size_t, std::size_t, std::span<const std::uint8_t> rgb) {
        const bool black = std::any_of(rgb.begin(), rgb.end(), [](std::uint8_t v) { return v < 40; });
        return fake_ocr::Answer(black ? std::vector{fake_ocr::line("Margaret Hollings", 10, 70, 110, 85)}
                                      : std::vector<pdf::OcrTextLine>{});
      });
  auto text = engine().extract_reporting(normalise(source({page}, objects)), &reader,
                                         pdf::ExtractOptions{10, 72}, nullptr);
  ASSERT_TRUE(text) << text.error().detail;
  EXPECT_EQ(reader.sizes.size(), 1u);
  EXPECT_EQ(texts(*text), (std::vector<std::string>{"Client: Anna Berg, Oslo", "Margaret Hollings"}));
}

// Type3 glyphs whose procedures show text (directly, or through forms at any depth) draw text that
// the text layer does not hold: with a reader, the page's picture is read with the Helvetica text
// taken off and the Type3 text left on; without one, the page is noted as unread. The reader reads
// a line wherever dark pixels are left: the Helvetica line's band, the Type3 band below it.
TEST_F(PdfEngineTest, TextDrawnByType3GlyphsIsReadFromThePicture) {
  const auto type3 = [](const std::string& resources) {
    return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
           "/CharProcs << /a 5 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
           "/LastChar 97 /Widths [1000] /Resources " +
           resources + " >>";
  };
  const std::string fonts = "<< /Font << /F1 3 0 R >> /XObject << /X1 6 0 R >> >>";
  const std::string shows = "BT /F1 800 Tf 0 0 Td (Margaret Hollings) Tj ET";
  const auto form = [](const std::string& resources, const std::string& ops) {
    return stream("/Type /XObject /Subtype /Form /BBox [-10000 -10000 10000 10000] /Resources " + resources,
                  ops);
  };
  const std::string note = "页面含图像，图像中的文字未经检查|pdf:page 1|open|6";
  struct Case {
    const char* name;
    std::string glyph;   // the procedure of "a"
    std::string x1, x2;  // forms /X1 and /X2 (the second drawn by the first)
    bool read;           // the picture is read
    bool drawn;          // the value is drawn on it
  } cases[] = {
      {"glyph showing text", "1000 0 d0 " + shows, form("<< >>", ""), form("<< >>", ""), true, true},
      {"glyph drawing a form that shows text", "1000 0 d0 /X1 Do", form(fonts, shows), form("<< >>", ""),
       true, true},
      {"text two forms down", "1000 0 d0 /X1 Do", form("<< /XObject << /X2 7 0 R >> >>", "/X2 Do"),
       form("<< /Font << /F1 3 0 R >> >>", shows), true, true},
      {"forms drawing each other, no text", "1000 0 d0 /X1 Do",
       form("<< /XObject << /X2 7 0 R >> >>", "0 0 m 10 10 l S /X2 Do"),
       form("<< /XObject << /X1 6 0 R >> >>", "/X1 Do"), false, false},
      // What cannot be read counts as showing text.
      {"glyph drawing a form the font does not name", "1000 0 d0 /Nowhere Do", form("<< >>", ""),
       form("<< >>", ""), true, false},
      {"glyph that cannot be decoded", "", form("<< >>", ""), form("<< >>", ""), true, false},
      {"glyph of paths", "1000 0 0 0 750 750 d1 0 0 m 700 0 l 700 700 l f", form(fonts, shows),
       form("<< >>", ""), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string glyph =
        c.glyph.empty() ? stream("/Filter /FlateDecode", "not deflated") : stream("", c.glyph);
    const std::vector<std::string> objects = {type3(fonts), glyph, c.x1, c.x2};
    PageSpec page{text_page("Client: Anna Berg, Oslo", 10, 70) + " BT /T3 12 Tf 10 15 Td (a) Tj ET"};
    page.resources = "<< /Font << /F1 3 0 R /T3 4 0 R >> >>";
    const auto bytes = normalise(source({page}, objects));
    ASSERT_FALSE(bytes.empty());
    auto reader =
        fake_ocr::Scripted([](std::size_t, std::size_t w, std::size_t h, std::span<const std::uint8_t> rgb) {
          std::vector<pdf::OcrTextLine> lines;
          const auto dark = [&](std::size_t top, std::size_t bottom) {
            for (std::size_t y = top; y < std::min(bottom, h); ++y)
              for (std::size_t i = y * w * 3; i < (y + 1) * w * 3; ++i)
                if (rgb[i] < 100) return true;
            return false;
          };
          if (dark(0, 45)) lines.push_back(fake_ocr::line("Client: Anna Berg, Oslo", 10, 20, 150, 32));
          if (dark(60, 100)) lines.push_back(fake_ocr::line("Margaret Hollings", 10, 75, 110, 86));
          return fake_ocr::Answer(lines);
        });
    auto text = extract(bytes);
    ASSERT_TRUE(text) << text.error().detail;
    EXPECT_EQ(dump(text->risks), c.read ? std::vector<std::string>{note} : std::vector<std::string>{});
    auto read = engine().extract_reporting(bytes, &reader, pdf::ExtractOptions{10, 72}, nullptr);
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(reader.sizes.size(), c.read ? 1u : 0u);
    EXPECT_TRUE(read->risks.empty());
    EXPECT_EQ(read->ocr_pages, c.read ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
    // Only what the text layer does not hold is read from the picture.
    std::vector<std::string> ocr;
    for (const pdf::PdfLine& line : read->lines)
      if (line.ocr) ocr.push_back(line.text);
    EXPECT_EQ(ocr, c.drawn ? std::vector<std::string>{"Margaret Hollings"} : std::vector<std::string>{});
    EXPECT_EQ(texts(*read).front(), "Client: Anna Berg, Oslo");
  }
}

TEST_F(PdfEngineTest, SupplementaryCharacterFromToUnicodeIsOneCharacter) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Test-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "3 beginbfchar <41> <0041> <42> <D842DFB7> <43> <0042> endbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  PageSpec page{text_page("ABC")};
  page.resources = "<< /Font << /F1 5 0 R >> >>";
  const auto bytes = normalise(source(
      {page}, {stream("", cmap), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 4 0 R >>"}));
  auto text = extract(bytes);
  ASSERT_TRUE(text) << text.error().detail;
  ASSERT_EQ(text->lines.size(), 1u);
  EXPECT_EQ(text->lines[0].text, "A\U00020BB7B");
  ASSERT_EQ(text->lines[0].chars.size(), 3u);
  EXPECT_EQ(text->lines[0].chars[1].start, 1u);
  EXPECT_EQ(text->lines[0].chars[1].end, 5u);
  EXPECT_TRUE(text->lines[0].chars[1].rect.has_area());
}

TEST_F(PdfEngineTest, CjkTextMatchesPdftotext) {
  const std::string body = "张三住在北京市朝阳区建国路88号\nAnna Smith, 13800138000";
  const auto bytes = pango_pdf(body);
  ASSERT_FALSE(bytes.empty()) << "pango-view failed";
  auto text = extract(bytes);
  ASSERT_TRUE(text) << text.error().detail;
  TempDir dir;
  write_file(dir.path() / "t.pdf", std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(
      run({"pdftotext", "-enc", "UTF-8", (dir.path() / "t.pdf").string(), (dir.path() / "t.txt").string()}),
      0);
  std::vector<std::string> oracle;
  std::istringstream lines(read_text(dir.path() / "t.txt"));
  for (std::string l; std::getline(lines, l);) {
    if (l.find_first_not_of(" \f") != std::string::npos) oracle.push_back(l);
  }
  EXPECT_EQ(texts(*text), oracle);
  for (const auto& line : text->lines) {
    for (const auto& c : line.chars) {
      if (line.text.substr(c.start, c.end - c.start) != " ") {
        EXPECT_TRUE(c.rect.has_area());
      }
    }
  }
}

// A line set at 90 or 30 degrees is one line (its characters climb the page, which upright text would
// read as a jump to the next line); two turned lines stacked across their direction stay two, and an
// upright line after a turned one starts its own.
TEST_F(PdfEngineTest, TurnedLinesAreReadAlongTheirOwnDirection) {
  struct Case {
    const char* matrix;  // the Tm operands before the origin
    const char* name;
  };
  const Case cases[] = {{"0 1 -1 0", "90 degrees"}, {"0.866 0.5 -0.5 0.866", "30 degrees"}};
  for (const Case& c : cases) {
    const std::string m = c.matrix;
    const auto bytes = normalise(source(
        {{"BT /F1 12 Tf " + m + " 300 200 Tm (Copy for Margaret Hollings) Tj ET " + "BT /F1 12 Tf " + m +
          " 320 200 Tm (A second line) Tj ET " + "BT /F1 12 Tf 1 0 0 1 40 40 Tm (Upright words) Tj ET"}}));
    auto text = extract(bytes);
    ASSERT_TRUE(text) << c.name;
    std::vector<std::string> lines;
    for (const pdf::PdfLine& line : text->lines) lines.emplace_back(unicode::trim(line.text));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Copy for Margaret Hollings", "A second line", "Upright words"}))
        << c.name;
  }
}

// Letters drawn one per comb box of a form, each its own text object (its own BT, or its own Tj after a
// Td), boxes with unequal gaps: the line as the text layer spaces it, then its letters joined into
// words, an empty box keeping the words apart and a label outside the boxes left as it stands. Words
// drawn glyph by glyph and letters spaced inside one text object are read once, as before.
TEST_F(PdfEngineTest, LettersInCombBoxesAreReadAgainAsWords) {
  using Glyphs = std::vector<std::pair<char, double>>;  // (letter, x) on the baseline y = 50
  const auto each_bt = [](const Glyphs& glyphs) {
    std::string out = "BT /F1 10 Tf 40 50 Td (Surname) Tj ET";
    for (const auto& [c, x] : glyphs) out += " BT /F1 12 Tf " + std::to_string(x) + " 50 Td (" + c + ") Tj ET";
    return out;
  };
  const auto one_bt = [](const Glyphs& glyphs) {
    std::string out = "BT /F1 12 Tf";
    double at = 0;
    for (const auto& [c, x] : glyphs) {
      out += " " + std::to_string(x - at) + (at == 0 ? " 50" : " 0") + " Td (" + c + ") Tj";
      at = x;
    }
    return out + " ET";
  };
  // Gaps of 8, 0, 8, 0, 0 points between 16-point boxes ("F   A L   C O N" to pdftotext -layout).
  const Glyphs unequal = {{'F', 104.33}, {'A', 128.0}, {'L', 144.66}, {'C', 167.67}, {'O', 183.33}, {'N', 199.67}};
  // 10-point boxes: C and O stand so close that the text layer reads them as one word.
  const Glyphs close = {{'F', 101.33}, {'A', 111.0}, {'L', 127.66}, {'C', 136.67}, {'O', 146.33}, {'N', 162.67}};
  // "ANNA", an empty box, "FALCON".
  const Glyphs two_words = {{'A', 103.0},  {'N', 118.67}, {'N', 132.67}, {'A', 152.0},  {'F', 184.33},
                            {'A', 200.0},  {'L', 214.66}, {'C', 232.67}, {'O', 247.33}, {'N', 264.67}};
  // "I am a cat" set glyph by glyph at Helvetica's advances.
  const Glyphs words = {{'I', 100},       {'a', 106.672}, {'m', 113.344}, {'a', 126.676},
                        {'c', 136.684},   {'a', 142.684}, {'t', 149.356}};
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a text object each", each_bt(unequal), {"Surname F A L C O N", "Surname FALCON"}},
      {"a Tj each in one text object", one_bt(unequal), {"F A L C O N", "FALCON"}},
      {"two boxes close", each_bt(close), {"Surname F A L CO N", "Surname FALCON"}},
      {"an empty box", one_bt(two_words), {"A N N A F A L C O N", "ANNA FALCON"}},
      {"ordinary words glyph by glyph", one_bt(words), {"I am a cat"}},
      {"letters spaced in one text object",
       "BT /F1 12 Tf 100 50 Td [(F) -1000 (A) -1000 (L) -1000 (C) -1000 (O) -1000 (N)] TJ ET",
       {"F A L C O N"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageSpec page{c.content};
    page.media_box = "[0 0 300 100]";
    auto text = extract(normalise(source({page})));
    ASSERT_TRUE(text) << text.error().detail;
    std::vector<std::string> lines;
    for (const pdf::PdfLine& line : text->lines) lines.emplace_back(unicode::trim(line.text));
    EXPECT_EQ(lines, c.lines);
    if (lines.size() != 2) continue;
    // The joined reading keeps each letter's box.
    const pdf::PdfLine& spaced = text->lines[0];
    const pdf::PdfLine& joined = text->lines[1];
    for (const pdf::PdfChar& j : joined.chars) {
      const std::string letter = joined.text.substr(j.start, j.end - j.start);
      const bool same = std::any_of(spaced.chars.begin(), spaced.chars.end(), [&](const pdf::PdfChar& s) {
        return s.rect == j.rect && spaced.text.substr(s.start, s.end - s.start) == letter;
      });
      EXPECT_TRUE(same) << letter;
    }
  }
}

// Reading the text alone (a document read back) gives the same pages and lines and no notes.
TEST_F(PdfEngineTest, TextAloneReadsTheSameLinesWithoutNotes) {
  const std::vector<std::string> objects = {
      "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (abc) >>",
      stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8",
             "\x80"),
  };
  PageSpec first{text_page("Hello Anna") + " BT /F1 12 Tf 0 1 -1 0 150 10 Tm (Turned words) Tj ET",
                 "/Annots [4 0 R]"};
  PageSpec second{text_page("Second page") + " q 10 0 0 10 0 0 cm /Im1 Do Q"};
  second.resources = "<< /Font << /F1 3 0 R >> /XObject << /Im1 5 0 R >> >>";
  const auto bytes = normalise(source({first, second}, objects, "<< /Author (Anna) >>"));
  auto full = extract(bytes);
  ASSERT_TRUE(full) << full.error().detail;
  EXPECT_EQ(full->risks.size(), 3u);  // the author, the note, the unread image
  pdf::ExtractOptions options;
  options.risks = false;
  auto alone = engine().extract_reporting(bytes, nullptr, options, nullptr);
  ASSERT_TRUE(alone) << alone.error().detail;
  EXPECT_TRUE(alone->risks.empty());
  EXPECT_EQ(texts(*alone), texts(*full));
  ASSERT_EQ(alone->pages.size(), 2u);
  EXPECT_EQ(alone->pages[1].width, full->pages[1].width);
}

TEST_F(PdfEngineTest, ProgressIsReportedAndCanStop) {
  const auto bytes = normalise(source({{text_page("One")}, {text_page("Two")}}));
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  auto all = engine().extract_reporting(bytes, nullptr, {}, [&](std::size_t n, std::size_t total) {
    calls.emplace_back(n, total);
    return false;
  });
  ASSERT_TRUE(all);
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));
  auto stopped =
      engine().extract_reporting(bytes, nullptr, {}, [](std::size_t n, std::size_t) { return n == 1; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, PdfError::Kind::Stopped);
}

TEST_F(PdfEngineTest, FailuresNameThePage) {
  // The page tree's second kid is a number, not a page.
  const auto broken = normalise(source({{text_page("One")}, {text_page("Two")}}, {"42"}, "", "5 0 R 4 0 R"));
  auto text = extract(broken);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, PdfError::Kind::Processing);
  EXPECT_EQ(text.error().detail.rfind("page 2 could not be loaded: ", 0), 0u) << text.error().detail;

  PageSpec huge{""};
  huge.media_box = "[0 0 14400 14400]";
  FakeReader reader;
  text = engine().extract_reporting(normalise(source({huge})), &reader, {10, 150.0f}, nullptr);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), PdfError::processing("page 1 too large to render (30000x30000)"));
  EXPECT_EQ(reader.calls, 0);

  PageSpec flat{""};
  flat.media_box = "[0 0 100 0.2]";
  auto flat_text = extract(normalise(source({flat})), &reader);
  ASSERT_FALSE(flat_text);
  EXPECT_EQ(flat_text.error(),
            PdfError::processing("unexpected bitmap layout on page 1 (0 bytes for 100x0)"));

  auto garbage = extract({'n', 'o', 't'});
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, PdfError::Kind::Processing);
}

TEST_F(PdfEngineTest, PreviewScalesAndPlacesSpans) {
  PageSpec page{"1 0 0 rg 0 0 50 50 re f 0 g " + text_page("Hello", 10, 70)};
  page.media_box = "[0 0 100 100]";
  PageSpec wide{""};
  wide.media_box = "[0 0 612 792]";
  const auto bytes = normalise(source({page, wide}));
  auto text = extract(bytes);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->lines.size(), 1u);

  auto small = engine().preview_page(bytes, *text, 1, 0, {});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 31u);
  auto capped = engine().preview_page(bytes, *text, 0, 10000, {});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->width, 800u);
  EXPECT_EQ(capped->height, 800u);

  pdf::PdfText edited = *text;
  edited.lines.push_back(text->lines[0]);
  edited.lines[1].page = 1;  // line 1: another page
  edited.lines.push_back(text->lines[0]);
  for (auto& c : edited.lines[2].chars) c.rect = {};  // line 2: no boxes
  edited.lines.push_back(text->lines[0]);
  edited.lines[3].chars[0].rect = {-50, 10, 20, 30};  // line 3: partly outside
  edited.lines.push_back(text->lines[0]);
  edited.lines[4].chars[0].rect = {150, 10, 160, 20};  // line 4: wholly outside
  const pdf::Span spans[] = {{0, 0, 5}, {1, 0, 5}, {2, 0, 5}, {9, 0, 5}, {3, 0, 1}, {4, 0, 1}};
  auto view = engine().preview_page(bytes, edited, 0, 100, spans);
  ASSERT_TRUE(view) << view.error().detail;
  ASSERT_EQ(view->width, 100u);
  ASSERT_EQ(view->rgb.size(), 100u * 100u * 3u);
  auto pixel = [&](int x, int y) {
    const auto* p = &view->rgb[(y * 100 + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(10, 90), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(pixel(90, 90), (std::vector<int>{255, 255, 255}));
  ASSERT_EQ(view->boxes.size(), 6u);
  ASSERT_TRUE(view->boxes[0]);
  const pdf::PixelRect hello = *view->boxes[0];
  EXPECT_GE(hello.x0, 9);
  EXPECT_LT(hello.x1, 50);
  EXPECT_GE(hello.y0, 15);
  EXPECT_LE(hello.y1, 35);
  EXPECT_FALSE(view->boxes[1]);
  EXPECT_FALSE(view->boxes[2]);
  EXPECT_FALSE(view->boxes[3]);
  EXPECT_EQ(view->boxes[4], (pdf::PixelRect{0, 70, 20, 90}));
  EXPECT_EQ(view->boxes[5], (pdf::PixelRect{99, 80, 100, 90}));

  const auto five = normalise(source({{""}, {""}, {""}, {""}, {""}}));
  auto out_of_range = engine().preview_page(five, {}, 5, 100, {});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error(), PdfError::refused(Refusal::preview_page_out_of_range(6, 5)));
}

}  // namespace
