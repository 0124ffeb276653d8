#include "engine/src/detect.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"
#include "engine/tests/support/listed_paragraphs.h"

namespace detect {
namespace {

using K = DetectionKind;
using S = SourceCase;

const DetectThresholds TH{};

// Compact dump of a detection list: label[text]@start-end:code, "~" marking a weak one.
std::string dump(const std::vector<Detection>& ds) {
  std::string out;
  for (const Detection& d : ds) {
    if (!out.empty()) out += " ";
    out += d.label + "[" + d.text + "]@" + std::to_string(d.start) + "-" + std::to_string(d.end) + ":" +
           std::string(basis_code(d)) + (d.weak ? "~" : "");
  }
  return out;
}

Detection make(std::string_view text, std::size_t start, std::size_t end, std::string label, float score,
               K kind, DetectionSource source = S::RulePattern, bool weak = false) {
  Detection d;
  d.text = std::string(text.substr(start, end - start));
  d.label = std::move(label);
  d.start = start;
  d.end = end;
  d.score = score;
  d.kind = kind;
  d.source = source;
  d.weak = weak;
  return d;
}

rules::CompiledPack one_rule_pack(std::string_view id, std::string_view pattern_json,
                                  double confidence = 0.9) {
  const std::string json = R"({"version": "t", "rules": [{"id": ")" + std::string(id) +
                           R"(", "category": "c", "pattern": )" + std::string(pattern_json) +
                           R"(, "severity": "low", "confidence": )" + std::to_string(confidence) + "}]}";
  auto pack = rules::CompiledPack::from_json(json);
  EXPECT_TRUE(pack) << json;
  return std::move(*pack);
}

const honorifics::HonorificEngine& engine() {
  static const honorifics::HonorificEngine e;
  return e;
}

error::Result<std::vector<Detection>> compose(std::string_view text, const rules::CompiledPack& pack,
                                              const lexicon::Lexicon& lex = {},
                                              std::vector<ExternalNerHit> hits = {}) {
  return compose_with_firms(text, pack, engine(), lex, hits, TH, {});
}

// ---- Record and model readings ----

TEST(ModelDetection, TestsInOrder) {
  struct Case {
    std::string text;
    std::string label;
    float score;
    std::string want_label;
    std::string want_code;
    bool weak;
  };
  const Case cases[] = {
      {"老师", "person", 0.9f, "person", "stop_item", true},  // a form of address
      {"acme", "organization", 0.9f, "organization", "lower_case_word", true},
      {"Acme", "organization", 0.8f, "organization", "model", false},
      {"court", "organization", 0.9f, "organization", "role_term", true},  // a role word, tested first
      {"Court", "organization", 0.9f, "organization", "role_term", true},
      {"Anna Nowak", "person", 0.59f, "person", "model_weak", true},
      {"Anna Nowak", "person", 0.95f, "person", "model_sure", false},
      {"Georgia", "person", 0.9f, "person", "model_sure", false},  // a place that is also a name
      {"Georgia", "organization", 0.9f, "LOCATION", "location", false},
      {"Project Falcon", "organization", 0.9f, "CODENAME", "codename", false},
      {"该公司", "organization", 0.9f, "organization", "role_term", true},
      {"当地人民法院", "organization", 0.9f, "organization", "role_term", true},  // generic organisation
  };
  for (const Case& c : cases) {
    const auto d =
        model_detection(c.text, c.text, 0, c.text.size(), c.label, c.score, TH.model_min, false, true);
    EXPECT_EQ(d.label, c.want_label) << c.text;
    EXPECT_EQ(basis_code(d), c.want_code) << c.text << " " << c.label;
    EXPECT_EQ(d.weak, c.weak) << c.text << " " << c.label;
    EXPECT_EQ(d.kind, K::ModelReading);
    EXPECT_EQ(d.text, c.text);
  }
}

TEST(ModelDetection, StopForcedAndNanScore) {
  const std::string t = "Anna Nowak";
  EXPECT_EQ(basis_code(model_detection(t, t, 0, t.size(), "person", 0.99f, 0.6f, true, true)), "stop_item");
  const auto nan = model_detection(t, t, 0, t.size(), "person", std::nanf(""), 0.6f, false, true);
  EXPECT_FALSE(nan.weak);  // a score that does not compare is not low
}

TEST(BasisCode, RulesAndCaptures) {
  Detection d = make("x", 0, 1, "EMAIL", 0.95f, K::RuleMatch);
  EXPECT_EQ(basis_code(d), "rule_checked");
  d.weak = true;
  EXPECT_EQ(basis_code(d), "rule_loose");
  d.weak = false;
  d.score = 0.5f;
  EXPECT_EQ(basis_code(d), "rule_pattern");
  d.source = DetectionSource::judged_capture(false);
  d.word_kind = 5;
  EXPECT_EQ(basis_code(d), "role_side");
  d.source = DetectionSource::judged_capture(true);
  EXPECT_EQ(basis_code(d), "model_vouched");
  d.source = S::ColumnHeading;
  EXPECT_EQ(basis_code(d), "column_heading");
}

TEST(AdoptIdentity, RaisesWeakPersonsOnly) {
  const std::string t = "张三 张三 张三 张三";
  std::vector<Detection> ds = {
      make(t, 0, 6, "person", 0.97f, K::RoleCapture, S::IdentityLine),
      make(t, 7, 13, "person", 0.9f, K::ModelReading, S::Model),         // firm, 0.9: untouched
      make(t, 14, 20, "person", 0.4f, K::ModelReading, S::Model, true),  // raised
      make(t, 21, 27, "Person", 0.4f, K::ModelReading, S::Model, true),  // other case: untouched
  };
  adopt_identity(ds, TH);
  EXPECT_EQ(dump(ds),
            "person[张三]@0-6:identity_line person[张三]@7-13:model_sure person[张三]@14-20:identity_line "
            "Person[张三]@21-27:model_weak~");
  EXPECT_FLOAT_EQ(ds[2].score, 0.97f);
}

TEST(AdoptLexiconLabels, LastLabelWins) {
  const std::string t = "ACME ACME ACME";
  std::vector<Detection> ds = {
      make(t, 0, 4, "organization", 0.9f, K::ModelReading, S::Model),
      make(t, 5, 9, "person", 0.9f, K::ModelReading, S::Model),
      make(t, 10, 14, "custom", 1.0f, K::MustRedact, S::UserList),
  };
  adopt_lexicon_labels(ds);
  EXPECT_EQ(ds[2].label, "person");
}

// ---- Organisation names ----

// The rows of every CN_ORG_SUFFIX hit of a text, as "name" or "name~" when generic.
std::string org_rows(std::string_view text, const OrgContext& ctx = {}) {
  const auto& pack = rules::builtin_pack();
  auto hits = org_rule_hits(text, pack, 0, text.size());
  EXPECT_TRUE(hits);
  std::vector<OrgRow> rows;
  for (const OrgHit& h : *hits) EXPECT_TRUE(org_rule_rows(text, pack, h, ctx, rows));
  std::string out;
  for (const OrgRow& r : rows) {
    if (!out.empty()) out += " ";
    out += std::string(text.substr(r.start, r.end - r.start)) + (r.generic ? "~" : "");
  }
  return out;
}

