// Saturating conversions of numbers read from PDF files to integers.
//
// A file can write any number where a count, a code or a size is expected: a huge value, a negative
// one, or a value that is not finite. Every such conversion goes through `saturate`, which truncates
// toward zero and clamps instead of invoking undefined behaviour. Pure; thread-safe.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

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

struct Decimal {
  double value = 0;
  bool overflow = false;  // beyond the double range: value is then the largest double, signed
};

// A PDF decimal number (an optional sign, digits with at most one point; "5.", ".5", "-.5" and "+3"
// included), or nothing for any other text. A value too small for a double reads as a signed zero.
inline std::optional<Decimal> read_decimal(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos && text.find('.', point + 1) != std::string_view::npos)
    return std::nullopt;
  if (text.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  if (text.back() == '.') text.remove_suffix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ptr != text.data() + text.size()) return std::nullopt;
  Decimal out;
  if (ec == std::errc::result_out_of_range) {
    // Out of range with no non-zero digit before the point: too small, so zero; else too large.
    out.overflow = text.substr(0, text.find('.')).find_first_not_of('0') != std::string_view::npos;
    value = out.overflow ? std::numeric_limits<double>::max() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  out.value = negative ? -value : value;
  return out;
}

}  // namespace pdf::numbers
