#include "engine/src/pdf/verify.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/src/pdf/pdfium.h"
#include "engine/src/pdf/vector.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using namespace pdf_fixtures;
using pdf::Rect;
using pdf::verify::PageCheck;
using pdf::verify::VerifyFailure;

const std::string PDFIUM_DIR = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium";

std::vector<std::uint8_t> doc(const std::vector<std::string>& contents,
                              const std::string& media_box = "[0 0 200 100]") {
  std::vector<PageSpec> pages;
  for (const std::string& c : contents) {
    PageSpec spec(c);
    spec.media_box = media_box;
    pages.push_back(spec);
  }
  return normalise(source(pages));
}

std::string text_at(float x, float y, const std::string& text, int size = 12) {
  return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" +
         text + ") Tj ET ";
}

std::string fill(const std::string& colour, int x, int y, int w, int h) {
  return "q " + colour + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
         std::to_string(h) + " re f Q ";
}

std::string dump(const VerifyFailure& f) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, pdf::verify::BoxText>) return "BoxText " + std::to_string(v.chars);
        if constexpr (std::is_same_v<T, pdf::verify::ValueReadable>) return "ValueReadable";
        if constexpr (std::is_same_v<T, pdf::verify::TextMoved>)
          return "TextMoved " + std::to_string(v.missing) + " " + std::to_string(v.moved);
        if constexpr (std::is_same_v<T, pdf::verify::SizeChanged>)
          return "SizeChanged " + std::to_string(v.width) + "x" + std::to_string(v.height) + " " +
                 std::to_string(v.new_width) + "x" + std::to_string(v.new_height);
        if constexpr (std::is_same_v<T, pdf::verify::UnexpectedLayout>) return "UnexpectedLayout";
        if constexpr (std::is_same_v<T, pdf::verify::PixelsChanged>)
          return "PixelsChanged " + std::to_string(v.changed) + " " + std::to_string(v.allowed);
      },
      f);
}

class VerifyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR)); }

  // The first failure of one check of page 0, "pass", or the error kind and text.
  static std::string verdict(const std::vector<std::uint8_t>& original,
                             const std::vector<std::uint8_t>& output, const PageCheck& check) {
    const std::vector<PageCheck> checks = {check};
    auto got = pdf::verify::verify_pages(original, output, checks, nullptr);
    if (!got) return "error " + std::string(pdf::kind_name(got.error().kind)) + ": " + got.error().detail;
    if (got->empty()) return "pass";
    return dump(got->front().second);
  }

  std::lock_guard<std::mutex> lock{pdf::GUARD};
};

