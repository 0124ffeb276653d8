#include "desktop/src/minisign.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace minisign {
namespace {

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// The lines of a text: split at line feeds, one carriage return dropped from each line's end, no
// empty line after a final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// The lines a decoder takes, when the text has at least `wanted` of them and none after them holds
// anything.
std::optional<std::vector<std::string_view>> exact_lines(std::string_view text, std::size_t wanted) {
  auto lines = lines_of(text);
  if (lines.size() < wanted) return std::nullopt;
  for (std::size_t i = wanted; i < lines.size(); ++i) {
    if (!lines[i].empty()) return std::nullopt;
  }
  lines.resize(wanted);
  return lines;
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> take(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_holds(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature,
                   std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const bool ok =
      pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  return ok;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_blake2b512(), nullptr) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace

std::string_view text(Reason reason) {
  switch (reason) {
    case Reason::InvalidEncoding:
      return "Invalid encoding in minisign data";
    case Reason::InvalidSignature:
      return "The signature verification failed";
    case Reason::UnexpectedAlgorithm:
      return "Unexpected signature algorithm";
    case Reason::UnexpectedKeyId:
      return "The signature was created with a different key than the one provided";
    case Reason::UnsupportedAlgorithm:
      return "This signature algorithm is not supported by this implementation";
  }
  return "Invalid encoding in minisign data";
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    const int v = sextet(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Padding completes the last group exactly, and the bits it leaves over are zero.
  if ((bits == 4 && pad != 2) || (bits == 2 && pad != 1) || (bits == 0 && pad != 0) || acc != 0)
    return std::nullopt;
  return out;
}

std::expected<PublicKey, Reason> PublicKey::decode(std::string_view text) {
  const auto lines = exact_lines(text, 2);
  if (!lines) return std::unexpected(Reason::InvalidEncoding);
  const auto bin = base64_decode((*lines)[1]);
  if (!bin || bin->size() != 42) return std::unexpected(Reason::InvalidEncoding);
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return std::unexpected(Reason::UnexpectedAlgorithm);
  PublicKey key;
  key.key_id = *take<8>(*bin, 2);
  key.key = *take<32>(*bin, 10);
  return key;
}

std::expected<Signature, Reason> Signature::decode(std::string_view text) {
  const auto lines = exact_lines(text, 4);
  if (!lines) return std::unexpected(Reason::InvalidEncoding);
  const auto bin = base64_decode((*lines)[1]);
  if (!bin || bin->size() != 74) return std::unexpected(Reason::InvalidEncoding);
  const std::string_view trusted = (*lines)[2];
  if (!trusted.starts_with(TRUSTED_PREFIX)) return std::unexpected(Reason::InvalidEncoding);
  const auto global = base64_decode((*lines)[3]);
  if (!global || global->size() != 64) return std::unexpected(Reason::InvalidEncoding);

  Signature s;
  if ((*bin)[0] == 'E' && (*bin)[1] == 'd') {
    s.prehashed = false;
  } else if ((*bin)[0] == 'E' && (*bin)[1] == 'D') {
    s.prehashed = true;
  } else {
    return std::unexpected(Reason::UnsupportedAlgorithm);
  }
  s.key_id = *take<8>(*bin, 2);
  s.signature = *take<64>(*bin, 10);
  s.trusted_comment = std::string(trusted.substr(TRUSTED_PREFIX.size()));
  s.global_signature = *take<64>(*global, 0);
  return s;
}

std::expected<void, Reason> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (key.key_id != signature.key_id) return std::unexpected(Reason::UnexpectedKeyId);
  std::optional<std::string> digest;
  if (signature.prehashed) {
    digest = blake2b512(data);
    if (!digest) return std::unexpected(Reason::InvalidSignature);
  }
  if (!ed25519_holds(key.key, signature.signature, digest ? std::string_view(*digest) : data))
    return std::unexpected(Reason::InvalidSignature);
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_holds(key.key, signature.global_signature, global))
    return std::unexpected(Reason::InvalidSignature);
  return {};
}

}  // namespace minisign
