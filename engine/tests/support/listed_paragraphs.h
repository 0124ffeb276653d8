// Test-only generator of paragraphs with must-redact terms that cross the values the rules find.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace listed_paragraphs {

struct Paragraph {
  std::string text;
  std::vector<std::string> terms;
};

// Words and values the rules find (phones, IBANs, addresses, an e-mail address, a date) parted by a
// space or a comma, and one to three terms, each a run of up to four of its words, so that terms
// start or end inside the values.
inline Paragraph make(std::mt19937& rng) {
  static constexpr std::string_view PIECES[] = {"Anna",
                                                "Kowalska",
                                                "Jan",
                                                "Nowak",
                                                "tel.",
                                                "Tel.:",
                                                "phone",
                                                "IBAN",
                                                "konto:",
                                                "paid",
                                                "to",
                                                "the",
                                                "office",
                                                "ul.",
                                                "z",
                                                "o.o.",
                                                "Sp.",
                                                "Müller",
                                                "at",
                                                "+",
                                                "+48 601 234 567",
                                                "(+48) 22 628 40 21",
                                                "+44 20 7946 0958",
                                                "601-234-567",
                                                "PL61 1090 1014 0000 0712 1981 2874",
                                                "GB82 WEST 1234 5698 7654 32",
                                                "DE89 3704 0044 0532 0130 00",
                                                "anna.kowalska@example.com",
                                                "1 Falcon Street",
                                                "ul. Marszałkowska 12",
                                                "00-950 Warszawa",
                                                "15.03.2024"};
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  Paragraph p;
  for (std::size_t n = 2 + pick(10); n > 0; --n) {
    if (!p.text.empty()) p.text += pick(3) == 0 ? ", " : " ";
    p.text += PIECES[pick(std::size(PIECES))];
  }
  std::vector<std::size_t> starts, ends;  // of the space-separated words
  for (std::size_t i = 0; i < p.text.size(); ++i) {
    if (p.text[i] != ' ' && (i == 0 || p.text[i - 1] == ' ')) starts.push_back(i);
    if (p.text[i] != ' ' && (i + 1 == p.text.size() || p.text[i + 1] == ' ')) ends.push_back(i + 1);
  }
  const auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  };
  for (std::size_t n = 1 + pick(3); n > 0; --n) {
    const std::size_t first = pick(starts.size());
    const std::size_t last = std::min(ends.size() - 1, first + pick(4));
    std::string term = p.text.substr(starts[first], ends[last] - starts[first]);
    if (std::any_of(term.begin(), term.end(), alnum)) p.terms.push_back(std::move(term));
  }
  return p;
}

// The first occurrence of a term that no range holds whole, as "term at offset", or nothing. Ranges
// are (start, end) pairs of byte offsets.
template <typename Ranges>
std::string uncovered(const Paragraph& p, const Ranges& ranges) {
  for (const std::string& term : p.terms) {
    for (std::size_t at = p.text.find(term); at != std::string::npos;
         at = p.text.find(term, at + term.size())) {
      const bool whole = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
        return r.first <= at && at + term.size() <= r.second;
      });
      if (!whole) return "\"" + term + "\" at " + std::to_string(at);
    }
  }
  return {};
}

}  // namespace listed_paragraphs
