#include "vault/src/keystore.h"

// The Secret Service is reached through libsecret (and the GLib, GIO and GObject it brings), opened
// with dlopen on the first load or store and never closed: a run given its key in the environment,
// and every command that opens no vault, loads none of those libraries and runs none of their
// start-up code. Its headers give the types; every function is called through `Api`.

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <memory>
#include <type_traits>

#include "engine/src/report.h"
#include "engine/src/unicode.h"

namespace keystore {

namespace {

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The library's soname: the one the package installs for programs (no development link needed).
constexpr const char* LIBRARY = "libsecret-1.so.0";

// The functions used here, resolved from libsecret and the libraries it depends on.
struct Api {
  decltype(&::g_error_free) error_free;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_variant_unref) variant_unref;
  decltype(&::g_variant_new) variant_new;
  decltype(&::g_variant_get) variant_get;
  decltype(&::g_variant_type_checked_) variant_type;
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_dbus_connection_call_sync) connection_call_sync;
  decltype(&::g_io_error_quark) io_error_quark;
  decltype(&::g_dbus_error_quark) dbus_error_quark;
  decltype(&::secret_error_get_quark) secret_error_quark;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_password_lookup_binary_sync) lookup_binary_sync;
  decltype(&::secret_password_store_sync) store_sync;
};

// The table, or why it could not be had; the first call opens the library, later ones reuse it.
const std::expected<Api, std::string>& api() {
  static const std::expected<Api, std::string> table = []() -> std::expected<Api, std::string> {
    void* lib = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      return std::unexpected(why != nullptr ? std::string(why) : std::string(LIBRARY) + ": dlopen failed");
    }
    Api a{};
    std::string missing;
    auto resolve = [&](auto& slot, const char* name) {
      void* sym = dlsym(lib, name);
      if (sym == nullptr && missing.empty()) missing = name;
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
    };
    resolve(a.error_free, "g_error_free");
    resolve(a.object_unref, "g_object_unref");
    resolve(a.variant_unref, "g_variant_unref");
    resolve(a.variant_new, "g_variant_new");
    resolve(a.variant_get, "g_variant_get");
    resolve(a.variant_type, "g_variant_type_checked_");
    resolve(a.bus_get_sync, "g_bus_get_sync");
    resolve(a.connection_call_sync, "g_dbus_connection_call_sync");
    resolve(a.io_error_quark, "g_io_error_quark");
    resolve(a.dbus_error_quark, "g_dbus_error_quark");
    resolve(a.secret_error_quark, "secret_error_get_quark");
    resolve(a.value_unref, "secret_value_unref");
    resolve(a.value_get, "secret_value_get");
    resolve(a.lookup_binary_sync, "secret_password_lookup_binary_sync");
    resolve(a.store_sync, "secret_password_store_sync");
    if (!missing.empty()) return std::unexpected(std::string(LIBRARY) + " has no " + missing);
    return a;
  }();
  return table;
}

// Only reached after `api()` succeeded.
const Api& lib() { return *api(); }

// Items are matched by the two attributes alone, whatever schema name another program gave them.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { lib().error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { lib().value_unref(v); }
};

struct ObjectUnref {
  void operator()(gpointer o) const { lib().object_unref(o); }
};
using BusPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* v) const { lib().variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

bool is_timeout(const GError* e) {
  return (e->domain == lib().io_error_quark() && e->code == G_IO_ERROR_TIMED_OUT) ||
         (e->domain == lib().dbus_error_quark() &&
          (e->code == G_DBUS_ERROR_TIMEOUT || e->code == G_DBUS_ERROR_TIMED_OUT ||
           e->code == G_DBUS_ERROR_NO_REPLY));
}

// Errors that mean no Secret Service answered at all, as opposed to one that refused.
bool is_unreachable(const GError* e) {
  if (is_timeout(e)) return true;
  if (e->domain != lib().dbus_error_quark()) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      return true;
    default:
      return false;
  }
}

// Errors of a store into a collection that does not exist.
bool is_missing_collection(const GError* e) {
  return (e->domain == lib().dbus_error_quark() &&
          (e->code == G_DBUS_ERROR_UNKNOWN_METHOD || e->code == G_DBUS_ERROR_UNKNOWN_OBJECT)) ||
         (e->domain == lib().secret_error_quark() && e->code == SECRET_ERROR_NO_SUCH_OBJECT);
}

KeyStoreError unreachable(std::string_view why) {
  return {"no Secret Service is reachable (" + std::string(why) +
              "); start one (such as gnome-keyring) in this session",
          true};
}

// The library is needed from here on: its failure to load is this store's failure.
std::expected<void, KeyStoreError> library_loaded() {
  if (const auto& table = api(); !table) {
    return std::unexpected(KeyStoreError{
        "the Secret Service library could not be loaded (" + table.error() + "); install libsecret", true});
  }
  return {};
}

KeyStoreError no_default_collection(std::string_view why) {
  return {"the Secret Service has no default keyring to keep the key in (" + std::string(why) +
              "); create or unlock the login keyring (such as with seahorse)",
          true};
}

KeyStoreError from_gerror(const GError* e) {
  if (is_timeout(e)) {
    return unreachable("no answer within " + std::to_string(SERVICE_WAIT.count()) + " ms: " + e->message);
  }
  if (is_unreachable(e)) return unreachable(e->message);
  return {e->message};
}

