#include "engine/src/overlay.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/rules.h"
#include "engine/src/stoplist.h"

namespace {

using overlay::Overlay;
using overlay::OverlayError;

// An overlay text from the fields given as JSON members after the three required keys.
std::string with(std::string_view members, std::string_view id = "acme", std::string_view base = "0.22") {
  std::string text = R"({"id": ")" + std::string(id) + R"(", "version": "1", "base_version": ")" + std::string(base) + "\"";
  if (!members.empty()) text += ", " + std::string(members);
  return text + "}";
}

std::string error_of(const std::string& text) {
  auto o = Overlay::from_json(text);
  return o ? "" : o.error().message();
}

Overlay read(const std::string& text) {
  auto o = Overlay::from_json(text);
  EXPECT_TRUE(o) << text << "\n" << (o ? "" : o.error().message());
  return o ? std::move(*o) : Overlay{};
}

std::string rule(std::string_view id, std::string_view pattern = "x") {
  return R"({"id": ")" + std::string(id) + R"(", "category": "c", "pattern": ")" + std::string(pattern) +
         R"(", "severity": "low", "confidence": 1.0})";
}

TEST(Overlay, IdsAreSlugs) {
  const std::string long_id(65, 'a');
  for (const std::string& id : {std::string("acme-2024.r1"), std::string("0x"), std::string(64, 'a')}) {
    EXPECT_EQ(error_of(with("", id)), "") << id;
  }
  for (const std::string id : {"Acme", "-acme", "_acme", "acme corp", "ácme", "", long_id.c_str()}) {
    EXPECT_EQ(error_of(with("", id)), "overlay: id \"" + id + "\" is not a slug (lower-case letters, digits, - _ .)")
        << id;
  }
}

TEST(Overlay, ValidationMessages) {
  struct Case {
    std::string text;
    std::string message;  // empty: it reads
  };
  const Case cases[] = {
      {R"({"id": "a", "version": "  ", "base_version": "0.22"})", "overlay: version is empty"},
      {R"({"id": "a", "version": "beta", "base_version": "0.22"})", ""},
      {with("", "a", " 0.22.0 "), ""},
      {with("", "a", ">=0.20"), ""},
      {with("", "a", ">= 0.20"), ""},
      {with("", "a", "+1.0"), ""},
      {with("", "a", ">="), "overlay: base_version \">=\" is neither a version nor >=version"},
      {with("", "a", "0.22b"), "overlay: base_version \"0.22b\" is neither a version nor >=version"},
      {with("", "a", "0.22.x"), "overlay: base_version \"0.22.x\" is neither a version nor >=version"},
      {with("", "a", "0.22..1"), "overlay: base_version \"0.22..1\" is neither a version nor >=version"},
      {with(R"("known_orgs": [{"name": "", "kind": "Org", "source": "x"}])"),
       "overlay: known_orgs \"\": kind \"Org\", only \"org\""},
      {with(R"("known_orgs": [{"name": "Acme", "kind": "org", "short": "", "source": "x"}])"),
       "overlay: known_orgs: an empty name or short form"},
      {with(R"("known_orgs": [{"name": "Acme", "kind": "org"}])"),
       "overlay parse error: missing field `source` at line 1 column 101"},
      {with(R"("known_orgs": [{"name": "A\"c", "kind": "org", "source": " "}])"),
       "overlay: known_orgs \"A\\\"c\": no source"},
      {with(R"("known_orgs": [{"name": "Acme", "kind": "org", "source": "x", "web": "y"}])"),
       "overlay parse error: unknown field `web`, expected one of `name`, `kind`, `short`, `source` at line 1 "
       "column 122"},
      {with(R"("defined_terms": [{"term": " ", "means": "m"}])"), "overlay: defined_terms: an empty term"},
      {with(R"("allow_terms": ["ok", "\t"])"), "overlay: allow_terms: an empty term"},
      {with(R"("code_name_openers": ["Project", "代号", " Codename "])"), ""},
      {with(R"("code_name_openers": ["Phase2"])"), "overlay: code_name_openers \"Phase2\": one word of letters only"},
      {with(R"("code_name_openers": ["Project X"])"),
       "overlay: code_name_openers \"Project X\": one word of letters only"},
      {with(R"("code_name_openers": ["R&D"])"), "overlay: code_name_openers \"R&D\": one word of letters only"},
      {with(R"("add_rules": [{"id": "A", "category": "c", "severity": "s", "confidence": 1}])"),
       "overlay: add_rules: missing field `pattern` at line 1 column 62"},
      {with(R"("add_rules": [[1]])"), "overlay parse error: invalid type: sequence, expected a map at line 1 column 69"},
      {with(R"("colour": "red")"), "overlay parse error: unknown field `colour`, expected one of `id`, `version`, "
                                   "`base_version`, `description`, `add_rules`, `suppress_rule_ids`, `allow_terms`, "
                                   "`known_orgs`, `code_name_openers`, `defined_terms` at line 1 column 63"},
      {with("") + " x", "overlay parse error: trailing characters at line 1 column 56"},
      {R"(["a", "1", "0.22", null, [], ["X"]])", ""},  // the array form, in table order
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(Overlay, VersionParts) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(overlay::version_parts("0.22.0"), (V{0, 22, 0}));
  EXPECT_EQ(overlay::version_parts(" 1 "), (V{1}));
  EXPECT_EQ(overlay::version_parts("+1.007"), (V{1, 7}));
  EXPECT_EQ(overlay::version_parts("18446744073709551615"), (V{UINT64_MAX}));
  for (std::string_view bad : {"0.22.0-rc1", "r1", "", "+", "1.", "18446744073709551616", "-1"}) {
    EXPECT_FALSE(overlay::version_parts(bad)) << bad;
  }
}