TEST_F(VerifyTest, EmptyCheckListStillLoadsBothDocuments) {
  const auto good = doc({text_at(10, 50, "Hi")});
  auto none = pdf::verify::verify_pages(good, good, {}, nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const std::vector<std::uint8_t> junk = {'n', 'o', 't'};
  auto bad = pdf::verify::verify_pages(good, junk, {}, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, pdf::PdfError::Kind::Processing);
}

TEST_F(VerifyTest, UneditedPageWithNothingToCheckIsNotRendered) {
  // Too large to render: only a check that renders can fail on it.
  const auto huge = doc({text_at(10, 50, "Hi")}, "[0 0 20000 20000]");
  PageCheck check;
  EXPECT_EQ(verdict(huge, huge, check), "pass");
  check.edited = true;
  EXPECT_EQ(verdict(huge, huge, check).rfind("error Processing", 0), 0u);
}

TEST_F(VerifyTest, BoxShowsOnlyAPrefixOfItsPlaceholder) {
  const auto original = doc({text_at(20, 40, "Alice Smith")});
  const Rect box{15, 30, 190, 60};
  struct Case {
    std::string drawn, placeholder, want;
  };
  const Case cases[] = {
      {"[PERS", "[PERSON_1]", "pass"},
      {"[PERSON_1]", "[PERSON_1]", "pass"},
      {"[PERSON_1]x", "[PERSON_1]", "BoxText 11"},
      {"[PER SON_1]", "[PERSON_1]", "pass"},  // white space is left out on both sides
      {"x", "", "BoxText 1"},
      {"", "", "pass"},
  };
  for (const Case& c : cases) {
    PageCheck check;
    check.boxes = {{box, c.placeholder}};
    const auto output = doc({c.drawn.empty() ? "" : text_at(20, 40, c.drawn)});
    EXPECT_EQ(verdict(original, output, check), c.want) << c.drawn;
  }
}

TEST_F(VerifyTest, KeptTextNoMoreOftenThanItsPlaceholderShowsIt) {
  const auto original = doc({text_at(20, 40, "John Smith")});
  const Rect box{15, 30, 190, 60};
  struct Case {
    std::string drawn;
    Rect kept_box;
    std::string want;
  };
  const Case cases[] = {
      {"Smith [1]", box, "pass"},
      {"Smith Smith [1]", box, "ValueReadable"},
      // Only boxes with exactly the kept box's rectangle excuse a reading.
      {"Smith [1]", Rect{15, 30, 190, 61}, "ValueReadable"},
  };
  for (const Case& c : cases) {
    PageCheck check;
    check.boxes = {{box, "Smith [1]"}};
    check.kept = {{c.kept_box, "Smith"}};
    EXPECT_EQ(verdict(original, doc({text_at(20, 40, c.drawn)}), check), c.want) << c.drawn;
  }
}

TEST_F(VerifyTest, ValuesInThePageText) {
  const auto original = doc({text_at(20, 40, "x")});
  const Rect box{15, 30, 190, 60};
  struct Case {
    std::string name, content;
    std::vector<Rect> covered;
    std::vector<std::string> words, kept_places;
    std::string want;
  };
  const std::string in_box = text_at(20, 40, "Alice Smith [1]");
  const Case cases[] = {
      {"plain", text_at(20, 70, "Alice Smith"), {}, {}, {}, "ValueReadable"},
      {"capitals", text_at(20, 70, "ALICE SMITH"), {}, {}, {}, "ValueReadable"},
      {"over two lines",
       text_at(20, 70, "Dear Alice") + text_at(20, 10, "Smith wrote"),
       {},
       {},
       {},
       "ValueReadable"},
      {"inside its masked box", in_box, {box}, {}, {}, "pass"},
      {"inside a box not masked", in_box, {}, {}, {}, "ValueReadable"},
      {"masked box, value also outside",
       in_box + text_at(20, 80, "Alice Smith"),
       {box},
       {},
       {},
       "ValueReadable"},
      {"inside a longer word", text_at(20, 70, "Alice Smithfield"), {}, {}, {}, "pass"},
      {"plural", text_at(20, 70, "the Alice Smiths"), {}, {}, {}, "ValueReadable"},
      {"plural, strict", text_at(20, 70, "the Alice Smiths"), {}, {"Alice Smith"}, {}, "pass"},
  };
  for (const Case& c : cases) {
    PageCheck check;
    check.boxes = {{box, "Alice Smith [1]"}};
    check.covered = c.covered;
    check.values = {"Alice Smith"};
    check.words = c.words;
    check.kept_places = c.kept_places;
    EXPECT_EQ(verdict(original, doc({c.content}), check), c.want) << c.name;
  }
}

// What no text layer places is read from the output's content through the object model: a value a
// pattern cell shows, or one kept in the content but never drawn, fails the page as readable; one
// inside a longer word, or inside a box whose placeholder is drawn, does not.
TEST_F(VerifyTest, ValuesTheContentSpells) {
  const auto original = doc({text_at(20, 40, "x")});
  const Rect box{15, 30, 190, 60};
  const auto with_cell = [](const std::string& content, const std::string& cell_text) {
    PageSpec page(content);
    page.resources = "<< /Font << /F1 3 0 R >> /Pattern << /P1 4 0 R >> >>";
    const std::string cell = stream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 20] /XStep 100 /YStep 20 "
        "/Resources << /Font << /F1 3 0 R >> >>",
        "BT /F1 10 Tf 2 5 Td (" + cell_text + ") Tj ET");
    return normalise(source({page}, {cell}));
  };
  const std::string tiles = "q /Pattern cs /P1 scn 10 10 100 20 re f Q ";
  const std::string huge = "1 0 -2147483648 1 0 0 cm ";
  struct Case {
    std::string name;
    std::vector<std::uint8_t> output;
    std::vector<Rect> covered;
    std::string want;
  };
  const Case cases[] = {
      {"pattern cell", with_cell(tiles, "Alice Smith"), {}, "ValueReadable"},
      {"pattern cell, other words", with_cell(tiles, "Ledger balance"), {}, "pass"},
      {"extreme matrix", doc({"q " + huge + text_at(20, 70, "Alice Smith") + "Q"}), {}, "ValueReadable"},
      {"extreme matrix, in pieces",
       doc({"q " + huge + "BT /F1 12 Tf 20 70 Td (Ali) Tj (ce) Tj 30 0 Td (Smi) Tj (th) Tj ET Q"}),
       {},
       "ValueReadable"},
      {"extreme matrix, longer word",
       doc({"q " + huge + text_at(20, 70, "Alice Smithfield") + "Q"}),
       {},
       "pass"},
      {"string never closed", doc({"BT /F1 12 Tf 20 70 Td (Alice Smith Tj ET"}), {}, "ValueReadable"},
      {"inside its drawn box", doc({text_at(20, 40, "Alice Smith [1]")}), {box}, "pass"},
  };
  for (const Case& c : cases) {
    PageCheck check;
    check.boxes = {{box, "Alice Smith [1]"}};
    check.covered = c.covered;
    check.values = {"Alice Smith"};
    pdf::vector::ContentSpelling content(c.output,
                                         pdf::spelled::Values(std::vector<std::string>{"Alice Smith"}));
    const std::vector<PageCheck> checks = {check};
    auto got = pdf::verify::verify_pages(
        original, c.output, checks, nullptr, pdf::WINDOW_PAGES, nullptr,
        [&](std::size_t p, std::span<const Rect> masks) { return content.page_spells(p, masks); });
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->empty() ? "pass" : dump(got->front().second), c.want) << c.name;
  }
}

