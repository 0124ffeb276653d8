// A dispatcher over a scratch installation, without a window: the six states registered, the vault
// opened with the test key, the models off, and a recording sink that stands in for the view. The
// sink is thread-safe and keeps every script with the thread that handed it over; a hook may hold a
// script back (the worker that sent it waits) to stop a task at a chosen point.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/bin/desktop/dispatch.h"
#include "desktop/src/messages.h"
#include "desktop/tests/support/command_fixture.h"

namespace shell_fixture {

using json = nlohmann::json;

struct Script {
  json body;  // the object handed to __zrReceive
  std::thread::id thread;
};

class Recorder {
 public:
  bridge::Sink sink() {
    return [this](std::string s) {
      const std::string head = "window.__zrReceive(";
      EXPECT_TRUE(s.starts_with(head) && s.ends_with(");")) << s;
      Script script{json::parse(s.substr(head.size(), s.size() - head.size() - 2)), std::this_thread::get_id()};
      std::function<void(const json&)> hook;
      {
        std::lock_guard lock(mutex_);
        hook = hook_;
      }
      if (hook) hook(script.body);
      // Notified under the lock: a waiter that sees the script may go on to destroy this recorder.
      std::lock_guard lock(mutex_);
      scripts_.push_back(std::move(script));
      changed_.notify_all();
    };
  }
  // Runs on the sending thread before each script is recorded.
  void set_hook(std::function<void(const json&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<Script> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  // The answer of call `id`, waiting up to a minute for it.
  std::optional<Script> answer(std::uint64_t id, std::chrono::seconds wait = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    std::optional<Script> found;
    changed_.wait_for(lock, wait, [&] {
      for (const auto& s : scripts_)
        if (s.body["k"] == "a" && s.body["id"] == id) found = s;
      return found.has_value();
    });
    return found;
  }
  // Waits until `pred` holds over the scripts.
  bool wait_for(const std::function<bool(const std::vector<Script>&)>& pred,
                std::chrono::seconds wait = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return pred(scripts_); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Script> scripts_;
  std::function<void(const json&)> hook_;
};

// A gate a hook waits on until the test opens it.
class Gate {
 public:
  // Notifies under the lock: the waiter may destroy the gate as soon as it sees it open.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class Shell : public ::testing::Test {
 protected:
  Shell() {
    startup::register_states(registry_);
    ctx_.handle = startup::AppHandle{inst_.ctx.app, &registry_};
    ctx_.open_vault = inst_.ctx.open_vault;
    ctx_.launcher.open_file = [](const std::filesystem::path&) -> host::Result<void> { return {}; };
    ctx_.launcher.open_url = [](std::string_view) -> host::Result<void> { return {}; };
    ctx_.launcher.reveal = [](const std::filesystem::path&) -> host::Result<void> { return {}; };
  }
  ~Shell() override {
    // Tasks may still be sending: let every started call answer before the states go.
    for (std::uint64_t id : started_) recorder_.answer(id, std::chrono::seconds(120));
    // A worker lets go of its processing mark just after it has answered.
    auto& tasks = ctx_.handle.state<states::TaskShared>("tasks");
    for (int i = 0; i < 12000 && tasks.processing.load() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    messages::UI_LANG = 1;
  }

  // Sends one invocation through the bridge; answers whether the dispatcher handled it.
  std::uint64_t send(std::string_view command, const json& args = json::object()) {
    const std::uint64_t id = next_id_++;
    started_.push_back(id);
    const json message{{"k", "invoke"}, {"id", id}, {"command", std::string(command)}, {"args", args}};
    bridge::serve(
        message.dump(), recorder_.sink(), [this](bridge::Invocation& c) { return shell::dispatch(ctx_, c); },
        nullptr);
    return id;
  }
  // Sends and waits for the answer: {"ok", "v"} (or "b64" for bytes).
  json call(std::string_view command, const json& args = json::object()) {
    const auto id = send(command, args);
    const auto a = recorder_.answer(id);
    EXPECT_TRUE(a.has_value()) << command << " was not answered";
    return a ? a->body : json();
  }
  // A channel object for `onProgress`; its messages carry the channel's number.
  json channel() { return json{{"__channel", next_id_++}}; }

  std::vector<json> progress_of(const json& channel) const {
    std::vector<json> out;
    for (const auto& s : recorder_.scripts())
      if (s.body["k"] == "p" && s.body["ch"] == channel["__channel"]) out.push_back(s.body);
    return out;
  }

  command_fixture::Installation inst_;
  startup::StateRegistry registry_;
  shell::Context ctx_;
  Recorder recorder_;
  std::uint64_t next_id_ = 1;
  std::vector<std::uint64_t> started_;
};

}  // namespace shell_fixture