// One call to the Secret Service's own object, waiting at most SERVICE_WAIT; the bus starts the
// service first when it can.
std::expected<VariantPtr, KeyStoreError> call_service(GDBusConnection* bus, const char* interface,
                                                      const char* method, GVariant* args,
                                                      const GVariantType* reply) {
  GError* raw = nullptr;
  VariantPtr answer(lib().connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                               interface, method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                               static_cast<gint>(SERVICE_WAIT.count()), nullptr, &raw));
  ErrorPtr error(raw);
  if (!answer) return std::unexpected(error ? from_gerror(error.get()) : KeyStoreError{"no answer"});
  return answer;
}

// The session bus, once a Secret Service answers on it within SERVICE_WAIT. libsecret's own calls
// wait for the bus's service start-up far longer, so they come only after this.
std::expected<BusPtr, KeyStoreError> reach_service() {
  GError* raw = nullptr;
  BusPtr bus(lib().bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) return std::unexpected(unreachable(error ? error->message : "no session bus"));
  auto answer = call_service(bus.get(), "org.freedesktop.DBus.Properties", "Get",
                             lib().variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"),
                             lib().variant_type("(v)"));
  if (!answer) return std::unexpected(answer.error());
  return bus;
}

// Fails when the service names no default collection; a failing question is left to the store.
std::expected<void, KeyStoreError> default_collection_exists(GDBusConnection* bus) {
  auto answer = call_service(bus, "org.freedesktop.Secret.Service", "ReadAlias",
                             lib().variant_new("(s)", "default"), lib().variant_type("(o)"));
  if (!answer) return {};
  const gchar* path = nullptr;
  lib().variant_get(answer->get(), "(&o)", &path);
  if (path != nullptr && std::string_view(path) == "/") {
    return std::unexpected(no_default_collection("no collection has the alias \"default\""));
  }
  return {};
}

}  // namespace

std::optional<Key> decode_key(std::string_view text) {
  Key key{};
  if (text.size() != key.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto hi = hex_value(text[2 * i]);
    const auto lo = hex_value(text[2 * i + 1]);
    if (!hi || !lo) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(*hi * 16 + *lo);
  }
  return key;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  return report::hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string encode_key(const Key& key) { return hex_lower(key); }

namespace {

std::expected<std::optional<std::string>, KeyStoreError> load_from_service() {
  if (auto loaded = library_loaded(); !loaded) return std::unexpected(loaded.error());
  if (auto bus = reach_service(); !bus) return std::unexpected(bus.error());
  const std::string service(SERVICE), account(ACCOUNT);
  GError* raw = nullptr;
  // The binary form tells a stored value that is not text apart from a missing item.
  std::unique_ptr<SecretValue, ValueUnref> value(lib().lookup_binary_sync(
      key_schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) return std::unexpected(from_gerror(error.get()));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = lib().value_get(value.get(), &length);
  std::string text(bytes, length);
  if (!unicode::is_valid_utf8(text)) {
    OPENSSL_cleanse(text.data(), text.size());
    return std::unexpected(KeyStoreError{"stored master key is not text"});
  }
  return std::optional<std::string>(std::move(text));
}

std::expected<void, KeyStoreError> store_into_service(std::string_view text) {
  if (auto loaded = library_loaded(); !loaded) return std::unexpected(loaded.error());
  auto bus = reach_service();
  if (!bus) return std::unexpected(bus.error());
  if (auto d = default_collection_exists(bus->get()); !d) return std::unexpected(d.error());
  const std::string service(SERVICE), account(ACCOUNT), password(text);
  GError* raw = nullptr;
  const gboolean stored = lib().store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                           "Diva Zarudo vault master key", password.c_str(), nullptr, &raw,
                                           "service", service.c_str(), "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  OPENSSL_cleanse(const_cast<char*>(password.data()), password.size());
  if (error && is_missing_collection(error.get()))
    return std::unexpected(no_default_collection(error->message));
  if (error) return std::unexpected(from_gerror(error.get()));
  if (!stored) {
    return std::unexpected(
        KeyStoreError{"the Secret Service did not store the key (its keyring may have stayed locked); "
                      "unlock the login keyring",
                      true});
  }
  return {};
}

}  // namespace

KeyStoreError SecretServiceKeyStore::with_way_out(KeyStoreError error) const {
  if (error.unavailable && !way_out_.empty()) error.text += ", or " + way_out_;
  return error;
}

std::expected<std::optional<std::string>, KeyStoreError> SecretServiceKeyStore::load() {
  auto loaded = load_from_service();
  if (!loaded) return std::unexpected(with_way_out(std::move(loaded.error())));
  return loaded;
}

std::expected<void, KeyStoreError> SecretServiceKeyStore::store(std::string_view text) {
  auto stored = store_into_service(text);
  if (!stored) return std::unexpected(with_way_out(std::move(stored.error())));
  return stored;
}

InjectedKeyStore::~InjectedKeyStore() {
  if (text_) OPENSSL_cleanse(text_->data(), text_->size());
}

std::expected<void, KeyStoreError> InjectedKeyStore::store(std::string_view text) {
  if (text_) OPENSSL_cleanse(text_->data(), text_->size());
  text_ = std::string(text);
  return {};
}

}  // namespace keystore
