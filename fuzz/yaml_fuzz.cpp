// The OCR description reader on arbitrary bytes: it fails with a "line N: " message or gives a value
// that reads the same way twice; every node's accessors and debug form work, and the profile reader
// over the same text ends with a profile or a message under its side's prefix.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/src/profile.h"
#include "ocr/src/yaml.h"

namespace {

void visit(const yaml::Yaml& root) {
  std::vector<const yaml::Yaml*> stack{&root};
  while (!stack.empty()) {
    const yaml::Yaml* y = stack.back();
    stack.pop_back();
    (void)y->as_f32();
    (void)y->as_bool();
    (void)y->as_usize();
    if (const auto* s = y->as_seq())
      for (const auto& item : *s) stack.push_back(&item);
    if (const auto* m = y->as_map()) {
      for (const auto& [k, v] : *m) {
        if (y->get(k) == nullptr) std::abort();
        stack.push_back(&v);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto y = yaml::parse(text);
  const auto again = yaml::parse(text);
  if (y.has_value() != again.has_value()) std::abort();
  if (!y) {
    if (!y.error().starts_with("line ") || y.error() != again.error()) std::abort();
  } else {
    if (!(*y == *again) || y->debug().empty()) std::abort();
    visit(*y);
  }
  const auto p = ocr::profile::OcrProfile::from_yml(text, text);
  if (!p && !p.error().starts_with("detection yml: ") && !p.error().starts_with("recognition yml: "))
    std::abort();
  return 0;
}
