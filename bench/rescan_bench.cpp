// Leak re-scan of a rendered document: the package walk over a generated package of many small text
// nodes with 500 values (and with a matter's 40 listed names besides, whose writings every text is
// searched for), and the paragraph test over rendered paragraphs with 1,000 values.
//
// Baselines in the same run: for the package walk, reading every entry and walking its XML without
// any test (BM_RescanPackageReadOnly); for the paragraph test, the naive search of all values per
// paragraph with the terms prepared again for every paragraph (BM_RescanParagraphsHitsOnly).
// Time per byte of the paragraph test should stay flat from 100 KB to 10 MB.
#include "engine/src/rescan.h"

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/made_up_names.h"
#include "engine/src/surface.h"
#include "engine/src/xml.h"
#include "engine/src/zipfile.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using bench_names::word;

std::vector<rescan::Value> values(std::size_t count) {
  std::vector<rescan::Value> out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 5 == 0) {
      out.push_back({std::to_string(70'000'000 + i * 7919), "ACCOUNT_NUMBER"});
    } else {
      out.push_back({word(i, 3) + " " + word(i * 31 + 5, 4), "person"});
    }
  }
  return out;
}

const std::string_view PROSE[] = {"the parties agree", "payment is due", "within thirty days",
                                  "of the invoice",    "原告与被告",     "signed on",
                                  "per the schedule",  "see clause"};

// `nodes` text nodes over ten header parts; one node in fifty holds a value.
std::string package(std::size_t nodes, const std::vector<rescan::Value>& vals) {
  std::vector<zip_fixture::Entry> entries = {
      {"[Content_Types].xml",
       "<Types xmlns=\"urn:ct\"><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"}};
  const std::size_t parts = 10;
  for (std::size_t p = 0; p < parts; ++p) {
    std::string xml = "<w:hdr xmlns:w=\"urn:w\">";
    for (std::size_t n = p; n < nodes; n += parts) {
      xml += "<w:p><w:r><w:t xml:space=\"preserve\">";
      xml += (n % 50 == 0) ? vals[(n / 50) % vals.size()].text : std::string(PROSE[n % std::size(PROSE)]);
      xml += "</w:t></w:r></w:p>";
    }
    xml += "</w:hdr>";
    entries.push_back({"word/header" + std::to_string(p + 1) + ".xml", std::move(xml)});
  }
  return zip_fixture::build(entries);
}

