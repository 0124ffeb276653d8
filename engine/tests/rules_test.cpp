#include "engine/src/rules.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/json_read.h"

namespace {

using rules::CompiledPack;
using rules::Hit;
using rules::RuleError;

// A pack of one rule; `extra` holds further keys of the rule object.
std::string one_rule(std::string_view id, std::string_view pattern_json, std::string_view extra = "") {
  return R"({"version": "1", "rules": [{"id": ")" + std::string(id) + R"(", "category": "c", "pattern": )" +
         std::string(pattern_json) + R"(, "severity": "low", "confidence": 0.5)" + std::string(extra) + "}]}";
}

CompiledPack compile(const std::string& json) {
  auto pack = CompiledPack::from_json(json);
  EXPECT_TRUE(pack) << json << "\n" << (pack ? "" : pack.error().message());
  return std::move(*pack);
}

std::vector<std::string> texts(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const Hit& h : hits) out.push_back(h.text);
  return out;
}

std::vector<Hit> scan(const CompiledPack& pack, std::string_view text) {
  auto hits = pack.scan(text);
  EXPECT_TRUE(hits) << (hits ? "" : hits.error().message);
  return hits ? *hits : std::vector<Hit>{};
}

TEST(RulePack, BrokenPacksGiveExactMessages) {
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {R"({"rules": []})", "rule pack parse error: missing field `version` at line 1 column 13"},
      {R"({"version": "1"})", "rule pack parse error: missing field `rules` at line 1 column 16"},
      {R"({"version": "1", "rules": [{"id": "A", "category": "c", "pattern": "a", "severity": "s"}]})",
       "rule pack parse error: missing field `confidence` at line 1 column 88"},
      {one_rule("A", R"("a")", R"(, "languages": null)"),
       "rule pack parse error: invalid type: null, expected a sequence at line 1 column 127"},
      {R"({"version": "1", "version": "2", "rules": []})",
       "rule pack parse error: duplicate field `version` at line 1 column 26"},
      {R"({"version": "1", "rules": []} x)",
       "rule pack parse error: trailing characters at line 1 column 31"},
      {one_rule("R", R"("\\d{7}")", R"(, "boundary": "No_Adjacent_Digit")"),
       "rule R: unknown boundary 'No_Adjacent_Digit'"},
  };
  for (const Case& c : cases) {
    auto pack = CompiledPack::from_json(c.json);
    ASSERT_FALSE(pack) << c.json;
    EXPECT_EQ(pack.error().message(), c.message) << c.json;
  }
}

TEST(RulePack, RegexOutsideTheSubsetIsRejectedBeforeTheBoundary) {
  for (std::string_view pattern :
       {R"x("(?<=a)b")x", R"x("(a)\\1")x", R"x("a(?=b)")x", R"x("a++")x", R"x("(")x"}) {
    auto pack = CompiledPack::from_json(one_rule("R", pattern, R"(, "boundary": "bogus")"));
    ASSERT_FALSE(pack) << pattern;
    EXPECT_EQ(pack.error().kind, RuleError::Kind::Regex) << pattern;
    EXPECT_TRUE(pack.error().message().starts_with("rule R: regex rejected (outside the common subset?): "))
        << pack.error().message();
  }
}

TEST(RulePack, PatternPastTheSizeLimitIsRejectedWhenThePackIsRead) {
  // Patterns are compiled on their first search, but a pack that cannot compile is refused whole
  // when it is read, as before, with the engine's own message.
  std::string many = "(?i)";
  for (int i = 0; i < 4000; ++i) many += R"(\\p{Lu})";
  auto pack = CompiledPack::from_json(one_rule("BIG", "\"" + many + "\""));
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error().kind, RuleError::Kind::Regex);
  EXPECT_NE(pack.error().message().find("size limit"), std::string::npos) << pack.error().message();
}

TEST(RulePack, UnlistedKeysAreSkippedAndOptionalKeysMayBeAbsent) {
  auto pack = compile(R"({"x": [1, {"y": null}], "version": "7.1", "dialect": null,
    "rules": [{"id": "A", "category": "c", "pattern": "a", "severity": "s", "confidence": 1, "more": 3}]})");
  EXPECT_EQ(pack.version(), "7.1");
  ASSERT_EQ(pack.rules().size(), 1u);
  EXPECT_EQ(pack.rules()[0].boundary_code, rules::NO_BOUNDARY);
  EXPECT_EQ(pack.rules()[0].confidence, 1.0);
  EXPECT_EQ(scan(compile(R"({"version": "1", "rules": []})"), "anything").size(), 0u);
}