TEST(OrgRuleRows, CutsWhereTheNameBegins) {
  struct Case {
    std::string_view text;
    std::string_view rows;
  };
  const Case cases[] = {
      {"原告北京某某科技有限公司", "北京某某科技有限公司"},
      {"被告与上海某某有限公司", "上海某某有限公司"},
      {"原告及时有限公司", "及时有限公司"},  // 及 returns: 时有限公司 alone has a one-character lead
      {"向当地人民法院", "当地人民法院~"},
      {"向该有限公司", "该有限公司~"},
  };
  for (const Case& c : cases) EXPECT_EQ(org_rows(c.text), c.rows) << c.text;
}

TEST(OrgRuleHits, ExtendsAndJoins) {
  const auto& pack = rules::builtin_pack();
  // The 20-character lead limit stops the match at 银行; the company form after it is taken in.
  const std::string lead = "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申";  // 19 characters
  const std::string a = lead + "银行有限公司";
  auto hits = org_rule_hits(a, pack, 0, a.size());
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].end, lead.size() + 6);
  EXPECT_EQ((*hits)[0].extended_end, (*hits)[0].end + 12);
  // 股份有限公司 is a match of its own (股份 + 有限公司) and joins as a glued match.
  const std::string g = lead + "银行股份有限公司";
  hits = org_rule_hits(g, pack, 0, g.size());
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].end, g.size());

  // A second match glued on that ends with 分行 joins the first.
  const std::string b = lead + "甲有限公司北京分行";
  hits = org_rule_hits(b, pack, 0, b.size());
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].from, 0u);
  EXPECT_EQ((*hits)[0].end, b.size());
}

TEST(IsGenericOrg, Table) {
  struct Case {
    std::string_view name;
    bool generic;
  };
  const Case cases[] = {
      {"最高法院", false},
      {"人民法院", true},
      {"当地人民法院", true},
      {"有管辖权的人民法院", true},
      {"北京某某科技有限公司", false},
      {"该有限公司", true},
      {"该公司", false} /* 公司 alone is no suffix */,
      {"北京某某", false},  // no suffix
      {"上述银行", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_generic_org(c.name), c.generic) << c.name;
}

TEST(OrgNamesOne, Table) {
  struct Case {
    std::string_view name;
    bool one;
  };
  const Case cases[] = {
      {"有限公司", false},  {"科技有限公司", false}, {"时有限公司", false},
      {"某有限公司", true}, {"及时有限公司", true},  {"最高法院", true},
  };
  for (const Case& c : cases) EXPECT_EQ(org_names_one(c.name), c.one) << c.name;
}

TEST(FirmNames, RuleAndModelGiveOneName) {
  const std::string text = "Umowę zawarto z Zarząd Budimexu S.A. w Warszawie.";
  const std::vector<ExternalNerHit> hits = {{"organization", 17, 36, 0.9f}, {"person", 0, 5, 0.9f}};
  auto names = firm_names(text, rules::builtin_pack(), hits);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"Zarząd Budimexu S.A."});
  const std::vector<ExternalNerHit> zh = {{"organization", 6, 36, 0.9f}};
  names = firm_names("原告北京某某科技有限公司", rules::builtin_pack(), zh);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());  // Chinese names never decline
}

TEST(FirmNames, HitsFoundOnceServeTheParagraph) {
  const auto& pack = rules::builtin_pack();
  for (std::string_view text :
       {"Umowę zawarto z Kowalski Nowakiem Sp. z o.o. w dniu 1 maja, NIP 526-000-12-46.",
        "Spółka Nowak i Wspólnicy sp. z o.o. oraz 北京星辰科技有限公司 (SA).", "brak nazw"}) {
    auto scan = scan_firms(text, pack, {});
    ASSERT_TRUE(scan);
    auto names = firm_names(text, pack, {});
    ASSERT_TRUE(names);
    EXPECT_EQ(scan->names, *names);
    auto searched = compose_with_firms(text, pack, engine(), {}, {}, TH, scan->names);
    auto given = compose_with_firms(text, pack, engine(), {}, {}, TH, scan->names, &scan->pl_org_hits);
    ASSERT_TRUE(searched && given);
    EXPECT_EQ(dump(*given), dump(*searched)) << text;
  }
  // What is handed over is what counts: the paragraph is not searched for the rule again.
  const std::vector<rules::Hit> none;
  auto out = compose_with_firms("Kowalski Nowak Sp. z o.o.", pack, engine(), {}, {}, TH, {}, &none);
  ASSERT_TRUE(out);
  EXPECT_EQ(dump(*out).find("PL_ORG_SUFFIX"), std::string::npos) << dump(*out);
}

TEST(SettlePolishFirms, MovesOffWordsInFront) {
  const auto& pack = rules::builtin_pack();
  const std::vector<std::string> firms = {"Budimex S.A."};
  // Zarząd is a firm officer word: the row moves onto the firm name.
  auto out = compose_with_firms("Umowę zawarto z Zarząd Budimexu S.A. w Warszawie.", pack, engine(), {}, {},
                                TH, firms);
  ASSERT_TRUE(out);
  EXPECT_EQ(dump(*out), "PL_ORG_SUFFIX[Budimexu S.A.]@25-38:rule_checked");

  const std::vector<std::string> nowak = {"Nowak Sp. z o.o."};
  const std::string text = "Umowę zawarto z Kowalski Nowakiem Sp. z o.o. w dniu.";
  out = compose_with_firms(text, pack, engine(), {}, {}, TH, nowak);
  ASSERT_TRUE(out);
  EXPECT_EQ(dump(*out), "PL_ORG_SUFFIX[Kowalski Nowakiem Sp. z o.o.]@17-45:rule_checked");
  // The second word on: an organisation reading starting there is enough.
  const std::vector<ExternalNerHit> hits = {{"organization", 26, 45, 0.9f}};
  out = compose_with_firms(text, pack, engine(), {}, hits, TH, nowak);
  ASSERT_TRUE(out);
  EXPECT_EQ(dump(*out), "PL_ORG_SUFFIX[Nowakiem Sp. z o.o.]@26-45:rule_checked");

  // A one-word candidate is left alone.
  std::vector<Detection> ds = {make("Nowakiem", 0, 8, "PL_ORG_SUFFIX", 0.9f, K::RuleMatch)};
  settle_polish_firms(ds, "Nowakiem", nowak);
  EXPECT_EQ(ds[0].start, 0u);
}

// ---- Keyword values ----

