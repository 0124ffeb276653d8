#include "engine/src/pdf/redact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/pdf/pdfium.h"
#include "engine/src/unicode.h"
#include "engine/tests/support/fake_ocr.h"
#include "engine/tests/support/pdf_boxes.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using namespace pdf_fixtures;
using pdf::PdfError;
using pdf::PdfRedaction;
using pdf::Rect;
using pdf::Refusal;
using pdf::vector::Fallback;

const std::string PDFIUM_DIR = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium";
const std::vector<std::pair<std::string, std::string>> MARKER = {{"Zoreradi.Redacted", "true"}};

std::string text_at(int x, int y, const std::string& text, int size = 12) {
  return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" +
         text + ") Tj ET ";
}

std::vector<std::uint8_t> doc(const std::vector<std::string>& contents,
                              const std::vector<std::string>& extra = {},
                              const std::string& resources = "<< /Font << /F1 3 0 R >> >>") {
  std::vector<PageSpec> pages;
  for (const std::string& c : contents) {
    PageSpec spec(c);
    spec.media_box = "[0 0 300 200]";
    spec.resources = resources;
    pages.push_back(spec);
  }
  return normalise(source(pages, extra));
}

bool qpdf_check(const std::string& bytes) {
  TempDir dir;
  write_file(dir.path() / "in.pdf", bytes);
  return run({"qpdf", "--check", (dir.path() / "in.pdf").string()}) == 0;
}

// The text pdftotext reads, without white space and in capitals, so that a value split over lines or set in
// capitals is still found.
std::string folded_text(const std::string& bytes) {
  auto text = tool_output({"pdftotext", "-enc", "UTF-8"}, bytes);
  if (!text) return "<pdftotext failed>";
  std::string out;
  for (auto c : unicode::chars(*text)) {
    if (!unicode::is_white_space(c.cp)) out.append(text->substr(c.at, c.len));
  }
  return unicode::to_upper(out);
}

std::string fold(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c != ' ') out += c;
  }
  return unicode::to_upper(out);
}

std::string mode(const pdf::PageMode& m) {
  if (!m.is_raster()) return "vector";
  return std::string(m.fallback->code()) + (m.fallback->detail.empty() ? "" : ": " + m.fallback->detail);
}

std::vector<std::string> modes(const pdf::RedactOutput& out) {
  std::vector<std::string> v;
  for (const auto& m : out.pages) v.push_back(mode(m));
  return v;
}

PdfRedaction box(std::size_t page, Rect rect, std::string original, std::string placeholder,
                 bool image = false) {
  return {std::move(placeholder), std::move(original), "", page, rect, image};
}

class RedactTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR)); }

  // The box of `text` on page `page` of `bytes`.
  static Rect where(const std::vector<std::uint8_t>& bytes, std::size_t page, const std::string& text) {
    std::lock_guard lock(pdf::GUARD);
    const auto r = pdf_boxes::box_of(bytes, page, text);
    EXPECT_TRUE(r) << text;
    return r.value_or(Rect{});
  }

  static pdf::Result<pdf::RedactOutput> redact(
      const std::vector<std::uint8_t>& bytes, const std::vector<PdfRedaction>& boxes,
      pdf::RedactMode mode = pdf::RedactMode::Auto, pdf::OcrPage* reader = nullptr,
      std::vector<std::pair<std::size_t, std::size_t>>* progress = nullptr) {
    pdf::RedactOptions options;
    options.mode = mode;
    return pdf::PdfEngine::current()->redact_reporting(bytes, boxes, options, MARKER, reader,
                                                       [&](std::size_t d, std::size_t n) {
                                                         if (progress) progress->emplace_back(d, n);
                                                       });
  }

  // Checks an output with the outside readers: qpdf finds nothing wrong, pdftotext reads none of the removed
  // values and every placeholder.
  static void expect_clean(const pdf::RedactOutput& out, const std::vector<std::string>& values,
                           const std::vector<std::string>& placeholders, const std::string& name) {
    EXPECT_TRUE(qpdf_check(out.bytes)) << name;
    const std::string text = folded_text(out.bytes);
    for (const std::string& v : values) EXPECT_EQ(text.find(fold(v)), std::string::npos) << name << ": " << v;
    for (const std::string& p : placeholders)
      EXPECT_NE(text.find(fold(p)), std::string::npos) << name << ": " << p;
  }
};

