// Paragraph detection (`detect::compose_with_firms`) with the built-in pack and no entity model, on
// realistic Chinese and English legal paragraphs: judgment headers with parties, identity lines,
// addresses and courts; contract clauses with names, addresses, accounts and case references.
// Reports paragraphs per second and the process's peak resident memory (getrusage) after the run.
// Detect/Overlay detects one 1 MB paragraph of letters, spaces and colons with the built-in pack
// (range 0) and with an overlay of three rules that make a backtracking matcher blow up (range 1):
// with a linear-time engine the second stays within a small factor of the first.
// BM_ComposeLong detects one paragraph of 1, 30 and 300 copies of a Chinese and an English paragraph:
// bytes per second stays about flat when no step grows with the square of the detections.
#include <sys/resource.h>

#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/detect.h"
#include "engine/src/honorifics.h"
#include "engine/src/lexicon.h"
#include "engine/src/overlay.h"
#include "engine/src/rules.h"

namespace {

const std::vector<std::string_view> CHINESE = {
    "原告北京星辰科技有限公司，住所地北京市朝阳区建国路88号，统一社会信用代码91110105MA01ABCD2X，法定代表人张"
    "伟，"
    "该公司董事长。委托诉讼代理人李娜，北京市某某律师事务所律师。",
    "被告王建国，男，1975年3月12日出生，汉族，住上海市浦东新区世纪大道100号，公民身份号码310115197503120018，"
    "联系电话13812345678。",
    "原告北京星辰科技有限公司与被告王建国民间借贷纠纷一案，本院于2023年5月10日立案后，依法适用普通程序，"
    "公开开庭进行了审理。原告的委托诉讼代理人李娜、被告王建国到庭参加诉讼。本案现已审理终结。",
    "原告向本院提出诉讼请求：1.判令被告偿还借款本金人民币500000元及利息；2.本案诉讼费由被告承担。事实与理由："
    "2021年6月1日，被告向原告借款50万元，约定于2022年6月1日前归还，原告通过中国工商银行北京分行账户"
    "6222020200012345678向被告转账。",
    "本院认为，合法的借贷关系受法律保护。被告未按约定归还借款，应承担相应的民事责任。如不服本判决，"
    "可以在判决书送达之日起十五日内，向本院递交上诉状，上诉于北京市第二中级人民法院。",
    "被告人赵某某，曾用名赵小明，男，1988年出生于湖南省长沙市，因涉嫌盗窃罪于2022年8月3日被长沙市公安局"
    "岳麓分局刑事拘留，现羁押于长沙市看守所。辩护人陈律师，湖南某某律师事务所律师。",
};

const std::vector<std::string_view> ENGLISH = {
    "This Share Purchase Agreement is made on 12 March 2024 between Northwind Holdings Limited, a company "
    "incorporated in England and Wales with company number 01234567, whose registered office is at 221B "
    "Baker "
    "Street, London NW1 6XE (the Seller), and Contoso Capital LLC (the Buyer).",
    "Claimant: John Smith, date of birth 01/02/1980, residing at 42 Elm Grove, Oxford OX1 2JD. Contact: "
    "john.smith@example.com, +44 20 7946 0958. The Claimant was diagnosed with type 2 diabetes in 2019.",
    "Payment shall be made to the Seller's account IBAN GB82 WEST 1234 5698 7654 32, SWIFT: NWBKGB2L, within "
    "thirty (30) days of Completion, failing which interest shall accrue at 8% per annum on USD "
    "1,250,000.00.",
    "In the matter of Case No. HCA 1234/2023 before the Court of First Instance, the Respondent, Mary "
    "Johnson, "
    "submitted that Project Falcon documents were privileged. Ref: CLM-2023/0457.",
    "The Discloser shall not, without the prior written consent of the Recipient, disclose any Confidential "
    "Information to any third party, save to its employees and professional advisers who need to know it.",
    "Notices shall be sent to Anna Kowalska, General Counsel, Spółka Nowak i Wspólnicy sp. z o.o., ul. "
    "Marszałkowska 12/4, 00-590 Warszawa, NIP 526-000-12-46, with a copy to legal@example.pl.",
};

void run(benchmark::State& state, const std::vector<std::string_view>& paragraphs) {
  const rules::CompiledPack& pack = rules::builtin_pack();
  static const honorifics::HonorificEngine engine;
  const lexicon::Lexicon lexicon;
  const detect::DetectThresholds thresholds;
  std::size_t bytes = 0, found = 0;
  // Warm: the pack, its one-pass set and the engine's caches are built once per process, and a
  // desktop or batch run meets them built.
  for (std::string_view p : paragraphs) (void)detect::compose_with_firms(p, pack, engine, lexicon, {}, thresholds, {});
  for (auto _ : state) {
    for (std::string_view p : paragraphs) {
      auto out = detect::compose_with_firms(p, pack, engine, lexicon, {}, thresholds, {});
      if (!out) {
        state.SkipWithError(out.error().message.c_str());
        return;
      }
      found += out->size();
      bytes += p.size();
      benchmark::DoNotOptimize(out->data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paragraphs.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["detections_per_paragraph"] =
      static_cast<double>(found) / static_cast<double>(state.iterations() * paragraphs.size());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_ComposeChinese(benchmark::State& state) { run(state, CHINESE); }
void BM_ComposeEnglish(benchmark::State& state) { run(state, ENGLISH); }

BENCHMARK(BM_ComposeChinese)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeEnglish)->Unit(benchmark::kMicrosecond);

// One paragraph made of `range(0)` copies of the Chinese and English paragraphs in turn, so that
// time per byte shows whether any step grows with the square of the detections (a paragraph that
// names the same firms over and over, as a long table or contract does).
void BM_ComposeLong(benchmark::State& state) {
  std::string paragraph;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    paragraph += CHINESE[static_cast<std::size_t>(i) % CHINESE.size()];
    paragraph += ENGLISH[static_cast<std::size_t>(i) % ENGLISH.size()];
  }
  const rules::CompiledPack& pack = rules::builtin_pack();
  static const honorifics::HonorificEngine engine;
  const lexicon::Lexicon lexicon;
  (void)detect::compose_with_firms(paragraph, pack, engine, lexicon, {}, {}, {});
  std::size_t found = 0;
  for (auto _ : state) {
    auto out = detect::compose_with_firms(paragraph, pack, engine, lexicon, {}, {}, {});
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    found = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * paragraph.size()));
  state.counters["detections"] = static_cast<double>(found);
}
BENCHMARK(BM_ComposeLong)->Arg(1)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

constexpr std::string_view HOSTILE_OVERLAY = R"({"id": "hostile", "version": "1", "base_version": ">=0.1.0",
  "add_rules": [
    {"id": "X_WORDS_COLON", "category": "c", "pattern": "(?:\\w+\\s?)+:", "severity": "low", "confidence": 0.5},
    {"id": "X_WORDS_END", "category": "c", "pattern": "(\\w+\\s?)+$", "severity": "low", "confidence": 0.5},
    {"id": "X_A_AA", "category": "c", "pattern": "(a|aa)+$", "severity": "low", "confidence": 0.5}]})";

void BM_Overlay(benchmark::State& state) {
  std::string pack_json(rules::builtin_pack_json());
  if (state.range(0) == 1) {
    auto o = overlay::Overlay::from_json(HOSTILE_OVERLAY);
    auto merged = o ? o->apply_to_pack(pack_json) : std::unexpected(o.error());
    if (!merged) {
      state.SkipWithError(merged.error().message().c_str());
      return;
    }
    pack_json = *merged;
  }
  auto pack = rules::CompiledPack::from_json(pack_json);
  if (!pack) {
    state.SkipWithError(pack.error().message().c_str());
    return;
  }
  std::string paragraph;
  for (std::size_t i = 0; paragraph.size() < (1u << 20); ++i)
    paragraph += i % 7 == 6 ? "aaaa: " : "Vertragspartner ";
  static const honorifics::HonorificEngine engine;
  const lexicon::Lexicon lexicon;
  for (auto _ : state) {
    auto out = detect::compose_with_firms(paragraph, *pack, engine, lexicon, {}, {}, {});
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(out->size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * paragraph.size()));
}
BENCHMARK(BM_Overlay)->Name("Detect/Overlay")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
