// The long commands through the dispatcher: answered from their tasks, cancelled through
// cancel_task, their progress before their answer. A hook on the recording sink stops a task's
// worker at one of its progress messages, which stands for "while it reads the file".
#include "desktop/src/bin/desktop/dispatch.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "desktop/src/bin/desktop/tests/shell_fixture.h"
#include "desktop/src/bin/desktop/updates.h"
#include "desktop/src/commands/runner.h"
#include "desktop/src/pipeline/preview.h"
#include "desktop/tests/support/documents.h"
#include "desktop/src/messages.h"
#include "desktop/src/settings.h"

namespace {

using json = nlohmann::json;
using shell_fixture::Gate;

const std::string LETTER =
    "Dear Mr John Smith,\nWrite to john.smith@example.com or call +44 20 7946 0958.\nRegards\n";

bool is_stage(const json& body, std::string_view stage) {
  return body["k"] == "p" && body["v"]["stage"] == stage && body["v"]["done"].is_null();
}

class LongCommands : public shell_fixture::Shell {
 protected:
  json detect_args(const std::filesystem::path& path, const json& channel) {
    return {{"matterId", inst_.matter}, {"path", path.string()}, {"preset", "share"}, {"onProgress", channel}};
  }
  // Holds the worker that sends the first stage message `stage` of `channel` until `gate` opens, and
  // tells through `reached` that it got there.
  void hold_at(const json& channel, std::string stage, Gate& gate, std::atomic<bool>& reached) {
    recorder_.set_hook([ch = channel["__channel"], stage, &gate, &reached](const json& body) {
      if (body["k"] == "p" && body["ch"] == ch && is_stage(body, stage) && !reached.exchange(true)) gate.wait();
    });
  }
  void wait_for(const std::atomic<bool>& flag) {
    for (int i = 0; i < 6000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(flag.load());
  }
};

TEST_F(LongCommands, DetectAnswersItsReportWithProgressInOrderBeforeIt) {
  const auto in = inst_.input("letter.txt", LETTER);
  const json ch = channel();
  const auto id = send("detect_file", detect_args(in, ch));
  const auto a = recorder_.answer(id);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->body["ok"], true) << a->body.dump();
  EXPECT_FALSE(a->body["v"]["detections"].empty());
  const auto progress = progress_of(ch);
  std::vector<std::string> stages;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["i"], i);  // numbered from 0, each once
    if (progress[i]["v"]["done"].is_null()) stages.push_back(progress[i]["v"]["stage"]);
  }
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(stages.front(), "read");
  EXPECT_NE(std::find(stages.begin(), stages.end(), "review"), stages.end());
  // Every progress message was handed over before the answer.
  const auto scripts = recorder_.scripts();
  std::size_t answer_at = 0, last_progress = 0;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    if (scripts[i].body["k"] == "a" && scripts[i].body["id"] == id) answer_at = i;
    if (scripts[i].body["k"] == "p" && scripts[i].body["ch"] == ch["__channel"]) last_progress = i;
  }
  EXPECT_LT(last_progress, answer_at);
}

TEST_F(LongCommands, CancelWhileReadingAnswersStopped) {
  for (const auto& [lang, text] : {std::pair{1, "Stopped"}, std::pair{2, "Detenido"}}) {
    messages::UI_LANG = lang;
    const auto in = inst_.input("letter.txt", LETTER);
    const json ch = channel();
    Gate gate;
    std::atomic<bool> reached{false};
    hold_at(ch, "read", gate, reached);
    const auto id = send("detect_file", detect_args(in, ch));
    wait_for(reached);
    EXPECT_EQ(call("cancel_task")["v"], nullptr);
    gate.open();
    const auto a = recorder_.answer(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body["ok"], false);
    EXPECT_EQ(a->body["v"], json({{"cancelled", true}, {"message", text}})) << lang;
  }
}

// The cancel comes after the body's last stage: the report it still makes is dropped.
TEST_F(LongCommands, CancelAfterTheWorkIsDoneStillAnswersStopped) {
  const auto in = inst_.input("letter.txt", LETTER);
  const json ch = channel();
  const json ch_id = ch["__channel"];
  recorder_.set_hook([&, ch_id](const json& body) {
    if (body["k"] == "p" && body["ch"] == ch_id && is_stage(body, "review"))
      commands::cancel_task(ctx_.handle.state<states::TaskShared>("tasks"));
  });
  const auto a = recorder_.answer(send("detect_file", detect_args(in, ch)));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body["v"], json({{"cancelled", true}, {"message", "Stopped"}}));
}

