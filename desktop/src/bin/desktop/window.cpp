#include "desktop/src/bin/desktop/window.h"

#include <libsoup/soup.h>

#include <cctype>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/bin/desktop/config.h"
#include "desktop/src/bin/desktop/page.h"
#include "desktop/src/bin/desktop/startup.h"

namespace window {

using json = nlohmann::json;

bool trim_context_menu(WebKitContextMenu* menu) {
  const auto editing = [](WebKitContextMenuAction action) {
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        return true;
      default:
        return false;
    }
  };
  // Separators go too: what is left is one short list.
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    if (webkit_context_menu_item_is_separator(item) ||
        !editing(webkit_context_menu_item_get_stock_action(item)))
      dropped.push_back(item);
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

namespace {

// Turns off the engine feature `identifier`; false when this WebKit has no such feature.
bool turn_off_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
      found = true;
    }
  }
  webkit_feature_list_unref(features);
  return found;
}

}  // namespace

// Scripts waiting for the view. The first push after a drain schedules one idle callback, which runs
// every waiting script in order.
struct Shell::Queue {
  std::mutex mutex;
  std::deque<std::string> scripts;
  bool scheduled = false;
  WebKitWebView* view = nullptr;  // main thread only; cleared when the view goes

  static gboolean drain(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<Queue>*>(data);
    std::deque<std::string> batch;
    {
      std::lock_guard lock(self.mutex);
      batch.swap(self.scripts);
      self.scheduled = false;
    }
    for (const auto& script : batch) {
      if (!self.view) break;
      webkit_web_view_evaluate_javascript(self.view, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
  }

  static void push(const std::shared_ptr<Queue>& self, std::string script) {
    std::lock_guard lock(self->mutex);
    self->scripts.push_back(std::move(script));
    if (self->scheduled) return;
    self->scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Queue::drain, new std::shared_ptr<Queue>(self),
                    [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
  }
};

struct Shell::Impl {
  Shell* shell = nullptr;
  bridge::Dispatcher dispatch;
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool dragging = false;
  guint pending_leave = 0;
  std::vector<GtkFileChooserNative*> dialogs;

  bridge::Sink sink() const {
    return [q = queue](std::string script) { Queue::push(q, std::move(script)); };
  }

  bool on_app_page() const {
    const char* uri = shell->view_ ? webkit_web_view_get_uri(shell->view_) : nullptr;
    return uri && page::is_app_uri(uri);
  }

  // ---- the scheme ----
  static void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto asset = uri && path && page::is_app_uri(uri) ? page::find(path) : std::nullopt;
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    const std::string mime(asset->mime.substr(0, asset->mime.find(';')));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string type(asset->mime);
    const std::string policy(page::CONTENT_SECURITY_POLICY);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- navigation lock ----
  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !page::is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;  // the default: use
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // A document's link or picture in a preview must not be fetched, saved or opened from the menu.
  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
    return trim_context_menu(menu) ? FALSE : TRUE;  // TRUE: no menu at all
  }

  // ---- the bridge ----
  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->on_app_page()) return;  // nothing answers a page that is not the app's own
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string message(text ? text : "");
    g_free(text);
    bridge::serve(
        message, self->sink(), self->dispatch,
        [self](const bridge::Message& m, bridge::Reply reply) { self->run_dialog(m, std::move(reply)); });
  }

  // ---- dialogs ----
  static std::string ci_glob(std::string_view extension) {
    std::string glob = "*.";
    for (char c : extension) {
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (lower == upper)
        glob.push_back(c);
      else
        glob += std::string("[") + lower + upper + "]";
    }
    return glob;
  }

  static void add_filters(GtkFileChooser* chooser, const json& options) {
    const auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      const auto name = f.find("name");
      if (name != f.end() && name->is_string())
        gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
      const auto extensions = f.find("extensions");
      if (extensions != f.end() && extensions->is_array()) {
        for (const auto& e : *extensions) {
          if (!e.is_string()) continue;
          const auto ext = e.get<std::string>();
          bool plain = !ext.empty();
          for (char c : ext) plain = plain && std::isalnum(static_cast<unsigned char>(c));
          if (plain) gtk_file_filter_add_pattern(filter, ci_glob(ext).c_str());
        }
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }

  static bool flag(const json& options, const char* key) {
    const auto at = options.find(key);
    return at != options.end() && at->is_boolean() && at->get<bool>();
  }

  struct DialogCall {
    Impl* self;
    bridge::Reply reply;
    bool multiple;
  };

  void run_dialog(const bridge::Message& m, bridge::Reply reply) {
    const bool save = m.kind == "save";
    const bool directory = !save && flag(m.args, "directory");
    const bool multiple = !save && flag(m.args, "multiple");
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, shell->window_, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      const auto name = m.args.find("defaultPath");
      if (name != m.args.end() && name->is_string()) {
        gchar* base = g_path_get_basename(name->get<std::string>().c_str());
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(base);
      }
    }
    if (!directory) add_filters(chooser, m.args);
    dialogs.push_back(dialog);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(&Impl::dialog_done), new DialogCall{this, std::move(reply), multiple},
        [](gpointer data, GClosure*) { delete static_cast<DialogCall*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  static void dialog_done(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<DialogCall*>(data);
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      std::vector<std::string> paths;
      for (GSList* f = files; f; f = f->next) {
        paths.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      if (call->multiple)
        answer = paths;
      else if (!paths.empty())
        answer = paths.front();
    } else if (call->multiple) {
      answer = nullptr;
    }
    call->reply.ok(answer.dump(-1, ' ', true, json::error_handler_t::replace));
    auto& open = call->self->dialogs;
    std::erase(open, GTK_FILE_CHOOSER_NATIVE(dialog));
    g_object_unref(dialog);  // the closure's data goes with it
  }

  // ---- drops ----
  static gboolean drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    self->shell->drag_over();
    return TRUE;  // WebKit never sees the drag
  }

  static gboolean leave_later(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->pending_leave = 0;
    self->shell->drag_leave();
    return G_SOURCE_REMOVE;
  }

  // GTK sends a leave before every drop; the leave is held until it is clear no drop follows.
  static void drag_leave_signal(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->pending_leave) self->pending_leave = g_idle_add(&Impl::leave_later, self);
    g_signal_stop_emission_by_name(widget, "drag-leave");
  }

  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                            gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->pending_leave) {
      g_source_remove(self->pending_leave);
      self->pending_leave = 0;
    }
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                        guint time, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
    const gint length = data ? gtk_selection_data_get_length(data) : -1;
    if (bytes && length > 0)
      self->shell->drop_uri_list(
          std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    else
      self->shell->drag_leave();
    gtk_drag_finish(context, bytes && length > 0, FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
  }

  // ---- automation ----
  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->shell->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::PRODUCT_NAME).c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::automation_view), data);
  }
};