TEST_F(RedactTest, BoxesAreCheckedBeforeAnythingIsWritten) {
  const auto bytes = doc({"", "", "", "", ""});
  struct Case {
    std::string name;
    PdfRedaction box;
    PdfError want;
  };
  const Case cases[] = {
      {"page index 5 of 5", box(5, {10, 10, 50, 20}, "x", "[1]"),
       PdfError::refused(Refusal::page_out_of_range(6, 5))},
      {"zero height", box(1, {10, 10, 50, 10}, "x", "[1]"), PdfError::refused(Refusal::no_position())},
      {"reversed", box(1, {50, 10, 10, 20}, "x", "[1]"), PdfError::refused(Refusal::no_position())},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    // A good box before the bad one changes nothing.
    auto got = redact(bytes, {box(0, {10, 10, 50, 20}, "y", "[2]"), c.box}, pdf::RedactMode::Auto, nullptr,
                      &progress);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
    EXPECT_TRUE(progress.empty()) << c.name;
  }
  const std::vector<std::uint8_t> junk = {'%', 'P', 'D', 'F'};
  auto bad = redact(junk, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, PdfError::Kind::Processing);
}

TEST_F(RedactTest, RasterOnlyWritesEveryPageAsAnImage) {
  const auto bytes =
      doc({text_at(20, 150, "Contract with Alice Smith"), text_at(20, 150, "Scan: Bob Stone")});
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  auto got = redact(bytes,
                    {box(0, where(bytes, 0, "Alice Smith"), "Alice Smith", "[PERSON_1]"),
                     box(1, where(bytes, 1, "Bob Stone"), "Bob Stone", "[PERSON_2]", true)},
                    pdf::RedactMode::RasterOnly, nullptr, &progress);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(modes(*got), (std::vector<std::string>{"forced", "scanned"}));
  EXPECT_EQ(got->raster_pages(), 2u);
  EXPECT_EQ(got->vector_pages(), 0u);
  EXPECT_EQ(got->assemblies, 0u);
  ASSERT_EQ(got->placed.size(), 2u);
  EXPECT_EQ(got->placed[0].page, 0u);
  EXPECT_EQ(got->placed[1].placeholder, "[PERSON_2]");
  EXPECT_EQ(progress.front(), (std::pair<std::size_t, std::size_t>{0, 2}));
  EXPECT_EQ(progress.back(), (std::pair<std::size_t, std::size_t>{2, 2}));
  expect_clean(*got, {"Alice Smith", "Bob Stone"}, {"[PERSON_1]", "[PERSON_2]"}, "raster only");
}

