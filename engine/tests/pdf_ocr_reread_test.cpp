#include "engine/src/pdf/ocr_reread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/pdf/pdfium.h"
#include "engine/src/pdf/raster.h"
#include "engine/tests/support/fake_ocr.h"
#include "engine/tests/support/no_threads.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using namespace pdf_fixtures;
using fake_ocr::line;
using pdf::PdfError;
using pdf::PdfRedaction;
using pdf::Rect;
using pdf::Refusal;
using pdf::StillRead;

const std::string PDFIUM_DIR = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium";

// Pages of 200 × 100 points read at 72 dpi: one pixel per point, pixel row y is point height 100 - y.
std::vector<std::uint8_t> doc(const std::vector<std::string>& contents) {
  std::vector<PageSpec> pages;
  for (const std::string& c : contents) pages.emplace_back(c);
  return normalise(source(pages));
}

std::string text_at(int x, int y, const std::string& text) {
  return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET ";
}

std::string flags(const Refusal& r) {
  return std::string(pdf::kind_name(r.kind)) + " p" + std::to_string(r.page) + (r.scan ? " scan" : "") +
         (r.long_piece ? " piece" : "") + (r.common_word ? " common" : "") + (r.in_image ? " image" : "");
}

class OcrRereadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pdf::PdfEngine::bind(PDFIUM_DIR)); }

  struct Run {
    std::vector<std::uint8_t> original = doc({"", ""});
    std::vector<std::uint8_t> output = doc({"", ""});
    std::vector<pdf::Forbidden> forbidden;
    std::vector<PdfRedaction> redactions;
    pdf::DrawnMap drawn;
    std::vector<std::size_t> pages = {0};
    std::vector<std::size_t> scanned;
  };

  static pdf::Result<std::vector<StillRead>> reread(const Run& run, pdf::OcrPage& ocr,
                                                    std::vector<std::size_t>* done = nullptr) {
    auto original = pdf::pdfium::Document::load(run.original);
    EXPECT_TRUE(original);
    pdf::PagesDone progress(2, [&](std::size_t d, std::size_t) {
      if (done) done->push_back(d);
    });
    return pdf::PdfEngine::current()->ocr_reread(*original, run.output, run.forbidden, run.redactions, 72,
                                                 run.drawn, run.pages, run.scanned, ocr, progress);
  }

  // "clean", the finding's refusal, or the error.
  static std::string verdict(const Run& run, std::vector<pdf::OcrTextLine> lines) {
    auto ocr = fake_ocr::Scripted::always(std::move(lines));
    auto got = reread(run, ocr);
    if (!got) return "error " + std::string(pdf::kind_name(got.error().kind));
    if (got->empty()) return "clean";
    return flags(got->front().refusal);
  }

  std::lock_guard<std::mutex> lock{pdf::GUARD};
};

TEST_F(OcrRereadTest, ForbiddenValuesWholeOrInLongPieces) {
  struct Case {
    std::string surface, read, want;
  };
  const Case cases[] = {
      {"Abcdefghijkl", "Abcdefghijkl", "StillReadable p1 image"},
      // Twelve characters in one word: windows of 8 from 0 to 4.
      {"Abcdefghijkl", "Abcdefgh", "StillReadable p1 piece image"},
      {"Abcdefghijkl", "zz efghijkl zz", "StillReadable p1 piece image"},
      {"Abcdefghijkl", "fghijkl", "clean"},
      // Two words: a window counts only when it holds a whole word and is not inside one.
      {"Ab Cdefghijklmnop", "AbCdefghijkl", "StillReadable p1 piece image"},
      {"Ab Cdefghijklmnop", "Cdefghijklmn", "clean"},
      {"Anna Nowak", "AnnaNowa", "StillReadable p1 piece image"},
      {"Anna Nowak", "nnaNowak", "StillReadable p1 piece image"},
      // Short words are never searched in pieces, only whole.
      {"Bob", "Bo", "clean"},
      {"Bob", "Bob", "StillReadable p1 image"},
      {"and", "and", "StillReadable p1 common image"},
      {"ALICE", "alice", "clean"},
      {"Alice Smith", "ALICE SMITH", "StillReadable p1 image"},
  };
  for (const Case& c : cases) {
    Run run;
    run.forbidden = {{c.surface, "[1]"}};
    EXPECT_EQ(verdict(run, {line(c.read, 10, 20, 190, 32)}), c.want) << c.surface << " / " << c.read;
  }
}

