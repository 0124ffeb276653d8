// The dispatcher behind the real window and page (xvfb-run): the page's own calls through the
// bridge's shim, answers and events delivered on the main loop. The installation is a scratch one
// whose vault key is fixed, so no Secret Service is needed.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/bin/desktop/dispatch.h"
#include "desktop/src/bin/desktop/gui_tests/view_script.h"
#include "desktop/src/bin/desktop/page.h"
#include "desktop/src/bin/desktop/window.h"
#include "desktop/src/pipeline/preview.h"
#include "desktop/tests/support/command_fixture.h"
#include "desktop/tests/support/documents.h"

namespace {

using json = nlohmann::json;

// Batches and previews under a loaded display take their time.
constexpr int WAIT_MS = 60000;
bool spin_until(const std::function<bool()>& done) { return view_test::spin_until(done, WAIT_MS); }
std::string eval(WebKitWebView* view, const std::string& script) { return view_test::eval(view, script, WAIT_MS); }

class DispatchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    startup::register_states(registry_);
    ctx_.handle = startup::AppHandle{inst_.ctx.app, &registry_};
    ctx_.open_vault = inst_.ctx.open_vault;
    shell_ = std::make_unique<window::Shell>(
        [this](bridge::Invocation& call) { return shell::dispatch(ctx_, call); }, window::Options{});
    ctx_.events = shell_->sink();
    shell_->show();
    shell_->load(page::START_URI);
    ASSERT_TRUE(spin_until([&] {
      return !webkit_web_view_is_loading(view()) &&
             eval(view(), "document.readyState + ' ' + typeof window.__zr") == "\"complete object\"";
    }));
  }
  void TearDown() override {
    auto& batch = ctx_.handle.state<states::BatchShared>("batchShared");
    spin_until([&] { return !batch.running->load(); });
    shell_.reset();
  }
  WebKitWebView* view() const { return shell_->view(); }

  // Starts `invoke(command, args)` in the page; its outcome lands in window.out[slot].
  void invoke(const std::string& slot, const std::string& command, const json& args) {
    eval(view(), "window.out = window.out || {}; window.__zr.invoke(" + json(command).dump() + ", " + args.dump() +
                     ").then((v) => { window.out[" + json(slot).dump() + "] = {ok: true, v: v instanceof Uint8Array ? "
                     "{bytes: Array.from(v)} : v}; }, (e) => { window.out[" + json(slot).dump() +
                     "] = {ok: false, v: e}; }); 1");
  }
  json outcome(const std::string& slot) {
    const std::string probe = "window.out && window.out[" + json(slot).dump() + "] !== undefined";
    EXPECT_TRUE(spin_until([&] { return eval(view(), probe) == "true"; })) << slot;
    return json::parse(eval(view(), "window.out[" + json(slot).dump() + "]"));
  }

  command_fixture::Installation inst_;
  startup::StateRegistry registry_;
  shell::Context ctx_;
  std::unique_ptr<window::Shell> shell_;
};

TEST_F(DispatchWindow, DeletingAMatterDuringABatchIsRefused) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  ctx_.batch_body = [&](const vault::Vault&, const batch::BatchRequest&, const std::atomic<bool>&,
                        const batch::EventSink&) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    return batch::BatchSummary{};
  };
  inst_.input("a.txt", "alpha");
  invoke("start", "start_batch",
         {{"matterId", inst_.matter}, {"preset", "share"}, {"paths", {inst_.docs.string()}}, {"ticks", "auto"}});
  EXPECT_EQ(outcome("start"), json({{"ok", true}, {"v", 1}}));
  invoke("delete", "delete_matter", {{"matterId", inst_.matter}});
  const json refused = outcome("delete");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(refused, json({{"ok", false},
                           {"v", "A matter cannot be deleted while a batch is running; wait for it to finish or "
                                 "cancel it first."}}));
  invoke("list", "list_matters", json::object());
  EXPECT_EQ(outcome("list")["v"]["matters"].size(), 1u);
}

TEST_F(DispatchWindow, ABatchReportsToAPageListener) {
  for (const char* name : {"one.txt", "two.txt", "three.txt"})
    inst_.input(name, std::string("Write to clerk@example.com, ") + name + "\n");
  eval(view(), "window.events = []; window.__zr.listen('batch-event', (e) => window.events.push(e)); 1");
  invoke("start", "start_batch",
         {{"matterId", inst_.matter}, {"preset", "share"}, {"paths", {inst_.docs.string()}}, {"ticks", "auto"},
          {"restart", nullptr}});
  EXPECT_EQ(outcome("start"), json({{"ok", true}, {"v", 3}}));
  ASSERT_TRUE(spin_until([&] {
    const std::string last = eval(view(), "window.events.length ? window.events[window.events.length - 1].kind : ''");
    return last == "\"finished\"" || last == "\"error\"";
  }));
  const json events = json::parse(eval(view(), "window.events"));
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"started", "item", "item", "item", "finished"})) << events.dump();
  EXPECT_EQ(events[0]["total"], 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(events[i]["index"], i - 1);
}

TEST_F(DispatchWindow, PreviewDocArrivesAsTheFilesBytes) {
  const auto in = inst_.input("memo.docx", documents::docx({"Dear Mr John Smith", "Regards"}));
  invoke("doc", "preview_doc", {{"path", in.string()}});
  const json got = outcome("doc");
  ASSERT_EQ(got["ok"], true) << got.dump();
  auto want = pipeline::preview_docx_bytes(in);
  ASSERT_TRUE(want);
  json bytes = json::array();
  for (unsigned char c : *want) bytes.push_back(c);
  EXPECT_EQ(got["v"]["bytes"], bytes);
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
