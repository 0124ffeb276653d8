// The runner of the long document commands: the command's blocking body runs on a worker thread of
// its own, never on the thread that serves the page; its progress goes to the page's channel and,
// for detection and preview, the user can cancel it. When the body has ended, the answer is decided
// and handed to a completion callback on the worker thread; the window shell moves it to its main
// loop. Nothing here knows of a window.
//
// The answer of a cancellable command is decided in this order: a body that could not be joined (it
// threw) gives the failure's text as its error; then a set cancel flag discards whatever the body
// produced and rejects with the stop text, "cancelled" true; then the body's error rejects with
// "cancelled" false; else its report is the answer.
//
// Thread safety: any number of tasks may run at once, each on its own thread with its own progress
// and cancel slots (progress.h). `TaskShared` is touched only by `TaskShared::start` and
// `cancel_task`, each under its mutex.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "desktop/src/progress.h"
#include "desktop/src/states.h"

namespace commands {

// The rejection record of detect_file and preview_file: {"cancelled":bool,"message":text}, keys in
// ascending order.
struct TaskFailure {
  std::string message;
  bool cancelled = false;
  std::string to_json() const;
  bool operator==(const TaskFailure&) const = default;
};

// The page's progress channel: receives the JSON text of each report, in the order sent. It must
// not throw; what it does with a message that cannot be delivered is its own business.
using ProgressSender = std::function<void(std::string)>;

// Sets the flag of the most recently started cancellable task (sequentially consistent store). With
// none running, the flag set is a finished task's or the start-up one, which the next start replaces.
void cancel_task(states::TaskShared& task);

// The text of a body that threw: the exception's own text, or a fixed text for anything else.
std::string join_failure_text(std::exception_ptr failure);

namespace detail {

// Starts `job` on a new thread; when no thread can be made, runs `failed` with the system's text.
void spawn(std::function<void()> job, const std::function<void(std::string)>& failed);

// The listener that sends each report's JSON on the channel; a sender that throws is ignored.
progress::Callback listener(ProgressSender sender);

}  // namespace detail

// Runs `body` (→ std::expected<Report, std::string>) under a fresh cancel flag from `task` and the
// channel's listener, then calls `done` with the report or the `TaskFailure`.
template <typename Report, typename Body, typename Done>
void run_cancellable(states::TaskShared& task, ProgressSender progress, Body body, Done done) {
  states::Flag flag = task.start();
  auto decide = [flag, done](std::expected<Report, std::string> result) mutable {
    if (flag->load()) return done(std::expected<Report, TaskFailure>(
                           std::unexpected(TaskFailure{progress::stop_text(), true})));
    if (!result)
      return done(std::expected<Report, TaskFailure>(std::unexpected(TaskFailure{result.error(), false})));
    done(std::expected<Report, TaskFailure>(std::move(*result)));
  };
  detail::spawn(
      [flag, progress = std::move(progress), body = std::move(body), decide]() mutable {
        std::expected<Report, std::string> result = std::unexpected(std::string());
        try {
          result = progress::scope(detail::listener(std::move(progress)),
                                   [&] { return progress::cancellable(flag, body); });
        } catch (...) {
          result = std::unexpected(join_failure_text(std::current_exception()));
        }
        decide(std::move(result));
      },
      [decide](std::string text) mutable { decide(std::unexpected(std::move(text))); });
}

// Runs `body` (→ std::expected<Report, Failure>) with the channel's listener and no cancel flag, then
// calls `done` with its result unchanged; a body that threw gives `Failure(text)`.
template <typename Report, typename Failure, typename Body, typename Done>
void run_reporting(ProgressSender progress, Body body, Done done) {
  detail::spawn(
      [progress = std::move(progress), body = std::move(body), done]() mutable {
        std::expected<Report, Failure> result = std::unexpected(Failure(std::string()));
        try {
          result = progress::scope(detail::listener(std::move(progress)), body);
        } catch (...) {
          result = std::unexpected(Failure(join_failure_text(std::current_exception())));
        }
        done(std::move(result));
      },
      [done](std::string text) mutable { done(std::expected<Report, Failure>(std::unexpected(Failure(std::move(text))))); });
}

// Runs `body` (→ std::expected<T, std::string>) with neither listener nor flag, then calls `done`
// with its result; a body that threw gives the failure's text as the error.
template <typename T, typename Body, typename Done>
void run_plain(Body body, Done done) {
  detail::spawn(
      [body = std::move(body), done]() mutable {
        std::expected<T, std::string> result = std::unexpected(std::string());
        try {
          result = body();
        } catch (...) {
          result = std::unexpected(join_failure_text(std::current_exception()));
        }
        done(std::move(result));
      },
      [done](std::string text) mutable { done(std::expected<T, std::string>(std::unexpected(std::move(text)))); });
}

}  // namespace commands
