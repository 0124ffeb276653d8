// The window with the real view under a display (xvfb-run): drops, and the order of what the bridge
// sends back. A real drag cannot be made under Xvfb, so the tests call the view's drop handling.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/bin/desktop/gui_tests/view_script.h"
#include "desktop/src/bin/desktop/page.h"
#include "desktop/src/bin/desktop/window.h"

namespace {

using json = nlohmann::json;

using view_test::eval;
using view_test::spin_until;

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = std::make_unique<window::Shell>([this](bridge::Invocation& call) { return dispatch(call); },
                                             window::Options{});
    shell_->show();
    shell_->load(page::START_URI);
    // The view starts on an empty document that is already complete: wait for the app's own page.
    ASSERT_TRUE(spin_until([&] {
      return !webkit_web_view_is_loading(view()) &&
             eval(view(), "location.href + ' ' + document.readyState + ' ' + typeof window.__zr") ==
                 "\"" + std::string(page::START_URI) + " complete object\"";
    }))
        << eval(view(), "location.href") << " "
        << (webkit_web_view_get_uri(view()) ? webkit_web_view_get_uri(view()) : "-");
  }
  void TearDown() override {
    if (worker_.joinable()) worker_.join();
    shell_.reset();
  }
  WebKitWebView* view() const { return shell_->view(); }

  // A command that reports from a worker thread, then answers.
  bool dispatch(bridge::Invocation& call) {
    if (call.command != "count") return false;
    auto channel = bridge::channel_arg(call.sink, call.args, "onProgress");
    if (!channel) return false;
    worker_ = std::thread([channel = *channel, reply = call.reply] {
      for (int i = 0; i < 50; ++i) channel.send(std::to_string(i));
      reply.ok("\"done\"");
    });
    return true;
  }

  std::unique_ptr<window::Shell> shell_;
  std::thread worker_;
};

TEST_F(Window, DropSendsOneNoticeWithDecodedPathsAndStaysOnThePage) {
  eval(view(), "window.drops = []; window.__zr.onDragDrop((e) => window.drops.push(e)); 1");
  shell_->drag_over();
  shell_->drag_over();  // one notice per drag
  shell_->drop_uri_list("file:///tmp/My%20Report.docx\r\nfile:///tmp/notes.pdf\r\n");
  ASSERT_TRUE(spin_until([&] { return eval(view(), "window.drops.length") == "2"; })) << eval(
      view(), "typeof window.__zr + ' ' + typeof window.__zrReceive + ' ' + JSON.stringify(window.drops)");
  EXPECT_EQ(json::parse(eval(view(), "window.drops")), json::parse(R"([{"type":"over","paths":[]},
                            {"type":"drop","paths":["/tmp/My Report.docx","/tmp/notes.pdf"]}])"));
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "zoreradi://app/index.html");
}

TEST_F(Window, ProgressArrivesNumberedAndBeforeTheAnswer) {
  eval(view(), R"(window.seen = [];
    window.__zr.invoke("count", { onProgress: window.__zr.channel((i, v) => window.seen.push([i, v])) })
      .then((v) => window.seen.push(v)); 1)");
  ASSERT_TRUE(spin_until([&] { return eval(view(), "window.seen.length") == "51"; }));
  json want = json::array();
  for (int i = 0; i < 50; ++i) want.push_back(json::array({i, i}));
  want.push_back("done");
  EXPECT_EQ(json::parse(eval(view(), "window.seen")), want);
}

TEST_F(Window, UnknownCommandsAreRejected) {
  eval(view(), R"(window.answer = null;
    window.__zr.invoke("nothing_here", {}).then(() => window.answer = "ok", (e) => window.answer = e); 1)");
  ASSERT_TRUE(spin_until([&] { return eval(view(), "window.answer") != "null"; }));
  EXPECT_EQ(json::parse(eval(view(), "window.answer")),
            json::parse(R"({"kind":"not_found","message":"command nothing_here not found"})"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
