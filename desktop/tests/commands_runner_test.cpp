// The long-task runner: the answer decided in its fixed order (join failure, cancel flag, the body's
// error, the report), cancellation reaching only the task started last, progress before the answer,
// and the rejection records written as sorted JSON values.
#include "desktop/src/commands/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/src/messages.h"

namespace {

using Answer = std::expected<std::string, commands::TaskFailure>;

// A detection-like task whose body waits until released, then runs `finish`.
struct Held {
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::promise<Answer> answer;
  std::future<Answer> result = answer.get_future();

  template <typename Finish>
  void start(states::TaskShared& task, Finish finish, commands::ProgressSender sender = {}) {
    commands::run_cancellable<std::string>(
        task, std::move(sender),
        [go = go, finish]() -> std::expected<std::string, std::string> {
          go.wait();
          return finish();
        },
        [this](Answer a) { answer.set_value(std::move(a)); });
  }
  Answer finish() {
    release.set_value();
    return result.get();
  }
};

std::string wire(const Answer& a) { return a ? "report:" + *a : a.error().to_json(); }

TEST(Runner, CancelDiscardsTheReportTheBodyStillMade) {
  states::TaskShared task;
  Held held;
  held.start(task, []() -> std::expected<std::string, std::string> { return "full report"; });
  commands::cancel_task(task);
  EXPECT_EQ(wire(held.finish()), R"({"cancelled":true,"message":"Stopped"})");
}

TEST(Runner, OnlyTheTaskStartedLastIsCancelled) {
  states::TaskShared task;
  Held first, second;
  first.start(task, []() -> std::expected<std::string, std::string> { return "first"; });
  second.start(task, []() -> std::expected<std::string, std::string> { return "second"; });
  commands::cancel_task(task);
  EXPECT_EQ(wire(first.finish()), "report:first");
  EXPECT_EQ(wire(second.finish()), R"({"cancelled":true,"message":"Stopped"})");
}

TEST(Runner, CancelBeforeAnyTaskDoesNotReachTheNext) {
  states::TaskShared task;
  commands::cancel_task(task);
  Held held;
  held.start(task, []() -> std::expected<std::string, std::string> { return "r"; });
  EXPECT_EQ(wire(held.finish()), "report:r");
}

TEST(Runner, AnswersInTheirOrder) {
  struct Case {
    const char* name;
    std::function<std::expected<std::string, std::string>()> body;
    std::string want;
  };
  const Case cases[] = {
      {"error", [] { return std::expected<std::string, std::string>(std::unexpected("no \"file\"")); },
       R"({"cancelled":false,"message":"no \"file\""})"},
      {"throws",
       []() -> std::expected<std::string, std::string> { throw std::runtime_error("worker failed"); },
       R"({"cancelled":false,"message":"worker failed"})"},
      {"report", [] { return std::expected<std::string, std::string>("ok"); }, "report:ok"},
  };
  states::TaskShared task;
  for (const Case& c : cases) {
    Held held;
    held.start(task, c.body);
    EXPECT_EQ(wire(held.finish()), c.want) << c.name;
  }
}

TEST(Runner, ThrowingBodyCancelledStillReadsAsStopped) {
  states::TaskShared task;
  Held held;
  held.start(task, []() -> std::expected<std::string, std::string> { throw std::runtime_error("x"); });
  commands::cancel_task(task);
  EXPECT_EQ(wire(held.finish()), R"({"cancelled":true,"message":"Stopped"})");
}

TEST(Runner, StopTextInTheMessageLanguage) {
  const std::pair<std::uint8_t, std::string> cases[] = {{0, "已停止"}, {1, "Stopped"}, {2, "Detenido"}, {3, "Arrêté"}};
  states::TaskShared task;
  for (const auto& [lang, text] : cases) {
    Held held;
    held.start(task, []() -> std::expected<std::string, std::string> { return "r"; });
    commands::cancel_task(task);
    messages::UI_LANG = lang;
    const Answer a = held.finish();
    messages::UI_LANG = 1;
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), (commands::TaskFailure{text, true}));
  }
}

TEST(Runner, ProgressReachesTheChannelBeforeTheAnswerAndTheBodySeesItsFlag) {
  states::TaskShared task;
  std::vector<std::string> seen;  // the worker thread writes, then the answer is delivered
  std::promise<Answer> answer;
  commands::run_cancellable<std::string>(
      task, [&](std::string m) { seen.push_back(std::move(m)); },
      []() -> std::expected<std::string, std::string> {
        progress::stage(progress::Stage::Read);
        progress::pages(1, 2);
        if (!progress::CANCEL || progress::cancelled()) return std::unexpected("no flag installed");
        return "done";
      },
      [&](Answer a) {
        seen.push_back("answer");
        answer.set_value(std::move(a));
      });
  EXPECT_EQ(wire(answer.get_future().get()), "report:done");
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"stage":"read","done":null,"total":null,"unit":null})",
                                            R"({"stage":"read","done":1,"total":2,"unit":"page"})", "answer"}));
}

TEST(Runner, ChannelThatThrowsDoesNotStopTheTask) {
  states::TaskShared task;
  std::promise<Answer> answer;
  commands::run_cancellable<std::string>(
      task, [](std::string) { throw std::runtime_error("page gone"); },
      []() -> std::expected<std::string, std::string> {
        progress::stage(progress::Stage::Read);
        return "done";
      },
      [&](Answer a) { answer.set_value(std::move(a)); });
  EXPECT_EQ(wire(answer.get_future().get()), "report:done");
}

// A failure record built from a text, as process_file's is.
struct Failure {
  explicit Failure(std::string t) : text(std::move(t)) {}
  std::string text;
};

TEST(Runner, ReportingRunIgnoresCancelAndTurnsAThrowIntoItsFailure) {
  states::TaskShared task;
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::promise<std::expected<int, Failure>> answer;
  commands::run_reporting<int, Failure>(
      {}, [go]() -> std::expected<int, Failure> {
        go.wait();
        if (progress::CANCEL) return std::unexpected(Failure("a flag was installed"));
        return 7;
      },
      [&](std::expected<int, Failure> a) { answer.set_value(std::move(a)); });
  commands::cancel_task(task);
  release.set_value();
  auto a = answer.get_future().get();
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(*a, 7);

  std::promise<std::expected<int, Failure>> thrown;
  commands::run_reporting<int, Failure>(
      {}, []() -> std::expected<int, Failure> { throw std::logic_error("broken"); },
      [&](std::expected<int, Failure> a) { thrown.set_value(std::move(a)); });
  auto t = thrown.get_future().get();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text, "broken");
}

TEST(Runner, PlainRunPassesTheResultOn) {
  std::promise<std::expected<int, std::string>> answer;
  commands::run_plain<int>([]() -> std::expected<int, std::string> { return std::unexpected("nope"); },
                           [&](std::expected<int, std::string> a) { answer.set_value(std::move(a)); });
  const std::expected<int, std::string> want = std::unexpected("nope");
  EXPECT_EQ(answer.get_future().get(), want);
}

}  // namespace
