// Minisign public keys and signature files, and the check of data against them, on libcrypto.
//
// A public-key text is an untrusted-comment line and a Base64 line of 42 bytes: "Ed", the 8-byte key
// id, the 32-byte Ed25519 key. A signature file has four lines: an untrusted comment; Base64 of 74
// bytes ("Ed" for a signature over the data itself, "ED" for one over its BLAKE2b-512 digest, the key
// id, the 64-byte signature); "trusted comment: " and the comment; Base64 of the 64-byte global
// signature over the signature and the comment. Each line may end in one carriage return; a further
// non-empty line is refused. Base64 is strict: standard alphabet, padding required, unused bits zero.
//
// The failure reasons are the verifier's fixed texts (`text`). Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace minisign {

enum class Reason : std::uint8_t {
  InvalidEncoding,       // "Invalid encoding in minisign data"
  InvalidSignature,      // "The signature verification failed"
  UnexpectedAlgorithm,   // "Unexpected signature algorithm" (a key not for Ed25519)
  UnexpectedKeyId,       // "The signature was created with a different key than the one provided"
  UnsupportedAlgorithm,  // "This signature algorithm is not supported by this implementation"
};

std::string_view text(Reason reason);

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // Reads a public-key text (its first line is not looked at).
  static std::expected<PublicKey, Reason> decode(std::string_view text);
};

struct Signature {
  bool prehashed = false;  // signed over the BLAKE2b-512 digest of the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};

  static std::expected<Signature, Reason> decode(std::string_view text);
};

// The key ids must agree, the signature must hold for the data (legacy or pre-hashed) and the global
// signature for the signature and its trusted comment.
std::expected<void, Reason> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Strict standard Base64 with padding; nothing for any other text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace minisign
