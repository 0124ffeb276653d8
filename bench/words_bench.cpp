// Throughput of the word table and the simplified view on about 1 MB of Chinese legal prose:
// words_at asked at every character for words of two to four characters (as the name knowledge
// does), and t2s_normalize on simplified text (no conversion, no copy) and on traditional text.
#include <cstddef>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "engine/src/unicode.h"
#include "engine/src/words.h"
#include "engine/src/zhconv.h"

namespace {

constexpr std::size_t TEXT_BYTES = 1 << 20;

constexpr std::string_view SIMPLIFIED =
    "原告张三与被告李四民间借贷纠纷一案，本院于二〇二三年三月五日立案后，依法适用普通程序，公开开庭"
    "进行了审理。原告向本院提出诉讼请求：判令被告偿还借款本金人民币五十万元及利息。事实和理由：被告"
    "因经营需要向原告借款，双方签订借款合同，约定借款期限一年。借款到期后，被告迄未清偿，原告多次催讨"
    "未果。被告辩称，其已实际偿还部分借款，原告所称金额与事实不符。本院认为，当事人对自己提出的诉讼"
    "请求所依据的事实，应当提供证据加以证明。被告主张已偿还部分借款，但未提交充分证据予以证实，本院"
    "不予采信。依照《中华人民共和国民法典》第六百七十五条之规定，判决如下：被告李四于本判决生效之日"
    "起十日内偿还原告张三借款本金及利息。如未按本判决指定的期间履行给付金钱义务，应当加倍支付迟延"
    "履行期间的债务利息。案件受理费由被告负担。";

constexpr std::string_view TRADITIONAL =
    "上訴人即被告王小明因詐欺案件，不服臺灣臺北地方法院判決，提起上訴，本院判決如下：主文上訴駁回。"
    "理由一、本件經本院審理結果，認第一審判決認事用法及量刑均無不當，應予維持。二、被告上訴意旨略以"
    "：其並無詐欺之犯意，係因經營不善致無法清償債務云云。惟查被告於偵查中自承其明知無資力仍向告訴人"
    "借款，嗣後迄未清償，復以各種理由推託，所辯顯係臨訟卸責之詞，不足採信。三、綜上所述，被告上訴為"
    "無理由，應予駁回。據上論斷，應依刑事訴訟法第三百六十八條判決如主文。";

std::string repeat_to(std::string_view para, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + para.size());
  while (text.size() < bytes) text += para;
  return text;
}

void BM_WordsAt(benchmark::State& state) {
  const std::string text = repeat_to(SIMPLIFIED, TEXT_BYTES);
  words::class_of("");  // build the table outside the timing
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::size_t at = 0; at < text.size(); at += unicode::decode_at(text, at).len) {
      found += words::words_at(text, at, 2, 4).size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WordsAt)->Unit(benchmark::kMillisecond);

void BM_T2sNormalize(benchmark::State& state, std::string_view para) {
  const std::string text = repeat_to(para, TEXT_BYTES);
  zhconv::table();
  for (auto _ : state) {
    const zhconv::Simplified view = zhconv::t2s_normalize(text);
    benchmark::DoNotOptimize(view.view().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_T2sNormalize, simplified, SIMPLIFIED)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_T2sNormalize, traditional, TRADITIONAL)->Unit(benchmark::kMillisecond);

}  // namespace
