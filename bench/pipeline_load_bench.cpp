// The pipeline's loading layer on large inputs: a generated workbook (about 20 MB), Word document
// (about 20 MB) and message (about 25 MB, five attachments) go through `load_doc_ocr` and
// `doc_paragraphs`; beside each, the format modules' own open of the same bytes (strip and open for
// Office packages; parse, then strip and open of every attachment for the message). Reported: the
// pipeline layer's overhead as a ratio to the modules' own time (goal below 1.10), and the process's
// peak resident size over the file size.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/generated_docs.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/views.h"
#include "engine/src/hidden.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using bench_docs::docx_of;
using bench_docs::LINE;

namespace fs = std::filesystem;

std::string xlsx_of(std::size_t rows) {
  std::string data;
  for (std::size_t r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>Anna Nowak " + n +
            "</t></is></c><c r=\"B" + n + "\" t=\"inlineStr\"><is><t>anna" + n +
            "@example.pl</t></is></c><c r=\"C" + n + "\"><v>" + n + "</v></c></row>";
  }
  return zip_fixture::build(
      {{"[Content_Types].xml", "<Types></Types>"},
       {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + data + "</sheetData></worksheet>", false}});
}

std::string eml_of(const std::vector<std::pair<std::string, std::string>>& attachments) {
  std::string m = "From: a@example.pl\r\nSubject: Umowa\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
  m += "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  for (int k = 0; k < 2000; ++k) m += std::string(LINE) + "\r\n";
  for (const auto& [name, data] : attachments) {
    m += "--B\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + eml::base64_lines(data, "\r\n") + "\r\n";
  }
  return m + "--B--\r\n";
}

struct Sample {
  std::string ext;
  std::string bytes;
  fs::path path;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> s = [] {
    std::vector<Sample> out;
    const fs::path dir = fs::temp_directory_path() / "zr-pipeline-bench";
    fs::create_directories(dir);
    out.push_back({"xlsx", xlsx_of(150'000), {}});
    out.push_back({"docx", docx_of(180'000), {}});
    std::vector<std::pair<std::string, std::string>> attachments;
    for (int k = 0; k < 3; ++k)
      attachments.emplace_back("part" + std::to_string(k) + ".docx", docx_of(30'000));
    attachments.emplace_back("book.xlsx", xlsx_of(40'000));
    attachments.emplace_back("notes.txt", std::string(LINE) + "\n");
    out.push_back({"eml", eml_of(attachments), {}});
    for (Sample& sample : out) {
      sample.path = dir / ("sample." + sample.ext);
      std::ofstream(sample.path, std::ios::binary) << sample.bytes;
    }
    return out;
  }();
  return s;
}

// The format modules' own open of the bytes, without the pipeline around them.
std::size_t modules_open(std::string_view bytes, std::string_view ext) {
  if (ext == "eml") {
    auto doc = eml::EmlDocument::open(bytes);
    std::size_t n = doc->paragraphs().size();
    for (const eml::Attachment& a : doc->attachments()) {
      const auto dot = a.name.rfind('.');
      const std::string e = a.name.substr(dot + 1);
      if (e == "txt")
        n += 1;
      else
        n += modules_open(a.data, e);
    }
    return n;
  }
  const auto format = *docx::from_extension(ext);
  auto options = hidden::StripOptions::all();
  auto stripped = hidden::strip_as(bytes, options, format);
  auto doc = docx::DocxDocument::open_as(stripped->bytes, format);
  return doc->paragraphs().size();
}

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void BM_Load(benchmark::State& state) {
  const Sample& sample = samples()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(sample.ext);
  double pipeline_s = 0, modules_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto loaded = pipeline::load_doc_ocr(sample.path, nullptr);
    benchmark::DoNotOptimize(pipeline::doc_paragraphs(loaded->doc).size());
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(modules_open(sample.bytes, sample.ext));
    auto t2 = std::chrono::steady_clock::now();
    pipeline_s += std::chrono::duration<double>(t1 - t0).count();
    modules_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["MB"] = static_cast<double>(sample.bytes.size()) / 1e6;
  state.counters["overhead_ratio"] = pipeline_s / modules_s;
  state.counters["peak_rss_over_file"] = peak_rss_bytes() / static_cast<double>(sample.bytes.size());
}
BENCHMARK(BM_Load)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
