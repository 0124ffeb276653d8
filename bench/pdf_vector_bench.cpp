// Assembly of a redacted document: a generated 50-page text PDF with 200 boxes, edited as vector
// content and saved. Reported in phases: the re-parse of the input that every round starts with,
// the content parse and interpretation of a page, the fonts of the round, a whole page edit (which
// parses and interprets again, then splices and draws the overlay), the scrub and the saving; the
// whole round is set against a raw copy (the same bytes parsed and written by the same writer,
// nothing edited). qpdf reads objects when they are first used, so the parse-and-interpret phase
// also pays for reading each page's objects, which the page edits then find ready.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/src/pdf/cjk_font.h"
#include "engine/src/pdf/fonts.h"
#include "engine/src/pdf/interp.h"
#include "engine/src/pdf/lexer.h"
#include "engine/src/pdf/vector.h"
#include "engine/src/pdf/vector_page.h"

namespace {

using Clock = std::chrono::steady_clock;
using OH = QPDFObjectHandle;

constexpr int PAGES = 50;
constexpr int LINES = 48;
constexpr int BOXES_PER_PAGE = 4;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Pages of Helvetica 10 text, 14 pt apart; every line holds an account number at x 10 + 38.91.
std::string generated_pdf() {
  QPDF doc;
  doc.emptyPDF();
  OH font = doc.makeIndirectObject(OH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  for (int p = 0; p < PAGES; ++p) {
    std::string content = "q 0.1 0.1 0.1 rg\nBT /F1 10 Tf 14 TL 10 760 Td\n";
    for (int l = 0; l < LINES; ++l) {
      content += "(Account " + std::to_string(10000 + p * 100 + l) + " held by the party named in clause " +
                 std::to_string(l) + ".) Tj T*\n";
    }
    content += "ET Q\n0.5 w 10 20 m 500 20 l S\n";
    OH page = doc.makeIndirectObject(OH::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    OH resources = OH::newDictionary();
    OH fonts = OH::newDictionary();
    fonts.replaceKey("/F1", font);
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", doc.newStream(content));
    doc.addPage(page, false);
  }
  QPDFWriter w(doc);
  w.setOutputMemory();
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// Four boxes a page over the digits of lines 3, 15, 27 and 39, with Latin and CJK placeholders.
std::vector<std::vector<pdf::PdfRedaction>> generated_boxes() {
  std::vector<std::vector<pdf::PdfRedaction>> out(PAGES);
  for (auto& page : out) {
    for (int b = 0; b < BOXES_PER_PAGE; ++b) {
      const float baseline = 760.0f - 14.0f * static_cast<float>(3 + 12 * b);
      pdf::PdfRedaction box;
      box.rect = {49, baseline - 2, 76.5f, baseline + 8};
      box.placeholder = b % 2 ? "ACCOUNT-1" : "\xE8\xB4\xA6\xE5\x8F\xB7";
      page.push_back(box);
    }
  }
  return out;
}

struct Fixture {
  std::string bytes = generated_pdf();
  std::vector<std::vector<pdf::PdfRedaction>> boxes = generated_boxes();
  pdf::vector::Session session = std::move(*pdf::vector::Session::open(bytes));
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::size_t save(QPDF& doc) {
  QPDFWriter w(doc);
  w.setOutputMemory();
  w.setObjectStreamMode(qpdf_o_disable);
  w.setPreserveEncryption(false);
  w.setCompressStreams(false);
  w.setDecodeLevel(qpdf_dl_none);
  w.setDeterministicID(true);
  w.write();
  return w.getBufferSharedPointer()->getSize();
}

void BM_PdfVectorAssemble(benchmark::State& state) {
  Fixture& f = fixture();
  double reparse = 0, interpret = 0, fonts = 0, edit = 0, scrub = 0, write = 0, assemble = 0, copy = 0;
  const std::set<char32_t> cjk = {U'\u8D26', U'\u53F7'};
  for (auto _ : state) {
    // One round in phases on a working copy, as `assemble` runs it.
    const auto t0 = Clock::now();
    QPDF work;
    if (!f.session.load(work)) state.SkipWithError("load failed");
    const auto t1 = Clock::now();
    for (const auto& page : f.session.pages()) {
      OH dict = pdf::vector::object_at(work, page);
      auto content = pdf::fonts::stream_data(dict.getKey("/Contents"));
      auto resources = pdf::vector::inherited(work, page, "Resources");
      auto ops = pdf::lexer::parse(*content);
      pdf::interp::Interpreter in(resources);
      benchmark::DoNotOptimize(in.run(pdf::interp::StreamKey::page(), *ops, resources, {}, 0));
    }
    const auto t2 = Clock::now();
    auto cjk_font = pdf::cjk_font::embed(cjk).add_to(work);
    const pdf::vector::Added added{
        pdf::vector::id_of(work.getObject(*cjk_font)),
        pdf::vector::id_of(
            work.makeIndirectObject(OH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"))),
        pdf::vector::id_of(work.makeIndirectObject(OH::parse("<< /Type /ExtGState /ca 1 >>")))};
    const auto t3 = Clock::now();
    for (std::size_t i = 0; i < f.session.pages().size(); ++i) {
      if (!f.session.edit_page(work, f.session.pages()[i], f.boxes[i], added))
        state.SkipWithError("edit failed");
    }
    const auto t4 = Clock::now();
    pdf::vector::scrub_document(work);
    const auto t5 = Clock::now();
    benchmark::DoNotOptimize(save(work));
    const auto t6 = Clock::now();
    // The whole round as the driver calls it.
    auto round = f.session.assemble(f.boxes, {}, {});
    if (!round || !round->output) state.SkipWithError("assembly failed");
    const auto t7 = Clock::now();
    // Baseline: the same bytes parsed and written, nothing edited.
    QPDF plain;
    if (!f.session.load(plain)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(save(plain));
    const auto t8 = Clock::now();
    reparse += seconds(t0, t1);
    interpret += seconds(t1, t2);
    fonts += seconds(t2, t3);
    edit += seconds(t3, t4);
    scrub += seconds(t4, t5);
    write += seconds(t5, t6);
    assemble += seconds(t6, t7);
    copy += seconds(t7, t8);
    state.SetIterationTime(seconds(t6, t7));
  }
  const double n = static_cast<double>(state.iterations());
  const double pages = n * PAGES;
  state.counters["reparse_ms_per_round"] = reparse / n * 1e3;
  state.counters["parse_interpret_ms_per_page"] = interpret / pages * 1e3;
  state.counters["fonts_ms_per_round"] = fonts / n * 1e3;
  // A page edit: parse and interpret again, glyph test, splicing, resources, overlay, compression.
  state.counters["edit_ms_per_page"] = edit / pages * 1e3;
  state.counters["scrub_ms_per_round"] = scrub / n * 1e3;
  state.counters["save_ms_per_page"] = write / pages * 1e3;
  state.counters["assemble_ms_per_page"] = assemble / pages * 1e3;
  state.counters["reparse_share_of_round"] = reparse / assemble;
  state.counters["round_vs_raw_copy"] = assemble / copy;  // the cost of editing over parse + write
}
BENCHMARK(BM_PdfVectorAssemble)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
