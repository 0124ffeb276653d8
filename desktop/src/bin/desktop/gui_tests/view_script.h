// Test-only: waiting on the main loop and running scripts in the real view.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace view_test {

// Runs the main loop until `done` answers true; false when `timeout_ms` passed first.
inline bool spin_until(const std::function<bool()>& done, int timeout_ms = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The value of a script in the page, as JSON text ("" when it failed).
inline std::string eval(WebKitWebView* view, const std::string& script, int timeout_ms = 15000) {
  struct Result {
    bool done = false;
    std::string json;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        if (value) {
          gchar* text = jsc_value_to_json(value, 0);
          r->json = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  spin_until([&] { return result.done; }, timeout_ms);
  return result.json;
}

}  // namespace view_test
