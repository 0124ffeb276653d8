// Content-stream lexer plus interpreter over a generated 10 MB page content, beside qpdf's own
// content-stream parser on the same bytes (operands built, nothing interpreted); and width lookups
// of the three font kinds beside a plain array index.
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/src/pdf/fonts.h"
#include "engine/src/pdf/interp.h"
#include "engine/src/pdf/lexer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Text lines with kerning, paths, colours, marked content and an inline image: about 10 MB.
std::string page_content() {
  std::string out;
  for (int i = 0; out.size() < (std::size_t{10} << 20); ++i) {
    out += "q 0.2 0.3 0.4 rg 1 0 0 1 36 " + std::to_string(i % 700) + " cm\n";
    out += "/Span <</MCID " + std::to_string(i) + ">> BDC\n";
    out += "BT /F1 11.5 Tf 14 TL 72 700 Td (Agreement between the parties, clause " + std::to_string(i) +
           ") Tj\n[(Sig) -120 (ned on 5 M) 20 (arch 2023 by the said parties.)] TJ T* (Witness: \\(name\\)) "
           "'\nET EMC\n";
    out += "0.5 w 10 10 m 200 10 l S 72 72 144 36 re f Q\n";
    if (i % 50 == 0) out += "BI /W 4 /H 2 /BPC 8 /CS /G ID 01234567 EI\n";
  }
  return out;
}

struct Fixture {
  QPDF doc;
  QPDFObjectHandle resources;
  std::string content = page_content();

  Fixture() {
    doc.emptyPDF();
    std::string widths = "[";
    for (int c = 32; c < 256; ++c) widths += std::to_string(250 + (c * 37) % 500) + " ";
    widths += "]";
    QPDFObjectHandle font = doc.makeIndirectObject(QPDFObjectHandle::parse(
        &doc, "<< /Type /Font /Subtype /TrueType /BaseFont /Body /FirstChar 32 /Widths " + widths + " >>"));
    resources =
        QPDFObjectHandle::parse(&doc, "<< /Font << /F1 " + std::to_string(font.getObjectID()) + " 0 R >> >>");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

class NullCallbacks : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle) override { ++objects; }
  void handleEOF() override {}
  std::size_t objects = 0;
};

void BM_PdfLexerAndInterpreter(benchmark::State& state) {
  Fixture& f = fixture();
  double ours = 0, theirs = 0;
  std::size_t glyphs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto ops = pdf::lexer::parse(f.content);
    pdf::interp::Interpreter in(f.resources);
    auto done = in.run(pdf::interp::StreamKey::page(), *ops, f.resources, pdf::interp::GState{}, 0);
    if (!done) state.SkipWithError(done.error().message.c_str());
    for (const auto& s : in.analysis.shows) glyphs += s.glyphs.size();
    const auto t1 = Clock::now();
    NullCallbacks cb;
    QPDFObjectHandle::parseContentStream(f.doc.newStream(f.content), &cb);
    benchmark::DoNotOptimize(cb.objects);
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double mb = static_cast<double>(f.content.size()) / 1e6 * static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = mb / ours;
  state.counters["qpdf_parse_MB_per_s"] = mb / theirs;
  state.counters["speed_vs_qpdf_parse"] = theirs / ours;  // above 1: faster than qpdf only parsing
  state.counters["glyphs"] = static_cast<double>(glyphs) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.content.size()));
}
BENCHMARK(BM_PdfLexerAndInterpreter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Width lookups per second for one font kind; the ratio compares with indexing a plain array.
void widths(benchmark::State& state, const std::string& dict) {
  Fixture& f = fixture();
  auto font = pdf::fonts::Font::load(QPDFObjectHandle::parse(&f.doc, dict));
  if (!font) {
    state.SkipWithError(font.error().message.c_str());
    return;
  }
  std::vector<float> plain(256);
  for (int i = 0; i < 256; ++i) plain[static_cast<std::size_t>(i)] = static_cast<float>(i);
  constexpr std::uint32_t LOOKUPS = 1 << 20;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    float sum = 0;
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < LOOKUPS; ++i) sum += font->width_1000(32 + (i % 95)).value_or(0);
    const auto t1 = Clock::now();
    for (std::uint32_t i = 0; i < LOOKUPS; ++i) sum += plain[32 + (i % 95)];
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(sum);
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(LOOKUPS) * static_cast<double>(state.iterations());
  state.counters["lookups_per_s"] = n / ours;
  state.counters["time_vs_array_index"] = ours / theirs;
}

void BM_PdfWidthSimple(benchmark::State& state) {
  std::string w;
  for (int c = 32; c < 127; ++c) w += std::to_string(250 + c) + " ";
  widths(state, "<< /Subtype /Type1 /BaseFont /X /FirstChar 32 /Widths [" + w + "] >>");
}
BENCHMARK(BM_PdfWidthSimple)->UseManualTime();

void BM_PdfWidthCore14(benchmark::State& state) {
  widths(state, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
}
BENCHMARK(BM_PdfWidthCore14)->UseManualTime();

void BM_PdfWidthComposite(benchmark::State& state) {
  std::string w = "[";
  for (int cid = 0; cid < 200; cid += 2) w += std::to_string(cid) + " [500 600] ";
  widths(state, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /W " + w + "] >>] >>");
}
BENCHMARK(BM_PdfWidthComposite)->UseManualTime();

}  // namespace