TEST(RulePack, BoundariesAndTheWalkAfterARejectedMatch) {
  struct Case {
    std::string_view pattern;
    std::string_view boundary;
    std::string_view text;
    std::vector<std::string> hits;
  };
  const Case cases[] = {
      {R"(\\d{7})", "no_adjacent_digit", "K1234567L", {"1234567"}},
      {R"(\\d{7})", "no_adjacent_alnum", "K1234567L", {}},
      {R"(\\d{3})", "no_adjacent_digit", "12345678", {}},        // a rejected match is not retried inside
      {R"([0-9]{3})", "no_adjacent_digit", "１123４", {"123"}},  // full-width digits do not count
      {R"(\\d{3})", "no_adjacent_digit", "123x", {"123"}},       // at offset 0 only `after` is tested
      {R"(\\d{3})", "no_adjacent_alnum", "é123é", {"123"}},      // only ASCII letters count
      {R"(\\d{3})", "no_grouped_number", "Total 12 345", {}},
      {R"(\\d{3})", "no_grouped_number", "1,345 and 345,1 and 345, 1", {"345"}},
      {R"(\\d{3})", "no_grouped_number", "12\u202f345 or 12\u00a0345", {}},
      {R"(\\d{3})", "no_grouped_number", "Room 345.", {"345"}},
  };
  for (const Case& c : cases) {
    const auto pack = compile(one_rule("R", "\"" + std::string(c.pattern) + "\"",
                                       R"(, "boundary": ")" + std::string(c.boundary) + "\""));
    EXPECT_EQ(texts(scan(pack, c.text)), c.hits) << c.pattern << " " << c.boundary << " on " << c.text;
  }
}

TEST(RulePack, ValidatorsFilterAndUnknownNamesPass) {
  const auto luhn = compile(one_rule("CARD", R"("\\d{16}")", R"(, "validator": "luhn")"));
  EXPECT_EQ(texts(scan(luhn, "4111111111111111 4111111111111112")),
            std::vector<std::string>{"4111111111111111"});
  const auto unknown = compile(one_rule("X", R"("\\d{4}")", R"(, "validator": "no_such_check")"));
  EXPECT_EQ(texts(scan(unknown, "1234 5678")), (std::vector<std::string>{"1234", "5678"}));
}

TEST(RulePack, ScanSortsStablyAndScanRuleKeepsPackOrder) {
  const auto pack = compile(R"({"version": "1", "rules": [
    {"id": "B", "category": "c", "pattern": "\\d+", "severity": "s", "confidence": 0.2},
    {"id": "A", "category": "c", "pattern": "[0-9]+", "severity": "s", "confidence": 0.9},
    {"id": "B", "category": "c", "pattern": "x", "severity": "s", "confidence": 0.1}]})");
  const auto all = scan(pack, "x 12 x");
  const std::vector<Hit> want = {
      {"B", "x", 0, 1, 0.1}, {"B", "12", 2, 4, 0.2}, {"A", "12", 2, 4, 0.9}, {"B", "x", 5, 6, 0.1}};
  EXPECT_EQ(all, want);
  auto b = pack.scan_rule("x 12 x", "B");
  ASSERT_TRUE(b);
  EXPECT_EQ(texts(*b), (std::vector<std::string>{"12", "x", "x"}));
  EXPECT_EQ(pack.scan_rule("x 12 x", "b")->size(), 0u);
  // Leaving out a rule id leaves out every rule of that id, nothing else.
  EXPECT_EQ(*pack.scan_except("x 12 x", "B"), (std::vector<Hit>{{"A", "12", 2, 4, 0.9}}));
  EXPECT_EQ(*pack.scan_except("x 12 x", "b"), want);
  // Hits of a left-out rule found elsewhere come back where the full scan puts them.
  const std::string_view skipped[] = {"B"};
  EXPECT_EQ(*pack.scan_except("x 12 x", skipped, *b), want);
  EXPECT_EQ(*pack.scan_except("x 12 x", skipped, {}), (std::vector<Hit>{{"A", "12", 2, 4, 0.9}}));
}

TEST(RulePack, RuleThatCannotMatchTheTextIsNotCompiledForIt) {
  // The text holds every byte and literal the pattern needs, so the one-pass filter lets it through;
  // only their order rules a match out. (A pattern of its own: compiled forms are shared process-wide.)
  const CompiledPack pack = compile(one_rule("R", R"("[0-9]{2}q[0-9]{2}zq-uncompiled-rule")"));
  const auto& expression = pack.rules()[0].expression;
  for (const std::string text : {"12q zq-uncompiled-rule 34", "zq-uncompiled-rule 12q34"}) {
    auto scanned = pack.scan(text);
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(scanned->empty());
    auto one = pack.scan_rule(text, "R");
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->empty());
  }
  EXPECT_FALSE(expression.compiled(true));
  EXPECT_FALSE(expression.compiled(false));
  auto scanned = pack.scan("a 12q34zq-uncompiled-rule b");
  ASSERT_TRUE(scanned);
  ASSERT_EQ(scanned->size(), 1u);
  EXPECT_EQ((*scanned)[0].text, "12q34zq-uncompiled-rule");
  EXPECT_TRUE(expression.compiled(true));
}