TEST_F(RedactTest, OccurrencesMostlyInsideABoxAreNotPaintedAgain) {
  // The value's own box cut at 85 % and 75 % of its width: only the second leaves room for the occurrence
  // box, which then paints the rest of the value.
  const auto bytes = doc({text_at(20, 100, "WWWWWWWWWW", 20)});
  const Rect value = where(bytes, 0, "WWWWWWWWWW");
  struct Case {
    float share;
    bool rest_painted;
  };
  for (const Case c : {Case{0.85f, false}, Case{0.75f, true}}) {
    Rect cut = value;
    cut.x1 = value.x0 + c.share * (value.x1 - value.x0);
    auto got = redact(bytes, {box(0, cut, "WWWWWWWWWW", "")}, pdf::RedactMode::RasterOnly);
    ASSERT_TRUE(got) << got.error().detail;
    std::lock_guard lock(pdf::GUARD);
    const std::vector<std::uint8_t> out(got->bytes.begin(), got->bytes.end());
    auto d = pdf::pdfium::Document::load(out);
    ASSERT_TRUE(d);
    auto page = pdf::pdfium::Page::load(*d, 0);
    ASSERT_TRUE(page);
    auto image = pdf::render_rgb(*page, 0, 1.0f);
    ASSERT_TRUE(image);
    // Dark pixels right of the cut (with a margin for the paint's padding), within the value's rows.
    std::size_t dark = 0;
    const auto top = static_cast<std::size_t>(200 - value.y1),
               bottom = static_cast<std::size_t>(200 - value.y0);
    for (std::size_t y = top; y < bottom; ++y) {
      for (auto x = static_cast<std::size_t>(cut.x1 + 3); x < static_cast<std::size_t>(value.x1 - 1); ++x) {
        if (image->rgb[(y * image->width + x) * 3] < 128) ++dark;
      }
    }
    EXPECT_EQ(dark == 0, c.rest_painted) << c.share << ": " << dark;
  }
}

TEST_F(RedactTest, NoBoxesKeepsEveryPageVector) {
  const auto bytes = doc({text_at(20, 150, "Nothing to hide"), text_at(20, 150, "Page two")});
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  auto got = redact(bytes, {}, pdf::RedactMode::Auto, nullptr, &progress);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(modes(*got), (std::vector<std::string>{"vector", "vector"}));
  EXPECT_EQ(got->assemblies, 1u);
  EXPECT_TRUE(got->placed.empty());
  EXPECT_TRUE(got->painted.empty());
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));
  expect_clean(*got, {}, {"Nothing to hide", "Page two"}, "no boxes");
}

TEST_F(RedactTest, ImagePagesAreRasterisedFromTheStart) {
  const auto bytes = doc({text_at(20, 150, "One Alice Smith"), text_at(20, 150, "Two"),
                          text_at(20, 150, "Three Alice Smith"), text_at(20, 150, "Four")});
  auto got = redact(bytes, {box(0, where(bytes, 0, "Alice Smith"), "Alice Smith", "[PERSON_1]"),
                            box(2, where(bytes, 2, "Alice Smith"), "Alice Smith", "[PERSON_1]", true)});
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(modes(*got), (std::vector<std::string>{"vector", "vector", "scanned", "vector"}));
  ASSERT_EQ(got->placed.size(), 2u);
  EXPECT_EQ(got->placed[0].page, 0u);
  EXPECT_EQ(got->placed[1].page, 2u);
  expect_clean(*got, {"Alice Smith"}, {"[PERSON_1]", "One", "Two", "Four"}, "image page");
}

TEST_F(RedactTest, EncryptedInputIsWrittenAsImages) {
  const auto plain = doc({text_at(20, 150, "Secret Alice Smith")});
  TempDir dir;
  write_file(dir.path() / "plain.pdf", std::string(plain.begin(), plain.end()));
  ASSERT_EQ(run({"qpdf", "--encrypt", "", "owner", "256", "--", (dir.path() / "plain.pdf").string(),
                 (dir.path() / "locked.pdf").string()}),
            0);
  const auto locked = read_file(dir.path() / "locked.pdf");
  auto got = redact(locked, {box(0, where(locked, 0, "Alice Smith"), "Alice Smith", "[PERSON_1]")});
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(modes(*got), (std::vector<std::string>{"document: encrypted document (a password is required)"}));
  expect_clean(*got, {"Alice Smith"}, {"[PERSON_1]"}, "encrypted");
  // Asked for images, the reason is the request, not the encryption: the object model is not asked.
  auto forced = redact(locked, {}, pdf::RedactMode::RasterOnly);
  ASSERT_TRUE(forced);
  EXPECT_EQ(modes(*forced), (std::vector<std::string>{"forced"}));
}

