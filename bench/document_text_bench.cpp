// The whole-document text view of the matter-name search: building DocumentText over about 1 MB of
// generated legal prose with 500 made-up names, and asking Grams::contains for 10,000 names of which
// 500 are present. Baseline: the same questions answered by a plain search of the text
// (std::string::find), timed in the same run; "vs_find" is Grams' cost over the baseline's.
// "absent_searched" is the share of absent names that passed the trigram test and so needed a search.
#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/src/word_tests.h"

namespace {

constexpr std::size_t DOC_BYTES = 1 << 20;
constexpr std::size_t PRESENT = 500;
constexpr std::size_t QUESTIONS = 10'000;

constexpr std::string_view PROSE[] = {
    "the",    "party",   "agreement", "shall",     "pursuant", "to",       "clause",     "court",
    "of",     "appeal",  "hereby",    "and",       "in",       "respect",  "payment",    "within",
    "days",   "notice",  "claimant",  "defendant", "judgment", "evidence", "witness",    "contract",
    "liable", "damages", "interest",  "provided",  "that",     "any",      "obligation", "under",
    "this",   "section", "is",        "void",      "by",       "order",    "filed",      "on",
    "behalf", "counsel", "statement", "for",       "the",      "record",   "hearing",    "costs",
};

// A capitalised made-up word of 4 to 8 random letters.
std::string made_up_word(std::mt19937& rng) {
  std::uniform_int_distribution<int> letters(4, 8);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string w(static_cast<std::size_t>(letters(rng)), 'a');
  for (char& c : w) c = static_cast<char>(letter(rng));
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

struct Fixture {
  std::vector<std::string> paragraphs;
  std::vector<std::string> needles;  // lower-cased, as the name search asks
  std::size_t absent = 0;

  Fixture() {
    std::mt19937 rng(7);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < PRESENT; ++i) names.push_back(made_up_word(rng) + " " + made_up_word(rng));
    std::uniform_int_distribution<std::size_t> word(0, std::size(PROSE) - 1);
    std::size_t bytes = 0;
    std::size_t n = 0;
    while (bytes < DOC_BYTES) {
      std::string para;
      for (int w = 0; w < 60; ++w) {
        para += PROSE[word(rng)];
        para += ' ';
      }
      para += names[n++ % names.size()] + ".";
      bytes += para.size() + 1;
      paragraphs.push_back(std::move(para));
    }
    const auto lower = [](std::string s) {
      for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return s;
    };
    for (const std::string& name : names) needles.push_back(lower(name));
    while (needles.size() < QUESTIONS) needles.push_back(lower(made_up_word(rng) + " " + made_up_word(rng)));
    absent = QUESTIONS - PRESENT;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_DocumentTextBuild(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(pipeline::DocumentText::of(f.paragraphs));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DOC_BYTES));
}
BENCHMARK(BM_DocumentTextBuild)->Unit(benchmark::kMillisecond);

void BM_GramsContains(benchmark::State& state) {
  const Fixture& f = fixture();
  const pipeline::DocumentText doc = pipeline::DocumentText::of(f.paragraphs);
  const std::string& text = doc.plain.text();

  std::size_t passed = 0;
  for (std::size_t i = PRESENT; i < f.needles.size(); ++i) passed += doc.plain.may_contain(f.needles[i]);

  const auto t0 = std::chrono::steady_clock::now();
  std::size_t found_by_find = 0;
  for (const std::string& needle : f.needles) found_by_find += text.find(needle) != std::string::npos;
  const double find_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();

  std::size_t found = 0;
  const auto t1 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    found = 0;
    for (const std::string& needle : f.needles) found += doc.plain.contains(needle);
    benchmark::DoNotOptimize(found);
  }
  const double grams_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t1).count() /
      static_cast<double>(state.iterations());
  if (found != found_by_find) state.SkipWithError("Grams and find disagree");
  state.counters["ns_per_question"] = grams_ns / QUESTIONS;
  state.counters["find_ns_per_question"] = find_ns / QUESTIONS;
  state.counters["vs_find"] = grams_ns / find_ns;
  state.counters["absent_searched"] = static_cast<double>(passed) / static_cast<double>(f.absent);
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_GramsContains)->Unit(benchmark::kMillisecond);

}  // namespace