TEST_F(VerifyTest, KeptPlacesAreNotInflectedForms) {
  const auto original = doc({text_at(20, 40, "x")});
  const auto output = doc({text_at(20, 70, "pan Kowalskiego")});
  PageCheck check;
  check.values = {"Kowalski"};
  EXPECT_EQ(verdict(original, output, check), "ValueReadable");
  check.kept_places = {"Kowalskiego"};
  EXPECT_EQ(verdict(original, output, check), "pass");
}

TEST_F(VerifyTest, CharactersOutsideBoxesStayInPlace) {
  const std::string page = "[0 0 1000 800]";
  const auto original = doc({text_at(10, 500, "Hello world")}, page);
  struct Case {
    std::string name, content, want;
  };
  const Case cases[] = {
      {"same", text_at(10, 500, "Hello world"), "pass"},
      {"shifted 0.5", text_at(10.5f, 500, "Hello world"), "pass"},
      {"shifted 0.6", text_at(10.6f, 500, "Hello world"), "TextMoved 0 10"},
      {"far away", text_at(10, 300, "Hello world"), "TextMoved 10 0"},
      {"gone", "", "TextMoved 10 0"},
      {"last letter changed", text_at(10, 500, "Hello worlD"), "TextMoved 1 0"},
      {"a wider letter moves the rest", text_at(10, 500, "Hello wOrld"), "TextMoved 1 3"},
  };
  for (const Case& c : cases) {
    PageCheck check;
    check.edited = true;
    EXPECT_EQ(verdict(original, doc({c.content}, page), check), c.want) << c.name;
  }
  // What stood in a box was meant to go.
  PageCheck check;
  check.edited = true;
  check.boxes = {{Rect{40, 490, 80, 515}, ""}};
  EXPECT_EQ(verdict(original, doc({text_at(10, 500, "Hello")}, page), check), "pass");
}

