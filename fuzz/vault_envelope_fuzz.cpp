// The vault envelope reader on arbitrary file bytes: a clean error or the plaintext, never a crash.
// The first input byte picks the file kind; an envelope sealed here always opens to what was sealed,
// and flipping any byte of it makes it fail.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vault/src/vault.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  keystore::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const auto kind = static_cast<vault::FileKind>(data[0] % 3);
  const std::string_view id = "0123456789abcdef";
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)vault::open_sealed(key, kind, id, file);

  auto sealed = vault::seal(key, kind, id, std::string(file));
  if (!sealed) std::abort();
  auto opened = vault::open_sealed(key, kind, id, *sealed);
  if (!opened || *opened != file) std::abort();
  std::string flipped = *sealed;
  flipped[data[0] % flipped.size()] ^= 0x01;
  if (vault::open_sealed(key, kind, id, flipped)) std::abort();
  return 0;
}