TEST(Overlay, BaseCheck) {
  struct Case {
    std::string_view base;
    std::string_view pack;
    bool ok;
  };
  const Case cases[] = {
      {"0.22", "0.22.0", true},    {"0.22.1", "0.22.0", false}, {">=0.21.5", "0.22", true},
      {">=0.23", "0.22.9", false}, {">=0.22", "0.22.0-rc1", false}, {"0.22.0", "0.22.0-rc1", false},
      {">=0.22.0", "0.22", true},  {"0.22", "0.21.9", false},
  };
  for (const Case& c : cases) {
    const Overlay o = read(with("", "a", c.base));
    const auto r = o.check_base(c.pack);
    EXPECT_EQ(r.has_value(), c.ok) << c.base << " vs " << c.pack;
    if (!r) {
      EXPECT_EQ(r.error().message(),
                "overlay needs base rule pack " + std::string(c.base) + "; this one is " + std::string(c.pack));
    }
  }
}

const std::string BASE = R"({"version": "0.22.0", "dialect": "d", "rules": [
  {"id": "EMAIL", "category": "c", "pattern": "@", "boundary": null, "severity": "high", "confidence": 1.0},
  {"id": "DUP", "category": "c", "pattern": "a", "boundary": null, "severity": "s", "confidence": 0.5},
  {"id": "DUP", "category": "c", "pattern": "b", "boundary": null, "severity": "s", "confidence": 2}]})";

std::string merge_error(const std::string& members, const std::string& base = BASE) {
  auto merged = read(with(members)).apply_to_pack(base);
  return merged ? "" : merged.error().message();
}

TEST(Overlay, MergeFaults) {
  EXPECT_EQ(merge_error(R"("suppress_rule_ids": ["ZZ_RULE", "AA_RULE"])"),
            "overlay suppresses rule AA_RULE, which the base rule pack does not have");
  EXPECT_EQ(merge_error(R"("add_rules": [)" + rule("EMAIL") + "]"),
            "overlay adds rule EMAIL, which the base rule pack already has");
  EXPECT_EQ(merge_error(R"("add_rules": [)" + rule("NEW") + ", " + rule("NEW") + "]"),
            "overlay adds rule NEW, which the base rule pack already has");
  EXPECT_EQ(merge_error(R"("add_rules": [)" + rule("BAD", "(?<=a)b") + "]"),
            "overlay rules do not compile: rule BAD: regex rejected (outside the common subset?): "
            "look-around is not supported");
  EXPECT_EQ(merge_error("", R"({"version": "0.22.0", "rules": {}})"),
            "overlay rules do not compile: the base pack has no rules");
  EXPECT_EQ(merge_error("", R"({"version": 22, "rules": []})"), "overlay needs base rule pack 0.22; this one is ");
  EXPECT_EQ(merge_error("", R"({"version": "0.22.0", "rules": [})"),
            "overlay parse error: expected value at line 1 column 33");
}

