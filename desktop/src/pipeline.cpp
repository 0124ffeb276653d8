#include "desktop/src/pipeline.h"

#include <vector>

#include "engine/src/alias.h"

namespace pipeline {
namespace {

bool is_person(const FlatDetection& d) {
  return alias::label_class(d.detection.label).kind() == alias::EntityClass::Kind::Person;
}

template <typename Keep>
short_forms::GivenNames given_names_of(std::span<const FlatDetection> detections, Keep keep) {
  std::vector<std::string_view> names;
  for (const FlatDetection& d : detections) {
    if (is_person(d) && keep(d)) names.push_back(d.name());
  }
  return short_forms::given_names(names);
}

}  // namespace

short_forms::GivenNames ticked_given_names(std::span<const FlatDetection> detections) {
  return given_names_of(detections, [](const FlatDetection& d) { return !d.detection.weak; });
}

short_forms::GivenNames reviewed_given_names(std::span<const FlatDetection> detections,
                                             const std::set<std::uint64_t>& ticked) {
  return given_names_of(detections, [&](const FlatDetection& d) { return ticked.contains(d.index); });
}

short_forms::GivenNames planned_given_names(std::span<const FlatDetection> detections) {
  return given_names_of(detections, [](const FlatDetection&) { return true; });
}

short_forms::GivenNames person_gives(std::string_view name) {
  const std::string_view one[] = {name};
  return short_forms::given_names(one);
}

NerHitCache::NerHitCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::optional<NerHitCache::Value> NerHitCache::get(std::string_view key) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != key) continue;
    auto entry = std::move(*it);
    entries_.erase(it);
    entries_.push_back(std::move(entry));
    return entries_.back().second;
  }
  return std::nullopt;
}

void NerHitCache::put(std::string key, Value value) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      break;
    }
  }
  while (entries_.size() >= capacity_) entries_.pop_front();
  entries_.emplace_back(std::move(key), std::move(value));
}

void NerHitCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t NerHitCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace pipeline
