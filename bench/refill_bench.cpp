// Refill on about 1 MB of redacted Chinese prose: finding the known placeholders with 10, 100 and
// 1,000 pairs (the cost must follow the text's length, not its length times the number of pairs), and
// the placeholder-shape scan that checks a returned text for placeholders the matter never gave out.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/mapping.h"
#include "engine/src/refill.h"

namespace {

constexpr std::size_t TEXT_BYTES = 1 << 20;

constexpr std::string_view SURNAMES = "张王李赵刘陈杨黄周吴徐孙胡朱高林何郭马罗";

// A Judgment matter's pairs: `count` persons with varied surnames, plus organisations and phones.
std::vector<refill::Pair> matter_pairs(std::size_t count) {
  mapping::MappingAllocator allocator(mapping::PlaceholderStyle::Judgment);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t s = (i % 20) * 3;
    const std::string name = std::string(SURNAMES.substr(s, 3)) + "某人" + std::to_string(i);
    if (i % 3 == 2) {
      allocator.assign_own(alias::EntityClass::org(), name + "有限公司", name + "有限公司");
    } else if (i % 3 == 1) {
      allocator.assign_own(alias::EntityClass::value("PHONE"), std::to_string(13800000000 + i), "x");
    } else {
      allocator.assign_own(alias::EntityClass::person(), name, name);
    }
  }
  return allocator.refill_pairs();
}

// Prose with placeholders of the matter (and a few it never gave out) every few sentences.
std::string redacted_text(const std::vector<refill::Pair>& pairs) {
  constexpr std::string_view PROSE =
      "原告与被告民间借贷纠纷一案，本院于二〇二三年三月五日立案后，依法适用普通程序，公开开庭进行了审理。"
      "被告辩称，其已实际偿还部分借款，原告所称金额与事实不符，金额十二万元另行结算。";
  std::string text;
  text.reserve(TEXT_BYTES + 1024);
  for (std::size_t i = 0; text.size() < TEXT_BYTES; ++i) {
    text += pairs[(i * 7919) % pairs.size()].placeholder;
    text += PROSE;
    if (i % 5 == 0) text += "孙某九十九与[Person ZZ]";
  }
  return text;
}

void BM_RefillSpans(benchmark::State& state) {
  const auto pairs = matter_pairs(static_cast<std::size_t>(state.range(0)));
  const std::string text = redacted_text(pairs);
  std::size_t spans = 0;
  for (auto _ : state) {
    spans = refill::refill_spans_pairs(text, pairs).size();
    benchmark::DoNotOptimize(spans);
  }
  state.counters["pairs"] = static_cast<double>(pairs.size());
  state.counters["spans"] = static_cast<double>(spans);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RefillSpans)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_UnreadPlaceholders(benchmark::State& state) {
  const auto pairs = matter_pairs(1000);
  const std::string text = redacted_text(pairs);
  (void)refill::placeholder_shapes("");  // compile the pattern outside the timing
  std::size_t unread = 0;
  for (auto _ : state) {
    unread = refill::unread_placeholders(text, pairs).value().size();
    benchmark::DoNotOptimize(unread);
  }
  state.counters["unread"] = static_cast<double>(unread);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UnreadPlaceholders)->Unit(benchmark::kMillisecond);

}  // namespace
