// Failures as values, shared by every module of the engine.
//
// An Error carries a code a program can switch on, the place it happened (a part or entry name and a
// byte offset into it) and an English message. Messages about document text never quote that text.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace error {

enum class ErrorCode {
  Invalid,    // the input is malformed
  Limit,      // a named budget was exceeded
  Io,         // the operating system refused a file operation
  NotFound,   // a named thing is missing
  Crypto,     // a key, signature or authentication tag did not check out
  Internal,   // a library failed in a way input should not reach
};

struct Error {
  ErrorCode code = ErrorCode::Invalid;
  std::string part;          // entry or part name; empty when the whole input is meant
  std::uint64_t offset = 0;  // byte offset into part
  std::string message;

  static Error invalid(std::string message) { return {ErrorCode::Invalid, {}, 0, std::move(message)}; }
};

template <typename T>
using Result = std::expected<T, Error>;

// Converts between integer types, or nothing when the value does not fit the target.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_cast(From value) {
  if (std::in_range<To>(value)) return static_cast<To>(value);
  return std::nullopt;
}

}  // namespace error
