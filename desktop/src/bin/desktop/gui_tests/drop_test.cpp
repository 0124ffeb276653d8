// The window with the real view under a display (xvfb-run): drops, and the order of what the bridge
// sends back. A real drag cannot be made under Xvfb, so the tests call the view's drop handling.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// A right click on a document's link or picture in a preview offers nothing that fetches, saves or
// opens it; the editing items stay, and a menu left empty is not shown.
TEST_F(Window, ContextMenuKeepsOnlyEditing) {
  constexpr auto SEPARATOR = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  struct Case {
    const char* what;
    std::vector<WebKitContextMenuAction> offered;
    std::vector<WebKitContextMenuAction> kept;
  };
  const Case CASES[] = {
      {"page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_COPY},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
       {}},
      {"text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
  };
  for (const Case& c : CASES) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : c.offered)
      webkit_context_menu_append(menu, action == SEPARATOR
                                           ? webkit_context_menu_item_new_separator()
                                           : webkit_context_menu_item_new_from_stock_action(action));
    gboolean hidden = FALSE;
    g_signal_emit_by_name(view(), "context-menu", menu, nullptr, nullptr, &hidden);
    std::vector<WebKitContextMenuAction> left;
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next)
      left.push_back(
          webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(at->data)));
    EXPECT_EQ(left, c.kept) << c.what;
    EXPECT_EQ(hidden != FALSE, c.kept.empty()) << c.what;
    g_object_unref(menu);
  }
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