TEST(KeywordValueStart, Table) {
  struct Case {
    std::string_view rule;
    std::string_view text;
    std::optional<std::size_t> at;
  };
  const Case cases[] = {
      {"HEALTH_CONDITION", "diagnosed with type 2 diabetes", 15},
      {"HEALTH_CONDITION", "suffering from diabetes", 15},
      {"HEALTH_CONDITION", "diabetes", std::nullopt},
      {"HEALTH_CONDITION", "患有糖尿病", 6},
      {"HEALTH_CONDITION", "患有", std::nullopt},
      {"SWIFT_BIC", "SWIFT: ABCDEF12", 7},
      {"SWIFT_BIC", "ABCDEF12", std::nullopt},
      {"REFERENCE_NUMBER", "Ref: AB-12/3", 5},
      {"SECRET_TOKEN", "token=abc+/def==", 6},
      {"SG_POSTCODE", "Singapore 123456", 10},
      {"SG_POSTCODE", "12345", std::nullopt},  // shorter than the fixed count
      {"SG_NRIC_KEYWORD", "NRIC S1234567D", 5},
      {"CN_USCC_KEYWORD", "统一社会信用代码91350100M000100Y43", 24},
      {"EMAIL", "a@b.c", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(keyword_value_start(c.rule, c.text), c.at) << c.rule << " " << c.text;
}

// ---- Merging ----

std::vector<Detection> merge(std::vector<Detection> ds, std::string_view text, bool must = true,
                             std::vector<KeywordValue> kv = {}) {
  const auto nv = zhconv::t2s_normalize(text);
  return merge_overlapping(std::move(ds), kv, text, nv.view(), TH, must);
}

TEST(MergeOverlapping, Clusters) {
  const std::string t = "abcdefghij";
  EXPECT_EQ(merge({make(t, 0, 4, "A", 0.9f, K::RuleMatch), make(t, 4, 8, "B", 0.9f, K::RuleMatch)}, t).size(),
            2u);
  EXPECT_EQ(dump(merge({make(t, 0, 5, "A", 0.9f, K::RuleMatch), make(t, 4, 8, "B", 0.9f, K::RuleMatch)}, t)),
            "A[abcde]@0-5:rule_checked");
}

TEST(MergeOverlapping, ModelYieldsToStrongRule) {
  const std::string t = "11010519491231002X  tail";
  // 18 of 20 bytes at 1.0 beats the longer model reading.
  EXPECT_EQ(dump(merge({make(t, 0, 20, "person", 0.9f, K::ModelReading, S::Model),
                        make(t, 0, 18, "CN_ID", 1.0f, K::RuleMatch)},
                       t)),
            "CN_ID[11010519491231002X]@0-18:rule_checked");
  // 0.94 is not strong enough, unless a keyword value starting at the reading's start vouches.
  const std::string u = "Ref: AB-12/3";
  const auto reading = make(u, 0, 12, "organization", 0.9f, K::ModelReading, S::Model);
  const auto rule = make(u, 5, 12, "REFERENCE_NUMBER", 0.94f, K::RuleMatch);
  EXPECT_EQ(merge({reading, rule}, u)[0].label, "organization");
  EXPECT_EQ(merge({reading, rule}, u, true, {{"REFERENCE_NUMBER", 5, 12, 0}})[0].label, "REFERENCE_NUMBER");
}

TEST(MergeOverlapping, MustRedactTermsStayWhole) {
  const std::string t = "被告张三丰到庭";
  // 张三 (6..12) and 张三丰 (6..15): the longer term stays, the overlapping shorter one goes.
  EXPECT_EQ(dump(merge({make(t, 6, 12, "custom", 1.0f, K::MustRedact, S::UserList),
                        make(t, 6, 15, "custom", 1.0f, K::MustRedact, S::UserList)},
                       t)),
            "custom[张三丰]@6-15:user_list");

  // A rule hit holding a term is a shell: it stays whole and swallows the term in the re-merge.
  const std::string p = "tel 138-0013-8000";
  EXPECT_EQ(dump(merge({make(p, 4, 17, "PHONE", 0.9f, K::RuleMatch),
                        make(p, 8, 12, "custom", 1.0f, K::MustRedact, S::UserList)},
                       p)),
            "PHONE[138-0013-8000]@4-17:rule_checked");
  // A hit the term only overlaps is cut and trimmed; a piece of separators only vanishes.
  EXPECT_EQ(dump(merge({make(p, 4, 17, "PHONE", 0.9f, K::RuleMatch),
                        make(p, 0, 7, "custom", 1.0f, K::MustRedact, S::UserList)},
                       p)),
            "custom[tel 138]@0-7:user_list PHONE[0013-8000]@8-17:rule_checked");
  const std::string q = "tel (0013) ok";
  EXPECT_EQ(dump(merge({make(q, 4, 10, "PHONE", 0.9f, K::RuleMatch),
                        make(q, 5, 13, "custom", 1.0f, K::MustRedact, S::UserList)},
                       q)),
            "custom[0013) ok]@5-13:user_list");

  // The rest of "Mary Smith" is a capitalised name: the reading is a shell and wins the re-merge.
  const std::string m = "Mary Smith";
  EXPECT_EQ(dump(merge({make(m, 0, 10, "person", 0.9f, K::ModelReading, S::Model),
                        make(m, 5, 10, "custom", 1.0f, K::MustRedact, S::UserList)},
                       m)),
            "person[Mary Smith]@0-10:model_sure");
  // The rest of an organisation reading is a generic word: a shell.
  const std::string o = "Acme Holdings";
  EXPECT_EQ(dump(merge({make(o, 0, 13, "organization", 0.9f, K::ModelReading, S::Model),
                        make(o, 0, 4, "custom", 1.0f, K::MustRedact, S::UserList)},
                       o)),
            "organization[Acme Holdings]@0-13:model_sure");
  // Not a shell when the rest is a stop item: the reading is cut down to "the".
  const std::string n = "the Smith";
  EXPECT_EQ(dump(merge({make(n, 0, 9, "person", 0.9f, K::ModelReading, S::Model),
                        make(n, 4, 9, "custom", 1.0f, K::MustRedact, S::UserList)},
                       n)),
            "person[the]@0-3:stop_item~ custom[Smith]@4-9:user_list");
}

TEST(MergeOverlapping, TermsAndHitsThatCrossJoinOverTheirUnion) {
  // A hit kept whole for one term grows over a second term that crosses its edge.
  const std::string p = "tel 138-0013-8000 ok";
  EXPECT_EQ(dump(merge({make(p, 4, 17, "PHONE", 0.9f, K::RuleMatch),
                        make(p, 8, 12, "custom", 1.0f, K::MustRedact, S::UserList),
                        make(p, 13, 20, "custom", 1.0f, K::MustRedact, S::UserList)},
                       p)),
            "PHONE[138-0013-8000 ok]@4-20:rule_checked");
  // Two terms that overlap: the longer (then the earlier) keeps its label, over both.
  const std::string c = "联系人：张三，电话";
  EXPECT_EQ(dump(merge({make(c, 12, 24, "custom", 1.0f, K::MustRedact, S::UserList),
                        make(c, 9, 21, "PHONE", 1.0f, K::MustRedact, S::UserList)},
                       c)),
            "PHONE[：张三，电]@9-24:user_list");
  EXPECT_EQ(dump(merge({make(c, 12, 24, "custom", 1.0f, K::MustRedact, S::UserList),
                        make(c, 12, 21, "short", 1.0f, K::MustRedact, S::UserList),
                        make(c, 9, 15, "first", 1.0f, K::MustRedact, S::UserList)},
                       c)),
            "custom[：张三，电]@9-24:user_list");
  // A shell that loses the re-merge to a longer hit leaves its term to be kept on its own.
  const std::string t = "ab cd efghijklmnop";
  EXPECT_EQ(dump(merge({make(t, 0, 5, "R", 0.9f, K::RuleMatch), make(t, 3, 18, "L", 0.9f, K::RuleMatch),
                        make(t, 0, 2, "custom", 1.0f, K::MustRedact, S::UserList)},
                       t)),
            "custom[ab]@0-2:user_list L[cd efghijklmnop]@3-18:rule_checked");
  // A weak shell grown over a term is corroborated by it.
  const std::string m = "Anna Maria Nowak";
  auto out = merge({make(m, 0, 10, "person", 0.5f, K::RuleMatch, S::RulePattern, true),
                    make(m, 0, 4, "custom", 1.0f, K::MustRedact, S::UserList),
                    make(m, 8, 16, "custom", 1.0f, K::MustRedact, S::UserList)},
                   m);
  EXPECT_EQ(dump(out), "person[Anna Maria Nowak]@0-16:rule_pattern");
}

// Random candidates of every kind over a random paragraph, with must-redact terms crossing them.
struct RandomCase {
  std::string text;
  std::vector<Detection> candidates;
};

RandomCase random_case(std::mt19937& rng) {
  static const std::string_view PIECES[] = {"张", "三", "李", "四", "公司", "银行",  "，", "：",   " ",   "-",
                                            "a",  "B",  "7",  "0",  "电话", "Nowak", "ü",  "法院", "原告"};
  static const char* const LABELS[] = {"person", "organization", "address", "PHONE", "CN_ORG_SUFFIX"};
  static const SourceCase CAPTURE_SOURCES[] = {S::RoleOnly, S::RoleAndModel, S::IdentityLine,
                                               S::JudgedCapture};
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  RandomCase c;
  std::vector<std::size_t> bounds{0};
  for (std::size_t n = 1 + pick(24); n > 0; --n) {
    c.text += PIECES[pick(std::size(PIECES))];
    bounds.push_back(c.text.size());
  }
  const auto span = [&] {  // a non-empty run of whole pieces
    std::size_t i = pick(bounds.size() - 1), j = pick(bounds.size() - 1);
    if (i > j) std::swap(i, j);
    return std::pair(bounds[i], bounds[j + 1]);
  };
  for (std::size_t n = pick(10); n > 0; --n) {
    const auto [a, b] = span();
    const K kind = static_cast<K>(pick(4));
    const float score = std::array{0.3f, 0.6f, 0.9f, 0.97f, 1.0f}[pick(5)];
    Detection d =
        make(c.text, a, b, LABELS[pick(std::size(LABELS))], score, kind, S::RulePattern, pick(3) == 0);
    if (kind == K::ModelReading) d.source = std::array{S::Model, S::StopItem, S::RoleTerm}[pick(3)];
    if (kind == K::RoleCapture) d.source = CAPTURE_SOURCES[pick(std::size(CAPTURE_SOURCES))];
    if (kind == K::MustRedact) {
      d.source = S::UserList;
      d.weak = false;
    }
    c.candidates.push_back(std::move(d));
  }
  return c;
}

// Sorted, on character boundaries, each text its slice, no two sharing a byte, and every byte of every
// must-redact candidate covered. Gives the first fault, or nothing.
std::string merge_fault(std::string_view text, const std::vector<Detection>& in,
                        const std::vector<Detection>& out) {
  std::vector<bool> covered(text.size(), false);
  std::size_t last_end = 0;
  for (const Detection& d : out) {
    if (d.start >= d.end || d.end > text.size()) return "empty or outside: " + dump({d});
    if (!unicode::is_char_boundary(text, d.start) || !unicode::is_char_boundary(text, d.end))
      return "off a character boundary: " + dump({d});
    if (d.text != text.substr(d.start, d.end - d.start)) return "text is not the span: " + dump({d});
    if (d.start < last_end) return "overlap or out of order at " + dump({d});
    last_end = d.end;
    for (std::size_t i = d.start; i < d.end; ++i) covered[i] = true;
  }
  for (const Detection& t : in)
    if (t.kind == K::MustRedact)
      for (std::size_t i = t.start; i < t.end; ++i)
        if (!covered[i]) return "term left readable: " + dump({t});
  return {};
}

TEST(MergeOverlapping, RandomCandidatesGiveSortedDisjointCoveringResults) {
  for (unsigned round = 0; round < 10000; ++round) {
    std::mt19937 rng(round);
    RandomCase c = random_case(rng);
    std::vector<Detection> terms;
    for (const Detection& d : c.candidates)
      if (d.kind == K::MustRedact) terms.push_back(d);
    const auto out = merge(std::move(c.candidates), c.text);
    const std::string fault = merge_fault(c.text, terms, out);
    if (fault.empty()) continue;
    std::mt19937 again(round);
    ADD_FAILURE() << fault << "\nround " << round << " text " << c.text
                  << "\nin:  " << dump(random_case(again).candidates) << "\nout: " << dump(out);
    break;
  }
}

TEST(MergeOverlapping, TiesByKind) {
  const std::string t = "Anna Nowak";
  const auto rule = make(t, 0, 10, "R", 0.9f, K::RuleMatch);
  const auto cap = make(t, 0, 10, "person", 0.9f, K::RoleCapture, S::RoleOnly);
  const auto model = make(t, 0, 10, "person", 0.9f, K::ModelReading, S::Model);
  const auto term = make(t, 0, 10, "custom", 0.9f, K::MustRedact, S::UserList);
  EXPECT_EQ(merge({model, cap, rule}, t)[0].kind, K::RuleMatch);
  EXPECT_EQ(merge({model, cap}, t)[0].kind, K::RoleCapture);
  EXPECT_EQ(merge({model, cap, rule, term}, t, false)[0].kind, K::MustRedact);
  EXPECT_EQ(merge({model, cap, rule, term}, t, true)[0].kind, K::MustRedact);
}

TEST(MergeOverlapping, CaptureCutIntoByReading) {
  const std::string t = "张三今日到庭";
  const auto cap = make(t, 0, 6, "person", 0.75f, K::RoleCapture, S::RoleOnly);
  EXPECT_EQ(dump(merge({cap, make(t, 3, 12, "organization", 0.9f, K::ModelReading, S::Model)}, t)),
            "person[张三]@0-6:role_only");
  // With a suffix that ends after the capture, the reading stays the winner.
  const std::string u = "张三公司到庭";
  EXPECT_EQ(dump(merge({make(u, 0, 6, "person", 0.75f, K::RoleCapture, S::RoleOnly),
                        make(u, 3, 12, "organization", 0.9f, K::ModelReading, S::Model)},
                       u)),
            "organization[三公司]@3-12:model_sure");
}

TEST(MergeOverlapping, LiftsDoubt) {
  const std::string t = "张三某某";
  // A weak judged capture over a firm rule hit leaves non-weak and vouched.
  auto cap = make(t, 0, 12, "person", 0.35f, K::RoleCapture, DetectionSource::judged_capture(false), true);
  auto out = merge({cap, make(t, 0, 6, "R", 0.9f, K::RuleMatch)}, t);
  EXPECT_EQ(dump(out), "person[张三某某]@0-12:model_vouched");
  // A stop-item reading stays weak among model readings only, and is lifted by a firm rule hit.
  const std::string a = "Anna Nowak";
  const auto stop = make(a, 0, 10, "person", 0.9f, K::ModelReading, S::StopItem, true);
  EXPECT_TRUE(merge({stop, make(a, 0, 4, "person", 0.9f, K::ModelReading, S::Model)}, a)[0].weak);
  EXPECT_FALSE(merge({stop, make(a, 0, 4, "R", 0.9f, K::RuleMatch)}, a)[0].weak);
}

TEST(MergeOverlapping, ModelWinnerAbsorbsReadings) {
  const std::string t = "Acme Holdings Group";
  EXPECT_EQ(dump(merge({make(t, 0, 13, "organization", 0.9f, K::ModelReading, S::Model),
                        make(t, 5, 19, "organization", 0.8f, K::ModelReading, S::Model)},
                       t)),
            "organization[Acme Holdings Group]@0-19:model");
}

// ---- Clean-up ----

TEST(CleanUp, RelabelKeywordValues) {
  const std::string t = "110105194912310021";
  std::vector<Detection> merged = {make(t, 0, 18, "REFERENCE_NUMBER", 0.8f, K::RuleMatch)};
  const std::vector<RecordedRule> recorded = {{0, 18, "REFERENCE_NUMBER", 0.8f}, {0, 18, "CN_ID", 1.0f}};
  relabel_keyword_values(merged, recorded);
  EXPECT_EQ(merged[0].label, "CN_ID");
  EXPECT_FLOAT_EQ(merged[0].score, 1.0f);
  // An equal score changes nothing.
  merged = {make(t, 0, 18, "REFERENCE_NUMBER", 1.0f, K::RuleMatch)};
  relabel_keyword_values(merged, recorded);
  EXPECT_EQ(merged[0].label, "REFERENCE_NUMBER");
}

TEST(CleanUp, AllowedSpansSpareUserTermsOnly) {
  const std::string t = "ACME Ltd";
  const lexicon::Lexicon lex({}, {"ACME"});
  std::vector<Detection> ds = {
      make(t, 0, 4, "custom", 1.0f, K::MustRedact, S::UserList),
      make(t, 0, 4, "custom", 1.0f, K::MustRedact, S::OverlayList),
      make(t, 0, 4, "organization", 0.9f, K::ModelReading, S::Model),
      make(t, 0, 8, "organization", 0.9f, K::ModelReading, S::Model),  // reaches past the range
  };
  drop_allowed_spans(ds, t, lex);
  EXPECT_EQ(dump(ds), "custom[ACME]@0-4:user_list organization[ACME Ltd]@0-8:model_sure");
}

TEST(CleanUp, TextsWithoutLettersAndRuleHeldReadings) {
  const std::string t = "12, 34 x";
  std::vector<Detection> ds = {
      make(t, 2, 3, "R", 0.9f, K::RuleMatch),
      make(t, 2, 3, "custom", 1.0f, K::MustRedact, S::UserList),
  };
  drop_texts_without_letters(ds);
  EXPECT_EQ(dump(ds), "custom[,]@2-3:user_list");

  // A reading made of two firm rule hits and the punctuation between them goes; one extra letter keeps it.
  ds = {make(t, 0, 2, "R", 0.9f, K::RuleMatch), make(t, 4, 6, "R", 0.9f, K::RuleMatch),
        make(t, 0, 6, "person", 0.9f, K::ModelReading, S::Model),
        make(t, 0, 8, "organization", 0.9f, K::ModelReading, S::Model)};
  yield_model_readings_the_rules_hold(ds);
  EXPECT_EQ(dump(ds), "R[12]@0-2:rule_checked R[34]@4-6:rule_checked organization[12, 34 x]@0-8:model_sure");
}

TEST(CleanUp, DoubtedCapturesYieldToReadings) {
  // A judged capture and a weak organisation reading from its second character on: the capture goes
  // only when it opens with a preposition before a place.
  const auto run = [](const std::string& t) {
    std::vector<Detection> ds = {
        make(t, 0, 9, "person", 0.35f, K::RoleCapture, DetectionSource::judged_capture(false), true),
        make(t, 3, 12, "organization", 0.5f, K::ModelReading, S::Model, true),
    };
    yield_doubted_role_captures(ds, t);
    return ds.size();
  };
  EXPECT_EQ(run("于家中某处"), 1u);
  EXPECT_EQ(run("张家中某处"), 2u);
  // A firm person reading that starts with the capture and reaches past it always wins.
  const std::string t = "张三丰说";
  std::vector<Detection> ds = {
      make(t, 0, 6, "person", 0.35f, K::RoleCapture, DetectionSource::judged_capture(true)),
      make(t, 0, 9, "person", 0.9f, K::ModelReading, S::Model),
  };
  yield_doubted_role_captures(ds, t);
  EXPECT_EQ(dump(ds), "person[张三丰]@0-9:model_sure");
}

TEST(CleanUp, CapturesInsideRoleTerms) {
  const std::string t = "被告张三";
  std::vector<Detection> ds = {
      make(t, 0, 12, "CN_ORG_SUFFIX", 0.8f, K::RuleMatch, S::RoleTerm, true),
      make(t, 6, 12, "person", 0.75f, K::RoleCapture, S::RoleOnly),
      make(t, 6, 12, "person", 0.97f, K::RoleCapture, S::IdentityLine),
  };
  yield_captures_inside_role_terms(ds, t);
  EXPECT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[1].source.which, S::IdentityLine);
}

TEST(CleanUp, MovingStepsSpareTextsOfAnotherLength) {
  // A detection whose text is not the bytes of its span stays where it is when a step moves spans.
  const std::string t = "原告经理王五诉称";
  std::vector<Detection> cs = {make(t, 6, 15, "person", 0.75f, K::RoleCapture, S::RoleOnly),
                               make(t, 6, 15, "person", 0.75f, K::RoleCapture, S::RoleOnly),
                               make(t, 12, 18, "person", 0.9f, K::ModelReading, S::Model)};
  cs[1].text = "经理王某";
  cut_role_captures_at_model_names(cs, t, t, engine());
  EXPECT_EQ(dump(cs),
            "person[王五]@12-18:role_only person[经理王某]@6-15:role_only person[王五]@12-18:model_sure");

  const std::string p = "Umowę zawarto z Zarząd Budimexu S.A. w Warszawie.";
  std::vector<Detection> ds = {make(p, 17, 38, "PL_ORG_SUFFIX", 0.9f, K::RuleMatch),
                               make(p, 17, 38, "organization", 0.9f, K::ModelReading, S::Model),
                               make(p, 17, 38, "organization", 0.9f, K::ModelReading, S::Model)};
  ds[2].text = "Budimex";
  const std::vector<std::string> firms = {"Budimex S.A."};
  settle_polish_firms(ds, p, firms);
  EXPECT_EQ(dump(ds),
            "PL_ORG_SUFFIX[Budimexu S.A.]@25-38:rule_checked organization[Budimexu S.A.]@25-38:model_sure "
            "organization[Budimex]@17-38:model_sure");
}

// ---- Composing a paragraph ----

TEST(Compose, PhoneWidening) {
  const auto pack = one_rule_pack("PHONE", R"("1380013")");
  auto out = compose("tel +861380013", pack);
  ASSERT_TRUE(out);
  EXPECT_EQ(dump(*out), "PHONE[+861380013]@4-14:rule_checked");
  out = compose("tel +86 1380013", pack);
  ASSERT_TRUE(out);
  EXPECT_EQ(dump(*out), "PHONE[1380013]@8-15:rule_checked");
}

// A URL ends before what closes the sentence or the bracket around it, and keeps a bracket of its own.
TEST(Compose, UrlEndsBeforeItsClosers) {
  struct Case {
    const char* text;
    const char* url;
  };
  const Case cases[] = {
      {"[Zofia](https://example.com/zofia-w) of Warsaw", "https://example.com/zofia-w"},
      {"(see https://example.com/a).", "https://example.com/a"},
      {"https://en.wikipedia.org/wiki/Foo_(bar) is it", "https://en.wikipedia.org/wiki/Foo_(bar)"},
      {"(https://en.wikipedia.org/wiki/Foo_(bar))", "https://en.wikipedia.org/wiki/Foo_(bar)"},
      {"Go to https://example.com/a?b=1.", "https://example.com/a?b=1"},
      {"**https://example.com/x**, then", "https://example.com/x"},
      {"[https://example.com/x]", "https://example.com/x"},
      {"https://example.com/a[1]", "https://example.com/a[1]"},
  };
  for (const Case& c : cases) {
    auto out = compose(c.text, rules::builtin_pack());
    ASSERT_TRUE(out) << c.text;
    std::vector<std::string> urls;
    for (const Detection& d : *out)
      if (d.label == "URL") urls.push_back(d.text);
    EXPECT_EQ(urls, std::vector<std::string>{c.url}) << c.text;
  }
}

TEST(Compose, CourtAddressIsWeak) {
  const auto& pack = rules::builtin_pack();
  const auto weak_addr = [&](std::string_view text) {
    auto out = compose(text, pack);
    EXPECT_TRUE(out);
    for (const Detection& d : *out)
      if (d.label == "CN_RESIDENCE_ADDR") return d.weak;
    ADD_FAILURE() << "no address in " << text;
    return false;
  };
  EXPECT_TRUE(weak_addr("住所地：人民法院某某路一号院"));
  EXPECT_FALSE(weak_addr("住所地：北京市朝阳区建国路八十八号"));
}

TEST(Compose, KeywordValueCoversOnlyTheValue) {
  auto out = compose("SWIFT: DEUTDEFF500", rules::builtin_pack());
  ASSERT_TRUE(out);
  EXPECT_EQ(dump(*out), "SWIFT_BIC[DEUTDEFF500]@7-18:rule_pattern");
}

TEST(Compose, DateOfBirthList) {
  const auto pack = one_rule_pack("DOB", R"("DOB:? [0-9/ ,and]+[0-9]")");
  auto out = compose("DOB: 01/02/1990, 03/04/1991 and 05/06/1992", pack);
  ASSERT_TRUE(out);
  EXPECT_EQ(dump(*out),
            "DOB[DOB: 01/02/1990]@0-15:rule_checked DOB[03/04/1991]@17-27:rule_checked "
            "DOB[05/06/1992]@32-42:rule_checked");
}

TEST(Compose, MustRedactTermsAndLabels) {
  const lexicon::Lexicon lex({"张三"}, {});
  auto out =
      compose("经查张三于某日到庭，李四亦到庭", rules::builtin_pack(), lex, {{"person", 30, 36, 0.9f}});
  ASSERT_TRUE(out);
  const std::string d = dump(*out);
  EXPECT_NE(d.find("custom[张三]@6-12:user_list"), std::string::npos) << d;

  // A "custom" term takes the label of another candidate with its text.
  out = compose("张三说张三", rules::builtin_pack(), lex, {{"person", 9, 15, 0.9f}});
  ASSERT_TRUE(out);
  EXPECT_EQ(dump(*out), "person[张三]@0-6:user_list person[张三]@9-15:user_list");
}

TEST(Compose, TermsCrossingHitsGiveOneDetectionOverTheUnion) {
  const struct {
    std::string text;
    std::vector<std::string> terms;
    std::string want;
  } cases[] = {
      {"tel 138-0013-8000 ok", {"0013", "8000 ok"}, "PHONE[138-0013-8000 ok]@4-20:rule_pattern"},
      {"原告北京星辰科技有限公司诉称",
       {"星辰", "公司诉称"},
       "CN_ORG_SUFFIX[北京星辰科技有限公司诉称]@6-42:rule_checked"},
  };
  for (const auto& c : cases) {
    const lexicon::Lexicon lex(c.terms, {});
    auto out = compose(c.text, rules::builtin_pack(), lex);
    ASSERT_TRUE(out) << c.text;
    EXPECT_EQ(dump(*out), c.want) << c.text;
  }
  // No part of either term stays readable.
  for (const auto& [text, terms] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"联系人：张三，电话13800138000", {"张三，电", "：张三，"}},
           {"向上海浦东发展银行转账", {"银行转", "上海浦东发展银行"}},
           {"向上海浦东发展银行转账", {"银行转"}},
           // A label listed with the first part of a phone number, a name running into an IBAN, and
           // the other way round.
           {"tel. +48 601 234 567 is the number", {"tel. +48"}},
           {"Tel.: +44 20 7946 0958", {"Tel.: +44 20"}},
           {"call +48 601 234 567 now", {"567 now"}},
           {"Jan Kowalski PL61 1090 1014 0000 0712 1981 2874 paid", {"Kowalski PL61"}},
           {"IBAN PL61 1090 1014 0000 0712 1981 2874 Jan Kowalski", {"2874 Jan"}},
           {"to GB82 WEST 1234 5698 7654 32 of Anna", {"Anna", "32 of"}}}) {
    auto out = compose(text, rules::builtin_pack(), lexicon::Lexicon(terms, {}));
    ASSERT_TRUE(out) << text;
    EXPECT_EQ(merge_fault(text, {}, *out), "") << text;
    for (const std::string& term : terms) {
      const std::size_t at = text.find(term);
      EXPECT_TRUE(std::any_of(out->begin(), out->end(),
                              [&](const Detection& d) { return d.start <= at && at + term.size() <= d.end; }))
          << term << " in " << dump(*out);
    }
  }
}

