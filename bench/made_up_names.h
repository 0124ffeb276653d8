// Made-up Latin names for the benchmarks: word n of a given number of syllables, capitalised.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace bench_names {

inline constexpr std::string_view SYLLABLES[] = {"ka",  "lo",  "mi",  "ne",  "ro",  "sta", "wi",  "ze",
                                                 "bor", "dan", "fel", "gru", "han", "jus", "kow", "lis"};

inline std::string word(std::size_t n, std::size_t syllables) {
  std::string out;
  for (std::size_t i = 0; i < syllables; ++i) {
    out += SYLLABLES[n % std::size(SYLLABLES)];
    n /= std::size(SYLLABLES);
  }
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace bench_names