TEST(RulePack, ExponentialBacktrackingShapesScanInLinearTime) {
  // Nested repetitions that would send a backtracking matcher into exponential work: the scan ends,
  // with the right answer.
  const auto pack = compile(one_rule("SLOW", R"("(?:a|aa)+(?:a|aa)+b")"));
  auto hits = pack.scan(std::string(5000, 'a') + "c b");
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
  hits = pack.scan(std::string(5000, 'a') + "b");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].start, 0u);
}

TEST(RulePack, NestedRepetitionRulesOfAnOverlayScan) {
  // Rules that stopped every document under a backtracking matcher: each scans the paragraph.
  const auto pack = compile(R"({"version": "1", "rules": [
    {"id": "W", "category": "c", "pattern": "(?:\\w+\\s?)+:", "severity": "s", "confidence": 0.5},
    {"id": "E", "category": "c", "pattern": "(\\w+\\s?)+$", "severity": "s", "confidence": 0.5},
    {"id": "A", "category": "c", "pattern": "(a|aa)+$", "severity": "s", "confidence": 0.5}]})");
  EXPECT_EQ(texts(scan(pack, "Vertragspartnerschaftsbedingungen, siehe: Anlage 1")),
            (std::vector<std::string>{"siehe:", "Anlage 1"}));
  EXPECT_EQ(texts(scan(pack, std::string(100, 'a') + "!")), (std::vector<std::string>{}));
}

// Every rule's own hits, stably sorted by span: what a whole-pack scan must give.
std::vector<Hit> each_rule_in_order(const CompiledPack& pack, std::string_view text) {
  std::vector<Hit> each;
  for (const rules::CompiledRule& rule : pack.rules()) {
    auto hits = rule.hits(text);
    EXPECT_TRUE(hits) << rule.id;
    if (hits) each.insert(each.end(), hits->begin(), hits->end());
  }
  std::stable_sort(each.begin(), each.end(), [](const Hit& a, const Hit& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return each;
}

TEST(BuiltinPack, OnePassPrefilterKeepsEveryHit) {
  // The whole-pack scan (filters or a set of all patterns first) against every rule searched on its
  // own, with a fresh pack and again once it has read enough long text to build its one-pass set.
  const auto compiled = CompiledPack::from_json(rules::builtin_pack_json());
  ASSERT_TRUE(compiled);
  const CompiledPack& pack = *compiled;
  ASSERT_TRUE(pack.prefiltered());
  const std::string_view cases[] = {
      "原告北京星辰科技有限公司，住所地北京市朝阳区建国路88号，统一社会信用代码91110105MA01ABCD2X，电话138123"
      "45678。",
      "Claimant: John Smith, born 01/02/1980, 42 Elm Grove, Oxford OX1 2JD; john.smith@example.com, +44 20 "
      "7946 0958.",
      "IBAN GB82 WEST 1234 5698 7654 32, SWIFT: NWBKGB2L; Case No. HCA 1234/2023; USD 1,250,000.00 (8%).",
      "Spółka Nowak i Wspólnicy sp. z o.o., ul. Marszałkowska 12/4, 00-590 Warszawa, NIP 526-000-12-46.",
      "token abc1def2ghi3jkl4mno5pqr6 中文a1b2c3d4e5f6g7h8 被告人王建国，公民身份号码310115197503120018",
      "",
  };
  // Long texts take the set's own path, and many rules' hits meet at equal spans.
  std::string joined;
  for (int round = 0; round < 30; ++round)
    for (std::string_view text : cases) joined.append(text).append(" ");
  std::string dotted;
  for (int round = 0; round < 1500; ++round) dotted += "1.2.3.4.";
  std::vector<std::string_view> inputs(std::begin(cases), std::end(cases));
  inputs.push_back(joined);
  inputs.push_back(dotted);
  const auto check = [&pack](std::string_view text) {
    const std::vector<Hit> each = each_rule_in_order(pack, text);
    auto scanned = pack.scan(text);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(*scanned, each) << text.substr(0, 80);
    EXPECT_FALSE(each.empty() && !text.empty()) << "a case that finds nothing proves little: " << text;
  };
  for (std::string_view text : inputs) check(text);
  for (int round = 0; round < 8; ++round) ASSERT_TRUE(pack.scan(std::string(1 << 20, ' ')));
  for (std::string_view text : inputs) check(text);
}

TEST(BuiltinPack, CompilesToItsRules) {
  const CompiledPack& pack = rules::builtin_pack();
  EXPECT_EQ(pack.version(), "0.22.0");
  ASSERT_EQ(pack.rules().size(), 69u);
  EXPECT_EQ(pack.rules().front().id, "EMAIL");
  EXPECT_EQ(pack.rules().back().id, "SG_UEN");
  EXPECT_TRUE(rules::builtin_pack_json().starts_with("{\n  \"version\": \"0.22.0\",\n"));
}

TEST(BuiltinPack, LayoutKeepsEveryKeyAndTheNotes) {
  auto pack = json_read::read<rules::RulePack>(rules::builtin_pack_json());
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->dialect, "common-subset-v1");
  std::vector<std::string> without_notes;
  for (const rules::Rule& r : pack->rules) {
    if (!r.notes) without_notes.push_back(r.id);
    EXPECT_FALSE(r.languages.empty() || r.jurisdictions.empty()) << r.id;
  }
  EXPECT_EQ(without_notes,
            (std::vector<std::string>{"FAX", "DRIVERS_LICENSE", "HEALTH_PLAN_NUMBER", "MEDICAL_LICENSE",
                                      "LICENSE", "ECCN", "USML_CAT", "CLASSIFICATION_MARKING"}));
  // Every rule writes validator and boundary, null when it has none, and its lists on one line.
  const std::string_view text = rules::builtin_pack_json();
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\n      \"validator\": "), 69u);
  EXPECT_EQ(count("\n      \"boundary\": "), 69u);
  EXPECT_EQ(count("\n      \"languages\": ["), 69u);
}

