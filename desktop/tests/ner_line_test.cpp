#include "desktop/src/pipeline/ner_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/src/progress.h"
#include "desktop/tests/support/documents.h"
#include "desktop/tests/support/fake_line.h"
#include "engine/tests/support/pdf_fixtures.h"
#include "ner/src/engine.h"
#include "ner/src/ort.h"

namespace {

using detect::ExternalNerHit;
using pipeline::CrossingHit;
using pipeline::Hits;
using test_support::FakeLine;

std::string dump(const Hits& hits) {
  std::string out;
  for (const auto& h : hits)
    out += h.label + "@" + std::to_string(h.start) + ".." + std::to_string(h.end) + " ";
  return out;
}

TEST(Passes, OfficeHeaderIsItsOwnPass) {
  auto loaded = pipeline::load_bytes(documents::docx({"Body one", "Body two"}, "Head"), "docx", nullptr, 0);
  ASSERT_TRUE(loaded) << loaded.error();
  FakeLine line;
  auto found = pipeline::ner_hits_in_passes(pipeline::doc_paragraphs(loaded->doc),
                                            pipeline::paragraph_model_passes(loaded->doc), line);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(line.calls, (std::vector<std::vector<std::string>>{{"Body one\nBody two", "Head"}}));
  EXPECT_EQ(found->paragraphs.size(), 3u);
}

TEST(Passes, HitsMapBackAndCrossBreaks) {
  struct Case {
    const char* name;
    std::vector<std::string> paragraphs;
    Hits answer;  // for the one body pass
    std::vector<std::string> hits;
    std::vector<CrossingHit> crossing;
  };
  const Case cases[] = {
      {"over a break",
       {"Anna", "Kowalska"},
       {{"person", 0, 13, 0.9f}},
       {"person@0..4 ", "person@0..8 "},
       {{"Anna Kowalska", {{0, 0, 4}, {1, 0, 8}}}}},
      {"one letter after the break", {"Anna", "K"}, {{"person", 0, 6, 0.9f}}, {"person@0..4 ", ""}, {}},
      {"ends at its paragraph's end",
       {"Hello Anna", "Bob"},
       {{"person", 6, 10, 0.9f}},
       {"person@6..10 ", ""},
       {}},
      {"starts in the break",
       {"Hi", "Anna Lee", "x"},
       {{"person", 2, 11, 0.9f}},
       {"", "person@0..8 ", ""},
       {}},
      {"out of range or empty", {"Anna"}, {{"person", 0, 9, 0.9f}, {"person", 2, 2, 0.9f}}, {""}, {}},
      {"sorted per paragraph",
       {"Anna Lee"},
       {{"person", 5, 8, 0.9f}, {"person", 0, 4, 0.9f}},
       {"person@0..4 person@5..8 "},
       {}},
  };
  for (const Case& c : cases) {
    FakeLine line;
    line.answers = {{c.answer}};
    const std::vector<std::string> passes(c.paragraphs.size(), "body");
    auto found = pipeline::ner_hits_in_passes(c.paragraphs, passes, line);
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    std::vector<std::string> hits;
    for (const Hits& h : found->paragraphs) hits.push_back(dump(h));
    EXPECT_EQ(hits, c.hits) << c.name;
    EXPECT_EQ(found->crossing, c.crossing) << c.name;
  }
}

TEST(Passes, BlankDocumentAndWrongAnswerCount) {
  FakeLine line;
  const std::vector<std::string> blank = {"", "  ", "\t"};
  auto none = pipeline::ner_hits_in_passes(blank, {}, line);
  ASSERT_TRUE(none);
  EXPECT_TRUE(line.calls.empty());
  EXPECT_EQ(none->paragraphs.size(), 3u);

  FakeLine short_line;
  short_line.answers = {{Hits{}}};  // one list for two passes
  const std::vector<std::string> paragraphs = {"Anna", "Bob"};
  const std::vector<std::string> passes = {"body", "header"};
  auto wrong = pipeline::ner_hits_in_passes(paragraphs, passes, short_line);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "the model answered 1 texts for 2");