TEST_F(OcrRereadTest, AWholeValueOutranksAPieceFoundBefore) {
  Run run;
  run.forbidden = {{"Abcdefghijkl", ""}, {"Zed Kowalski", ""}};
  EXPECT_EQ(verdict(run, {line("Abcdefgh", 10, 10, 90, 20), line("Zed Kowalski", 10, 40, 90, 50)}),
            "StillReadable p1 image");
  run.forbidden = {{"Zed Kowalski", ""}, {"Abcdefghijkl", ""}};
  EXPECT_EQ(verdict(run, {line("Abcdefgh", 10, 10, 90, 20), line("Zed Kowalski", 10, 40, 90, 50)}),
            "StillReadable p1 image");
}

TEST_F(OcrRereadTest, ScanAndImageFlags) {
  Run run;
  run.forbidden = {{"Alice Smith", "[1]"}};
  run.original = doc({text_at(10, 50, "Dear Alice Smith"), ""});
  const std::vector<pdf::OcrTextLine> read = {line("Alice Smith", 10, 20, 100, 32)};
  EXPECT_EQ(verdict(run, read), "StillReadable p1");
  run.scanned = {0};
  EXPECT_EQ(verdict(run, read), "StillReadable p1 scan");
  run.original = doc({"", ""});
  EXPECT_EQ(verdict(run, read), "StillReadable p1 scan");
  run.scanned = {};
  EXPECT_EQ(verdict(run, read), "StillReadable p1 image");
}

TEST_F(OcrRereadTest, PaintBoxesCoverTheLinesInvolvedInPoints) {
  Run run;
  run.forbidden = {{"Alice Smith", "[1]"}, {"Bob Stone", "[2]"}};
  auto ocr =
      fake_ocr::Scripted::always({line("Bob Stone here", 10, 10, 110, 22), line("nothing", 10, 40, 60, 52),
                                  line("Alice", 10, 70, 60, 82), line("Smith", 120, 70, 180, 82)});
  auto got = reread(run, ocr);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].page, 0u);
  // Line order, not value order; the value split over two lines paints both.
  EXPECT_EQ((*got)[0].boxes, (std::vector<Rect>{{10, 78, 110, 90}, {10, 18, 60, 30}, {120, 18, 180, 30}}));
  EXPECT_EQ(ocr.sizes, (std::vector<std::pair<std::size_t, std::size_t>>{{200, 100}}));
}

TEST_F(OcrRereadTest, DrawnLabelsDoNotCount) {
  Run run;
  run.forbidden = {{"Alice Smith", "Alice Smith (1)"}};
  run.drawn[0] = {{Rect{10, 60, 120, 80}, "Alice Smith (1)"}};  // pixels x 10..120, y 20..40
  EXPECT_EQ(verdict(run, {line("Alice Smith (1)", 12, 24, 118, 36)}), "clean");
  // The same reading outside the label's box.
  EXPECT_EQ(verdict(run, {line("Alice Smith (1)", 12, 54, 118, 66)}), "StillReadable p1 image");
  // Labels of another page are not used.
  run.pages = {1};
  EXPECT_EQ(verdict(run, {line("Alice Smith (1)", 12, 24, 118, 36)}), "StillReadable p2 image");
}

