// Where the vault's master key lives: a small interface with two implementations.
//
// The key is stored as text, 64 hexadecimal characters, two per byte in byte order (`encode_key`).
// `SecretServiceKeyStore` keeps it as one item of the user's Secret Service (libsecret) under a
// fixed service and account; `InjectedKeyStore` holds it in memory (a key given on the command line's
// environment, and tests). A key store only reads and writes the text; creating a key and deciding
// whether one may be created is the vault's business (vault.h).
//
// Thread-safety: each key store value is used by one thread at a time; distinct values are
// independent. Nothing here is cached between calls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace keystore {

using Key = std::array<std::uint8_t, 32>;

// The Secret Service item that holds the key.
inline constexpr std::string_view SERVICE = "ZoreradiVivudiziDesktop";
inline constexpr std::string_view ACCOUNT = "nkmsu-bxbbls-efs-l6";

// The environment variable through which the command-line tool (only it) takes the key instead.
inline constexpr std::string_view KEY_ENV_VAR = "ZORERADI_VAULT_KEY_HEX";

// How long the Secret Service may take to answer a first call (the session bus may have to start it)
// before it counts as unreachable.
inline constexpr std::chrono::milliseconds SERVICE_WAIT{3000};

// The 32-byte key of a text of exactly 64 hexadecimal characters (0-9, a-f, A-F), or nothing.
std::optional<Key> decode_key(std::string_view text);

// The key as 64 lower-case hexadecimal characters, in byte order.
std::string encode_key(const Key& key);

// Bytes as lower-case hexadecimal digits, two per byte, in order.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// A key store's failure: a text fit to follow "OS keystore error: ".
struct KeyStoreError {
  std::string text;
  // No store could keep the key (none reachable, no keyring, a keyring left locked): the text ends in
  // what to set up, and a program that takes the key another way may add it.
  bool unavailable = false;
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;

  // The stored key text, nothing when no key is stored, or the store's failure.
  virtual std::expected<std::optional<std::string>, KeyStoreError> load() = 0;

  // Stores the key text, replacing any stored one.
  virtual std::expected<void, KeyStoreError> store(std::string_view text) = 0;
};

// The key in the user's Secret Service, found by SERVICE and ACCOUNT, stored in its default
// collection (the login keyring). When no Secret Service answers within SERVICE_WAIT, or `store`
// finds no default collection, the calls fail (unavailable) with a text that says what to set up in
// the session, followed by ", or " and `way_out` when one is given (the command-line tool names
// KEY_ENV_VAR, which only it reads).
class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::string way_out = {}) : way_out_(std::move(way_out)) {}
  std::expected<std::optional<std::string>, KeyStoreError> load() override;
  std::expected<void, KeyStoreError> store(std::string_view text) override;

 private:
  KeyStoreError with_way_out(KeyStoreError error) const;
  std::string way_out_;
};

// A key held in memory: the text given at construction, or none; `store` replaces it.
class InjectedKeyStore final : public KeyStore {
 public:
  InjectedKeyStore() = default;
  explicit InjectedKeyStore(std::string text) : text_(std::move(text)) {}
  ~InjectedKeyStore() override;
  std::expected<std::optional<std::string>, KeyStoreError> load() override { return text_; }
  std::expected<void, KeyStoreError> store(std::string_view text) override;

 private:
  std::optional<std::string> text_;
};

}  // namespace keystore
