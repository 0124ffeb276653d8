// Writing a redacted Office output: ~2,000 replacements applied to a generated 10 MB .docx (3 MB of
// body XML, 200 external links, a 9.5 MB stored picture), its external links rewritten and the output
// marker stamped, all in one write of the package. The floor, measured in the same iterations, copies
// every entry of the same package raw through the ZIP module; the same work done as three writes
// (apply, links, stamp, each reading the last one's bytes) is measured beside it. Reported: the ratio
// of the one write to the floor and to the three writes, and the time of an apply without
// replacements (every entry copied, nothing spliced). Times are the thread's CPU time.
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/docx.h"
#include "engine/src/mark.h"
#include "engine/src/package.h"
#include "engine/src/zipfile.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string generated_docx() {
  std::string body = "<w:document xmlns:w=\"urn:w\"><w:body>";
  for (int p = 0; body.size() < (3u << 20); ++p) {
    body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Clause " + std::to_string(p) +
            ". </w:t></w:r><w:r><w:t>The parties Ann Lee and Bob Stone agree</w:t><w:tab/>"
            "<w:t>to the terms set out on 5 March 2023 &amp; below.</w:t></w:r></w:p>";
  }
  body += "</w:body></w:document>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 0; i < 200; ++i) {
    rels += "<Relationship Id=\"rId" + std::to_string(i + 10) +
            "\" Type=\"urn:hyperlink\" TargetMode=\"External\" Target=\"https://clients.example/ann%20lee/" +
            std::to_string(i) + "\"/>";
  }
  rels += "</Relationships>";
  std::string picture(9500000, '\0');
  std::mt19937 random(7);
  for (auto& c : picture) c = static_cast<char>(random());
  return zip_fixture::build(
      {{"[Content_Types].xml",
        "<Types xmlns=\"urn:ct\"><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"urn:rel\"><Relationship Id=\"rId1\" Type=\"urn:doc\" "
        "Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", body},
       {"word/_rels/document.xml.rels", rels},
       {"word/media/image1.png", picture, false}});
}

std::size_t raw_copy(const std::string& bytes) {
  auto archive = zipfile::Archive::open(bytes);
  zipfile::Writer writer;
  for (std::size_t i = 0; i < archive->size(); ++i) (void)writer.copy_raw(*archive, i);
  return writer.finish()->size();
}

void BM_WriteOffice(benchmark::State& state) {
  const std::string input = generated_docx();
  const auto doc = docx::DocxDocument::open_as(input, docx::Format::Docx);
  if (!doc) {
    state.SkipWithError(doc.error().message().c_str());
    return;
  }
  std::vector<docx::Replacement> reps;
  for (std::size_t p = 0; p < doc->paragraph_index.size() && reps.size() < 2000; ++p) {
    const auto at = doc->paragraph_text(p).find("Ann Lee");
    if (at != std::string::npos) reps.push_back({"[Person 1]", p, at, at + 7});
  }
  const std::vector<std::pair<std::string, std::string>> pairs = {{"Ann Lee", "[Person 1]"}};
  const mark::OutputMarker marker{"builtin", "1.0", "standard", "bracket"};
  double write_s = 0, floor_s = 0, empty_s = 0, three_s = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    benchmark::DoNotOptimize(raw_copy(input));
    const double t1 = cpu_seconds();
    auto changes = doc->changes(reps);
    package::Edits edits{std::move(changes->entries), {}, {}, {}};
    benchmark::DoNotOptimize(package::rewrite_external_links_into(input, edits, pairs)->size());
    (void)mark::stamp_into(input, edits, marker);
    benchmark::DoNotOptimize(package::rebuild(input, edits)->size());
    const double t2 = cpu_seconds();
    auto applied = doc->apply_with_previews(reps);
    auto linked = package::rewrite_external_links_marked(applied->bytes, pairs);
    benchmark::DoNotOptimize(mark::stamp_docx(linked->bytes, marker)->size());
    const double t3 = cpu_seconds();
    benchmark::DoNotOptimize(doc->apply({})->size());
    const double t4 = cpu_seconds();
    floor_s += t1 - t0;
    write_s += t2 - t1;
    three_s += t3 - t2;
    empty_s += t4 - t3;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["package_mb"] = static_cast<double>(input.size()) / 1e6;
  state.counters["replacements"] = static_cast<double>(reps.size());
  state.counters["write_ms"] = write_s / n * 1e3;
  state.counters["raw_copy_ms"] = floor_s / n * 1e3;
  state.counters["write_over_copy"] = write_s / floor_s;
  state.counters["three_writes_ms"] = three_s / n * 1e3;
  state.counters["write_over_three"] = write_s / three_s;
  state.counters["empty_apply_ms"] = empty_s / n * 1e3;
}

BENCHMARK(BM_WriteOffice)->Unit(benchmark::kMillisecond);

}  // namespace
