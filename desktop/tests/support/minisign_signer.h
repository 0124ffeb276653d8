// Test-only: Minisign key pairs and signatures made in-process with libcrypto, for benchmarks and
// tests that must not depend on the `minisign` program. Not hardened; fixtures only.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// Standard Base64 with padding.
inline std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    auto at = [&](std::size_t k) -> std::uint32_t {
      return k < bytes.size() ? static_cast<std::uint8_t>(bytes[k]) : 0;
    };
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? ALPHABET[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? ALPHABET[n & 63] : '=';
  }
  return out;
}

// An Ed25519 key pair with a Minisign key id, from a 32-byte seed.
class InProcessKey {
 public:
  explicit InProcessKey(const std::array<unsigned char, 32>& seed, std::string_view key_id = "testkey1")
      : key_id_(key_id.substr(0, 8)) {
    pkey_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  }
  InProcessKey(const InProcessKey&) = delete;
  InProcessKey& operator=(const InProcessKey&) = delete;
  ~InProcessKey() { EVP_PKEY_free(pkey_); }

  // The public-key text: comment line and Base64 line, each ended by a line feed.
  std::string public_text() const {
    unsigned char pk[32];
    std::size_t len = sizeof pk;
    EVP_PKEY_get_raw_public_key(pkey_, pk, &len);
    return "untrusted comment: in-process test key\n" +
           base64_encode("Ed" + key_id_ + std::string(reinterpret_cast<char*>(pk), 32)) + "\n";
  }

  // A pre-hashed signature file of `data`.
  std::string sign(std::string_view data, std::string_view trusted_comment = "test fixture") const {
    unsigned char md[64];
    unsigned int md_len = 0;
    EVP_Digest(data.data(), data.size(), md, &md_len, EVP_blake2b512(), nullptr);
    const std::string signature = raw_sign(std::string_view(reinterpret_cast<char*>(md), md_len));
    const std::string global = raw_sign(signature + std::string(trusted_comment));
    return "untrusted comment: signature from an in-process test key\n" +
           base64_encode("ED" + key_id_ + signature) + "\ntrusted comment: " + std::string(trusted_comment) +
           "\n" + base64_encode(global) + "\n";
  }

 private:
  std::string raw_sign(std::string_view message) const {
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey_);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }

  std::string key_id_;
  EVP_PKEY* pkey_ = nullptr;
};

}  // namespace test_support