TEST_F(OcrRereadTest, KeptTextNearItsBoxAsOftenAsThePlaceholderShowsIt) {
  Run run;
  // Pixels x 20..80, y 25..40.
  run.redactions = {{"Smith 某甲", "John Smith", "Smith", 0, Rect{20, 60, 80, 75}, false}};
  EXPECT_EQ(verdict(run, {line("Smith某甲", 20, 28, 80, 38)}), "clean");
  EXPECT_EQ(verdict(run, {line("SmithSmith某甲", 20, 28, 80, 38)}), "StillReadable p1 image");
  // Read far from the box: not the box's region.
  EXPECT_EQ(verdict(run, {line("SmithSmith某甲", 100, 70, 190, 80)}), "clean");
  // Only boxes of the page read count.
  run.redactions[0].page = 1;
  EXPECT_EQ(verdict(run, {line("SmithSmith某甲", 20, 28, 80, 38)}), "clean");
}

TEST_F(OcrRereadTest, CleanPagesAreDoneAndErrorsNameThePage) {
  Run run;
  run.forbidden = {{"Alice Smith", ""}};
  run.pages = {1, 0};
  auto ocr =
      fake_ocr::Scripted([](std::size_t call, std::size_t, std::size_t, std::span<const std::uint8_t>) {
        return fake_ocr::Answer(std::vector{line(call == 0 ? "fine" : "Alice Smith", 10, 10, 90, 20)});
      });
  std::vector<std::size_t> done;
  auto got = reread(run, ocr, &done);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].page, 0u);
  EXPECT_EQ(done, std::vector<std::size_t>{1});

  auto failing = fake_ocr::Scripted([](std::size_t, std::size_t, std::size_t, std::span<const std::uint8_t>) {
    return fake_ocr::Answer(std::unexpected("no model"));
  });
  auto error = reread(run, failing);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), PdfError::ocr("no model", 2, true));

  // Nothing to look for, or no page: OCR is not asked.
  run.forbidden.clear();
  EXPECT_TRUE(reread(run, failing).value().empty());
  run.forbidden = {{"Alice Smith", ""}};
  run.pages.clear();
  EXPECT_TRUE(reread(run, failing).value().empty());
  EXPECT_EQ(failing.sizes.size(), 1u);
}

// A reader that may be called from several threads: a page with any dark pixel reads "Alice Smith",
// a blank one "fine" (or, when `blank_fails`, an error). The first call waits a little for
// a second one, so that a reader run on threads is seen to overlap.
class PageReader : public pdf::OcrPage {
 public:
  // `waits` false: the first call does not wait for a second (none comes where no thread can start).
  explicit PageReader(bool concurrent, bool blank_fails = false, bool waits = true)
      : concurrent_(concurrent), blank_fails_(blank_fails), waits_(waits) {}

  fake_ocr::Answer recognize(std::size_t, std::size_t, std::span<const std::uint8_t> pixels) override {
    {
      std::unique_lock lock(mutex_);
      ++in_flight_;
      most_ = std::max(most_, in_flight_);
      changed_.notify_all();
      if (concurrent_ && waits_ && ++calls_ == 1)
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return most_ > 1; });
    }
    const bool dark = std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t v) { return v < 128; });
    fake_ocr::Answer answer = std::vector{line(dark ? "Alice Smith" : "fine", 10, 10, 90, 20)};
    if (!dark && blank_fails_) answer = std::unexpected("no model");
    std::lock_guard lock(mutex_);
    --in_flight_;
    return answer;
  }
  bool concurrent() const override { return concurrent_; }

  std::size_t most() const { return most_; }

 private:
  bool concurrent_;
  bool blank_fails_;
  bool waits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t in_flight_ = 0, most_ = 0, calls_ = 0;
};