  FakeLine failing;
  failing.failure = "NER model error: broken";
  EXPECT_EQ(pipeline::ner_hits_in_passes(paragraphs, passes, failing).error(), "NER model error: broken");
}

TEST(HitCache, CachedLineAsksOncePerCall) {
  auto cache = std::make_shared<pipeline::NerHitCache>(64);
  auto fake = std::make_unique<FakeLine>();
  FakeLine& model = *fake;
  pipeline::CachedNerLine line(std::move(fake), cache);
  const std::vector<std::string> texts = {"Anna", "Bob"};
  model.answers = {{Hits{{"person", 0, 4, 0.9f}}, Hits{}}};
  auto first = line.hits_many(texts);
  auto second = line.hits_many(texts);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(model.calls.size(), 1u);
  EXPECT_EQ(dump((*second)[0]), "person@0..4 ");
  // The same texts split otherwise are another key.
  const std::vector<std::string> joined = {"AnnaBob"};
  EXPECT_NE(pipeline::cache_key(joined), pipeline::cache_key(texts));
  ASSERT_TRUE(line.hits("AnnaBob"));
  EXPECT_EQ(model.calls.size(), 2u);

  // A cancelled call answers the stop text and caches nothing.
  model.failure = "Stopped";
  const std::size_t before = cache->size();
  EXPECT_EQ(line.hits("other").error(), "Stopped");
  EXPECT_EQ(cache->size(), before);
}

TEST(HitCache, LeastRecentlyUsedGoesFirst) {
  EXPECT_EQ(pipeline::NerHitCache(0).capacity(), 1u);
  pipeline::NerHitCache one(1);
  one.put("doc1", {});
  one.put("doc2", {});
  EXPECT_FALSE(one.get("doc1"));
  EXPECT_TRUE(one.get("doc2"));

  pipeline::NerHitCache cache(64);
  for (int i = 0; i < 64; ++i) cache.put("k" + std::to_string(i), {{{"person", 0, 1, float(i)}}});
  ASSERT_TRUE(cache.get("k0"));  // refreshed: k1 is now the least recently used
  cache.put("k64", {});
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_TRUE(cache.get("k0"));
  EXPECT_FALSE(cache.get("k1"));
  EXPECT_TRUE(cache.get("k64"));
  cache.put("k64", {});  // replacing keeps the size
  EXPECT_EQ(cache.size(), 64u);
}

// The tiny span model of the entity runner's tests, through the real line.
TEST(GlinerLine, RealRunnerOnTheTinyModel) {
  namespace fs = std::filesystem;
  const fs::path script = fs::path(ZR_TEST_DATA_DIR).parent_path().parent_path().parent_path() / "ner" /
                          "tests" / "support" / "tiny_gliner.py";
  pdf_fixtures::TempDir dir;
  ASSERT_TRUE(ort::load(ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1").has_value());
  ASSERT_EQ(pdf_fixtures::run({"/usr/bin/python3", script.string(), dir.path().string()}), 0);
  auto config = ner::NerConfig::from_model_dir(dir.path());
  config.threads = 0;
  auto engine = ner::NerEngine::load(config);
  ASSERT_TRUE(engine) << engine.error().message();
  pipeline::GlinerLine line(std::make_shared<const ner::NerEngine>(std::move(*engine)));

  std::vector<std::string> sent;
  const auto hits =
      progress::scope([&](const progress::Progress& p) { sent.push_back(progress::to_json(p)); },
                      [&] { return line.hits("Jan Kowalski went home."); });
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(dump(*hits), "person@0..12 ");
  EXPECT_NEAR((*hits)[0].score, 1.0 / (1.0 + std::exp(-4.0)), 1e-6);
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"stage":"names","done":0,"total":1,"unit":null})",
                                            R"({"stage":"names","done":1,"total":1,"unit":null})"}));

  auto flag = std::make_shared<std::atomic<bool>>(true);
  const auto stopped = progress::cancellable(flag, [&] { return line.hits("Jan Kowalski"); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Stopped");
}

}  // namespace
