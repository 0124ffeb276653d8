// Hidden-content removal on a generated 20 MB Word package with embedded workbooks and charts, against
// a raw copy of the same archive through the ZIP module (the rebuild with nothing replaced), measured
// in the same iterations. Also reported: the bytes copied raw (entries whose DOS date survived) and
// the bytes inflated (parts the scan and the rewrite had to read; untouched entries inflate nothing).
//
// And the removal on packages of 12,500, 50,000 and 200,000 tiny parts that nothing reaches (each
// removed with a note of its own): the time per part against that of the smallest package, measured
// in the same run (flat when the work grows in step with the parts).
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/hidden.h"
#include "engine/src/package.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using zip_fixture::Entry;

std::string noise(std::mt19937& rng, std::size_t n) {
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

std::string workbook(std::mt19937& rng, int rows) {
  std::string sheet = "<worksheet><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    sheet += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
             std::to_string(rng() % 100000) + "</v></c><c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>" +
             std::to_string(r % 50) + "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  return zip_fixture::build(
      {{"[Content_Types].xml", "<Types><Default Extension=\"xml\" ContentType=\"x\"/></Types>"},
       {"docProps/core.xml", "<cp:coreProperties><dc:creator>Ann Lee</dc:creator></cp:coreProperties>"},
       {"xl/workbook.xml",
        "<workbook><sheets><sheet name=\"Data\" sheetId=\"1\"/><sheet "
        "name=\"Notes\" state=\"hidden\"/></sheets></workbook>"},
       {"xl/worksheets/sheet1.xml", sheet},
       {"xl/media/image1.png", noise(rng, 64 * 1024), false}});
}

std::string generated_docx() {
  std::mt19937 rng(19);
  std::vector<Entry> entries;
  std::string ct =
      "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"rels\" "
      "ContentType=\"r+xml\"/><Default Extension=\"xlsx\" ContentType=\"x\"/><Default Extension=\"png\" "
      "ContentType=\"image/png\"/><Override PartName=\"/word/comments.xml\" ContentType=\"c\"/></Types>";
  entries.push_back({"[Content_Types].xml", ct});
  entries.push_back({"docProps/core.xml",
                     "<cp:coreProperties><dc:creator>Ann Lee</dc:creator><cp:lastModifiedBy>Bob"
                     "</cp:lastModifiedBy></cp:coreProperties>"});
  std::string body = "<w:document><w:body>";
  for (int p = 0; body.size() < (6u << 20); ++p) {
    body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Paragraph " + std::to_string(p) +
            " of the agreement between the parties, signed on 5 March 2023. </w:t></w:r>";
    if (p % 10 == 0)
      body += "<w:ins w:id=\"" + std::to_string(p) +
              "\" w:author=\"Ann\"><w:r><w:t>inserted</w:t></w:r></w:ins>"
              "<w:del w:id=\"d" +
              std::to_string(p) + "\" w:author=\"Bob\"><w:r><w:delText>removed</w:delText></w:r></w:del>";
    if (p % 25 == 0) body += "<w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden note</w:t></w:r>";
    if (p % 40 == 0) body += "<w:commentRangeStart w:id=\"1\"/><w:commentRangeEnd w:id=\"1\"/>";
    body += "</w:p>";
  }
  body += "</w:body></w:document>";
  entries.push_back({"word/document.xml", body});
  std::string rels = "<Relationships>";
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    rels += "<Relationship Id=\"rE" + n + "\" Target=\"embeddings/Book" + n + ".xlsx\"/>";
    rels += "<Relationship Id=\"rC" + n + "\" Target=\"charts/chart" + n + ".xml\"/>";
  }
  rels += "<Relationship Id=\"rCm\" Target=\"comments.xml\"/></Relationships>";
  entries.push_back({"word/_rels/document.xml.rels", rels});
  entries.push_back(
      {"word/comments.xml", "<w:comments><w:comment w:id=\"1\" w:author=\"Ann\"/></w:comments>"});
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    entries.push_back({"word/charts/chart" + n + ".xml",
                       "<c:chartSpace><c:chart/><c:externalData r:id=\"rId1\"/></c:chartSpace>"});
    entries.push_back({"word/charts/_rels/chart" + n + ".xml.rels",
                       "<Relationships><Relationship Id=\"rId1\" Target=\"../embeddings/Chart" + n +
                           ".xlsx\"/></Relationships>"});
    entries.push_back({"word/embeddings/Chart" + n + ".xlsx", workbook(rng, 2000), false});
    entries.push_back({"word/embeddings/Book" + n + ".xlsx", workbook(rng, 4000), false});
  }
  for (int i = 1; entries.size() < 270; ++i)
    entries.push_back({"word/media/image" + std::to_string(i) + ".png", noise(rng, 80 * 1024), false});
  return zip_fixture::build(entries);
}

