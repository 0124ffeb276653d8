// The process-wide tables answer correctly when their first callers arrive together.
// ctest runs each test in a process of its own, so these calls are the first uses.
#include <array>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/words.h"
#include "engine/src/zhconv.h"

namespace {

constexpr std::size_t THREADS = 8;

TEST(TablesThreads, FirstCallersTogetherAllGetWholeTables) {
  std::array<bool, THREADS> answers{};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < THREADS; ++i) {
    threads.emplace_back([&answers, i] {
      const zhconv::Simplified simplified = zhconv::t2s_normalize("國");
      answers[i] = words::class_of("被告") == words::OTHER && words::given_name_count(U'文') == 568 &&
                   simplified.view() == "国" && words::table().words.size() == 89289u;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < THREADS; ++i) EXPECT_TRUE(answers[i]) << "thread " << i;
}

}  // namespace