Shell::Shell(bridge::Dispatcher dispatch, const Options& options) : impl_(std::make_unique<Impl>()) {
  impl_->shell = this;
  impl_->dispatch = std::move(dispatch);

  WebKitWebsiteDataManager* data = nullptr;
  if (options.website_data) {
    const std::string base = options.website_data->string();
    const std::string cache = (*options.website_data / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  impl_->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(page::SCHEME);
  webkit_web_context_register_uri_scheme(impl_->context, scheme.c_str(), &Impl::serve, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(&Impl::automation_started),
                     impl_.get());
  }

  impl_->content = webkit_user_content_manager_new();
  g_signal_connect(impl_->content, "script-message-received::zr", G_CALLBACK(&Impl::message), impl_.get());
  webkit_user_content_manager_register_script_message_handler(impl_->content, "zr");
  const std::string shim(page::bridge_script());
  // Top frame only; the handler answers nothing unless the view shows the app's own page.
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A <link rel="preconnect"> makes the network process connect to its host, and the page's
  // Content-Security-Policy does not cover it.
  if (!turn_off_feature(settings, "LinkPreconnect"))
    g_warning("this WebKit has no LinkPreconnect feature to turn off");

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager", impl_->content, "settings",
      settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  impl_->queue->view = view_;
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Impl::decide), impl_.get());
  g_signal_connect(view_, "create", G_CALLBACK(&Impl::create), impl_.get());
  g_signal_connect(view_, "context-menu", G_CALLBACK(&Impl::context_menu), impl_.get());

  // Drops are taken here, before WebKit's own handlers, so a drop never navigates the view.
  GtkWidget* widget = GTK_WIDGET(view_);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(&Impl::drag_motion), impl_.get());
  g_signal_connect(widget, "drag-leave", G_CALLBACK(&Impl::drag_leave_signal), impl_.get());
  g_signal_connect(widget, "drag-drop", G_CALLBACK(&Impl::drag_drop), impl_.get());
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(&Impl::drag_data), impl_.get());

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  const std::string title(config::PRODUCT_NAME);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, config::WINDOW_WIDTH, config::WINDOW_HEIGHT);
  GdkGeometry hints{};
  hints.min_width = config::WINDOW_MIN_WIDTH;
  hints.min_height = config::WINDOW_MIN_HEIGHT;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), widget);
}

Shell::~Shell() {
  impl_->queue->view = nullptr;
  if (impl_->pending_leave) g_source_remove(impl_->pending_leave);
  for (auto* dialog : impl_->dialogs) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  }
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
  g_object_unref(impl_->content);
  g_object_unref(impl_->context);
}

void Shell::fit_to_monitor() {
  GtkWidget* widget = GTK_WIDGET(window_);
  gtk_widget_realize(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkMonitor* monitor =
      display && gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const auto size = startup::fit_first_window(
      {static_cast<double>(area.width) * scale, static_cast<double>(area.height) * scale}, scale);
  if (!size) return;
  const int width = static_cast<int>(std::lround(size->width));
  const int height = static_cast<int>(std::lround(size->height));
  gtk_window_resize(window_, width, height);
  // Centred on the monitor; the minimum size still holds on a smaller one.
  const int w = std::max(width, config::WINDOW_MIN_WIDTH);
  const int h = std::max(height, config::WINDOW_MIN_HEIGHT);
  gtk_window_move(window_, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

void Shell::show() { gtk_widget_show_all(GTK_WIDGET(window_)); }

void Shell::load(std::string_view uri) { webkit_web_view_load_uri(view_, std::string(uri).c_str()); }

bridge::Sink Shell::sink() const { return impl_->sink(); }

void Shell::emit(std::string_view event, std::string_view json_value) const {
  Queue::push(impl_->queue, bridge::event_script(event, json_value));
}

void Shell::drag_over() {
  if (impl_->dragging) return;
  impl_->dragging = true;
  Queue::push(impl_->queue, bridge::drop_script("over", {}));
}

void Shell::drag_leave() {
  impl_->dragging = false;
  Queue::push(impl_->queue, bridge::drop_script("leave", {}));
}

void Shell::drop_uri_list(std::string_view uri_list) {
  impl_->dragging = false;
  Queue::push(impl_->queue, bridge::drop_script("drop", page::paths_from_uri_list(uri_list)));
}

}  // namespace window