TEST_F(RedactTest, EndToEndOnSmallDocuments) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string value, placeholder;
    std::string want_mode;
    std::size_t placed;  // the box's placeholder, and one more for a labelled occurrence elsewhere
    std::size_t assemblies;
  };
  const std::string form =
      "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 3 0 R >> >> /Length 40 "
      ">>\nstream\nBT /F1 12 Tf 0 10 Td (Alice Smith) Tj ET\nendstream";
  const std::vector<Case> cases = {
      {"Latin", doc({text_at(20, 150, "Contract with Alice Smith, signed")}), "Alice Smith", "[PERSON_1]",
       "vector", 1, 1},
      {"CJK", pango_pdf("合同当事人张三签字"), "张三", "[甲]", "vector", 1, 1},
      {"split over two lines",
       doc({text_at(20, 150, "Contract with Alice Smith") + text_at(20, 100, "and also Alice") +
            text_at(20, 85, "Smith again")}),
       "Alice Smith", "[PERSON_1]", "value_shown", 2, 2},
      {"in capitals", doc({text_at(20, 150, "Contract with Alice Smith") + text_at(20, 100, "ALICE SMITH")}),
       "Alice Smith", "[PERSON_1]", "value_shown", 2, 2},
      {"form drawn twice",
       doc({"q 1 0 0 1 20 140 cm /Fm1 Do Q q 1 0 0 1 20 60 cm /Fm1 Do Q"}, {form},
           "<< /Font << /F1 3 0 R >> /XObject << /Fm1 4 0 R >> >>"),
       "Alice Smith", "[PERSON_1]", "shared_form", 2, 2},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    const Rect r = where(c.bytes, 0, c.value);
    auto got = redact(c.bytes, {box(0, r, c.value, c.placeholder)});
    ASSERT_TRUE(got) << c.name << ": " << got.error().detail;
    EXPECT_EQ(modes(*got), std::vector<std::string>{c.want_mode}) << c.name;
    EXPECT_EQ(got->assemblies, c.assemblies) << c.name;
    ASSERT_EQ(got->placed.size(), c.placed) << c.name;
    EXPECT_EQ(got->placed[0].placeholder, c.placeholder) << c.name;
    if (c.want_mode == "vector") EXPECT_EQ(got->placed[0].rect, r) << c.name;
    expect_clean(*got, {c.value}, {c.placeholder}, c.name);
  }
}

TEST_F(RedactTest, AValueBrokenOverTwoLinesTakesOneBoxALine) {
  const auto bytes = doc({text_at(20, 150, "Contract with Alice") + text_at(20, 135, "Smith, signed today")});
  auto got = redact(bytes, {box(0, where(bytes, 0, "Alice"), "Alice Smith", "[PERSON_1]"),
                            box(0, where(bytes, 0, "Smith"), "Alice Smith", "")});
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(modes(*got), std::vector<std::string>{"vector"});
  ASSERT_EQ(got->placed.size(), 1u);
  expect_clean(*got, {"Alice", "Smith"}, {"[PERSON_1]", "Contract with", "signed today"}, "broken value");
}

TEST_F(RedactTest, PlaceholdersThatOnlyRepeatTheValueAreNotPlaced) {
  const auto bytes = pango_pdf("合同当事人欧阳明签字");
  ASSERT_FALSE(bytes.empty());
  const Rect r = where(bytes, 0, "欧阳明");
  struct Case {
    std::string placeholder, kept;
    std::size_t placed;
  };
  const Case cases[] = {
      {"欧阳某甲", "欧阳", 1},  // keeps only the compound surname
      {"欧阳■■", "欧阳", 1},
      {"欧阳明某", "", 0},  // shows the whole value: not a placeholder
      {"[甲]", "", 1},
  };
  for (const Case& c : cases) {
    auto got = redact(bytes, {{c.placeholder, "欧阳明", c.kept, 0, r, false}});
    ASSERT_TRUE(got) << c.placeholder << ": " << got.error().detail;
    EXPECT_EQ(got->placed.size(), c.placed) << c.placeholder;
  }
}