TEST_F(VerifyTest, PixelsOutsideTheBoxes) {
  struct Case {
    std::string name, media_box, drawn;
    std::vector<Rect> boxes;
    std::string want;
  };
  const Case cases[] = {
      {"1000 x 800 allows 800",
       "[0 0 1000 800]",
       fill("0 g", 100, 100, 100, 100),
       {},
       "PixelsChanged 10000 800"},
      {"100 x 100 allows 24", "[0 0 100 100]", fill("0 g", 10, 10, 5, 5), {}, "PixelsChanged 25 24"},
      {"24 changed pass", "[0 0 100 100]", fill("0 g", 10, 10, 6, 4), {}, "pass"},
      {"inside a box", "[0 0 100 100]", fill("0 g", 10, 10, 20, 20), {Rect{10, 10, 30, 30}}, "pass"},
      // Box 10 high: pads of 4 rows and 5 columns around it.
      {"within the padding", "[0 0 100 100]", fill("0 g", 5, 6, 30, 18), {Rect{10, 10, 30, 20}}, "pass"},
      {"past the padding",
       "[0 0 100 100]",
       fill("0 g", 0, 10, 30, 10),
       {Rect{10, 10, 30, 20}},
       "PixelsChanged 50 24"},
      {"differs by 40", "[0 0 100 100]", fill("0.8432 g", 10, 10, 50, 50), {}, "pass"},
      {"differs by 41", "[0 0 100 100]", fill("0.8393 g", 10, 10, 50, 50), {}, "PixelsChanged 2500 24"},
  };
  for (const Case& c : cases) {
    PageCheck check;
    check.edited = true;
    for (const Rect& r : c.boxes) check.boxes.emplace_back(r, "");
    EXPECT_EQ(verdict(doc({""}, c.media_box), doc({c.drawn}, c.media_box), check), c.want) << c.name;
  }
  PageCheck check;
  check.edited = true;
  EXPECT_EQ(verdict(doc({""}), doc({""}, "[0 0 201 100]"), check), "SizeChanged 200x100 201x100");
}

TEST_F(VerifyTest, OnlyPassingPagesAreDone) {
  const auto original = doc({text_at(10, 50, "one"), text_at(10, 50, "two"), text_at(10, 50, "three")});
  const auto output = doc({text_at(10, 50, "one"), text_at(10, 50, "Alice"), text_at(10, 50, "three")});
  std::vector<PageCheck> checks(3);
  for (std::size_t p = 0; p < 3; ++p) {
    checks[p].page = 2 - p;  // the order of the checks is the order of the results
    checks[p].values = {"Alice"};
    checks[p].edited = true;
  }
  std::vector<std::size_t> done;
  auto got = pdf::verify::verify_pages(original, output, checks, [&](std::size_t p) { done.push_back(p); });
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().first, 1u);
  EXPECT_EQ(dump(got->front().second), "ValueReadable");
  EXPECT_EQ(done, (std::vector<std::size_t>{2, 0}));
}

TEST_F(VerifyTest, CharsOfSkipsWhiteSpaceAndJoinsNothingElse) {
  const auto bytes = doc({text_at(10, 50, "a b")});
  auto d = pdf::pdfium::Document::load(bytes);
  ASSERT_TRUE(d);
  auto page = pdf::pdfium::Page::load(*d, 0);
  ASSERT_TRUE(page);
  auto chars = pdf::verify::chars_of(*page);
  ASSERT_TRUE(chars);
  ASSERT_EQ(chars->size(), 2u);
  EXPECT_EQ((*chars)[0].ch, U'a');
  EXPECT_EQ((*chars)[1].ch, U'b');
  EXPECT_NEAR((*chars)[0].ox, 10, 0.01);
  EXPECT_NEAR((*chars)[0].oy, 50, 0.01);
  EXPECT_GT((*chars)[1].cx, (*chars)[0].cx);
}

}  // namespace
