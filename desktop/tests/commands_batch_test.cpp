#include "desktop/src/commands/batch_cmd.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/messages.h"
#include "desktop/src/usage_stats.h"
#include "vault/tests/support/scratch.h"

namespace {

using commands::BatchContext;
using vault_test::Scratch;

// Collects the events of the batch thread.
struct Events {
  std::mutex mu;
  std::vector<std::string> got;
  void push(std::string json) {
    std::lock_guard lock(mu);
    got.push_back(std::move(json));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return got;
  }
};

struct Fixture {
  Scratch dir;
  states::BatchShared batch;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  BatchContext ctx;

  Fixture() {
    std::filesystem::create_directories(dir.path() / "app");
    vault_test::spit(dir.path() / "app" / "settings.json", R"({"ner_disabled":true,"ocr_disabled":true})");
    std::filesystem::create_directories(dir.path() / "in");
    for (const char* name : {"a.txt", "b.md", "c.txt"}) vault_test::spit(dir.path() / "in" / name, "hello");
    ctx.inst = {host::App{dir.path() / "app"}, [](const host::Host& h) -> host::Result<vault::Vault> {
                  return vault_test::open_vault(h.data_dir() / "vault");
                }};
    ctx.batch = &batch;
    auto ev = events;
    ctx.send = [ev](std::string json) { ev->push(std::move(json)); };
  }
  std::vector<std::string> inputs() const { return {(dir.path() / "in").string()}; }
  // Waits until no batch runs.
  bool settle() {
    for (int i = 0; i < 12000 && batch.running->load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !batch.running->load();
  }
};

// A body that reports every input as an item.
batch::BatchSummary fake_run(const vault::Vault&, const batch::BatchRequest& request,
                             const std::atomic<bool>&, const batch::EventSink& sink) {
  sink(batch::Started{request.inputs.size()});
  for (std::size_t i = 0; i < request.inputs.size(); ++i) {
    batch::BatchItem item;
    sink(batch::Item{i, item});
  }
  sink(batch::Finished{});
  return {};
}

TEST(BatchCommands, RefusalsBeforeTheSwap) {
  Fixture f;
  f.ctx.body = fake_run;
  for (bool was : {false, true}) {
    f.batch.running->store(was);
    auto r = commands::start_batch(f.ctx, "0000000000000000", "share", f.inputs(), "All", false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "unknown ticks policy: All");
    EXPECT_EQ(f.batch.running->load(), was);
  }
  f.batch.running->store(false);
  std::filesystem::create_directories(f.dir.path() / "outs");
  vault_test::spit(f.dir.path() / "outs" / "a.redacted.txt", "x");
  auto r = commands::start_batch(f.ctx, "0000000000000000", "share", {(f.dir.path() / "outs").string()},
                                 "auto", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), messages::batch_nothing_to_do());
  EXPECT_FALSE(f.batch.running->load());
}

TEST(BatchCommands, RunsAndReportsEveryEvent) {
  Fixture f;
  commands::cancel_batch(f.batch);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  f.ctx.body = [&](const vault::Vault& v, const batch::BatchRequest& req, const std::atomic<bool>& cancel,
                   const batch::EventSink& sink) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return fake_run(v, req, cancel, sink);
  };
  auto r = commands::start_batch(f.ctx, "0000000000000000", "share", f.inputs(), "auto", false);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 3u);
  EXPECT_FALSE(f.batch.cancel->load());  // the start cleared it
  // A second start leaves the running batch and its cancel flag alone.
  commands::cancel_batch(f.batch);
  auto again = commands::start_batch(f.ctx, "0000000000000000", "share", f.inputs(), "all", false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), messages::batch_already_running());
  EXPECT_TRUE(f.batch.cancel->load());
  EXPECT_TRUE(f.batch.running->load());
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(f.settle());
  const auto got = f.events->take();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], R"({"kind":"started","total":3})");
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(got[i].rfind(R"({"kind":"item","index":)" + std::to_string(i - 1) + R"(,"item":{)", 0), 0u)
        << got[i];
  EXPECT_EQ(got[4].rfind(R"({"kind":"finished","summary":{)", 0), 0u) << got[4];
}