// Random must-redact terms over generated paragraphs: each is covered whole, none overlap.
TEST(Compose, RandomListTermsOverValuesStayWhole) {
  for (unsigned round = 0; round < 3000; ++round) {
    std::mt19937 rng(round);
    const listed_paragraphs::Paragraph p = listed_paragraphs::make(rng);
    auto out = compose(p.text, rules::builtin_pack(), lexicon::Lexicon(p.terms, {}));
    ASSERT_TRUE(out) << p.text;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const Detection& d : *out) ranges.emplace_back(d.start, d.end);
    std::string fault = merge_fault(p.text, {}, *out);
    if (fault.empty()) fault = listed_paragraphs::uncovered(p, ranges);
    if (fault.empty()) continue;
    ADD_FAILURE() << fault << "\nround " << round << " text " << p.text << "\nout: " << dump(*out);
    break;
  }
}

TEST(Compose, CapturesScoredByVouching) {
  // A person hit vouches from model_min up when it covers half the capture.
  const struct {
    std::string text;
    std::vector<ExternalNerHit> hits;
    std::string want;
    float score;
  } cases[] = {
      // Without a verdict: likely, or sure when vouched for.
      {"原告张三诉称", {}, "person[张三]@6-12:role_only", 0.75f},
      {"原告张三诉称", {{"person", 6, 12, 0.9f}}, "person[张三]@6-12:role_and_model", 0.97f},
      // With a verdict: doubted and weak, or likely and firm when vouched for (the reading scores
      // less, so the capture stays the winner).
      {"上訴人於明天到庭", {}, "person[於明天]@9-18:opener_phrase~", 0.35f},
      {"上訴人於明天到庭", {{"person", 9, 18, 0.6f}}, "person[於明天]@9-18:model_vouched", 0.75f},
  };
  for (const auto& c : cases) {
    auto out = compose(c.text, rules::builtin_pack(), {}, c.hits);
    ASSERT_TRUE(out) << c.text;
    EXPECT_EQ(dump(*out), c.want) << c.text << " " << c.hits.size();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].score, c.score) << c.text << " " << c.hits.size();
  }
}