TEST_F(LongCommands, OnlyTheLatestDetectionIsCancelled) {
  const auto in = inst_.input("letter.txt", LETTER);
  const json first_ch = channel(), second_ch = channel();
  Gate gate;
  std::atomic<int> held{0};
  recorder_.set_hook([&, a = first_ch["__channel"], b = second_ch["__channel"]](const json& body) {
    if (body["k"] == "p" && (body["ch"] == a || body["ch"] == b) && is_stage(body, "read")) {
      ++held;
      gate.wait();
    }
  });
  const auto first = send("detect_file", detect_args(in, first_ch));
  for (int i = 0; i < 6000 && held.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto second = send("detect_file", detect_args(in, second_ch));
  for (int i = 0; i < 6000 && held.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(held.load(), 2);
  call("cancel_task");
  gate.open();
  const auto a1 = recorder_.answer(first);
  const auto a2 = recorder_.answer(second);
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(a1->body["ok"], true) << a1->body.dump();
  EXPECT_EQ(a2->body["v"], json({{"cancelled", true}, {"message", "Stopped"}}));
}

// A letter long enough for detection's helper threads and its readings ahead (64 paragraphs and up).
std::string long_letter(std::string_view town) {
  const char* names[] = {"John Smith", "Mary Jones", "Peter Brown", "Anna Clark"};
  std::string text;
  for (int i = 0; i < 120; ++i) {
    const std::string n = std::to_string(i);
    const std::string name = names[i % 4];
    text += "Dear Mr " + name + ", item " + n + " ships from " + std::string(town) + "; write to clerk" + n +
            "@example.com or call +44 20 7946 " + std::to_string(1000 + i) + ".\n";
  }
  return text;
}

// Long detections side by side, one of them cancelled as it starts: the others find what each finds
// alone. Under ThreadSanitizer this runs the detections' shared pack, helper threads and cancel flags
// against each other.
TEST_F(LongCommands, LongDetectionsSideBySideFindWhatEachFindsAlone) {
  const auto a = inst_.input("a.txt", long_letter("Leeds"));
  const auto b = inst_.input("b.txt", long_letter("Oxford"));
  const json alone_a = call("detect_file", detect_args(a, channel()));
  const json alone_b = call("detect_file", detect_args(b, channel()));
  ASSERT_EQ(alone_a["ok"], true) << alone_a.dump();
  ASSERT_EQ(alone_b["ok"], true) << alone_b.dump();
  ASSERT_GE(alone_a["v"]["detections"].size(), 240u);

  // All three wait at their first stage until the cancel has reached one of them.
  const json channels[] = {channel(), channel(), channel()};
  Gate gate;
  std::atomic<int> held{0};
  recorder_.set_hook([&](const json& body) {
    if (body["k"] != "p" || !is_stage(body, "read")) return;
    for (const json& ch : channels) {
      if (body["ch"] == ch["__channel"]) {
        ++held;
        gate.wait();
      }
    }
  });
  const std::uint64_t ids[] = {send("detect_file", detect_args(a, channels[0])),
                               send("detect_file", detect_args(b, channels[1])),
                               send("detect_file", detect_args(a, channels[2]))};
  for (int i = 0; i < 6000 && held.load() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(held.load(), 3);
  call("cancel_task");
  gate.open();
  // The cancel stops the task started last, which need not be the one sent last: exactly one stops,
  // and each of the others finds what it found alone.
  const json stopped = {{"cancelled", true}, {"message", "Stopped"}};
  const json* alone[] = {&alone_a, &alone_b, &alone_a};
  int cancelled = 0;
  for (int i = 0; i < 3; ++i) {
    const auto answer = recorder_.answer(ids[i]);
    ASSERT_TRUE(answer) << i;
    if (answer->body["v"] == stopped) {
      ++cancelled;
      continue;
    }
    EXPECT_EQ(answer->body["v"], (*alone[i])["v"]) << i;
  }
  EXPECT_EQ(cancelled, 1);
}

TEST_F(LongCommands, CancelNeverReachesProcessing) {
  const auto in = inst_.input("letter.txt", LETTER);
  const json detected = call("detect_file", detect_args(in, channel()));
  ASSERT_EQ(detected["ok"], true) << detected.dump();
  json selected = json::array();
  for (const auto& d : detected["v"]["detections"]) selected.push_back(d["index"]);
  const json ch = channel();
  Gate gate;
  std::atomic<bool> reached{false};
  hold_at(ch, "read", gate, reached);
  const auto id = send("process_file", {{"matterId", inst_.matter}, {"path", in.string()}, {"preset", "share"},
                                        {"selected", selected}, {"merges", json::array()},
                                        {"fingerprint", detected["v"]["fingerprint"]}, {"onProgress", ch}});
  wait_for(reached);
  call("cancel_task");
  gate.open();
  const auto a = recorder_.answer(id);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->body["ok"], true) << a->body.dump();
  EXPECT_TRUE(std::filesystem::exists(a->body["v"]["outputPath"].get<std::string>()));
}

TEST_F(LongCommands, ACancelWithNothingRunningDoesNotReachTheNextTask) {
  EXPECT_EQ(call("cancel_task")["v"], nullptr);
  const auto in = inst_.input("letter.txt", LETTER);
  EXPECT_EQ(call("detect_file", detect_args(in, channel()))["ok"], true);
}

TEST_F(LongCommands, ArgumentFailuresComeFromTheTaskAndTakeNoFlag) {
  auto& tasks = ctx_.handle.state<states::TaskShared>("tasks");
  const states::Flag before = tasks.current.get();
  const auto in = inst_.input("letter.txt", LETTER);
  json no_progress = detect_args(in, channel());
  no_progress.erase("onProgress");
  json no_preset = detect_args(in, channel());
  no_preset.erase("preset");
  for (const auto& [args, key] : {std::pair{no_progress, "onProgress"}, std::pair{no_preset, "preset"}}) {
    const auto a = recorder_.answer(send("detect_file", args));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body["v"]["kind"], "invalid_argument");
    EXPECT_EQ(a->body["v"]["key"], key);
    EXPECT_NE(a->thread, std::this_thread::get_id()) << "answered during the dispatch";
  }
  EXPECT_EQ(tasks.current.get(), before);
  const json bad_pairs = call("preview_file", {{"matterId", inst_.matter}, {"path", in.string()},
                                               {"preset", "share"}, {"selected", {0}}, {"merges", {{1}}},
                                               {"fingerprint", ""}, {"onProgress", channel()}});
  EXPECT_EQ(bad_pairs["v"]["key"], "merges");
  EXPECT_EQ(tasks.current.get(), before);
}

TEST_F(LongCommands, FailuresOfTheBodies) {
  // An unreadable file: the body's own message, not cancelled.
  const json missing = call("detect_file", detect_args(inst_.docs / "gone.txt", channel()));
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["v"]["cancelled"], false);
  EXPECT_FALSE(missing["v"]["message"].get<std::string>().empty());
  // A body that throws: the exception's text, and the next command is served as usual.
  ctx_.load_doc = [](const std::filesystem::path&, pdf::OcrPage*) -> pipeline::Result<pipeline::Loaded> {
    throw std::runtime_error("loader broke");
  };
  const auto pdf = inst_.input("a.pdf", "%PDF-1.4\n%%EOF\n");
  const json thrown = call("pdf_page_preview", {{"path", pdf.string()}, {"page", 1}, {"width", 100},
                                                {"spans", json::array()}});
  EXPECT_EQ(thrown, json({{"k", "a"}, {"id", thrown["id"]}, {"ok", false}, {"v", "loader broke"}}));
  EXPECT_EQ(call("get_lexicon", {{"matterId", inst_.matter}})["ok"], true);
}

