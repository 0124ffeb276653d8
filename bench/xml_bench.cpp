// The XML pull reader over an ordinary part and over tags crowded with attributes.
#include <string>

#include <benchmark/benchmark.h>

#include "engine/src/xml.h"

namespace {

std::size_t walk(const std::string& doc) {
  xml::Reader reader(doc);
  std::size_t events = 0;
  for (;;) {
    auto e = reader.next();
    if (!e || !*e) return events;
    ++events;
  }
}

void run(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) benchmark::DoNotOptimize(walk(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}

void BM_XmlParagraphs(benchmark::State& state) {
  std::string doc = "<w:body>";
  while (doc.size() < (1u << 20)) {
    doc += "<w:p w:rsidR=\"00A1\"><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Signed on 5 March "
           "2023 &amp; filed.</w:t></w:r></w:p>\r\n";
  }
  doc += "</w:body>";
  run(state, doc);
}
BENCHMARK(BM_XmlParagraphs);

void BM_XmlCrowdedTags(benchmark::State& state) {
  std::string tag = "<a";
  for (int i = 0; i < 1000; ++i) tag += " b" + std::to_string(i) + "=''";
  tag += "/>";
  std::string doc = "<r>";
  while (doc.size() < (1u << 20)) doc += tag;
  doc += "</r>";
  run(state, doc);
}
BENCHMARK(BM_XmlCrowdedTags);

}  // namespace
