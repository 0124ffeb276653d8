// Opening Office packages into the text model: a generated Word document of 100 KB, 1 MB and 10 MB of
// body XML (10 MB is about 500 pages) and a 50,000-cell workbook. The floor, measured in the same
// iterations, is inflating the same text parts alone through the ZIP module. Reported: time per
// inflated byte (must stay flat across sizes), the ratio of opening to the floor, the heap the opened
// document holds against the inflated text size, and the process's peak resident size. Times are the
// thread's CPU time.
#include <malloc.h>
#include <sys/resource.h>

#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/docx.h"
#include "engine/src/zipfile.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

// Thread CPU time: the machine may be shared, and wall time would count other programs' turns.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string generated_docx(std::size_t body_bytes) {
  std::string body = "<w:document><w:body>";
  for (int p = 0; body.size() < body_bytes; ++p) {
    body +=
        "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">"
        "Clause " +
        std::to_string(p) +
        ". </w:t></w:r><w:r><w:t>The parties Ann Lee and Bob Stone agree</w:t><w:tab/>"
        "<w:t>to the terms set out on 5 March 2023 &amp; below.</w:t></w:r></w:p>";
    if (p % 50 == 0)
      body +=
          "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Name</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r>"
          "<w:t>Ann Lee</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  }
  body += "</w:body></w:document>";
  return zip_fixture::build(
      {{"word/document.xml", body},
       {"word/header1.xml", "<w:hdr><w:p><w:r><w:t>Confidential</w:t></w:r></w:p></w:hdr>"},
       {"word/styles.xml", std::string(200000, ' ')}});
}

std::string generated_xlsx(int cells) {
  std::string sheet = "<worksheet><sheetData>";
  std::string strings = "<sst>";
  for (int i = 0; i < 1000; ++i) strings += "<si><t>Client " + std::to_string(i) + "</t></si>";
  strings += "</sst>";
  const int columns = 10;
  for (int r = 1; r * columns <= cells; ++r) {
    sheet += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < columns; ++c) {
      const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
      if (c % 3 == 0)
        sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((r * columns + c) % 1000) + "</v></c>";
      else if (c % 3 == 1)
        sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(1000000 + r * 7 + c) + "</v></c>";
      else
        sheet += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>Note " + std::to_string(r) + "</t></is></c>";
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  return zip_fixture::build(
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"Data\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/sharedStrings.xml", strings},
       {"xl/worksheets/sheet1.xml", sheet}});
}

// The floor: the text parts inflated, nothing parsed.
std::size_t inflate_text_parts(const std::string& bytes, docx::Format format) {
  auto archive = zipfile::Archive::open(bytes);
  std::size_t total = 0;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto name = archive->name(i);
    if (!name || !docx::is_text_part(format, *name)) continue;
    total += archive->read(i)->size();
  }
  return total;
}

void run(benchmark::State& state, const std::string& bytes, docx::Format format) {
  const std::size_t text_bytes = inflate_text_parts(bytes, format);
  double open_s = 0, floor_s = 0;
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;  // outside the timed spans: it walks the heap
    const double t0 = cpu_seconds();
    benchmark::DoNotOptimize(inflate_text_parts(bytes, format));
    const double t1 = cpu_seconds();
    auto doc = docx::DocxDocument::open_as(bytes, format);
    const double t2 = cpu_seconds();
    if (!doc) {
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    held = mallinfo2().uordblks - before;
    benchmark::DoNotOptimize(doc->paragraph_index.size());
    floor_s += t1 - t0;
    open_s += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["text_mb"] = static_cast<double>(text_bytes) / 1e6;
  state.counters["open_ms"] = open_s / n * 1e3;
  state.counters["inflate_ms"] = floor_s / n * 1e3;
  state.counters["ns_per_byte"] = open_s / n * 1e9 / static_cast<double>(text_bytes);
  state.counters["open_over_inflate"] = open_s / floor_s;
  state.counters["held_over_text"] = static_cast<double>(held) / static_cast<double>(text_bytes);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB
}

void BM_OpenDocx(benchmark::State& state) {
  const std::string bytes = generated_docx(static_cast<std::size_t>(state.range(0)));
  run(state, bytes, docx::Format::Docx);
}

void BM_OpenXlsx50kCells(benchmark::State& state) {
  const std::string bytes = generated_xlsx(50000);
  run(state, bytes, docx::Format::Xlsx);
}

BENCHMARK(BM_OpenDocx)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenXlsx50kCells)->Unit(benchmark::kMillisecond);

}  // namespace