TEST(BuiltinPack, RulesInPackOrder) {
  struct Row {
    std::string_view id, category, validator, boundary, severity;  // "" for null
    double confidence;
    std::string_view languages, jurisdictions;  // the items, joined with ", "
  };
  const Row want[] = {
      {"EMAIL", "communication", "", "", "high", 1.0, "*", "*"},
      {"PHONE", "communication", "", "", "medium", 0.7, "*", "*"},
      {"FAX", "communication", "", "", "medium", 1.0, "en", "*"},
      {"URL", "network", "", "", "low", 1.0, "*", "*"},
      {"IP", "network", "", "no_adjacent_digit", "medium", 1.0, "*", "*"},
      {"SSN", "national_id", "", "no_adjacent_digit", "high", 1.0, "en", "US"},
      {"DRIVERS_LICENSE", "national_id", "", "", "high", 1.0, "en", "US"},
      {"PASSPORT", "national_id", "", "no_adjacent_alnum", "high", 1.0, "en, es, fr, zh, pl", "*"},
      {"SG_NRIC", "national_id", "sg_nric", "no_adjacent_alnum", "high", 1.0, "*", "SG"},
      {"HK_HKID", "national_id", "hkid", "no_adjacent_alnum", "high", 1.0, "*", "HK"},
      {"MO_BIR", "national_id", "", "no_adjacent_digit", "high", 0.85, "*", "MO"},
      {"CN_ID", "national_id", "cn_id_mod11_2", "no_adjacent_digit", "high", 1.0, "zh", "CN"},
      {"CN_USCC", "national_id", "uscc_gb32100", "no_adjacent_alnum", "high", 1.0, "zh", "CN"},
      {"CN_USCC_KEYWORD", "national_id", "", "no_adjacent_alnum", "high", 0.85, "zh, en", "CN"},
      {"FR_NIR", "national_id", "fr_nir_mod97", "no_adjacent_digit", "high", 1.0, "fr, en", "FR"},
      {"ES_DNI_NIE", "national_id", "es_dni_mod23", "no_adjacent_alnum", "high", 1.0, "es, en", "ES"},
      {"IT_CF", "national_id", "it_cf_mod26", "no_adjacent_alnum", "high", 1.0, "it, en", "IT"},
      {"PL_PESEL", "national_id", "pl_pesel_mod10", "no_adjacent_digit", "high", 0.9, "pl, en", "PL"},
      {"PL_NIP", "national_id", "pl_nip_mod11", "no_adjacent_alnum", "high", 1.0, "pl, en", "PL"},
      {"PL_REGON", "national_id", "pl_regon_mod11", "no_adjacent_alnum", "medium", 1.0, "pl, en", "PL"},
      {"PL_KRS", "national_id", "", "no_adjacent_alnum", "medium", 0.95, "pl, en", "PL"},
      {"GB_COMPANY_NUMBER", "national_id", "", "no_adjacent_alnum", "medium", 0.95, "en", "GB"},
      {"PL_ID_CARD", "national_id", "pl_id_card_mod10", "no_adjacent_alnum", "high", 0.85, "pl, en", "PL"},
      {"PL_PASSPORT", "national_id", "pl_passport_mod10", "no_adjacent_alnum", "high", 0.85, "pl, en", "PL"},
      {"DE_STEUER_ID", "national_id", "de_steuerid_mod11_10", "no_adjacent_digit", "high", 1.0, "de, en",
       "DE"},
      {"CN_MOBILE", "communication", "", "no_adjacent_digit", "high", 0.9, "zh", "CN"},
      {"CN_ORG_SUFFIX", "organization", "", "", "high", 0.95, "zh", "CN, HK, MO"},
      {"PL_ORG_SUFFIX", "organization", "", "", "high", 0.9, "pl", "PL"},
      {"CN_RESIDENCE_ADDR", "address", "", "", "high", 0.8, "zh", "CN, HK, MO"},
      {"PL_STREET_ADDR", "address", "", "no_adjacent_alnum", "high", 0.85, "pl", "PL"},
      {"PL_POSTAL_CITY", "address", "", "no_adjacent_alnum", "high", 0.8, "pl", "PL"},
      {"EN_STREET_ADDR", "address", "", "no_adjacent_alnum", "high", 0.85, "en", "GB, *"},
      {"GB_POSTCODE", "address", "", "no_adjacent_alnum", "high", 0.85, "en", "GB"},
      {"CN_CASE_NUMBER", "legal_ref", "", "", "medium", 1.0, "zh", "CN"},
      {"MRN", "healthcare", "", "", "high", 1.0, "en", "US"},
      {"HEALTH_PLAN_NUMBER", "healthcare", "", "", "high", 1.0, "en", "US"},
      {"MEDICAL_LICENSE", "healthcare", "", "", "high", 1.0, "en", "US"},
      {"ACCOUNT_NUMBER", "finance", "", "no_adjacent_alnum", "high", 1.0, "en, es, fr, zh, pl", "*"},
      {"DEVICE_ID", "healthcare", "", "", "medium", 1.0, "en", "*"},
      {"HEALTH_CONDITION", "healthcare", "", "no_adjacent_alnum", "high", 0.85, "en, zh", "*"},
      {"LICENSE", "national_id", "", "", "medium", 1.0, "en", "*"},
      {"ZIP_LT_3DIG", "healthcare", "", "no_grouped_number", "low", 0.3, "en", "US"},
      {"VIN", "national_id", "", "no_adjacent_alnum", "medium", 0.8, "en", "*"},
      {"IBAN", "finance", "iban_mod97", "no_adjacent_alnum", "high", 1.0, "*", "EU, GB, *"},
      {"PL_NRB", "finance", "pl_nrb_mod97", "no_adjacent_alnum", "high", 1.0, "pl, en", "PL"},
      {"SWIFT_BIC", "finance", "", "no_adjacent_alnum", "high", 0.85, "*", "*"},
      {"CREDIT_CARD", "finance", "luhn", "no_adjacent_digit", "high", 1.0, "*", "*"},
      {"MONEY", "finance", "", "no_adjacent_digit", "medium", 1.0, "*", "*"},
      {"PERCENT", "finance", "", "no_adjacent_digit", "low", 1.0, "*", "*"},
      {"DOB", "date", "zh_birth_suffix", "no_adjacent_alnum", "high", 1.0, "en, es, fr, zh, pl", "*"},
      {"ECCN", "export_control", "", "", "high", 1.0, "en", "US"},
      {"USML_CAT", "export_control", "", "", "high", 1.0, "en", "US"},
      {"CLASSIFICATION_MARKING", "export_control", "", "", "high", 1.0, "en", "US"},
      {"TW_ID", "national_id", "tw_id", "no_adjacent_alnum", "high", 1.0, "*", "TW"},
      {"TW_UBN", "national_id", "", "", "medium", 0.95, "zh", "TW"},
      {"TW_CASE_NUMBER", "legal", "", "", "medium", 1.0, "zh", "TW"},
      {"HK_CASE_NUMBER", "legal", "", "no_adjacent_alnum", "medium", 1.0, "*", "HK"},
      {"FR_CASE_NUMBER", "legal", "", "no_adjacent_alnum", "medium", 1.0, "fr", "FR"},
      {"ES_CASE_NUMBER", "legal", "", "", "medium", 1.0, "es", "ES"},
      {"EN_CASE_NUMBER", "legal", "", "", "medium", 1.0, "en", "*"},
      {"SECRET_TOKEN", "credential", "", "no_adjacent_alnum", "high", 0.95, "*", "*"},
      {"MASKED_CARD", "finance", "", "no_adjacent_alnum", "high", 0.95, "*", "*"},
      {"SG_PASSPORT", "national_id", "", "no_adjacent_alnum", "high", 0.85, "*", "SG"},
      {"SG_NRIC_KEYWORD", "national_id", "", "no_adjacent_alnum", "high", 0.85, "*", "SG"},
      {"SG_POSTCODE", "address", "", "no_adjacent_alnum", "high", 0.85, "en, zh", "SG"},
      {"SG_UNIT_NUMBER", "address", "", "no_adjacent_alnum", "high", 0.8, "en, zh", "SG"},
      {"REFERENCE_NUMBER", "reference", "", "no_adjacent_alnum", "medium", 0.8, "en", "*"},
      {"SG_CASE_NUMBER", "legal", "", "no_adjacent_alnum", "medium", 1.0, "*", "SG"},
      {"SG_UEN", "national_id", "", "no_adjacent_alnum", "medium", 0.95, "*", "SG"},
  };
  const auto joined = [](const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
  };
  auto pack = json_read::read<rules::RulePack>(rules::builtin_pack_json());
  ASSERT_TRUE(pack);
  ASSERT_EQ(pack->rules.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const rules::Rule& r = pack->rules[i];
    const Row& w = want[i];
    EXPECT_EQ(r.id, w.id) << i;
    EXPECT_EQ(r.category, w.category) << w.id;
    EXPECT_EQ(r.validator.value_or(""), w.validator) << w.id;
    EXPECT_EQ(r.boundary.value_or(""), w.boundary) << w.id;
    EXPECT_EQ(r.severity, w.severity) << w.id;
    EXPECT_EQ(r.confidence, w.confidence) << w.id;
    EXPECT_EQ(joined(r.languages), w.languages) << w.id;
    EXPECT_EQ(joined(r.jurisdictions), w.jurisdictions) << w.id;
  }
}