void BM_StripAsAgainstRawCopy(benchmark::State& state) {
  static const std::string docx = generated_docx();
  using Clock = std::chrono::steady_clock;
  double strip_seconds = 0, copy_seconds = 0;
  std::uint64_t inflated = 0, raw = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    zipfile::Budget budget;
    auto out = hidden::strip_nested(docx, hidden::StripOptions::all(), docx::Format::Docx, 0, budget);
    const auto t1 = Clock::now();
    auto copy = package::rebuild(docx, {}, {});
    const auto t2 = Clock::now();
    if (!out || !copy) {
      state.SkipWithError("strip or copy failed");
      return;
    }
    strip_seconds += std::chrono::duration<double>(t1 - t0).count();
    copy_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    inflated = budget.inflated();
    raw = 0;
    auto archive = zipfile::Archive::open(out->bytes);
    for (std::size_t i = 0; i < archive->size(); ++i) {
      if (archive->dos_time(i).date != 0x0021) raw += archive->compressed_size(i).value_or(0);
    }
    benchmark::DoNotOptimize(out->bytes.data());
  }
  state.counters["package_mb"] = static_cast<double>(docx.size()) / (1 << 20);
  state.counters["ratio_to_raw_copy"] = strip_seconds / copy_seconds;
  state.counters["raw_copied_mb"] = static_cast<double>(raw) / (1 << 20);
  state.counters["inflated_mb"] = static_cast<double>(inflated) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * docx.size()));
}
BENCHMARK(BM_StripAsAgainstRawCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

std::string many_parts_docx(std::int64_t parts) {
  std::vector<Entry> entries = {
      {"[Content_Types].xml",
       "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"rels\" "
       "ContentType=\"r+xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
       "2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml",
       "<w:document><w:body><w:p><w:r><w:t>Signed.</w:t></w:r></w:p></w:body></w:document>"}};
  for (std::int64_t i = 0; i < parts; ++i)
    entries.push_back({"word/extra/p" + std::to_string(i) + ".xml", "<x>" + std::to_string(i) + "</x>"});
  return zip_fixture::build(entries);
}

void BM_StripManyTinyParts(benchmark::State& state) {
  const std::int64_t parts = state.range(0);
  const std::string docx = many_parts_docx(parts);
  static double first_per_part = 0;  // seconds per part of the first (smallest) package of this run
  using Clock = std::chrono::steady_clock;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto out = hidden::strip(docx, hidden::StripOptions::all());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!out || out->risks.size() != static_cast<std::size_t>(parts)) {
      state.SkipWithError("strip failed or noted another number of parts");
      return;
    }
    seconds += took;
    state.SetIterationTime(took);
    benchmark::DoNotOptimize(out->bytes.data());
  }
  const double per_part = seconds / static_cast<double>(state.iterations()) / static_cast<double>(parts);
  if (first_per_part == 0) first_per_part = per_part;
  state.counters["package_mb"] = static_cast<double>(docx.size()) / (1 << 20);
  state.counters["us_per_part"] = per_part * 1e6;
  state.counters["per_part_vs_smallest"] = per_part / first_per_part;
}
BENCHMARK(BM_StripManyTinyParts)
    ->Arg(12500)
    ->Arg(50000)
    ->Arg(200000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