// A span is an object with its four keys or an array of the four numbers; anything else is refused
// before the body runs (the body here answers the file's own failure).
TEST_F(LongCommands, SpansAsObjectsOrArraysOfFour) {
  const auto pdf = inst_.input("b.pdf", "%PDF-1.4\n%%EOF\n");
  const json object_span = {{"index", 0}, {"para", 1}, {"charStart", 2}, {"charEnd", 3}};
  const struct {
    json spans;
    bool read;
  } rows[] = {
      {json::array({object_span}), true},
      {json::array({json::array({0, 1, 2, 3})}), true},
      {json::array({json::array({0, 1, 2})}), false},
      {json::array({json::array({0, 1, 2, 3, 4})}), false},
      {json::array({json::array({0, 1, "2", 3})}), false},
      {json::array({json::array({0, 1, -2, 3})}), false},
      {json::array({7}), false},
  };
  for (const auto& row : rows) {
    const json a = call("pdf_page_preview", {{"path", pdf.string()}, {"page", 1}, {"width", 100}, {"spans", row.spans}});
    EXPECT_EQ(a["ok"], false) << a.dump();
    const bool rejected = a["v"].is_object() && a["v"].value("kind", "") == "invalid_argument";
    EXPECT_EQ(rejected, !row.read) << row.spans.dump() << " -> " << a.dump();
    if (rejected) {
      EXPECT_EQ(a["v"]["key"], "spans");
    }
  }
}

