#include "desktop/src/bin/desktop/args.h"

namespace args {

namespace {

using json = nlohmann::json;

std::unexpected<std::string> reject(const bridge::Invocation& call, const char* key, std::string_view what) {
  return std::unexpected(bridge::invalid_argument(call.command, key, what));
}

std::string got(const json& j) { return std::string("got ") + j.type_name(); }

// The key's value; nothing when the key is absent.
const json* find(const bridge::Invocation& call, const char* key) {
  if (!call.args.is_object()) return nullptr;
  const auto at = call.args.find(key);
  return at == call.args.end() ? nullptr : &*at;
}

// A whole number of zero or more. nlohmann keeps non-negative integers as unsigned; a negative one
// is signed and a fraction (or an exponent) is a float, both refused.
std::optional<std::uint64_t> whole(const json& j) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

Read<std::string> Text::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v) return reject(call, key, "missing required key");
  if (!v->is_string()) return reject(call, key, "expected a string, " + got(*v));
  return v->get<std::string>();
}

Read<std::optional<std::string>> OptText::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return reject(call, key, "expected a string or null, " + got(*v));
  return std::optional<std::string>(v->get<std::string>());
}

Read<bool> Flag::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v) return reject(call, key, "missing required key");
  if (!v->is_boolean()) return reject(call, key, "expected a boolean, " + got(*v));
  return v->get<bool>();
}

Read<std::optional<bool>> OptFlag::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return reject(call, key, "expected a boolean or null, " + got(*v));
  return std::optional<bool>(v->get<bool>());
}

Read<std::uint64_t> Count::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v) return reject(call, key, "missing required key");
  const auto n = whole(*v);
  if (!n) return reject(call, key, "expected a whole number of zero or more, " + got(*v));
  return *n;
}

Read<std::vector<std::string>> TextList::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v) return reject(call, key, "missing required key");
  if (!v->is_array()) return reject(call, key, "expected an array of strings, " + got(*v));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return reject(call, key, "expected an array of strings, an item is " + std::string(item.type_name()));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Read<std::vector<std::uint64_t>> IndexList::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v) return reject(call, key, "missing required key");
  if (!v->is_array()) return reject(call, key, "expected an array of whole numbers, " + got(*v));
  std::vector<std::uint64_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    const auto n = whole(item);
    if (!n) return reject(call, key, "expected an array of whole numbers of zero or more");
    out.push_back(*n);
  }
  return out;
}

Read<std::vector<pipeline::UserMerge>> MergePairs::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v) return reject(call, key, "missing required key");
  if (!v->is_array()) return reject(call, key, "expected an array of pairs, " + got(*v));
  std::vector<pipeline::UserMerge> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    std::optional<std::uint64_t> a, b;
    if (item.is_array() && item.size() == 2) {
      a = whole(item[0]);
      b = whole(item[1]);
    }
    if (!a || !b) return reject(call, key, "expected an array of pairs of whole numbers of zero or more");
    out.emplace_back(*a, *b);
  }
  return out;
}

Read<std::vector<pipeline::PreviewSpan>> SpanList::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v) return reject(call, key, "missing required key");
  if (!v->is_array()) return reject(call, key, "expected an array of spans, " + got(*v));
  std::vector<pipeline::PreviewSpan> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // A span is an object with the four keys, or an array of the four numbers in that order.
    pipeline::PreviewSpan span;
    const std::pair<const char*, std::uint64_t*> fields[] = {
        {"index", &span.index}, {"para", &span.para}, {"charStart", &span.char_start}, {"charEnd", &span.char_end}};
    if (item.is_array()) {
      if (item.size() != 4) return reject(call, key, "a span array must hold four whole numbers");
      for (std::size_t i = 0; i < 4; ++i) {
        const auto n = whole(item[i]);
        if (!n) return reject(call, key, std::string("a span has no whole number for `") + fields[i].first + "`");
        *fields[i].second = *n;
      }
      out.push_back(span);
      continue;
    }
    if (!item.is_object()) return reject(call, key, "expected an array of span objects or arrays");
    for (const auto& [name, slot] : fields) {
      const auto at = item.find(name);
      const auto n = at == item.end() ? std::nullopt : whole(*at);
      if (!n) return reject(call, key, std::string("a span has no whole number under `") + name + "`");
      *slot = *n;
    }
    out.push_back(span);
  }
  return out;
}

Read<bridge::Channel> Progress::read(const bridge::Invocation& call) const {
  const json* v = find(call, key);
  if (!v) return reject(call, key, "missing required key");
  auto channel = bridge::channel_arg(call.sink, call.args, key);
  if (!channel) return reject(call, key, "expected a progress channel, " + got(*v));
  return std::move(*channel);
}

}  // namespace args
