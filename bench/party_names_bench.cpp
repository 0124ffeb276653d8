// Party-name extraction on about 1 MB of generated Chinese judgment prose, one paragraph at a time as
// detection calls it (simplified view, then extract_from). Reports paragraphs per second.
//
// The generator assembles paragraphs from the vocabulary the name knowledge itself reads: role terms,
// kin words, case types and charges, identity lines, titles, Tibetan, dotted and compound-surname
// names, and plain prose with no party in it. A fixed seed keeps the text the same from run to run.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/honorifics.h"
#include "engine/src/zhconv.h"

namespace {

constexpr std::size_t TEXT_BYTES = 1 << 20;
constexpr std::uint32_t SEED = 20240601;

constexpr std::string_view SURNAMES[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                         "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "曾"};
constexpr std::string_view GIVEN[] = {"文", "明", "华", "国", "德", "军", "建", "平", "伟", "芳",
                                      "娟", "强", "磊", "洋", "勇", "杰", "丽", "静", "敏", "涛"};
constexpr std::string_view SHAPED_NAMES[] = {"欧阳明", "司马光明", "扎西多吉", "才让东主", "阿不都·热合曼",
                                             "其其格", "买买提",   "诸葛亮",   "某某",     "张某"};
constexpr std::string_view ROLES[] = {"原告",     "被告",     "被告人",         "上诉人",
                                      "被上诉人", "第三人",   "委托诉讼代理人", "法定代表人",
                                      "申请人",   "被申请人", "原审原告"};
constexpr std::string_view KIN[] = {"之妻", "之父", "的儿子", "其母亲", "之女"};
constexpr std::string_view CIVIL[] = {"民间借贷",           "买卖合同",     "离婚",
                                      "机动车交通事故责任", "房屋租赁合同", "劳动争议",
                                      "建设工程施工合同",   "股权转让"};
constexpr std::string_view CHARGES[] = {"盗窃", "诈骗", "故意伤害", "交通肇事", "危险驾驶", "贩卖毒品"};
constexpr std::string_view PROSE[] = {
    "本院认为，当事人对自己提出的诉讼请求所依据的事实，应当提供证据加以证明。",
    "借款到期后，被告迄未清偿，原告多次催讨未果，遂诉至本院。",
    "上述事实，有借款合同、银行转账凭证及当事人陈述在案佐证，本院予以确认。",
    "依照《中华人民共和国民法典》第六百七十五条之规定，判决如下：",
    "案件受理费减半收取，由被告负担。如不服本判决，可在判决书送达之日起十五日内提起上诉。",
    "经审理查明，双方于二〇二一年三月签订借款合同，约定借款期限一年。",
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string paragraph() {
    switch (pick(8)) {
      case 0:
        return role() + name() + "与" + role() + name() + pick_of(CIVIL) +
               "纠纷一案，本院立案后，依法适用普通程序，"
               "公开开庭进行了审理。";
      case 1:
        return role() + "：" + name() + "，" + (pick(2) ? "男" : "女") + "，" +
               std::to_string(1950 + pick(50)) + "年" + std::to_string(1 + pick(12)) + "月" +
               std::to_string(1 + pick(28)) + "日出生，汉族，住北京市朝阳区。";
      case 2:
        return "委托诉讼代理人：" + name() + "，北京市某律师事务所律师。";
      case 3:
        return role() + pick_of(KIN) + name() + "到庭参加诉讼。" + pick_of(PROSE);
      case 4:
        return "被告人" + name() + "犯" + pick_of(CHARGES) + "罪一案，由检察院提起公诉。" + pick_of(PROSE);
      case 5:
        return name() + "，" + (pick(2) ? "男" : "女") + "，公民身份号码110101199001011234。";
      case 6:
        return role() + name() + "诉称：" + pick_of(PROSE) + role() + name() + "辩称：" + pick_of(PROSE);
      default:
        return pick_of(PROSE) + pick_of(PROSE);
    }
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <std::size_t N>
  std::string pick_of(const std::string_view (&list)[N]) {
    return std::string(list[pick(N)]);
  }
  std::string role() { return pick_of(ROLES); }
  std::string name() {
    if (pick(5) == 0) return pick_of(SHAPED_NAMES);
    std::string n = pick_of(SURNAMES);
    for (std::size_t i = 0, given = 1 + pick(2); i < given; ++i) n += pick_of(GIVEN);
    return n;
  }

  std::mt19937 rng_;
};

std::vector<std::string> paragraphs(std::size_t bytes) {
  Generator gen(SEED);
  std::vector<std::string> out;
  for (std::size_t total = 0; total < bytes;) {
    out.push_back(gen.paragraph());
    total += out.back().size();
  }
  return out;
}

void BM_ExtractFrom(benchmark::State& state) {
  const auto paras = paragraphs(TEXT_BYTES);
  const honorifics::HonorificEngine engine;
  (void)engine.extract_from(paras.front(), paras.front());  // build the tables outside the timing
  std::size_t bytes = 0;
  for (const auto& p : paras) bytes += p.size();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& p : paras) {
      const auto view = zhconv::t2s_normalize(p);
      found += engine.extract_from(view.view(), p).size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paras.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["paragraphs"] = static_cast<double>(paras.size());
}
BENCHMARK(BM_ExtractFrom)->Unit(benchmark::kMillisecond);

// Hostile paragraphs of n repeated units: a chain of role terms (every term is a match of its own), a
// long Han run before an identity line, and a case type after every role term. Time grows linearly.
std::string hostile(std::int64_t kind, std::int64_t n) {
  constexpr std::string_view UNITS[] = {"原告，", "人", "原告张三借款纠纷一案"};
  std::string text;
  for (std::int64_t i = 0; i < n; ++i) text += UNITS[kind];
  text += kind == 1 ? "李，男" : "王五";
  return text;
}

void BM_ExtractFromHostile(benchmark::State& state) {
  const std::string text = hostile(state.range(0), state.range(1));
  const honorifics::HonorificEngine engine;
  for (auto _ : state) benchmark::DoNotOptimize(engine.extract_from(text, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExtractFromHostile)->ArgsProduct({{0, 1, 2}, {1 << 10, 1 << 13}})->Unit(benchmark::kMillisecond);

}  // namespace