TEST(BuiltinPack, RuleExamples) {
  struct Case {
    std::string_view rule;
    std::string_view text;
    std::vector<std::string> hits;
  };
  const Case cases[] = {
      {"ZIP_LT_3DIG", "Total 12 345", {}},
      {"ZIP_LT_3DIG", "kwota 15 000,00 zł", {}},
      {"EMAIL", "联系张三zhang.san@example.com谢谢", {"zhang.san@example.com"}},
      {"EMAIL", "Zoë.Łódź@exämple.pl", {"Zoë.Łódź@exämple.pl"}},
      {"CN_ORG_SUFFIX", "有限公司", {}},
      {"CN_ORG_SUFFIX", "被告北京星辰科技有限公司", {"被告北京星辰科技有限公司"}},
      {"CN_ID", "身份证110101199003074514号", {"110101199003074514"}},
      {"CN_ID", "身份证110101199003074515号", {}},
      {"IBAN", "IBAN GB82 WEST 1234 5698 7654 32.", {"GB82 WEST 1234 5698 7654 32"}},
      {"IBAN", "IBAN GB82 WEST 1234 5698 7654 33.", {}},
      {"CREDIT_CARD", "card 4111 1111 1111 1111", {"4111 1111 1111 1111"}},
      {"PL_PESEL", "PESEL 44051401359", {"44051401359"}},
      {"PL_PESEL", "PESEL 44051401358", {}},
      {"SECRET_TOKEN", "api_key: AKIAABCDEFGHIJKLMNOP", {"api_key: AKIAABCDEFGHIJKLMNOP"}},
      {"SECRET_TOKEN", "key AKIAABCDEFGHIJKLMNOP", {"AKIAABCDEFGHIJKLMNOP"}},
      {"SECRET_TOKEN", "token=\"abc1def2ghi3jkl4mno5\"", {"token=\"abc1def2ghi3jkl4mno5"}},
      {"SECRET_TOKEN", "no lead abc1def2ghi3jkl4mno5", {}},
      {"SECRET_TOKEN", "密钥为：abcd1234efgh5678ijkl", {"密钥为：abcd1234efgh5678ijkl"}},
      {"SECRET_TOKEN",
       "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N",
       {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N"}},
      {"SECRET_TOKEN", "xAKIAABCDEFGHIJKLMNOP", {}},  // glued to a letter
      {"MASKED_CARD", "karta 4111\u00a0••••\u00a0••••\u00a01111", {"4111\u00a0••••\u00a0••••\u00a01111"}},
      {"MONEY", "Kwota 1 234,56 zł oraz USD 5,000", {"1 234,56 zł", "USD 5,000"}},
      {"DOB", "出生日期：1990年3月7日", {"出生日期：1990年3月7日"}},
  };
  const CompiledPack& pack = rules::builtin_pack();
  for (const Case& c : cases) {
    auto hits = pack.scan_rule(c.text, c.rule);
    ASSERT_TRUE(hits) << c.rule;
    EXPECT_EQ(texts(*hits), c.hits) << c.rule << " on " << c.text;
  }
}

TEST(BuiltinPack, ZipHitOfRoom) {
  auto hits = rules::builtin_pack().scan("Room 345.");
  ASSERT_TRUE(hits);
  bool found = false;
  for (const Hit& h : *hits) {
    if (h.rule_id == "ZIP_LT_3DIG") {
      EXPECT_EQ(h, (Hit{"ZIP_LT_3DIG", "345", 5, 8, 0.3}));
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(BuiltinPack, ThreadsShareOnePack) {
  const std::string text = "Call +48 601 234 567 or mail jan.kowalski@example.pl, NIP 526-000-12-46.";
  const auto want = scan(rules::builtin_pack(), text);
  std::vector<std::thread> threads;
  std::vector<std::vector<Hit>> got(4);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) got[i] = *rules::builtin_pack().scan(text);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
  EXPECT_FALSE(want.empty());
}

}  // namespace

namespace {

// Texts of the built-in pack's kinds, cut and mixed below.
const std::string_view MIXED_PIECES[] = {
    "原告北京星辰科技有限公司，住所地北京市朝阳区建国路88号，统一社会信用代码91110105MA01ABCD2X，电话13812345"
    "678。",
    "Claimant: John Smith, born 01/02/1980, 42 Elm Grove, Oxford OX1 2JD; john.smith@example.com, +44 20 "
    "7946 0958.",
    "IBAN GB82 WEST 1234 5698 7654 32, SWIFT: NWBKGB2L; Case No. HCA 1234/2023; USD 1,250,000.00 (8%).",
    "Spółka Nowak i Wspólnicy sp. z o.o., ul. Marszałkowska 12/4, 00-590 Warszawa, NIP 526-000-12-46.",
    "token abc1def2ghi3jkl4mno5pqr6 中文a1b2c3d4e5f6g7h8 被告人王建国，公民身份号码310115197503120018",
    "Call +48 601 234 567 or mail jan.kowalski@example.pl, NIP 526-000-12-46.",
    "联系张三zhang.san@example.com谢谢 Zoë.Łódź@exämple.pl 身份证110101199003074514号",
    "card 4111 1111 1111 1111 PESEL 44051401359 api_key: AKIAABCDEFGHIJKLMNOP key AKIAABCDEFGHIJKLMNOP",
    "token=\"abc1def2ghi3jkl4mno5\" 密钥为：abcd1234efgh5678ijkl xAKIAABCDEFGHIJKLMNOP Room 345.",
    "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N 1.2.3.4.5.6.7.8",
    "karta 4111\u00a0••••\u00a0••••\u00a01111 Kwota 1 234,56 zł oraz USD 5,000 出生日期：1990年3月7日",
    "Total 12 345 kwota 15 000,00 zł 有限公司 被告北京星辰科技有限公司",
};

}  // namespace

TEST(BuiltinPack, ScanOfRandomMixesEqualsEveryRuleOnItsOwn) {
  // Pieces cut at any byte (a character split too) and glued with odd bytes, short and long, with a
  // fresh pack and again once it has read enough long text to build its one-pass set.
  const auto compiled = CompiledPack::from_json(rules::builtin_pack_json());
  ASSERT_TRUE(compiled);
  const CompiledPack& pack = *compiled;
  std::mt19937 rng(63);
  const auto pick = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const std::string_view glue[] = {" ",  "",  "\n", "\xff", std::string_view("\0", 1), "x", "7",
                                   "中", "@", ".",  "-"};
  const auto mix = [&](std::size_t pieces) {
    std::string text;
    for (std::size_t n = 0; n < pieces; ++n) {
      const std::string_view piece = MIXED_PIECES[pick(std::size(MIXED_PIECES))];
      const std::size_t from = pick(3) == 0 ? pick(piece.size()) : 0;
      const std::size_t to = pick(3) == 0 ? from + pick(piece.size() - from + 1) : piece.size();
      text.append(piece.substr(from, to - from)).append(glue[pick(std::size(glue))]);
    }
    return text;
  };
  std::vector<std::string> inputs;
  for (int i = 0; i < 150; ++i) inputs.push_back(mix(1 + pick(5)));
  for (int i = 0; i < 4; ++i) inputs.push_back(mix(100 + pick(60)));  // past the short-text mark
  std::size_t hits = 0;
  const auto check = [&](const std::string& text) {
    const std::vector<Hit> each = each_rule_in_order(pack, text);
    auto scanned = pack.scan(text);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(*scanned, each) << text.substr(0, 120);
    hits += each.size();
    // A scan of one rule id asks the same filters first, and must lose no hit either.
    for (const rules::CompiledRule& rule : pack.rules()) {
      std::vector<Hit> own;
      for (const rules::CompiledRule& same : pack.rules()) {
        if (same.id != rule.id) continue;
        auto found = same.hits(text);
        ASSERT_TRUE(found);
        own.insert(own.end(), found->begin(), found->end());
      }
      auto by_id = pack.scan_rule(text, rule.id);
      ASSERT_TRUE(by_id);
      EXPECT_EQ(*by_id, own) << rule.id << ": " << text.substr(0, 120);
    }
  };
  for (const std::string& text : inputs) check(text);
  // The set is built once more than that much long text came before a long text.
  const std::string spaces((4 << 20) + 1, ' ');
  for (int round = 0; round < 2; ++round) ASSERT_TRUE(pack.scan(spaces));
  for (const std::string& text : inputs) check(text);
  EXPECT_GT(hits, inputs.size() * 2);
}

TEST(BuiltinPack, ShortTextsScannedWhileTheSetBuildsLoseNoHit) {
  // The first scans of a fresh pack, on several threads, do not wait for the set another thread
  // builds: each rule is walked over the text and compiled for it where it may match.
  const auto compiled = CompiledPack::from_json(rules::builtin_pack_json());
  ASSERT_TRUE(compiled);
  const CompiledPack& pack = *compiled;
  pack.defer_prefilter();
  std::thread warming([&pack] { EXPECT_TRUE(pack.prefiltered()); });
  std::vector<std::vector<Hit>> got(std::size(MIXED_PIECES));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < got.size(); i += 4)
        got[i] = pack.scan(MIXED_PIECES[i]).value_or(std::vector<Hit>{});
    });
  }
  for (std::thread& t : threads) t.join();
  warming.join();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::vector<Hit> each = each_rule_in_order(pack, MIXED_PIECES[i]);
    EXPECT_FALSE(each.empty()) << MIXED_PIECES[i];
    EXPECT_EQ(got[i], each) << MIXED_PIECES[i];
  }
  for (std::string_view text : MIXED_PIECES)
    EXPECT_EQ(*pack.scan(text), each_rule_in_order(pack, text)) << text;
}

