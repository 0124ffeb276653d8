// The readers of a command's arguments, one per kind. Each reads one key of the call's argument
// object and answers the value, or the bridge's invalid-argument rejection (a JSON text) naming the
// command and the key. A missing key fails for every kind but the optional ones, where it means
// "not given" exactly as null does.
//
// A reader is a small value (`Text{"matterId"}`); `with_args` reads several in order and stops at
// the first failure, so the operation runs only with all of them read. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop/src/bin/desktop/bridge.h"
#include "desktop/src/pipeline/plan.h"
#include "desktop/src/pipeline/preview.h"

namespace args {

// A value, or the rejection's JSON text.
template <typename T>
using Read = std::expected<T, std::string>;

// A JSON string.
struct Text {
  const char* key;
  using type = std::string;
  Read<type> read(const bridge::Invocation& call) const;
};
// A JSON string, null or no key.
struct OptText {
  const char* key;
  using type = std::optional<std::string>;
  Read<type> read(const bridge::Invocation& call) const;
};
// JSON true or false.
struct Flag {
  const char* key;
  using type = bool;
  Read<type> read(const bridge::Invocation& call) const;
};
// JSON true, false, null or no key.
struct OptFlag {
  const char* key;
  using type = std::optional<bool>;
  Read<type> read(const bridge::Invocation& call) const;
};
// A JSON whole number of zero or more (no fraction, no sign).
struct Count {
  const char* key;
  using type = std::uint64_t;
  Read<type> read(const bridge::Invocation& call) const;
};
// A JSON array of strings.
struct TextList {
  const char* key;
  using type = std::vector<std::string>;
  Read<type> read(const bridge::Invocation& call) const;
};
// A JSON array of whole numbers of zero or more.
struct IndexList {
  const char* key;
  using type = std::vector<std::uint64_t>;
  Read<type> read(const bridge::Invocation& call) const;
};
// A JSON array of two-element arrays of whole numbers of zero or more.
struct MergePairs {
  const char* key;
  using type = std::vector<pipeline::UserMerge>;
  Read<type> read(const bridge::Invocation& call) const;
};
// A JSON array of spans: {"index","para","charStart","charEnd"} (whole numbers; other keys skipped)
// or an array of those four numbers in that order.
struct SpanList {
  const char* key;
  using type = std::vector<pipeline::PreviewSpan>;
  Read<type> read(const bridge::Invocation& call) const;
};
// The page's progress channel object.
struct Progress {
  const char* key;
  using type = bridge::Channel;
  Read<type> read(const bridge::Invocation& call) const;
};

// Reads `readers` in order; on the first failure answers the call with its rejection and returns
// false without calling `f`; else calls `f` with the values (moved) and returns true.
template <typename F, typename... R>
bool with_args(bridge::Invocation& call, F&& f, const R&... readers) {
  std::tuple<std::optional<typename R::type>...> values;
  std::optional<std::string> failed;
  auto step = [&](auto& slot, const auto& reader) {
    if (failed) return;
    auto v = reader.read(call);
    if (!v)
      failed = std::move(v.error());
    else
      slot.emplace(std::move(*v));
  };
  std::apply([&](auto&... slots) { (step(slots, readers), ...); }, values);
  if (failed) {
    call.reply.fail(*failed);
    return false;
  }
  std::apply([&](auto&... slots) { std::forward<F>(f)(std::move(*slots)...); }, values);
  return true;
}

}  // namespace args
