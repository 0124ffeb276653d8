#include "vault/src/keystore.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <memory>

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
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Errors that mean no Secret Service answered at all, as opposed to one that refused.
bool is_unreachable(const GError* e) {
  if (e->domain != G_DBUS_ERROR) return false;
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

KeyStoreError unreachable(std::string_view why) {
  return {"no Secret Service is reachable (" + std::string(why) +
          "); start one (such as gnome-keyring) in this session, or give zoreradi-redact the vault key "
          "as 64 hexadecimal characters in " +
          std::string(KEY_ENV_VAR)};
}

KeyStoreError from_gerror(const GError* e) {
  if (is_unreachable(e)) return unreachable(e->message);
  return {e->message};
}

// The session bus; a failure to reach it is reported as an unreachable Secret Service.
std::expected<void, KeyStoreError> session_bus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (bus == nullptr) return std::unexpected(unreachable(error ? error->message : "no session bus"));
  g_object_unref(bus);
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

std::expected<std::optional<std::string>, KeyStoreError> SecretServiceKeyStore::load() {
  if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
  const std::string service(SERVICE), account(ACCOUNT);
  GError* raw = nullptr;
  // The binary form tells a stored value that is not text apart from a missing item.
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      key_schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) return std::unexpected(from_gerror(error.get()));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string text(bytes, length);
  if (!unicode::is_valid_utf8(text)) {
    OPENSSL_cleanse(text.data(), text.size());
    return std::unexpected(KeyStoreError{"stored master key is not text"});
  }
  return std::optional<std::string>(std::move(text));
}

std::expected<void, KeyStoreError> SecretServiceKeyStore::store(std::string_view text) {
  if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
  const std::string service(SERVICE), account(ACCOUNT), password(text);
  GError* raw = nullptr;
  const gboolean stored = secret_password_store_sync(
      key_schema(), SECRET_COLLECTION_DEFAULT, "Diva Zarudo vault master key", password.c_str(), nullptr,
      &raw, "service", service.c_str(), "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  OPENSSL_cleanse(const_cast<char*>(password.data()), password.size());
  if (error) return std::unexpected(from_gerror(error.get()));
  if (!stored) return std::unexpected(KeyStoreError{"the Secret Service did not store the key"});
  return {};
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
