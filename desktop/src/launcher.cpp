#include "desktop/src/launcher.h"

#include <gio/gio.h>

#include <memory>

namespace launcher {
namespace fs = std::filesystem;

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFreeText {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeText>;

// Takes the error's text and frees it.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

fs::path made_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

}  // namespace

std::string file_uri(const fs::path& path) {
  GRef<GFile> file(g_file_new_for_path(made_absolute(path).c_str()));
  GText uri(g_file_get_uri(file.get()));
  return uri ? std::string(uri.get()) : std::string();
}

host::Result<void> open_uri(std::string_view uri) {
  GError* error = nullptr;
  const std::string text(uri);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error))
    return std::unexpected(take_message(error));
  return {};
}

host::Result<void> show_item(const fs::path& path) {
  GError* error = nullptr;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_message(error));
  const std::string uri = file_uri(path);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, SHOW_ITEMS_TIMEOUT_MS, nullptr, &error);
  if (!reply) return std::unexpected(take_message(error));
  g_variant_unref(reply);
  return {};
}

host::Result<void> reveal(const fs::path& path) {
  auto shown = show_item(path);
  if (shown) return {};
  const fs::path abs = made_absolute(path);
  const fs::path folder = abs.has_parent_path() ? abs.parent_path() : abs;
  auto opened = open_uri(file_uri(folder));
  if (opened) return {};
  return std::unexpected(shown.error() + "; " + opened.error());
}

handoff::Launcher system() {
  return {
      [](const fs::path& p) { return open_uri(file_uri(p)); },
      [](std::string_view url) { return open_uri(url); },
      [](const fs::path& p) { return reveal(p); },
  };
}

}  // namespace launcher