TEST_F(RedactTest, OcrRereadPaintsWhatIsStillReadThenPasses) {
  // An image page: what OCR reads is scripted. The first reading still shows the value on a line of its own;
  // after that line is painted, the page reads clean.
  const auto bytes = doc({text_at(20, 150, "Scan of Bob Stone")});
  const PdfRedaction scanned = box(0, where(bytes, 0, "Bob Stone"), "Bob Stone", "[PERSON_2]", true);
  auto ocr =
      fake_ocr::Scripted([](std::size_t call, std::size_t, std::size_t, std::span<const std::uint8_t>) {
        std::vector<pdf::OcrTextLine> lines = {fake_ocr::line("Scan of", 40, 80, 120, 100)};
        if (call == 0) lines.push_back(fake_ocr::line("Bob Stone", 40, 300, 200, 320));
        return fake_ocr::Answer(lines);
      });
  auto got = redact(bytes, {scanned}, pdf::RedactMode::Auto, &ocr);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(modes(*got), std::vector<std::string>{"scanned"});
  EXPECT_EQ(got->painted, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}));
  EXPECT_EQ(ocr.sizes.size(), 2u);

  // A reading that never goes away is refused after two paint rounds.
  auto stubborn = fake_ocr::Scripted::always({fake_ocr::line("Bob Stone", 40, 300, 200, 320)});
  auto refused = redact(bytes, {scanned}, pdf::RedactMode::Auto, &stubborn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), PdfError::refused(Refusal::still_readable(1, true, false, false, false)));
  EXPECT_EQ(stubborn.sizes.size(), 3u);

  // A reader error names the page and that it came after painting.
  auto broken = fake_ocr::Scripted([](std::size_t, std::size_t, std::size_t, std::span<const std::uint8_t>) {
    return fake_ocr::Answer(std::unexpected("model missing"));
  });
  auto failed = redact(bytes, {scanned}, pdf::RedactMode::Auto, &broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), PdfError::ocr("model missing", 1, true));
}

TEST_F(RedactTest, CleanRereadPagesAreNotReadAgain) {
  // Two image pages: page 0 reads clean, page 1 still shows the value once. Page 1 is painted and read again;
  // page 0 is read once only.
  const auto bytes = doc({text_at(20, 150, "Scan of Bob Stone"), text_at(20, 150, "Bob Stone")});
  auto ocr =
      fake_ocr::Scripted([](std::size_t call, std::size_t, std::size_t, std::span<const std::uint8_t>) {
        std::vector<pdf::OcrTextLine> lines = {fake_ocr::line("Scan of", 40, 80, 120, 100)};
        if (call == 1) lines.push_back(fake_ocr::line("Bob Stone", 40, 300, 200, 320));
        return fake_ocr::Answer(lines);
      });
  auto got = redact(bytes,
                    {box(0, where(bytes, 0, "Bob Stone"), "Bob Stone", "[PERSON_2]", true),
                     box(1, where(bytes, 1, "Bob Stone"), "Bob Stone", "[PERSON_2]", true)},
                    pdf::RedactMode::Auto, &ocr);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(modes(*got), (std::vector<std::string>{"scanned", "scanned"}));
  EXPECT_EQ(got->painted, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}}));
  EXPECT_EQ(ocr.sizes.size(), 3u);
  expect_clean(*got, {"Bob Stone"}, {"[PERSON_2]"}, "re-read");
}

}  // namespace

namespace {

// What a program writes on its standard output, or nothing when it cannot be run or fails.
std::optional<std::string> stdout_of(const std::vector<std::string>& argv) {
  TempDir dir;
  const std::string out = (dir.path() / "stdout").string();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return read_text(out);
}

std::vector<std::string> details_of(const pdf::PdfText& text, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& r : text.risks) {
    if (r.part == part) out.push_back(r.detail + (r.fixed ? "" : " (open)"));
  }
  return out;
}