TEST(BuiltinPack, NarrowFormsFindWhatThePatternsFindOnLatinText) {
  // Each rule's pattern compiled whole against the narrow form a scan of Latin-script text takes.
  auto pack = json_read::read<rules::RulePack>(rules::builtin_pack_json());
  ASSERT_TRUE(pack);
  const std::string_view texts[] = {
      "Claimant: John Smith, born 01/02/1980, 42 Elm Grove, Oxford OX1 2JD; john.smith@example.com, +44 20 "
      "7946 0958.",
      "IBAN GB82 WEST 1234 5698 7654 32, SWIFT: NWBKGB2L; Case No. HCA 1234/2023; USD 1,250,000.00 (8%).",
      "Spółka Nowak i Wspólnicy sp. z o.o., ul. Marszałkowska 12/4, 00-590 Warszawa, NIP 526-000-12-46, "
      "PESEL 44051401359, tel. +48 22 123 45 67, REGON 123456785.",
      "M. Étienne Lefèvre, né le 3 mars 1975, 12 rue de l\u2019Église, 75004 Paris \u2013 "
      "n\u00b0 s\u00e9cu 1 75 03 75 116 005 42, \u20ac12\u00a0500,00 \u00abpay\u00e9\u00bb.",
      "D. José Núñez, DNI 12345678Z, NIE X1234567L, C/ Mayor 5, 28013 Madrid; Avda. de la Constitución 3.",
      "Card 4111\u20091111\u20091111\u20091111, exp. 12/27; SSN 123-45-6789; EIN 12-3456789; "
      "\u201cProject Falcon\u201d; Steuer-ID 65 929 970 489; ſ and \u2071.",
      "Blk 123 Ang Mo Kio Ave 3 #04-567 S(560123); HKID A123456(3); NRIC S1234567D; Tel 9123 4567.",
  };
  for (const rules::Rule& rule : pack->rules) {
    auto full = pattern::Regex::compile(rule.pattern);
    auto lazy = pattern::LazyRegex::prepare(rule.pattern);
    ASSERT_TRUE(full && lazy) << rule.id;
    auto narrow = lazy->get(true);
    ASSERT_TRUE(narrow) << rule.id;
    for (std::string_view text : texts) {
      ASSERT_TRUE(pattern::is_narrow(text)) << text;
      const auto want = full->find_all_spans(text);
      const auto got = (*narrow)->find_all_spans(text);
      ASSERT_EQ(got.size(), want.size()) << rule.id << " on " << text;
      for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(got[i].start == want[i].start && got[i].end == want[i].end) << rule.id << " on " << text;
    }
  }
}
