// zoreradi-desktop: the desktop program. Builds the shared states, the window with the page and the
// bridge, runs the setup step and serves the page until the window is closed.
//
// usage: zoreradi-desktop [--data-dir DIR] [--automation]
//   --data-dir DIR   the data and configuration folder (default: the per-user folders)
//   --automation     lets WebDriver drive the window (the session asks for it)

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <gtk/gtk.h>

#include "desktop/src/bin/desktop/config.h"
#include "desktop/src/bin/desktop/dispatch.h"
#include "desktop/src/bin/desktop/page.h"
#include "desktop/src/bin/desktop/startup.h"
#include "desktop/src/bin/desktop/updates.h"
#include "desktop/src/bin/desktop/window.h"
#include "desktop/src/crash_guard.h"
#include "desktop/src/host.h"
#include "ner/src/ort.h"

namespace {

struct Arguments {
  host::App app;
  bool automation = false;
};

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "zoreradi-desktop: %s\n", what);
  std::exit(101);
}

Arguments parse(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation")
      a.automation = true;
    else if (arg == "--data-dir" && i + 1 < argc)
      a.app.data_dir = argv[++i];
    else if (arg.starts_with("--data-dir="))
      a.app.data_dir = std::string(arg.substr(11));
  }
  return a;
}

// The fixed configuration checked on a thread with an 8 MiB stack: the page's entry file is there.
bool build_context() {
  struct Job {
    bool ok = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "context");
        static_cast<Job*>(data)->ok = page::find("/index.html").has_value();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    std::fprintf(stderr, "zoreradi-desktop: the thread with an 8 MiB stack could not be created\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  return job.ok;
}

}  // namespace

int main(int argc, char** argv) {
  // No core file holds the documents' values or the vault key; the web processes inherit the limit.
  crash_guard::forbid_core_dumps();
  ort::keep_telemetry_off();  // before GTK or any thread reads the environment
  // A write past the file-size limit (ulimit -f) fails with EFBIG, which a command reports and
  // undoes like a full disk, instead of killing the window between a run's temporaries and renames.
  std::signal(SIGXFSZ, SIG_IGN);
  const Arguments args = parse(argc, argv);
  // WebKit serves its inspector, the page and its bridge with it, on any address these name; only a
  // WebDriver session, which asks for --automation, gets its channel.
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!args.automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_set_prgname(std::string(host::APP_ID).c_str());
  if (!gtk_init_check(&argc, &argv)) fatal("running the application failed: no display");
  gtk_window_set_default_icon_name(std::string(host::APP_ID).c_str());

  startup::StateRegistry registry;
  startup::register_states(registry);
  const startup::AppHandle handle{args.app, &registry};

  if (!build_context()) fatal("creating the generated context failed");

  window::Options options;
  options.automation = args.automation;
  if (auto h = host::host(args.app)) {
    host::remove_installation_temporaries(*h);  // what a killed program left in its folders
    options.website_data = h->data_dir() / "webview";
  }
  // The commands' context: the program's own seams; events go through the window's sink, which the
  // context learns once the window exists.
  auto context = std::make_shared<shell::Context>();
  context->handle = handle;
  window::Shell main_window([context](bridge::Invocation& call) { return shell::dispatch(*context, call); }, options);
  context->events = main_window.sink();
  g_signal_connect(main_window.window(), "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);

  // The setup step.
  startup::setup_from_disk(args.app, handle.state<states::RulesShared>("RulesShared"),
                           [context] { updates::start_background_check(*context); });
  main_window.fit_to_monitor();
  try {
    std::thread([handle] {
      startup::preload_rules();
      startup::preload_ner(handle);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "zoreradi-desktop: the model preload thread could not be started: %s\n", e.what());
    std::abort();
  }

  main_window.load(page::START_URI);
  main_window.show();
  gtk_main();
  // The preload thread may still be loading: leave without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(0);
}