TEST(Compose, ReadingStartsAtTheCapturedName) {
  const std::string text = "被告人王五犯盗窃罪";
  auto out = compose(text, rules::builtin_pack(), {}, {{"person", 0, 15, 0.9f}});
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->empty());
  EXPECT_EQ((*out)[0].text, "王五") << dump(*out);
}

TEST(Compose, OrganisationRowsAndBanks) {
  auto out = compose("原告北京某某科技有限公司诉被告向当地人民法院起诉", rules::builtin_pack());
  ASSERT_TRUE(out);
  const std::string d = dump(*out);
  EXPECT_NE(d.find("CN_ORG_SUFFIX[北京某某科技有限公司]@6-36:rule_checked"), std::string::npos) << d;
  EXPECT_NE(d.find("CN_ORG_SUFFIX[当地人民法院]"), std::string::npos) << d;
  EXPECT_NE(d.find("role_term~"), std::string::npos) << d;
}

TEST(Compose, PartyNamesInCommonJudgmentLines) {
  // Each name is kept whole and firm: no coverb, bracketed heading or second name is lost or taken in.
  const struct {
    std::string_view text;
    std::vector<std::string> persons;
  } cases[] = {
      {"被告与王芳签订合同", {"王芳"}},
      {"原告向王某借款", {"王某"}},
      {"被申请人（一审被告）：王五", {"王五"}},
      {"原告张三、李四诉称", {"张三", "李四"}},
  };
  for (const auto& c : cases) {
    auto out = compose(c.text, rules::builtin_pack());
    ASSERT_TRUE(out) << c.text;
    std::vector<std::string> persons;
    for (const Detection& d : *out)
      if (d.label == "person" && !d.weak) persons.push_back(d.text);
    EXPECT_EQ(persons, c.persons) << c.text << ": " << dump(*out);
  }
}