TEST(Overlay, MergedTextIsSortedCompactAndKeepsNumberForms) {
  const Overlay o = read(with(R"("suppress_rule_ids": ["EMAIL"], "add_rules": [)" + rule("EMAIL", "mail") + "]"));
  auto merged = o.apply_to_pack(BASE);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(*merged,
            R"({"dialect":"d","rules":[)"
            R"({"boundary":null,"category":"c","confidence":0.5,"id":"DUP","pattern":"a","severity":"s"},)"
            R"({"boundary":null,"category":"c","confidence":2,"id":"DUP","pattern":"b","severity":"s"},)"
            R"({"category":"c","confidence":1.0,"id":"EMAIL","pattern":"mail","severity":"low"}],"version":"0.22.0"})");
  // Suppressing an id two rules share removes both.
  auto without = read(with(R"("suppress_rule_ids": ["DUP"])")).apply_to_pack(BASE);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->find("DUP"), std::string::npos);
}

TEST(Overlay, BuiltinPackMergesAndCompiles) {
  const Overlay o = read(with(R"("suppress_rule_ids": ["EMAIL"], "add_rules": [)" + rule("EMAIL", "[a-z]+@acme\\\\.com") + "]"));
  auto merged = o.apply_to_pack(rules::builtin_pack_json());
  ASSERT_TRUE(merged) << merged.error().message();
  auto pack = rules::CompiledPack::from_json(*merged);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->rules().size(), 69u);
  EXPECT_EQ(pack->rules().back().id, "EMAIL");
  EXPECT_EQ(pack->rules().front().id, "PHONE");
  EXPECT_NE(merged->find(R"("confidence":1.0)"), std::string::npos);
  EXPECT_NE(merged->find(R"("confidence":0.85)"), std::string::npos);
  EXPECT_TRUE(merged->starts_with(R"({"dialect":"common-subset-v1","rules":[{"boundary":null,"category":)"));
}

TEST(Overlay, LexiconFeedFromTheFile) {
  const Overlay o = read(with(R"("known_orgs": [{"name": " Acme Ltd ", "kind": "org", "short": "Acme", "source": "s"}],
    "defined_terms": [{"term": "the Buyer"}], "allow_terms": [" Acme Park "])"));
  const std::map<std::string, std::optional<std::string>> deny = {
      {"Acme Ltd", "organization"}, {"Acme", "organization"}, {"the Buyer", "organization"}};
  const lexicon::Lexicon lx = o.lexicon();
  EXPECT_EQ(lx.overlay_deny(), deny);
  EXPECT_EQ(lx.overlay_allow_terms(), std::vector<std::string>{"Acme Park"});
  EXPECT_EQ(o.known_orgs[0].name, " Acme Ltd ");  // held as written
}

TEST(OverlayLexicon, NamesShortFormsAndDefinedTermsTrimmed) {
  overlay::Overlay o;
  o.known_orgs = {{" Acme Holdings ", "org", " Acme ", "client"}, {"Bolt AG", "org", std::nullopt, "client"}};
  o.defined_terms = {{"\tthe Purchaser ", "Acme Holdings", std::nullopt}};
  o.allow_terms = {" Smith ", "  "};
  const lexicon::Lexicon lx = o.lexicon();
  const std::map<std::string, std::optional<std::string>> want = {{"Acme Holdings", "organization"},
                                                                  {"Acme", "organization"},
                                                                  {"Bolt AG", "organization"},
                                                                  {"the Purchaser", "organization"}};
  EXPECT_EQ(lx.overlay_deny(), want);
  EXPECT_EQ(lx.overlay_allow_terms(), std::vector<std::string>{"Smith"});
  EXPECT_TRUE(lx.deny().empty() && lx.allow().empty() && lx.kinds().empty());
}

TEST(OverlayLexicon, EmptyOverlayGivesAnEmptyLexicon) {
  EXPECT_TRUE(overlay::Overlay{}.lexicon() == lexicon::Lexicon());
}

TEST(Overlay, OpenersReachCodeNameDetection) {
  const Overlay o = read(with(R"("code_name_openers": [" Vorhaben", "Codename"])"));
  EXPECT_EQ(overlay::code_name_openers(o), (std::vector<std::string>{"vorhaben", "codename"}));
  EXPECT_FALSE(stoplist::is_code_name_opener("vorhaben"));
  stoplist::set_overlay_code_name_openers(overlay::code_name_openers(o));
  EXPECT_TRUE(stoplist::is_code_name_opener("vorhaben"));
  stoplist::set_overlay_code_name_openers({});
  EXPECT_FALSE(stoplist::is_code_name_opener("vorhaben"));
}

}  // namespace