TEST_F(LongCommands, PreviewDocAnswersRawBytes) {
  const auto in = inst_.input("memo.docx", documents::docx({"Dear Mr John Smith", "Regards"}));
  const json a = call("preview_doc", {{"path", in.string()}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  ASSERT_TRUE(a.contains("b64")) << a.dump();  // bytes, not a JSON value
  auto want = pipeline::preview_docx_bytes(in);
  ASSERT_TRUE(want);
  gsize n = 0;
  guchar* raw = g_base64_decode(a["b64"].get<std::string>().c_str(), &n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), n), *want);
  g_free(raw);
  const auto missing = call("preview_doc", {{"path", (inst_.docs / "none.docx").string()}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_TRUE(missing["v"].is_string());
}

TEST_F(LongCommands, BatchRestartMayBeLeftOutOrNull) {
  std::vector<std::string> events;
  std::mutex m;
  ctx_.events = [&](std::string s) {
    std::lock_guard lock(m);
    events.push_back(std::move(s));
  };
  std::atomic<int> ran{0};
  ctx_.batch_body = [&](const vault::Vault&, const batch::BatchRequest& req, const std::atomic<bool>& cancel,
                        const batch::EventSink&) {
    EXPECT_FALSE(req.restart);
    EXPECT_FALSE(cancel.load());
    ++ran;
    return batch::BatchSummary{};
  };
  inst_.input("one.txt", "alpha");
  EXPECT_EQ(call("cancel_batch")["v"], nullptr);
  auto& batch = ctx_.handle.state<states::BatchShared>("batchShared");
  for (bool with_null : {false, true}) {
    json args{{"matterId", inst_.matter}, {"preset", "share"}, {"paths", {inst_.docs.string()}}, {"ticks", "auto"}};
    if (with_null) args["restart"] = nullptr;
    const json a = call("start_batch", args);
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["v"], 1);
    for (int i = 0; i < 6000 && batch.running->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ran.load(), 2);
  const json bad = call("start_batch", {{"matterId", inst_.matter}, {"preset", "share"}, {"paths", {"x"}},
                                        {"ticks", "auto"}, {"restart", "yes"}});
  EXPECT_EQ(bad["v"]["key"], "restart");
}

TEST_F(LongCommands, UpdateEndpoints) {
  auto h = host::host(inst_.ctx.app);
  auto s = h->load_settings();
  ASSERT_TRUE(s);
  // Blank: the built-in address is the one used (the check itself cannot succeed here: no network, and
  // a build tree is no installation that can be updated).
  s->update_endpoint = "   ";
  ASSERT_TRUE(h->save_settings(*s));
  auto updater = updater::updater_for(inst_.ctx.app);
  ASSERT_TRUE(updater) << updater.error();
  EXPECT_EQ(updater->second, updater::DEFAULT_ENDPOINT);
  const json blank = call("check_update");
  EXPECT_EQ(blank["ok"], false);
  EXPECT_FALSE(blank["v"].get<std::string>().starts_with(messages::update_endpoint_invalid(""))) << blank.dump();
  // Not an address: both commands say so, the start-up check stays silent.
  s->update_endpoint = "not an address";
  s->update_auto_check = true;
  ASSERT_TRUE(h->save_settings(*s));
  for (const char* command : {"check_update", "install_update"}) {
    const json a = call(command);
    EXPECT_EQ(a["ok"], false);
    EXPECT_TRUE(a["v"].get<std::string>().starts_with("The update endpoint is not a valid https address: "))
        << command << " " << a.dump();
  }
  std::vector<std::string> events;
  ctx_.events = [&](std::string e) { events.push_back(std::move(e)); };
  Gate ended;
  updates::start_background_check(ctx_, [&] { ended.open(); });
  ended.wait();
  EXPECT_TRUE(events.empty());
}

}  // namespace