TEST(Compose, OrganisationRowsLeaveTheSentenceOut) {
  // The words of the sentence in front of a company stay out of its row, so one company gets one text
  // (and one placeholder) whatever sentence it stands in.
  const struct {
    std::string_view text;
    std::string_view org;
  } cases[] = {
      {"请联系深圳市鹏程科技有限公司的王经理。", "深圳市鹏程科技有限公司"},
      {"本人為恆昌貿易有限公司的負責人。", "恆昌貿易有限公司"},
      {"我们是深圳市鹏程科技有限公司的员工。", "深圳市鹏程科技有限公司"},
      {"以及瑞丰精密工业股份有限公司", "瑞丰精密工业股份有限公司"},
      {"二、深圳市鹏程科技有限公司应于", "深圳市鹏程科技有限公司"},
      // A name that begins with a verb word keeps it when the rest would name no company.
      {"联想科技有限公司", "联想科技有限公司"},
  };
  for (const auto& c : cases) {
    auto out = compose(c.text, rules::builtin_pack());
    ASSERT_TRUE(out) << c.text;
    std::vector<std::string> orgs;
    for (const Detection& d : *out)
      if (d.label == "CN_ORG_SUFFIX") orgs.push_back(d.text);
    EXPECT_EQ(orgs, std::vector<std::string>{std::string(c.org)}) << c.text << ": " << dump(*out);
  }
}

