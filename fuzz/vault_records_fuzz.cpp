// The vault's matter and global state readers on arbitrary bytes: each fails with a Serialization error
// or gives a record that writes JSON which reads back to the same record and writes the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vault/src/vault.h"

namespace {

template <typename R>
void round_trip(std::string_view text) {
  const auto record = R::from_json(text);
  if (!record) {
    if (record.error().kind != vault::VaultError::Kind::Serialization) std::abort();
    return;
  }
  const std::string written = record->to_json();
  const auto again = R::from_json(written);
  if (!again || !(*again == *record) || again->to_json() != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<vault::MatterState>(text);
  round_trip<vault::GlobalState>(text);
  return 0;
}
