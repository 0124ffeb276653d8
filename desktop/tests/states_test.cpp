#include "desktop/src/states.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using pipeline::NerHitCache;

NerHitCache::Value hits(std::string_view label) {
  return {{detect::ExternalNerHit{std::string(label), 0, 1, 0.5f}}};
}

TEST(NerHitCache, LeastRecentlyUsedEntryLeavesFirst) {
  NerHitCache cache(64);
  for (int i = 0; i < 64; ++i) cache.put("k" + std::to_string(i), hits(std::to_string(i)));
  ASSERT_TRUE(cache.get("k0"));  // refreshed: k1 is now the oldest
  cache.put("k64", hits("64"));
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_FALSE(cache.get("k1"));
  ASSERT_TRUE(cache.get("k0"));
  EXPECT_EQ(cache.get("k0")->at(0).at(0).label, "0");

  cache.put("k0", hits("new"));  // replaces, does not grow
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_EQ(cache.get("k0")->at(0).at(0).label, "new");
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.get("k0"));
}

TEST(NerHitCache, CapacityIsAtLeastOne) {
  NerHitCache cache(0);
  EXPECT_EQ(cache.capacity(), 1u);
  cache.put("a", hits("a"));
  cache.put("b", hits("b"));
  EXPECT_FALSE(cache.get("a"));
  EXPECT_TRUE(cache.get("b"));
}

TEST(SharedStates, StartUpValues) {
  states::TaskShared task;
  states::BatchShared batch;
  states::RulesShared rules;
  states::NerShared ner;
  states::OcrShared ocr;
  states::PdfPreviewShared pdf;
  ASSERT_TRUE(task.current.get());
  EXPECT_FALSE(task.current.get()->load());
  EXPECT_FALSE(batch.cancel->load());
  EXPECT_FALSE(batch.running->load());
  EXPECT_NE(batch.cancel, batch.running);
  EXPECT_EQ(rules.note.get(), std::nullopt);
  EXPECT_EQ(ner.hits->capacity(), 64u);
  EXPECT_EQ(ner.hits->size(), 0u);
  EXPECT_EQ(ner.engine.get(), nullptr);
  EXPECT_EQ(ner.generation.load(), 0u);
  EXPECT_EQ(ocr.engine.get(), nullptr);
  EXPECT_EQ(pdf.cached.get(), std::nullopt);

  // A task keeps the flag it took after the state moved on to a new one.
  const states::Flag taken = task.current.get();
  task.current.set(states::new_flag());
  taken->store(true);
  EXPECT_FALSE(task.current.get()->load());
  EXPECT_TRUE(batch.running->exchange(true) == false && batch.running->exchange(true) == true);
}

}  // namespace