const std::string GREY_IMAGE =
    stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
           std::string(4, '\x80'));

// A page with a line of text in the layer that object 4 stands for.
PageSpec layered_page() {
  PageSpec page(text_at(20, 150, "Memo of Bob Stone") + "/OC /oc1 BDC " + text_at(20, 100, "Layer text") +
                "EMC");
  page.media_box = "[0 0 300 200]";
  page.resources = "<< /Font << /F1 3 0 R >> /Properties << /oc1 4 0 R >> >>";
  return page;
}

}  // namespace

// What a viewer shows outside the pages: layer names and their panel's texts, page labels and outline
// titles are gone from every stream of the output (the layer keeps its visibility under a neutral
// name), and extraction names each kind in a note.
TEST_F(RedactTest, LayerNamesPageLabelsAndOutlineTitlesAreGone) {
  const PageSpec page = layered_page();
  std::string src =
      source({page}, {"<< /Type /OCG /Name (Notes for Margaret Hollings) /Usage << /CreatorInfo "
                      "<< /Creator (Hollings) /Subtype /Artwork >> >> >>",
                      "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>",
                      "<< /Title (Margaret Hollings memo) /Parent 5 0 R /Dest [7 0 R /Fit] >>"});
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  src.replace(src.find(catalog), catalog.size(),
              "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R /PageMode /UseOutlines "
              "/OCProperties << /OCGs [4 0 R] /D << /Name (Hollings view) /Creator (Hollings) "
              "/Order [(Hollings group) 4 0 R] /ON [4 0 R] >> >> "
              "/PageLabels << /Nums [0 << /S /D /P (Hollings-) >>] >> >>");
  const auto bytes = normalise(src);
  ASSERT_FALSE(bytes.empty());

  auto text = pdf::PdfEngine::current()->extract(bytes);
  ASSERT_TRUE(text);
  EXPECT_EQ(details_of(*text, "pdf:document"),
            (std::vector<std::string>{"1 条书签（输出中不携带）", "1 个图层名称（输出中不携带）",
                                      "页码标签（输出中不携带）"}));

  auto got = redact(bytes, {box(0, where(bytes, 0, "Bob Stone"), "Bob Stone", "[PERSON_1]")});
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(modes(*got), std::vector<std::string>{"vector"});
  expect_clean(*got, {"Bob Stone"}, {"[PERSON_1]", "Layer text"}, "layers");
  const auto raw = tool_output({"qpdf", "--qdf", "--object-streams=disable"}, got->bytes);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("Hollings"), std::string::npos) << *raw;
  EXPECT_NE(raw->find("/OCProperties"), std::string::npos);
  EXPECT_NE(raw->find("(Layer 1)"), std::string::npos);
  TempDir dir;
  write_file(dir.path() / "out.pdf", got->bytes);
  for (const auto& argv : std::vector<std::vector<std::string>>{{"pdfinfo", "-meta"}, {"pdfinfo"}}) {
    std::vector<std::string> call = argv;
    call.push_back((dir.path() / "out.pdf").string());
    const auto info = stdout_of(call);
    ASSERT_TRUE(info) << argv.back();
    EXPECT_EQ(info->find("Hollings"), std::string::npos) << *info;
  }
}

// A listed layer whose dictionary leaves out its /Type, or gives another, is shown by its /Name all the
// same: the name goes too.
TEST_F(RedactTest, LayerWithoutTypeLosesItsName) {
  const PageSpec page = layered_page();
  std::string src =
      source({page}, {"<< /Name (Notes for Margaret Hollings) >>", "<< /Name (Hollings draft) >>",
                      "<< /Type /Layer /Name (Hollings copy) >>"});
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  src.replace(src.find(catalog), catalog.size(),
              "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R 5 0 R 6 0 R] /D << /ON [4 0 R] "
              "/OFF [5 0 R 6 0 R] >> >> >>");
  const auto bytes = normalise(src);
  ASSERT_FALSE(bytes.empty());

  auto got = redact(bytes, {box(0, where(bytes, 0, "Bob Stone"), "Bob Stone", "[PERSON_1]")});
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(modes(*got), std::vector<std::string>{"vector"});
  const auto raw = tool_output({"qpdf", "--qdf", "--object-streams=disable"}, got->bytes);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("Hollings"), std::string::npos) << *raw;
  EXPECT_NE(raw->find("/OFF"), std::string::npos);
}

