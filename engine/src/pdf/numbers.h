// Saturating conversions of numbers read from PDF files to integers.
//
// A file can write any number where a count, a code or a size is expected: a huge value, a negative
// one, or a value that is not finite. Every such conversion goes through `saturate`, which truncates
// toward zero and clamps instead of invoking undefined behaviour. Pure; thread-safe.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace pdf::numbers {

// `value` truncated toward zero into T: NaN gives 0, a value below T's range gives T's minimum and
// one above it T's maximum.
template <std::integral T>
constexpr T saturate(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  // The bounds as doubles: the maximum of a 64-bit type rounds up to 2^63 or 2^64, so `>=` is used.
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (t <= lo) return std::numeric_limits<T>::min();
  if (t >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

// a × b for unsigned 64-bit values, the maximum when the product does not fit.
constexpr std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// a + b for unsigned 64-bit values, the maximum when the sum does not fit.
constexpr std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::numeric_limits<std::uint64_t>::max();
  return a + b;
}

// A double as a 32-bit float, clamped to the float range (converting a larger value is undefined);
// NaN gives 0.
constexpr float to_f32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double MAX = std::numeric_limits<float>::max();
  if (value > MAX) return std::numeric_limits<float>::max();
  if (value < -MAX) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

}  // namespace pdf::numbers