void BM_RescanPackage(benchmark::State& state) {
  const auto vals = values(500);
  const std::string pkg = package(static_cast<std::size_t>(state.range(0)), vals);
  std::size_t found = 0;
  for (auto _ : state) {
    auto hits = rescan::scan_package_for_leaks_except(pkg, vals, {}, {}, {});
    found += hits ? hits->size() : 0;
  }
  benchmark::DoNotOptimize(found);
  // Share of text nodes the prefilter dismisses.
  const rescan::Surfaces surfaces(vals, {});
  std::size_t dismissed = 0;
  for (std::size_t n = 0; n < static_cast<std::size_t>(state.range(0)); ++n) {
    const std::string t =
        (n % 50 == 0) ? vals[(n / 50) % vals.size()].text : std::string(PROSE[n % std::size(PROSE)]);
    dismissed += surfaces.prefilter() && !surfaces.prefilter()->matches(t);
  }
  state.counters["dismissed"] = static_cast<double>(dismissed) / static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pkg.size()));
}
BENCHMARK(BM_RescanPackage)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same walk with 40 listed persons (their terms also among the values, as rendering passes
// them); one value node in five writes a listed person reversed in capitals ("SURNAME, Given").
void BM_RescanPackageListedNames(benchmark::State& state) {
  auto vals = values(500);
  std::vector<lexicon::DenyEntry> listed;
  for (std::size_t i = 0; i < 40; ++i) {
    std::string given = word(i * 7 + 1, 2), surname = word(i * 13 + 3, 3);
    given[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(given[0])));
    surname[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(surname[0])));
    vals.push_back({given + " " + surname, "custom"});
    listed.emplace_back(given + " " + surname, "person");
  }
  // Every fifth value written reversed in capitals: only the listed names' writings find it.
  std::vector<rescan::Value> written = vals;
  for (std::size_t i = 0; i < written.size(); i += 5) {
    const auto& [term, kind] = listed[(i / 5) % listed.size()];
    const auto space = term.find(' ');
    std::string reversed = term.substr(space + 1) + ", " + term.substr(0, space);
    for (char& c : reversed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    written[i].text = reversed;
  }
  const std::string pkg = package(static_cast<std::size_t>(state.range(0)), written);
  const rescan::ListedNames names(lexicon::Lexicon::with_kinds(listed, {}), {},
                                  rescan::ListedNames::Terms::Names);
  std::size_t found = 0;
  for (auto _ : state) {
    auto hits = rescan::scan_package_for_leaks_except(pkg, vals, {}, {}, {}, nullptr, &names);
    found += hits ? hits->size() : 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pkg.size()));
}
BENCHMARK(BM_RescanPackageListedNames)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_RescanPackageReadOnly(benchmark::State& state) {
  const std::string pkg = package(static_cast<std::size_t>(state.range(0)), values(500));
  std::size_t events = 0;
  for (auto _ : state) {
    auto archive = zipfile::Archive::open(pkg);
    for (std::size_t i = 0; archive && i < archive->size(); ++i) {
      auto bytes = archive->read(i);
      if (!bytes) continue;
      xml::Reader reader(*bytes);
      for (auto ev = reader.next(); ev && *ev; ev = reader.next()) ++events;
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pkg.size()));
}
BENCHMARK(BM_RescanPackageReadOnly)->Arg(100'000)->Unit(benchmark::kMillisecond);

// range(0) KiB of paragraphs of about 100 bytes; about one paragraph in twenty holds a value, and one
// in a hundred a value split over two paragraphs.
std::vector<std::string> paragraphs(std::size_t kib, const std::vector<rescan::Value>& vals) {
  std::vector<std::string> out;
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < (kib << 10); ++i) {
    std::string p = "Clause " + std::to_string(i) + ": " + std::string(PROSE[i % std::size(PROSE)]) + ", " +
                    std::string(PROSE[(i + 3) % std::size(PROSE)]) + " and the annex hereto.";
    if (i % 20 == 0) p += " " + vals[(i / 20) % vals.size()].text;
    if (i % 100 == 50) {
      const std::string& v = vals[(i / 100) % vals.size()].text;
      const auto space = v.find(' ');
      if (space != std::string::npos) {
        p += " " + v.substr(0, space);
        bytes += p.size();
        out.push_back(std::move(p));
        p = v.substr(space + 1) + ", as agreed.";
      }
    }
    bytes += p.size();
    out.push_back(std::move(p));
  }
  return out;
}

void BM_RescanParagraphs(benchmark::State& state) {
  const auto vals = values(1000);
  const auto paras = paragraphs(static_cast<std::size_t>(state.range(0)), vals);
  const std::vector<std::string> kept = {"the annex hereto"}, placeholders = {"[PERSON_1]"};
  std::size_t found = 0, bytes = 0;
  for (const auto& p : paras) bytes += p.size();
  for (auto _ : state) found += rescan::scan_for_leaks_in(paras, vals, kept, placeholders, {}, {}).size();
  benchmark::DoNotOptimize(found);
  state.counters["paragraphs"] = static_cast<double>(paras.size());
  state.counters["ns_per_byte"] =
      benchmark::Counter(static_cast<double>(bytes),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RescanParagraphs)->Arg(100)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_RescanParagraphsHitsOnly(benchmark::State& state) {
  const auto vals = values(1000);
  const auto paras = paragraphs(static_cast<std::size_t>(state.range(0)), vals);
  std::vector<std::string_view> terms;
  for (const auto& v : vals) terms.push_back(v.text);
  std::size_t found = 0, bytes = 0;
  for (const auto& p : paras) bytes += p.size();
  for (auto _ : state) {
    for (const auto& p : paras) {
      const surface::Haystack hay{p};
      for (const auto& hits : hay.hits_of(terms)) found += hits.size();
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RescanParagraphsHitsOnly)->Arg(100)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