TEST(Compose, CodeNamesBesideChineseText) {
  const struct {
    std::string_view text;
    std::vector<std::string> want;
  } cases[] = {
      {"本案涉及猎鹰项目（Project Falcon）的交易。", {"Project Falcon"}},
      {"项目代号：Project Falcon。", {"Project Falcon"}},
      {"本案涉及Project Falcon的交易", {"Project Falcon"}},
      {"本案涉及Project Blue Sky，交易已完成", {"Project Blue Sky"}},
      // Full-width punctuation ends a one-word code name as a comma does.
      {"本案涉及Project Falcon，Acme Holdings为买方", {"Project Falcon"}},
      {"under Project Falcon, the parties agreed", {"Project Falcon"}},
      {"本案涉及Project Overview文件", {}},
  };
  for (const auto& c : cases) {
    auto out = compose(c.text, rules::builtin_pack());
    ASSERT_TRUE(out) << c.text;
    std::vector<std::string> got;
    for (const Detection& d : *out)
      if (d.label == "CODENAME") got.push_back(d.text);
    EXPECT_EQ(got, c.want) << c.text << ": " << dump(*out);
  }
}

TEST(Compose, TraditionalTextIsCutAsWritten) {
  auto out = compose("原告臺北某某科技有限公司", rules::builtin_pack());
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->empty());
  EXPECT_EQ((*out)[0].text, "臺北某某科技有限公司");
}

TEST(Compose, NestedRepetitionRuleFinishesOnALongRun) {
  // A pattern that would send a backtracking matcher into exponential work on a long run: the
  // linear-time engine finishes and finds nothing to report.
  const auto pack = one_rule_pack("X", R"("(a|aa)+$")");
  const std::string text(20000, 'a');
  auto out = compose(text + "b", pack);
  ASSERT_TRUE(out) << out.error().message;
  for (const Detection& d : *out) EXPECT_NE(d.label, "X");
}

// Check digits computed here from the published definitions, not by the validators under test.
std::string with_luhn(const std::string& payload) {
  int sum = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    int v = payload[payload.size() - 1 - i] - '0';
    if (i % 2 == 0) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
    sum += v;
  }
  return payload + static_cast<char>('0' + (10 - sum % 10) % 10);
}
std::string with_mod11_2(const std::string& seventeen) {  // mainland resident identity number
  int sum = 0;
  for (int i = 0; i < 17; ++i) {
    int w = 1;
    for (int k = 0; k < 17 - i; ++k) w = w * 2 % 11;
    sum += w * (seventeen[i] - '0');
  }
  const int check = (12 - sum % 11) % 11;
  return seventeen + (check == 10 ? 'X' : static_cast<char>('0' + check));
}
std::string iban_of(const std::string& country, const std::string& bban) {  // ISO 13616, grouped by 4
  std::string digits;
  for (char c : bban + country + "00") digits += c >= 'A' ? std::to_string(c - 'A' + 10) : std::string(1, c);
  int r = 0;
  for (char c : digits) r = (r * 10 + (c - '0')) % 97;
  const int check = 98 - r;
  const std::string compact =
      country + static_cast<char>('0' + check / 10) + static_cast<char>('0' + check % 10) + bban;
  std::string out;
  for (std::size_t i = 0; i < compact.size(); i += 4) out += (i ? " " : "") + compact.substr(i, 4);
  return out;
}
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}
std::string full_width_digits(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      out += "\xEF\xBC";
      out += static_cast<char>(0x90 + (c - '0'));  // U+FF10 + digit
    } else if (c == 'X') {
      out += "\xEF\xBC\xB8";  // U+FF38
    } else {
      out += c;
    }
  }
  return out;
}

