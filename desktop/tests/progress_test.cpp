#include "desktop/src/progress.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/src/messages.h"

namespace {

using progress::Stage;

// Records the JSON of every report it receives.
struct Recorder {
  std::vector<std::string> sent;
  progress::Callback callback() {
    return [this](const progress::Progress& p) { sent.push_back(progress::to_json(p)); };
  }
};

TEST(Progress, ReportsAsCompactJsonWithEveryKey) {
  Recorder r;
  const bool stop = progress::scope(r.callback(), [] {
    progress::pages_read(1, 5);  // no stage yet: nothing sent
    progress::stage(Stage::Read);
    progress::pages(2, 5);
    const bool s = progress::pages_read(3, 12);
    progress::names(0, 0);  // total 0: nothing, stage kept
    progress::pages(4, 12);
    progress::names(0, 7);
    return s;
  });
  EXPECT_FALSE(stop);
  EXPECT_EQ(r.sent, (std::vector<std::string>{
                        R"({"stage":"read","done":null,"total":null,"unit":null})",
                        R"({"stage":"read","done":2,"total":5,"unit":"page"})",
                        R"({"stage":"read","done":3,"total":12,"unit":"page"})",
                        R"({"stage":"read","done":4,"total":12,"unit":"page"})",
                        R"({"stage":"names","done":0,"total":7,"unit":null})",
                    }));
  EXPECT_FALSE(progress::SINK.has_value());
}

TEST(Progress, NestedScopesPutTheOuterListenerBackWithItsStage) {
  Recorder outer, inner;
  progress::scope(outer.callback(), [&] {
    progress::stage(Stage::Write);
    progress::scope(inner.callback(), [] {
      progress::stage(Stage::Check);
      progress::pages(1, 2);
    });
    EXPECT_THROW(progress::scope(inner.callback(), []() -> int { throw std::runtime_error("failed"); }),
                 std::runtime_error);
    progress::pages(2, 2);
  });
  EXPECT_EQ(outer.sent, (std::vector<std::string>{
                            R"({"stage":"write","done":null,"total":null,"unit":null})",
                            R"({"stage":"write","done":2,"total":2,"unit":"page"})",
                        }));
  EXPECT_EQ(inner.sent.size(), 2u);
}

TEST(Progress, WithoutListenerNothingIsSentButTheFlagIsAnswered) {
  progress::stage(Stage::Read);
  progress::pages(1, 1);
  EXPECT_FALSE(progress::pages_read(1, 1));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  progress::cancellable(flag, [&] {
    EXPECT_FALSE(progress::pages_read(1, 1));
    EXPECT_TRUE(progress::check_cancel());
    flag->store(true);
    EXPECT_TRUE(progress::pages_read(1, 1));
    EXPECT_FALSE(progress::check_cancel());
  });
  EXPECT_EQ(progress::CANCEL, nullptr);
  EXPECT_TRUE(progress::check_cancel());
}

TEST(Progress, StopTextFollowsTheMessageLanguage) {
  struct Case {
    std::uint8_t lang;
    std::string text;
  };
  const Case cases[] = {{0, "已停止"}, {1, "Stopped"}, {2, "Detenido"}, {3, "Arrêté"}, {7, "Stopped"}};
  auto flag = std::make_shared<std::atomic<bool>>(true);
  for (const Case& c : cases) {
    messages::UI_LANG = c.lang;
    const auto result = progress::cancellable(flag, [] { return progress::check_cancel(); });
    ASSERT_FALSE(result) << int(c.lang);
    EXPECT_EQ(result.error(), c.text) << int(c.lang);
  }
  messages::UI_LANG = 1;
}

}  // namespace