TEST_F(OcrRereadTest, PagesReadOnThreadsGiveTheSerialResult) {
  std::vector<std::string> pages(7);
  pages[1] = pages[4] = pages[6] = text_at(10, 50, "Dear Alice Smith");
  const std::vector<std::uint8_t> output = doc(pages);
  auto original = pdf::pdfium::Document::load(output);
  ASSERT_TRUE(original);
  const std::vector<pdf::Forbidden> forbidden = {{"Alice Smith", ""}};
  const std::vector<std::size_t> asked = {6, 0, 1, 2, 3, 4, 5};

  struct Outcome {
    pdf::Result<std::vector<StillRead>> found;
    std::vector<std::size_t> done;
    std::size_t most = 0;
  };
  auto run = [&](bool concurrent, bool waits = true) {
    PageReader reader(concurrent, false, waits);
    Outcome o;
    pdf::PagesDone progress(pages.size(), [&](std::size_t d, std::size_t) { o.done.push_back(d); });
    o.found = pdf::PdfEngine::current()->ocr_reread(*original, output, forbidden, {}, 72, {}, asked, {},
                                                    reader, progress);
    o.most = reader.most();
    return o;
  };
  const Outcome serial = run(false);
  const Outcome threaded = run(true);
  ASSERT_TRUE(serial.found);
  std::vector<std::size_t> found_pages;
  for (const StillRead& s : *serial.found) found_pages.push_back(s.page);
  EXPECT_EQ(found_pages, (std::vector<std::size_t>{6, 1, 4}));  // in the order asked
  EXPECT_EQ(threaded.found, serial.found);
  EXPECT_EQ(threaded.done, serial.done);
  // A reader that allows threads, where none can be started, reads every page on this one.
  Outcome unthreaded;
  {
    no_threads::NoThreads none;
    unthreaded = run(true, false);
  }
  EXPECT_EQ(unthreaded.found, serial.found);
  EXPECT_EQ(unthreaded.done, serial.done);
  EXPECT_EQ(serial.most, 1u);
  if (std::thread::hardware_concurrency() >= 4) EXPECT_GT(threaded.most, 1u);

  // A failure names the first failing page in the order asked, whichever thread read it.
  for (const bool concurrent : {false, true}) {
    PageReader failing(concurrent, true);
    pdf::PagesDone progress(pages.size(), {});
    auto error = pdf::PdfEngine::current()->ocr_reread(*original, output, forbidden, {}, 72, {}, asked, {},
                                                       failing, progress);
    ASSERT_FALSE(error) << concurrent;
    EXPECT_EQ(error.error(), PdfError::ocr("no model", 1, true)) << concurrent;
  }
}

TEST(PaintReread, AddsImageBoxesTwiceThenRefuses) {
  const Refusal first = Refusal::still_readable(3, false, true, false, true);
  auto findings = [&] {
    return std::vector<StillRead>{
        {{Rect{1, 1, 5, 5}, Rect{1, 7, 5, 9}}, first, 2},
        {{Rect{0, 0, 2, 2}}, Refusal::still_readable(1, true, false, false, false), 0}};
  };
  pdf::PaintMap paint;
  unsigned rounds = 0;
  EXPECT_EQ(pdf::paint_reread(findings(), paint, rounds).value(), (std::vector<std::size_t>{2, 0}));
  EXPECT_EQ(rounds, 1u);
  ASSERT_EQ(paint[2].size(), 2u);
  const PdfRedaction& added = paint[2][1];
  EXPECT_TRUE(added.placeholder.empty() && added.original.empty() && added.kept.empty());
  EXPECT_EQ(added.page, 2u);
  EXPECT_EQ(added.rect, (Rect{1, 7, 5, 9}));
  EXPECT_TRUE(added.image);
  EXPECT_TRUE(pdf::paint_reread(findings(), paint, rounds));
  EXPECT_EQ(pdf::painted_counts(paint), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 4}}));
  auto third = pdf::paint_reread(findings(), paint, rounds);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), PdfError::refused(first));
  EXPECT_EQ(rounds, 2u);

  // A finding without a box cannot be painted.
  pdf::PaintMap fresh;
  unsigned none = 0;
  auto boxless = findings();
  boxless[1].boxes.clear();
  auto refused = pdf::paint_reread(boxless, fresh, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), PdfError::refused(first));
  EXPECT_TRUE(fresh.empty());
  EXPECT_EQ(none, 0u);
}

TEST(PaintedCounts, LeavesOutEmptyPages) {
  pdf::PaintMap paint;
  paint[4] = {PdfRedaction{}};
  paint[1] = {};
  EXPECT_EQ(pdf::painted_counts(paint), (std::vector<std::pair<std::size_t, std::size_t>>{{4, 1}}));
}

}  // namespace
