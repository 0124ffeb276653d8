// The window: one GtkWindow holding the WebKitWebView that shows the page from the app's own scheme.
// The view is locked to that scheme (every other navigation and every new window is refused), serves
// the page's files with the content security policy, carries the bridge's shim and handler, runs the
// page's open and save dialogs, and turns file drops on the view into drop notices for the page.
//
// Everything here runs on the main thread; the bridge's sink may be called from any thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "desktop/src/bin/desktop/bridge.h"

namespace window {

// Keeps the editing items of a context menu (cut, copy, paste, delete, select all, spelling, input
// methods, emoji) and removes every other: reload and history, opening, downloading or saving a link,
// image or media, inspecting. Answers whether any item is left to show.
bool trim_context_menu(WebKitContextMenu* menu);

struct Options {
  // Where the view keeps its page storage; none keeps nothing past the run.
  std::optional<std::filesystem::path> website_data;
  // Lets WebDriver drive this window (the program was started with --automation).
  bool automation = false;
};

class Shell {
 public:
  Shell(bridge::Dispatcher dispatch, const Options& options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Sizes the window for the monitor it is on and centres it there; no monitor leaves it as it is.
  void fit_to_monitor();
  void show();
  void load(std::string_view uri);

  // Scripts for the view, run on the main loop in the order handed over (any thread).
  bridge::Sink sink() const;
  // Sends an event to the page's listeners (any thread).
  void emit(std::string_view event, std::string_view json_value) const;

  // The view's drop handling: a drag over the view, its leaving, and the "text/uri-list" of a drop.
  void drag_over();
  void drag_leave();
  void drop_uri_list(std::string_view uri_list);

  struct Queue;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace window