TEST(BatchCommands, ABodyThatThrowsStillLowersTheRunningFlag) {
  Fixture f;
  f.ctx.body = [](const vault::Vault&, const batch::BatchRequest&, const std::atomic<bool>&,
                  const batch::EventSink&) -> batch::BatchSummary {
    throw std::runtime_error("disk on fire");
  };
  ASSERT_TRUE(
      commands::start_batch(f.ctx, "0000000000000000", "share", f.inputs(), "auto", false).has_value());
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.events->take(), std::vector<std::string>{R"({"kind":"error","message":"disk on fire"})"});
  f.ctx.body = fake_run;
  ASSERT_TRUE(
      commands::start_batch(f.ctx, "0000000000000000", "share", f.inputs(), "auto", false).has_value());
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.events->take().size(), 6u);
}

TEST(BatchCommands, AVaultThatCannotBeOpenedSendsOneErrorEvent) {
  Fixture f;
  bool ran = false;
  f.ctx.body = [&](const vault::Vault& v, const batch::BatchRequest& req, const std::atomic<bool>& cancel,
                   const batch::EventSink& sink) {
    ran = true;
    return fake_run(v, req, cancel, sink);
  };
  f.ctx.inst.open_vault = [](const host::Host&) -> host::Result<vault::Vault> {
    return std::unexpected(std::string("the key store is locked"));
  };
  auto r = commands::start_batch(f.ctx, "0000000000000000", "share", f.inputs(), "auto", false);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.events->take(), std::vector<std::string>{R"({"kind":"error","message":"the key store is locked"})"});
  EXPECT_FALSE(ran);
}

TEST(BatchCommands, ARealRunWritesItsOutputAndOneBatchRecord) {
  Fixture f;
  vault_test::spit(f.dir.path() / "app" / "settings.json",
                   R"({"ner_disabled":true,"ocr_disabled":true,"usage_stats":true})");
  std::filesystem::create_directories(f.dir.path() / "one");
  vault_test::spit(f.dir.path() / "one" / "a.txt", "Write to john.smith@example.com today.\n");
  const std::string id = commands::create_matter(f.ctx.inst, "Case", "label")->id;
  states::NerShared ner;
  states::OcrShared ocr;
  f.ctx.ner = &ner;
  f.ctx.ocr = &ocr;
  auto r = commands::start_batch(f.ctx, id, "share", {(f.dir.path() / "one").string()}, "auto", false);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 1u);
  ASSERT_TRUE(f.settle());
  const auto got = f.events->take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], R"({"kind":"started","total":1})");
  EXPECT_NE(got[1].find(R"("status":"done")"), std::string::npos) << got[1];
  EXPECT_NE(got[2].find(R"("appVersion":"0.5.1","matterId":")" + id + R"(","preset":"share")"), std::string::npos)
      << got[2];
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "one" / "Redacted" / "a.redacted.txt"));
  auto usage = usage_stats::get_usage_stats(f.ctx.inst.app);
  ASSERT_TRUE(usage.has_value()) << usage.error();
  EXPECT_EQ(usage->batches, 1u);
}

TEST(BatchCommands, ExpandNamesTheFiles) {
  Fixture f;
  const std::string bad_name = std::string("bad\xff") + ".txt";
  vault_test::spit(f.dir.path() / "in" / bad_name, "x");
  const auto listed = commands::expand_batch_inputs(f.inputs());
  ASSERT_EQ(listed.size(), 4u);
  std::vector<std::string> names;
  for (const auto& dto : listed) names.push_back(dto.file_name);
  EXPECT_NE(std::find(names.begin(), names.end(), ""), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "b.md"), names.end());
  EXPECT_EQ(listed[0].to_json(),
            R"({"path":")" + listed[0].path + R"(","fileName":")" + listed[0].file_name + R"("})");
}

TEST(BatchCommands, APdfEngineThatCannotBeBoundFailsTheStart) {
  Fixture f;
  f.ctx.body = fake_run;
  const auto fake = f.dir.path() / "libpdfium.so";
  vault_test::spit(fake, "not a library");
  vault_test::spit(f.dir.path() / "app" / "settings.json",
                   R"({"ner_disabled":true,"ocr_disabled":true,"pdfium_path":")" + fake.string() + R"("})");
  vault_test::spit(f.dir.path() / "in" / "d.pdf", "%PDF-1.4");
  auto r = commands::start_batch(f.ctx, "0000000000000000", "share", f.inputs(), "auto", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(f.batch.running->load());
  EXPECT_TRUE(f.events->take().empty());
}

}  // namespace
