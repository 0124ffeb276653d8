// Reading a matter's placeholder allocator from arbitrary bytes: a clean error or an allocator. An
// allocator that reads is written again and must read back as the same allocator, and write the same
// bytes. Then the operations of a matter run on it (whatever state it holds, they must finish) and
// the changed allocator must round-trip as well.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/src/mapping.h"

namespace {

void round_trip(const mapping::MappingAllocator& allocator) {
  const std::string json = mapping::to_json(allocator);
  auto again = mapping::allocator_from_json(json);
  if (!again || !(*again == allocator)) std::abort();
  if (mapping::to_json(*again) != json) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = mapping::allocator_from_json(bytes);
  if (!read) return 0;
  round_trip(*read);

  mapping::MappingAllocator& a = *read;
  (void)a.refill_pairs();
  a.follow_documents();
  for (const auto style : {mapping::PlaceholderStyle::Judgment, mapping::PlaceholderStyle::Label,
                           mapping::PlaceholderStyle::LabelFr, mapping::PlaceholderStyle::Mask}) {
    const std::string first = a.assign_in(style, alias::EntityClass::person(), "张三", "张三");
    if (a.assign_in(style, alias::EntityClass::person(), "张三", "张三") != first) std::abort();
    a.assign_in(style, alias::EntityClass::value("PASSPORT"), "XK765432", "XK765432");
    a.assign_in(style, alias::EntityClass::org(), "O'Brien Ltd", "O'Brien Ltd");
  }
  round_trip(a);
  return 0;
}
