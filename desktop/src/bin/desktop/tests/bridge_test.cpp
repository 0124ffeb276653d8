#include "desktop/src/bin/desktop/bridge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/bin/desktop/commands.h"
#include "desktop/src/messages.h"
#include "vault/tests/support/scratch.h"

namespace {

using json = nlohmann::json;

// The scripts handed to the view, each read back as the object given to __zrReceive.
struct Recorder {
  std::vector<std::string> scripts;
  bridge::Sink sink() {
    return [this](std::string s) { scripts.push_back(std::move(s)); };
  }
  template <typename J = json>
  J at(std::size_t i) const {
    const std::string& s = scripts.at(i);
    const std::string head = "window.__zrReceive(";
    EXPECT_TRUE(s.starts_with(head) && s.ends_with(");")) << s;
    return J::parse(s.substr(head.size(), s.size() - head.size() - 2));
  }
};

TEST(BridgeMessage, ParsesTheShimsMessages) {
  auto m = bridge::parse(R"({"k":"invoke","id":7,"command":"app_info","args":{"a":1}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->kind, "invoke");
  EXPECT_EQ(m->id, 7u);
  EXPECT_EQ(m->command, "app_info");
  EXPECT_EQ(m->args, json({{"a", 1}}));
  auto d = bridge::parse(R"({"k":"save","id":1,"options":{"defaultPath":"x.csv"}})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->args["defaultPath"], "x.csv");
  for (const char* bad : {"", "[]", "{", R"({"id":1,"command":"x"})", R"({"k":"invoke","command":"x"})",
                          R"({"k":"invoke","id":0,"command":"x"})", R"({"k":"invoke","id":-1,"command":"x"})",
                          R"({"k":"invoke","id":1})", R"({"k":"invoke","id":1,"command":"x","args":[1]})",
                          R"({"k":"eval","id":1})"}) {
    EXPECT_FALSE(bridge::parse(bad)) << bad;
  }
}

TEST(BridgeReply, AnswersOnceWhateverComesAfter) {
  Recorder r;
  {
    bridge::Reply reply(r.sink(), 3);
    reply.ok(R"({"x":1})");
    reply.fail_text("late");
    reply.bytes("ab");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_EQ(r.at(0), json::parse(R"({"k":"a","id":3,"ok":true,"v":{"x":1}})"));
}

TEST(BridgeReply, ADroppedCallIsStillSettled) {
  Recorder r;
  { bridge::Reply reply(r.sink(), 9); }
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_EQ(r.at(0)["ok"], false);
  EXPECT_EQ(r.at(0)["id"], 9);
}

TEST(BridgeReply, BytesGoAsBase64AndTextsAsJsonStrings) {
  Recorder r;
  bridge::Reply(r.sink(), 1).bytes(std::string("PK\x03\x04\0", 5));
  bridge::Reply(r.sink(), 2).fail_text("bad \"quote\" </script>\u2028");
  EXPECT_EQ(r.at(0)["b64"], "UEsDBAA=");
  EXPECT_EQ(r.at(1)["v"], "bad \"quote\" </script>\u2028");
  EXPECT_EQ(r.scripts[1].find("\u2028"), std::string::npos);  // escaped in the script
}

TEST(BridgeChannel, NumbersMessagesAndPrecedesTheAnswer) {
  Recorder r;
  const json args = {{"onProgress", {{"__channel", 12}}}, {"path", "x"}};
  auto channel = bridge::channel_arg(r.sink(), args, "onProgress");
  ASSERT_TRUE(channel);
  EXPECT_FALSE(bridge::channel_arg(r.sink(), args, "path"));
  EXPECT_FALSE(bridge::channel_arg(r.sink(), json{{"c", {{"__channel", "1"}}}}, "c"));
  bridge::Reply reply(r.sink(), 4);
  channel->send(R"({"stage":"read"})");
  channel->send(R"({"stage":"names"})");
  reply.ok("null");
  ASSERT_EQ(r.scripts.size(), 3u);
  EXPECT_EQ(r.at(0), json::parse(R"({"k":"p","ch":12,"i":0,"v":{"stage":"read"}})"));
  EXPECT_EQ(r.at(1)["i"], 1);
  EXPECT_EQ(r.at(2)["k"], "a");
}

TEST(BridgeEvents, EventsAndDropNotices) {
  Recorder r;
  r.sink()(bridge::event_script("batch-event", R"({"kind":"started","total":2})"));
  r.sink()(bridge::drop_script("drop", {"/tmp/a b.docx", "/tmp/c.pdf"}));
  EXPECT_EQ(r.at(0), json::parse(R"({"k":"e","name":"batch-event","v":{"kind":"started","total":2}})"));
  EXPECT_EQ(r.at(1), json::parse(R"({"k":"d","type":"drop","paths":["/tmp/a b.docx","/tmp/c.pdf"]})"));
}

// The command table through the bridge, as the page calls it.
class Commands : public ::testing::Test {
 protected:
  void TearDown() override { messages::UI_LANG = 1; }
  json call(std::string_view message) {
    r_.scripts.clear();
    bridge::serve(
        message, r_.sink(), [this](bridge::Invocation& c) { return commands::dispatch(handle_, c); },
        nullptr);
    EXPECT_EQ(r_.scripts.size(), 1u) << message;
    return r_.scripts.empty() ? json() : r_.at(0);
  }
  vault_test::Scratch scratch_;
  startup::StateRegistry registry_;
  startup::AppHandle handle_{host::App{scratch_.path()}, &registry_};
  Recorder r_;
};

TEST_F(Commands, AppInfoAnswersTheRecord) {
  const json a = call(R"({"k":"invoke","id":1,"command":"app_info","args":{}})");
  ASSERT_EQ(a["ok"], true) << a.dump();
  const auto v = r_.at<nlohmann::ordered_json>(0)["v"];
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "rulesVersion", "ruleCount", "settingsPath",
                                            "fixedRuntime"}));
  EXPECT_EQ(v["appVersion"], "0.5.1");
  EXPECT_EQ(v["fixedRuntime"], true);
  EXPECT_GT(v["ruleCount"].get<int>(), 0);
  EXPECT_EQ(v["settingsPath"], (scratch_.path() / "settings.json").string());
}

TEST_F(Commands, LanguageCommands) {
  EXPECT_EQ(call(R"({"k":"invoke","id":1,"command":"system_language"})"),
            json::parse(R"({"k":"a","id":1,"ok":true,"v":null})"));
  EXPECT_EQ(call(R"({"k":"invoke","id":2,"command":"set_ui_language","args":{"lang":"fr"}})")["ok"], true);
  EXPECT_EQ(messages::UI_LANG.load(), 3);
  EXPECT_EQ(call(R"({"k":"invoke","id":3,"command":"set_ui_language","args":{"lang":"EN"}})")["ok"], true);
  EXPECT_EQ(messages::UI_LANG.load(), 1);
  messages::UI_LANG = 0;
  for (const char* args : {"{}", R"({"lang":null})", R"({"lang":1})"}) {
    const json a =
        call(std::string(R"({"k":"invoke","id":4,"command":"set_ui_language","args":)") + args + "}");
    EXPECT_EQ(a["ok"], false) << args;
    EXPECT_NE(a["v"].get<std::string>().find("`lang`"), std::string::npos) << a.dump();
    EXPECT_EQ(messages::UI_LANG.load(), 0) << args;  // nothing changed
  }
}

TEST_F(Commands, UnknownNamesAreNotFound) {
  for (const char* name : {"App_Info", "app_info ", "list_matters", ""}) {
    const json a = call(std::string(R"({"k":"invoke","id":5,"command":")") + name + R"("})");
    EXPECT_EQ(a["ok"], false) << name;
    EXPECT_EQ(a["v"], bridge::not_found(name));
  }
}

}  // namespace
