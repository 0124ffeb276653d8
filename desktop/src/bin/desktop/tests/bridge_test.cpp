#include "desktop/src/bin/desktop/bridge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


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

}  // namespace
