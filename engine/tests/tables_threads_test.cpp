// The process-wide tables are built once, even when their first callers arrive together.
// ctest runs each test in a process of its own, so these calls are the first uses.
#include <array>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/words.h"
#include "engine/src/zhconv.h"

namespace {

constexpr std::size_t THREADS = 8;

TEST(TablesThreads, EachTableBuiltOnceAndSharedByEveryThread) {
  struct Seen {
    const words::Table* words = nullptr;
    const words::GivenCounts* given = nullptr;
    const zhconv::Table* t2s = nullptr;
    bool answers = false;
  };
  std::array<Seen, THREADS> seen;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < THREADS; ++i) {
    threads.emplace_back([&seen, i] {
      Seen& s = seen[i];
      const zhconv::Simplified simplified = zhconv::t2s_normalize("國");
      s.answers = words::class_of("被告") == words::OTHER && words::given_name_count(U'文') == 568 &&
                  simplified.view() == "国";
      s.words = &words::table();
      s.given = &words::given_counts();
      s.t2s = &zhconv::table();
    });
  }
  for (auto& t : threads) t.join();
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.answers);
    EXPECT_EQ(s.words, seen[0].words);
    EXPECT_EQ(s.given, seen[0].given);
    EXPECT_EQ(s.t2s, seen[0].t2s);
  }
  EXPECT_EQ(seen[0].words->words.size(), 89289u);
}

}  // namespace
