// The XML pull reader on arbitrary bytes: events come in order, each inside the input and starting
// where the previous one ended; texts and attribute values are views of the input at their offsets;
// unescaping a value either fails or gives text no longer than the raw value. Never a crash, and
// the walk ends (every event moves forward).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/xml.h"

namespace {

bool inside(std::string_view outer, std::string_view inner) {
  return inner.empty() ||
         (inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  xml::Reader reader(in);
  std::size_t at = in.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte-order mark is passed over
  for (;;) {
    auto ev = reader.next();
    if (!ev) {
      if (ev.error().offset > in.size()) std::abort();
      if (reader.next().has_value()) std::abort();  // the first error sticks
      break;
    }
    if (!*ev) break;
    const xml::Event& e = **ev;
    if (e.start != at || e.end <= e.start || e.end > in.size()) std::abort();
    if (!inside(in.substr(e.start, e.end - e.start), e.text)) std::abort();
    if (!inside(in.substr(e.start, e.end - e.start), e.name)) std::abort();
    for (const xml::Attribute& a : e.attributes) {
      if (a.value_start + a.raw_value.size() > e.end ||
          in.substr(a.value_start, a.raw_value.size()) != a.raw_value) {
        std::abort();
      }
      auto value = xml::unescape(a.raw_value);
      if (value && value->size() > a.raw_value.size()) std::abort();
    }
    if (e.kind == xml::EventKind::Text) {
      auto value = xml::unescape(e.text);
      if (value && value->size() > e.text.size()) std::abort();
    }
    if (reader.depth() > xml::MAX_DEPTH) std::abort();
    at = e.end;
  }
  return 0;
}
