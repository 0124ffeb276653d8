#include "desktop/src/commands/runner.h"

#include <system_error>

#include <nlohmann/json.hpp>

namespace commands {

std::string TaskFailure::to_json() const {
  // A generic JSON value: its object lists the keys in ascending order.
  nlohmann::json j;
  j["message"] = message;
  j["cancelled"] = cancelled;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void cancel_task(states::TaskShared& task) { task.current.get()->store(true, std::memory_order_seq_cst); }

std::string join_failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the task ended with an unknown failure";
  }
}

namespace detail {

void spawn(std::function<void()> job, const std::function<void(std::string)>& failed) {
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    failed(e.what());
  }
}

progress::Callback listener(ProgressSender sender) {
  return [sender = std::move(sender)](const progress::Progress& p) {
    if (!sender) return;
    try {
      sender(progress::to_json(p));
    } catch (...) {
      // A channel whose page went away: the task goes on.
    }
  };
}

}  // namespace detail
}  // namespace commands
