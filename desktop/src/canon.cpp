#include "desktop/src/canon.h"

#include <algorithm>
#include <set>

#include "engine/src/unicode.h"

namespace pipeline {
namespace {

// The text after the first "|", or none.
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view key) {
  const std::size_t bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::pair{key.substr(0, bar), key.substr(bar + 1)};
}

}  // namespace

bool is_cjk(char32_t cp) {
  static constexpr std::pair<char32_t, char32_t> RANGES[] = {
      {0x1100, 0x11FF}, {0x2E80, 0x2FDF}, {0x3040, 0x30FF},   {0x3100, 0x31FF},
      {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA960, 0xA97F},   {0xAC00, 0xD7FF},
      {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}, {0x20000, 0x3FFFF},
  };
  return std::ranges::any_of(RANGES, [cp](const auto& r) { return cp >= r.first && cp <= r.second; });
}

std::string model_label(const alias::EntityClass& cls) {
  switch (cls.kind()) {
    case alias::EntityClass::Kind::Person:
      return "person";
    case alias::EntityClass::Kind::Org:
      return "organization";
    case alias::EntityClass::Kind::Addr:
      return "address";
    case alias::EntityClass::Kind::Value:
      break;
  }
  return cls.label();
}

std::string canon_of(const alias::EntityClass& cls, std::string_view identity) {
  std::string key = cls.bucket();
  key += '|';
  key += identity;
  return key;
}

std::optional<std::string> canon_of_detection(const detect::Detection& detection) {
  const std::string identity =
      alias::normalize_identity(alias::identity_text(detection.label, detection.text));
  if (identity.empty()) return std::nullopt;
  return canon_of(alias::label_class(detection.label), identity);
}

std::optional<std::pair<alias::EntityClass, std::string>> parse_canon(std::string_view key) {
  const auto parts = split_key(key);
  if (!parts) return std::nullopt;
  auto cls = alias::EntityClass::from_bucket(parts->first);
  if (!cls) return std::nullopt;
  return std::pair{std::move(*cls), std::string(parts->second)};
}

bool same_canon(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto pa = split_key(a);
  const auto pb = split_key(b);
  if (!pa || !pb || pa->first != pb->first) return false;
  const alias::Key ka = alias::todays_key(pa->second);
  const alias::Key kb = alias::todays_key(pb->second);
  return ka.view() == kb.view();
}

std::string same_canon_key(std::string_view key) {
  const auto parts = split_key(key);
  // A key without "|" is the same only as itself; its lookup text holds no "|" either.
  if (!parts) return "\x01" + std::string(key);
  std::string out(parts->first);
  out += '|';
  const alias::Key folded = alias::todays_key(parts->second);
  out += folded.view();
  return out;
}

std::string resolve_canon(std::span<const MergeDecision> merges, std::string_view key) {
  std::string current(key);
  std::set<std::string, std::less<>> visited;
  while (visited.insert(current).second) {
    const auto next =
        std::ranges::find_if(merges, [&](const MergeDecision& m) { return same_canon(m.second, current); });
    if (next == merges.end()) break;
    current = next->first;
  }
  return current;
}

bool holds_canon(const vault::MatterState& state, std::string_view key) {
  const auto parsed = parse_canon(key);
  return parsed && state.allocator.holds(parsed->first, parsed->second);
}

bool matter_holds(const vault::MatterState& state, const alias::EntityClass& cls, std::string_view identity) {
  return holds_canon(state, resolve_canon(state.merge_decisions, canon_of(cls, identity)));
}

std::optional<alias::EntityClass> matter_class(const vault::MatterState& state, std::string_view identity) {
  std::optional<alias::EntityClass> found;
  for (const alias::EntityClass& cls :
       {alias::EntityClass::person(), alias::EntityClass::org(), alias::EntityClass::addr()}) {
    if (!matter_holds(state, cls, identity)) continue;
    if (found) return std::nullopt;
    found = cls;
  }
  return found;
}

bool distinctive_name(std::string_view text) {
  std::size_t words = 0;
  for (std::string_view word : unicode::split_white_space(text)) {
    for (const auto& c : unicode::chars(word)) {
      if (unicode::is_alphanumeric(c.cp)) {
        ++words;
        break;
      }
    }
  }
  if (words >= 2) return true;
  std::size_t cjk = 0;
  for (const auto& c : unicode::chars(text))
    if (unicode::is_alphanumeric(c.cp) && is_cjk(c.cp)) ++cjk;
  return cjk > 2;
}

}  // namespace pipeline