TEST(Compose, IdentifiersFoundWholeWithOneLabelWhereverTheyStand) {
  const std::string card = with_luhn("411111111111111");
  const std::string spaced =
      card.substr(0, 4) + " " + card.substr(4, 4) + " " + card.substr(8, 4) + " " + card.substr(12);
  const std::string amex = with_luhn("37828224631000");
  const std::string id = with_mod11_2("32010219800101001"), id_x = with_mod11_2("11010519491231002");
  const std::string es = iban_of("ES", "21000418450200051332"),
                    pl = iban_of("PL", "109010140000071219812874"), de = iban_of("DE", "370400440532013000");
  // French NIR: key = 97 - (first 13 digits mod 97); German Steuer-ID 65 929 970 489 (ISO 7064 MOD 11,10).
  const std::string nir13 = "1850578006084";
  long long nir_rest = 0;
  for (char c : nir13) nir_rest = (nir_rest * 10 + (c - '0')) % 97;
  const std::string nir = "1 85 05 78 006 084 " + std::to_string(97 - nir_rest), steuer = "65 929 970 489";
  // HKID: weights 9..2 over [space = 36, letter, six digits]; check = 11 - sum mod 11 (10 -> A, 11 -> 0).
  int hk_sum = 9 * 36 + 8 * ('A' - 'A' + 10);
  for (int i = 0; i < 6; ++i) hk_sum += (7 - i) * (i + 1);  // digits 123456
  const int hk_check = 11 - hk_sum % 11;
  const std::string hk = std::string("A123456(") +
                         (hk_check == 10   ? 'A'
                          : hk_check == 11 ? '0'
                                           : char('0' + hk_check)) +
                         ")";
  ASSERT_EQ(hk, "A123456(3)");
  ASSERT_EQ(card, "4111111111111111");
  ASSERT_EQ(id_x.back(), 'X');
  ASSERT_EQ(de, "DE89 3704 0044 0532 0130 00");
  // Letters in the last groups of the bank account part.
  const std::string mt = iban_of("MT", "MALT011000012345MTLCAST001S"),
                    sc = iban_of("SC", "SSCB11010000000000001497USD"),
                    qa = iban_of("QA", "DOHB00001234567890ABCDEFG");
  // Singapore NRIC: weights 2, 7, 6, 5, 4, 3, 2; S takes the letter at sum mod 11 of JZIHGFEDCBA.
  int sg_sum = 0;
  for (int i = 0; i < 7; ++i) sg_sum += ("2765432"[i] - '0') * (i + 1);  // digits 1234567
  const std::string sg = "Ｓ1234567" + std::string("ＪＺＩＨＧＦＥＤＣＢＡ").substr(3 * (sg_sum % 11), 3);
  ASSERT_EQ(sg, "Ｓ1234567Ｄ");
  struct Case {
    std::string text, label, value;  // the value must come out whole under that label, nothing else on it
  };
  const Case cases[] = {
      {"Paid with " + spaced + " on Monday.", "CREDIT_CARD", spaced},
      {"Card " + replaced(spaced, " ", "\u00a0"), "CREDIT_CARD", replaced(spaced, " ", "\u00a0")},
      {"Card " + replaced(spaced, " ", "\u2009"), "CREDIT_CARD", replaced(spaced, " ", "\u2009")},
      {"Card " + replaced(spaced, " ", "\u202f") + ".", "CREDIT_CARD", replaced(spaced, " ", "\u202f")},
      {"(" + replaced(spaced, " ", "-") + ")", "CREDIT_CARD", replaced(spaced, " ", "-")},
      {"Amex " + amex.substr(0, 4) + " " + amex.substr(4, 6) + " " + amex.substr(10), "CREDIT_CARD",
       amex.substr(0, 4) + " " + amex.substr(4, 6) + " " + amex.substr(10)},
      {"卡号" + card + "已冻结", "CREDIT_CARD", card},
      {"卡号：" + full_width_digits(card) + "。", "CREDIT_CARD", full_width_digits(card)},
      {"身份证号码" + id_x + "，住北京。", "CN_ID", id_x},
      {"张三（身份证" + id + "）", "CN_ID", id},
      {"公民身份号码 " + id, "CN_ID", id},
      {"身份证号码" + full_width_digits(id) + "，", "CN_ID", full_width_digits(id)},
      {"身份证号码：" + full_width_digits(id_x), "CN_ID", full_width_digits(id_x)},
      {"IBAN " + de + " BIC COBADEFFXXX", "IBAN", de},
      {"IBAN " + es + " SWIFT CAIXESBBXXX", "IBAN", es},
      {"IBAN: " + pl + " BANK PEKAO", "IBAN", pl},
      {"Konto " + replaced(pl, " ", "\u00a0") + ".", "IBAN", replaced(pl, " ", "\u00a0")},
      {"n° sécu " + replaced(nir, " ", "\u00a0") + ".", "FR_NIR", replaced(nir, " ", "\u00a0")},
      {"Steuer-ID " + replaced(steuer, " ", "\u202f"), "DE_STEUER_ID", replaced(steuer, " ", "\u202f")},
      {"NIP\u00a0526\u00a0000\u00a012\u00a046 spółki", "PL_NIP", "NIP\u00a0526\u00a0000\u00a012\u00a046"},
      {"香港身份證號碼" + hk.substr(0, 7) + "（" + hk.substr(8, 1) + "），", "HK_HKID",
       hk.substr(0, 7) + "（" + hk.substr(8, 1) + "）"},
      {"HKID: " + hk.substr(0, 7) + " " + hk.substr(7), "HK_HKID", hk.substr(0, 7) + " " + hk.substr(7)},
      {"澳門居民身份證1234567（8）", "MO_BIR", "1234567（8）"},
      {"Call (0412 345 678) today", "PHONE", "0412 345 678"},
      {"Phone: +1 (415) 555-0134.", "PHONE", "+1 (415) 555-0134"},
      // A grouped IBAN followed by one more number or a word keeps the groups its country's length holds.
      {"Konto " + pl + " 2024 opłacone.", "IBAN", pl},
      {"Konto " + pl + " 2024 2025", "IBAN", pl},
      {"账户" + pl + "，已付。", "IBAN", pl},
      {"IBAN " + mt + " please.", "IBAN", mt},
      {"IBAN " + sc + " please.", "IBAN", sc},
      {"IBAN " + qa + " please.", "IBAN", qa},
      {"IBAN " + qa + " BANK", "IBAN", qa},
      // A bracketed trunk zero after the country code, full-width brackets around an area code.
      {"Tel. +49 (0)30 1234567 bitte.", "PHONE", "+49 (0)30 1234567"},
      {"Tel. +44 (0) 20 7946 0958.", "PHONE", "+44 (0) 20 7946 0958"},
      {"电话（010）6552 9988转。", "PHONE", "（010）6552 9988"},
      // Full-width letters, as Chinese text writes them.
      {"NRIC " + sg + " please.", "SG_NRIC", sg},
      {"身份證Ａ" + hk.substr(1) + "。", "HK_HKID", "Ａ" + hk.substr(1)},
      {"身份證Ａ" + hk.substr(1, 6) + "（" + hk.substr(8, 1) + "）。", "HK_HKID",
       "Ａ" + hk.substr(1, 6) + "（" + hk.substr(8, 1) + "）"},
      {"台灣身分證Ａ123456789。", "TW_ID", "Ａ123456789"},
  };
  for (const Case& c : cases) {
    auto out = compose(c.text, rules::builtin_pack());
    ASSERT_TRUE(out);
    bool whole = false;
    const std::size_t at = c.text.find(c.value);
    ASSERT_NE(at, std::string::npos) << c.text;
    for (const Detection& d : *out) {
      if (d.start == at && d.end == at + c.value.size())
        whole = d.label == c.label;
      else
        EXPECT_FALSE(d.start < at + c.value.size() && at < d.end) << c.text << ": " << dump(*out);
    }
    EXPECT_TRUE(whole) << c.text << ": " << dump(*out);
  }
  // Near misses: one changed digit leaves no finding of that kind.
  const std::string bad_card = card.substr(0, 15) + "2",
                    bad_id = id.substr(0, 17) + (id.back() == '9' ? "0" : "9");
  std::string bad_pl = pl;
  bad_pl[6] = bad_pl[6] == '9' ? '0' : static_cast<char>(bad_pl[6] + 1);
  for (const std::string& text : {"Card " + bad_card.substr(0, 8) + "\u00a0" + bad_card.substr(8),
                                  "身份证号码" + full_width_digits(bad_id) + "。", "Konto " + bad_pl + " 2024"}) {
    auto out = compose(text, rules::builtin_pack());
    ASSERT_TRUE(out);
    for (const Detection& d : *out)
      EXPECT_TRUE(d.label != "CREDIT_CARD" && d.label != "CN_ID" && d.label != "IBAN") << dump(*out);
  }
}

TEST(Compose, OverlongOrganisationFailsLoudly) {
  std::string text;
  while (text.size() <= MAX_ORG_ROW_BYTES) text += "银行";  // glued matches join into one hit
  auto out = compose(text, rules::builtin_pack());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, error::ErrorCode::Limit);
  EXPECT_NE(out.error().message.find("MAX_ORG_ROW_BYTES"), std::string::npos);
}

}  // namespace
}  // namespace detect