// The re-read of an image page looks for every value it is given, not only those boxed on the page.
TEST_F(RedactTest, RereadLooksForValuesWithoutABoxOnThePage) {
  const auto bytes = doc({text_at(20, 150, "Scan of Bob Stone")});
  const PdfRedaction scanned = box(0, where(bytes, 0, "Bob Stone"), "Bob Stone", "[PERSON_2]", true);
  for (const bool listed : {false, true}) {
    auto ocr =
        fake_ocr::Scripted([](std::size_t call, std::size_t, std::size_t, std::span<const std::uint8_t>) {
          std::vector<pdf::OcrTextLine> lines = {fake_ocr::line("Scan of", 40, 80, 120, 100)};
          if (call == 0) lines.push_back(fake_ocr::line("张 伟 明", 40, 200, 200, 220));
          return fake_ocr::Answer(lines);
        });
    pdf::RedactOptions options;
    if (listed) options.reread_values = {"张伟明", " ", "Bob Stone"};
    auto got = pdf::PdfEngine::current()->redact_reporting(bytes, std::vector<PdfRedaction>{scanned}, options,
                                                           MARKER, &ocr, nullptr);
    ASSERT_TRUE(got) << got.error().detail;
    using Counts = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(got->painted, (listed ? Counts{{0, 1}} : Counts{})) << listed;
    EXPECT_EQ(ocr.sizes.size(), listed ? 2u : 1u) << listed;
  }
}

// With a reader, the images of a page that has a text layer are read too, from a picture without the
// page's text; without one, the page keeps its open note.
TEST_F(RedactTest, ImagesOfPagesWithTextAreReadWithoutTheText) {
  const auto bytes =
      doc({text_at(20, 150, "A page of text, long enough") + "q 60 0 0 60 200 20 cm /Im1 Do Q"}, {GREY_IMAGE},
          "<< /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >>");
  const auto engine = *pdf::PdfEngine::current();
  auto plain = engine.extract(bytes);
  ASSERT_TRUE(plain);
  EXPECT_EQ(details_of(*plain, "pdf:page 1"),
            std::vector<std::string>{std::string(pdf::UNREAD_IMAGES_NOTE) + " (open)"});
  EXPECT_TRUE(plain->ocr_pages.empty());

  bool dark = false;
  auto ocr = fake_ocr::Scripted(
      [&dark](std::size_t, std::size_t, std::size_t, std::span<const std::uint8_t> pixels) {
        dark = std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t v) { return v < 0x40; });
        return fake_ocr::Answer(std::vector<pdf::OcrTextLine>{fake_ocr::line("张伟明", 420, 300, 540, 340)});
      });
  auto read = engine.extract_reporting(bytes, &ocr, pdf::ExtractOptions{}, nullptr);
  ASSERT_TRUE(read) << read.error().detail;
  EXPECT_EQ(ocr.sizes.size(), 1u);
  EXPECT_FALSE(dark) << "the text layer was drawn into the picture read by OCR";
  EXPECT_TRUE(details_of(*read, "pdf:page 1").empty());
  EXPECT_EQ(read->ocr_pages, std::vector<std::size_t>{0});
  ASSERT_EQ(read->lines.size(), 2u);
  EXPECT_EQ(read->lines[0].text, "A page of text, long enough");
  EXPECT_FALSE(read->lines[0].ocr);
  EXPECT_EQ(read->lines[1].text, "张伟明");
  EXPECT_TRUE(read->lines[1].ocr);
}
