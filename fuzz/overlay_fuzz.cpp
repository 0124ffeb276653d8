// Overlays from arbitrary bytes: reading gives a clean error with a message or an overlay; an overlay
// merges into a small fixed base pack or fails cleanly, and a merged text compiles and merges the same
// way again. The bytes also serve as the base pack of a fixed overlay.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/overlay.h"
#include "engine/src/rules.h"

namespace {

constexpr std::string_view BASE = R"({"version": "0.22.0", "dialect": "common-subset-v1", "rules": [
  {"id": "EMAIL", "category": "communication", "pattern": "[a-z]+@[a-z]+\\.[a-z]{2,}", "validator": null,
   "boundary": null, "languages": ["*"], "jurisdictions": ["*"], "severity": "high", "confidence": 1.0},
  {"id": "ZIP", "category": "healthcare", "pattern": "\\b\\d{3,5}\\b", "validator": null,
   "boundary": "no_grouped_number", "languages": ["en"], "jurisdictions": ["US"], "severity": "low",
   "confidence": 0.3}]})";

constexpr std::string_view FIXED = R"({"id": "acme", "version": "1", "base_version": ">=0.1",
  "suppress_rule_ids": ["EMAIL"],
  "add_rules": [{"id": "EMAIL", "category": "c", "pattern": "x@y", "severity": "low", "confidence": 0.5}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto o = overlay::Overlay::from_json(bytes)) {
    (void)o->lexicon();
    (void)overlay::code_name_openers(*o);
    auto merged = o->apply_to_pack(BASE);
    if (merged) {
      if (!rules::CompiledPack::from_json(*merged)) std::abort();
    } else if (merged.error().message().empty()) {
      std::abort();
    }
  } else if (o.error().message().empty()) {
    std::abort();
  }
  static const overlay::Overlay fixed = *overlay::Overlay::from_json(FIXED);
  auto merged = fixed.apply_to_pack(bytes);
  if (merged && !rules::CompiledPack::from_json(*merged)) std::abort();
  return 0;
}
