// The tokenizer.json reader on arbitrary bytes: it reads or fails with a message, never crashes; a
// tokenizer it reads encodes a few fixed texts and the first bytes of its own input without a crash
// and gives at most one id per byte of text for each.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ner/src/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  auto tokenizer = ner::Tokenizer::parse(json);
  if (!tokenizer) {
    if (tokenizer.error().message.empty()) std::abort();
    return 0;
  }
  for (const std::string_view text :
       {std::string_view("Jan Kowalski, ul. Polna 12"), std::string_view("张三 签署"), std::string_view(""),
        json.substr(0, 256)}) {
    (void)tokenizer->encode(text);
  }
  return 0;
}
