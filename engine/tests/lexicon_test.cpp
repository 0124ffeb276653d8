#include "engine/src/lexicon.h"

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/json_read.h"
#include "engine/src/zhconv.h"

namespace {

using lexicon::Lexicon;
using lexicon::LexiconHit;
using Ranges = std::vector<lexicon::Range>;
using Strings = std::vector<std::string>;

// A compact view of hits: "text@start-end[kind]" with "+o" for overlay hits.
std::string dump(const std::vector<LexiconHit>& hits) {
  std::string out;
  for (const LexiconHit& h : hits) {
    if (!out.empty()) out += ' ';
    out += h.text + "@" + std::to_string(h.start) + "-" + std::to_string(h.end);
    if (h.kind) out += "[" + *h.kind + "]";
    if (h.from_overlay) out += "+o";
  }
  return out;
}

TEST(Lexicon, TraditionalTermsAreStoredSimplified) {
  const Lexicon lx({"國會"}, {"證據"});
  EXPECT_EQ(lx.deny_terms(), Strings{"国会"});
  EXPECT_EQ(lx.allow_terms(), Strings{"证据"});
  for (std::string_view text : {"在國會", "在国会"}) {
    const zhconv::Simplified view = zhconv::t2s_normalize(text);
    EXPECT_EQ(dump(lx.deny_hits(view.view())), "国会@3-9") << text;
  }
}

TEST(Lexicon, BlankTermsAreNeverAddedAndSpacesAreKept) {
  const Lexicon lx({"", " ", "\u3000\t", " Acme "}, {"", "\u00A0"});
  EXPECT_EQ(lx.deny_terms(), Strings{" Acme "});
  EXPECT_TRUE(lx.allow_terms().empty());
  EXPECT_EQ(dump(lx.deny_hits("Acme, Acme Ltd and AcmeCo")), " Acme @5-11");
  EXPECT_TRUE(Lexicon::overlay({{" ", "organization"}, {"", std::nullopt}}, {" "}) == Lexicon());
  Lexicon kinds = Lexicon::with_kinds({{"  ", "person"}}, {});
  EXPECT_TRUE(kinds == Lexicon());
}

TEST(Lexicon, UserTermsMatchAnywhereOverlayTermsAsWholeWords) {
  const Lexicon user({"Li"}, {});
  EXPECT_EQ(dump(user.deny_hits("Limited")), "Li@0-2");
  const Lexicon overlay = Lexicon::overlay({{"Li", "person"}, {"123", std::nullopt}}, {});
  EXPECT_EQ(dump(overlay.deny_hits("Limited")), "");
  EXPECT_EQ(dump(overlay.deny_hits("Li,")), "Li@0-2[person]+o");
  EXPECT_EQ(dump(overlay.deny_hits("1Li")), "Li@1-3[person]+o");
  EXPECT_EQ(dump(overlay.deny_hits("李Li")), "Li@3-5[person]+o");
  EXPECT_EQ(dump(overlay.deny_hits("A1234 x123")), "");
  EXPECT_EQ(dump(overlay.deny_hits("(123)")), "123@1-4+o");
}

// Terms ruled out before a search are only those the paragraph cannot hold: a term at either edge,
// one byte long, of many-byte characters, or made of pairs the paragraph holds apart.
TEST(Lexicon, EveryHeldTermIsFound) {
  const Lexicon lx({"x", "Ann", "nna", "Żółć", "ab", "aaa", "Anna Lee", "e@f.org"}, {});
  struct Case {
    std::string_view text;
    std::string_view hits;
  };
  const Case CASES[] = {
      {"x", "x@0-1"},
      {"Anna", "Ann@0-3 nna@1-4"},
      {"to Anna Lee", "Ann@3-6 Anna Lee@3-11 nna@4-7"},
      {"ab", "ab@0-2"},
      {"aa ab", "ab@3-5"},  // "aaa" has only pairs the text holds, and is not there
      {"Żółć", "Żółć@0-8"},
      {"Żół ółć", ""},
      {"e@f.org", "e@f.org@0-7"},
      {"e@f org", ""},
  };
  for (const Case& c : CASES) EXPECT_EQ(dump(lx.deny_hits(c.text)), c.hits) << c.text;
}

// A term stands where a reader sees it: other white space between its words, the other canonical form
// of its accented letters (a text written decomposed, or a term typed so), full-width letters.
TEST(Lexicon, TermsAreFoundAsAReaderSeesThem) {
  const Lexicon lx({"John Smith", "Anna M\u00FCller", "Jose\u0301 Pe\u0301rez", " Acme  Ltd",
                    "Acme\u00A0Corp", "\u5F20\u3000\u4F1F"},
                   {});
  struct Case {
    std::string_view text;
    std::string_view hits;
  };
  const Case CASES[] = {
      {"by John\u00A0Smith.", "John Smith@3-14"},
      {"by John\u2009Smith", "John Smith@3-15"},
      {"by John\u3000Smith", "John Smith@3-15"},
      {"by John\tSmith", "John Smith@3-13"},
      {"by John \u00A0 Smith", "John Smith@3-16"},
      {"JohnSmith, John-Smith, John Smithers", "John Smith@23-33"},
      {"Mrs Anna Mu\u0308ller", "Anna M\u00FCller@4-17"},
      {"Mrs Anna\u00A0M\u00FCller", "Anna M\u00FCller@4-17"},
      {"Jos\u00E9 P\u00E9rez", "Jose\u0301 Pe\u0301rez@0-12"},
      {"Jose\u0301 Pe\u0301rez", "Jose\u0301 Pe\u0301rez@0-14"},
      {"by \uFF2A\uFF4F\uFF48\uFF4E\u3000\uFF33\uFF4D\uFF49\uFF54\uFF48", "John Smith@3-33"},
      // white space at a term's ends is kept as it is
      {"the Acme\u00A0Ltd, TheAcme Ltd", " Acme  Ltd@3-13"},
      // a term's own white space past ASCII stands for any other too
      {"Acme Corp", "Acme\u00A0Corp@0-9"},
      {"Acme\u2003Corp", "Acme\u00A0Corp@0-11"},
      {"\u81F4\u5F20 \u4F1F", "\u5F20\u3000\u4F1F@3-10"},
  };
  for (const Case& c : CASES) EXPECT_EQ(dump(lx.deny_hits(c.text)), c.hits) << c.text;
}

// A term's words are each tested against the text before any search: a word of one letter, white
// space of any kind between words, and a word missing anywhere in the term.
TEST(Lexicon, EveryWordOfATermIsTested) {
  const Lexicon lx({"J Smith", "Anna\u3000Lee", "Mark Twain Jr"}, {});
  struct Case {
    std::string_view text;
    std::string_view hits;
  };
  const Case CASES[] = {
      {"by J Smith", "J Smith@3-10"},
      {"by K Smith", ""},
      {"Anna Lee and Anna\u2003Lee", "Anna\u3000Lee@0-8 Anna\u3000Lee@13-23"},
      {"Anna Leigh", ""},
      {"Mark Twain Jr.", "Mark Twain Jr@0-13"},
      {"Mark Twain Sr.", ""},
      {"Mark Twan Jr.", ""},
  };
  for (const Case& c : CASES) EXPECT_EQ(dump(lx.deny_hits(c.text)), c.hits) << c.text;
}

TEST(Lexicon, TermsAreFoundAsALinkWritesThem) {
  const Lexicon lx({"Margaret Hollings", "Ren\u00E9e Dubois", "jo@example.com"}, {});
  struct Case {
    std::string_view text;
    std::string_view hits;
  };
  const Case CASES[] = {
      {"file:///tmp/Margaret%20Hollings.html", "Margaret Hollings@12-31"},
      {"?q=Margaret+Hollings&x", "Margaret Hollings@3-20"},
      {"?q=Margaret%20%20Hollings", "Margaret Hollings@3-25"},
      {"/Ren%C3%A9e%20Dubois/", "Ren\u00E9e Dubois@1-20"},
      {"/Ren%c3%a9e+Dubois", "Ren\u00E9e Dubois@1-18"},
      {"/Rene%CC%81e%20Dubois", "Ren\u00E9e Dubois@1-21"},  // decomposed
      {"mailto:jo%40example.com", "jo@example.com@7-23"},
      {"Margaret%20 Hollings", "Margaret Hollings@0-20"},
      // "+" beside white space is "and"; another escape, or "%25" (a "%" itself), is no space
      {"Margaret + Hollings, Margaret%2CHollings, Margaret%2520Hollings", ""},
  };
  for (const Case& c : CASES) EXPECT_EQ(dump(lx.deny_hits(c.text)), c.hits) << c.text;
}

// A word of a term may open with what a link writes for a space ("+48", "%20"): the gap before it
// ends where the word begins.
TEST(Lexicon, TermWordsOpeningWithAPlusOrAnEscape) {
  const Lexicon lx({"tel. +48", "a %20b"}, {});
  struct Case {
    std::string_view text;
    std::string_view hits;
  };
  const Case CASES[] = {
      {"tel. +48 601 234 567", "tel. +48@0-8"},
      {"tel.  +48", "tel. +48@0-9"},
      {"tel.++48", "tel. +48@0-8"},
      {"tel.%20+48", "tel. +48@0-10"},
      {"tel. + +48, tel.+ +48", ""},  // "+" beside white space is "and"
      {"a %20b, a%20%20b", "a %20b@0-6 a %20b@8-16"},
  };
  for (const Case& c : CASES) EXPECT_EQ(dump(lx.deny_hits(c.text)), c.hits) << c.text;
}

TEST(Lexicon, UserTermHidesTheSameOverlayTerm) {
  const Lexicon lx = Lexicon::with_kinds({{"Acme", "CODENAME"}}, {})
                         .merged(Lexicon::overlay({{"Acme", "organization"}}, {}));
  EXPECT_EQ(dump(lx.deny_hits("Acme and Acme")), "Acme@0-4[CODENAME] Acme@9-13[CODENAME]");
}

TEST(Lexicon, HitsSortedWithNestedTermsKept) {
  const Lexicon lx = Lexicon({"Acme Corp", "Acme", "Corp"}, {})
                         .merged(Lexicon::overlay({{"Corp", std::nullopt}, {"Acme Corp", "org"}}, {}));
  // The overlay's Acme Corp shares its range with the user's and is dropped; its Corp is a user term.
  EXPECT_EQ(dump(lx.deny_hits("Acme Corp")), "Acme@0-4 Acme Corp@0-9 Corp@5-9");
  EXPECT_EQ(dump(Lexicon({"aa"}, {}).deny_hits("aaaaa")), "aa@0-2 aa@2-4");
}

// A term that is not valid UTF-8 (a Latin-1 é typed into a terminal) never matches part of a
// character: 院 is E9 99 A2.
TEST(Lexicon, MalformedTermsNeverSplitACharacter) {
  const Lexicon lx = Lexicon({"\xE9", "\x99"}, {"\xA2", "\xE9\x99"})
                         .merged(Lexicon::overlay({{"\xE9", std::nullopt}}, {"\x99\xA2"}));
  EXPECT_EQ(dump(lx.deny_hits("本院")), "");
  EXPECT_EQ(lx.allow_ranges("本院"), Ranges{});
  EXPECT_EQ(dump(lx.deny_hits("\xE9 x")), "\xE9@0-1");  // a malformed byte of the text itself
  EXPECT_EQ(lexicon::word_matches("院\xE9", "\xE9"), (Ranges{{3, 4}}));
}

TEST(WordMatches, EdgesOfLatinLettersAndDigits) {
  const struct {
    std::string_view text, term;
    Ranges want;
  } cases[] = {
      {"aaa", "aa", {}},
      {"a-a-a", "a-a", {{0, 3}}},
      {"xa-a-a", "a-a", {{3, 6}}},
      {"Xaab aab", "aab", {{5, 8}}},
      {"éLi Li", "Li", {{5, 7}}},  // é is a Latin letter
      {"×Li÷", "Li", {{2, 4}}},    // × and ÷ are not
      {"Liα", "Li", {{0, 2}}},     // Greek letters are no Latin letters
      {"a123 1234 x-123", "123", {{12, 15}}},
      {"李四李四", "李四", {{0, 6}, {6, 12}}},  // no rule for a Han character
      {"anything", "", {}},
      {"a b", " ", {}},
      {"", "a", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lexicon::word_matches(c.text, c.term), c.want) << c.term << " in " << c.text;
}

TEST(Lexicon, Kinds) {
  Lexicon lx({"Acme", "國"}, {});
  lx.set_deny_kind("Other", "person");  // not a deny term
  EXPECT_TRUE(lx.kinds().empty());
  lx.set_deny_kind("國", "  x ");  // folded term, kind kept as written
  EXPECT_EQ(lx.kinds().at("国"), "  x ");
  lx.set_deny_kind("国", "   ");  // a blank kind removes it
  EXPECT_TRUE(lx.kinds().empty());

  const Lexicon kinds = Lexicon::with_kinds({{"Acme", "organization"}, {"Acme", std::nullopt}}, {});
  EXPECT_EQ(kinds.deny_entries(), (std::vector<lexicon::DenyEntry>{{"Acme", std::nullopt}}));

  const Lexicon a = Lexicon::with_kinds({{"Acme", "organization"}, {"Bolt", "person"}}, {});
  const Lexicon b = Lexicon::with_kinds({{"Acme", "CODENAME"}}, {"Zed"});
  EXPECT_EQ(a.merged(b).deny_entries(),
            (std::vector<lexicon::DenyEntry>{{"Acme", "CODENAME"}, {"Bolt", "person"}}));
  EXPECT_EQ(a.merged(b).allow_terms(), Strings{"Zed"});
}

TEST(Lexicon, ClearedAndWithout) {
  const Lexicon lx = Lexicon::with_kinds({{"Acme", "organization"}}, {"Smith"})
                         .merged(Lexicon::overlay({{"Bolt", std::nullopt}}, {"Jones"}));
  const Lexicon no_deny = lx.cleared(false);
  EXPECT_TRUE(no_deny.deny().empty());
  EXPECT_TRUE(no_deny.kinds().empty());
  EXPECT_EQ(no_deny.allow_terms(), Strings{"Smith"});
  const Lexicon no_allow = lx.cleared(true);
  EXPECT_TRUE(no_allow.allow().empty());
  EXPECT_EQ(no_allow.kinds(), lx.kinds());
  EXPECT_EQ(no_allow.overlay_deny(), lx.overlay_deny());
  EXPECT_EQ(no_allow.overlay_allow_terms(), Strings{"Jones"});

  const Lexicon gone = lx.without(false, "Acme");
  EXPECT_TRUE(gone.deny().empty());
  EXPECT_TRUE(gone.kinds().empty());
  EXPECT_TRUE(lx.without(true, "Smith").allow().empty());
  EXPECT_TRUE(lx.without(true, "Nobody") == lx);
  EXPECT_TRUE(Lexicon({"國"}, {}).without(false, "國").deny().empty());
}

// A term's search data is made on the first search: every change after it, to the lexicon or to a
// copy, is searched as it now is, and the copies not changed keep finding what they held.
TEST(Lexicon, SearchesFollowChangesMadeAfterASearch) {
  const std::string text = "FALCON, Anna met Bolt";
  Lexicon lx = Lexicon::with_kinds({{"Anna Falcon", "person"}}, {});
  EXPECT_EQ(dump(lx.deny_hits(text)), "Anna Falcon@0-12[person]");
  const Lexicon before = lx;
  lx.set_deny_kind("Anna Falcon", "CODENAME");  // a codename is found only as written
  EXPECT_EQ(dump(lx.deny_hits(text)), "");
  EXPECT_EQ(dump(before.deny_hits(text)), "Anna Falcon@0-12[person]");
  lx.set_deny_kind("Anna Falcon", "person");
  EXPECT_EQ(dump(lx.deny_hits(text)), "Anna Falcon@0-12[person]");

  EXPECT_EQ(dump(before.merged(Lexicon({"Bolt"}, {})).deny_hits(text)),
            "Anna Falcon@0-12[person] Bolt@17-21");
  EXPECT_EQ(dump(before.without(false, "Anna Falcon").deny_hits(text)), "");
  EXPECT_EQ(dump(before.cleared(false).deny_hits(text)), "");
  Lexicon read = before;
  read = *Lexicon::from_json(R"({"deny":["Bolt"],"allow":[]})");
  EXPECT_EQ(dump(read.deny_hits(text)), "Bolt@17-21");
  EXPECT_EQ(dump(before.deny_hits(text)), "Anna Falcon@0-12[person]");
}

// Threads that search one lexicon at once share the search data made by the first of them.
TEST(Lexicon, SearchesFromManyThreadsAtOnce) {
  const Lexicon lx =
      Lexicon::with_kinds({{"Anna Falcon", "person"}, {"Brightwater Holdings", "organization"}}, {});
  const std::string text = "FALCON, Anna of BRIGHTWATER HOLDINGS";
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = dump(lx.deny_hits(text)); });
  for (std::thread& t : threads) t.join();
  for (const std::string& s : seen)
    EXPECT_EQ(s, "Anna Falcon@0-12[person] Brightwater Holdings@16-36[organization]");
}

TEST(Lexicon, AllowRanges) {
  const Lexicon lx = Lexicon({}, {"ab", "Li"}).merged(Lexicon::overlay({}, {"Li", "b"}));
  EXPECT_EQ(lx.allow_ranges("abab"), (Ranges{{0, 2}, {2, 4}}));
  EXPECT_EQ(lx.allow_ranges("Li Limited"), (Ranges{{0, 2}, {3, 5}}));  // the overlay's Li once
  // A user's allow term holds its text in any letter case, on character boundaries.
  const Lexicon street({}, {"Falcon Street", "Łódź"});
  EXPECT_EQ(street.allow_ranges("FALCON STREET, falcon street, Falcon Str"), (Ranges{{0, 13}, {15, 28}}));
  EXPECT_EQ(street.allow_ranges("ŁÓDŹ łódź"), (Ranges{{0, 7}, {8, 15}}));
  // Overlay terms stay exact.
  EXPECT_EQ(Lexicon::overlay({}, {"Li"}).allow_ranges("LI"), Ranges{});
}

TEST(DenyKindLabel, Words) {
  const struct {
    std::string_view word;
    std::optional<std::string_view> want;
  } cases[] = {
      {" Company ", "organization"},
      {"PEOPLE", "person"},
      {"Code_Name", "CODENAME"},
      {"location", "address"},
      {"Org.", std::nullopt},
      {"auto", std::nullopt},
      {"", std::nullopt},
      {"ORGANİSATION", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lexicon::deny_kind_label(c.word), c.want) << c.word;
}

TEST(LexiconJson, WritesCompactlyInSetOrder) {
  const Lexicon lx({"b", "a", "國"}, {"z"});
  EXPECT_EQ(lx.to_json(), R"({"deny":["a","b","国"],"allow":["z"]})");
  Lexicon kinds = Lexicon::with_kinds({{"b", "person"}, {"a", "org\"x"}}, {});
  EXPECT_EQ(kinds.to_json(), R"({"deny":["a","b"],"allow":[],"kinds":{"a":"org\"x","b":"person"}})");
  EXPECT_EQ(Lexicon::from_json(kinds.to_json()).value(), kinds);
  EXPECT_EQ(Lexicon::from_json(lx.to_json()).value(), lx);
  // The overlay terms are never written.
  EXPECT_EQ(Lexicon::overlay({{"x", std::nullopt}}, {"y"}).to_json(), R"({"deny":[],"allow":[]})");
}

TEST(LexiconJson, Reads) {
  const struct {
    std::string_view json;
    Strings deny, allow;
    std::size_t kinds;
  } cases[] = {
      {R"({"deny":[],"allow":[]})", {}, {}, 0},
      {R"([[],[]])", {}, {}, 0},
      {R"([["a"],["b"],{"a":"person"}])", {"a"}, {"b"}, 1},
      {R"({"allow":["x"],"deny":["b","a","b"],"other":{"n":[1,{}]}})", {"a", "b"}, {"x"}, 0},
      {R"({"deny":["國"],"allow":[],"kinds":{"gone":"person"}})", {"國"}, {}, 1},  // as stored
      {R"({"deny":[""," ","\u3000"],"allow":["\t"]})", {}, {}, 0},                 // blank terms skipped
  };
  for (const auto& c : cases) {
    const auto lx = Lexicon::from_json(c.json);
    ASSERT_TRUE(lx) << c.json << ": " << lx.error().text();
    EXPECT_EQ(lx->deny_terms(), c.deny) << c.json;
    EXPECT_EQ(lx->allow_terms(), c.allow) << c.json;
    EXPECT_EQ(lx->kinds().size(), c.kinds) << c.json;
    EXPECT_TRUE(lx->overlay_deny().empty() && lx->overlay_allow().empty());
  }
  // An inert kind is written back unchanged.
  EXPECT_EQ(Lexicon::from_json(R"({"deny":[],"allow":[],"kinds":{"gone":"p"}})")->to_json(),
            R"({"deny":[],"allow":[],"kinds":{"gone":"p"}})");
}

TEST(LexiconJson, Errors) {
  const struct {
    std::string_view json, message;
  } cases[] = {
      {R"({"allow":[]})", "missing field `deny` at line 1 column 12"},
      {R"({"deny":[]})", "missing field `allow` at line 1 column 11"},
      {R"({"deny":[],"deny":[],"allow":[]})", "duplicate field `deny` at line 1 column 17"},
      {R"({"deny":[],"allow":[],"allow":[]})", "duplicate field `allow`"},
      {R"({"deny":[],"allow":[],"kinds":{},"kinds":{}})", "duplicate field `kinds`"},
      {"[]", "invalid length 0, expected struct Lexicon with 3 elements"},
      {"[[]]", "invalid length 1, expected struct Lexicon with 3 elements"},
      {"[[],[],{},[]]", "trailing characters"},
      {"5", "invalid type: integer `5`, expected struct Lexicon"},
      {R"({"deny":"a","allow":[]})", "invalid type: string \"a\", expected a sequence"},
      {R"({"deny":[1],"allow":[]})", "invalid type: integer `1`, expected a string"},
      {R"({"deny":[],"allow":[],"kinds":{"a":null}})", "invalid type: null, expected a string"},
      {R"({"deny":[],"allow":[],"kinds":[]})", "expected a map"},
      {"", "EOF while parsing a value"},
      {R"({"deny":[],"allow":[]} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto lx = Lexicon::from_json(c.json);
    ASSERT_FALSE(lx) << c.json;
    EXPECT_NE(lx.error().text().find(c.message), std::string::npos) << c.json << ": " << lx.error().text();
  }
}

// Regression (issue 7): an empty or white-space term would hang the search or hit at every position.
TEST(LexiconJson, BlankTermsNeverReachASearch) {
  const auto lx = Lexicon::from_json(R"({"deny":["","  "],"allow":["\u3000",""],"kinds":{"":"person"}})");
  ASSERT_TRUE(lx) << lx.error().text();
  EXPECT_TRUE(lx->deny().empty());
  EXPECT_TRUE(lx->allow().empty());
  EXPECT_TRUE(lx->deny_hits("a b\u3000c").empty());
  EXPECT_TRUE(lx->allow_ranges("a b\u3000c").empty());
  EXPECT_TRUE(lx->merged(Lexicon({" "}, {"\t"})).deny_hits("a b").empty());
  EXPECT_EQ(lx->to_json(), R"({"deny":[],"allow":[],"kinds":{"":"person"}})");  // the inert kind stays
}

// The form that records embedding a lexicon (a vault matter) read it in.
struct Matter {
  std::string name;
  Lexicon lexicon;
};

const json_read::Record<Matter>& json_record(const Matter*) {
  static const json_read::Record<Matter> r(
      "Matter", {json_read::field("name", &Matter::name), json_read::field("lexicon", &Matter::lexicon)});
  return r;
}

TEST(LexiconJson, ReadsAsAMemberOfAnotherRecord) {
  const auto m = json_read::read<Matter>(R"({"name":"m","lexicon":{"deny":["a"],"allow":[]}})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->lexicon.deny_terms(), Strings{"a"});
  const auto bad = json_read::read<Matter>(R"({"name":"m","lexicon":{"allow":[]}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `deny`");
}

}  // namespace

namespace {

// A name of a name kind, or of several words, is found in the writings papers use; a code name and a
// one-word term without a kind stay exact, and a one-word name is found in lower case only when
// listed so. Each case: the term, its kind, the text and the hits' texts.
TEST(Lexicon, ListedNamesAreFoundInTheWritingsOfPapers) {
  struct Case {
    std::string term;
    std::optional<std::string> kind;
    std::string text;
    std::vector<std::string> found;
  };
  const Case CASES[] = {
      {"Anna Falcon", "person", "ANNA FALCON, Anna FALCON, anna falcon", {"ANNA FALCON", "Anna FALCON", "anna falcon"}},
      {"Anna Falcon", "person", "FALCON, Anna; Falcon, A.; A. Falcon", {"FALCON, Anna", "Falcon, A.", "A. Falcon"}},
      {"Anna Falcon", "person", "Anna\nFalcon; Anna Fal\u00ADcon; A N N A  F A L C O N",
       {"Anna\nFalcon", "Anna Fal\u00ADcon", "A N N A  F A L C O N"}},
      {"Anna Falcon", "person", "Anna&nbsp;Falcon and Anna&#160;Falcon", {"Anna&nbsp;Falcon", "Anna&#160;Falcon"}},
      {"Anna Falcon", "person", "Annabel Falcon; FALCONER, ANNA", {}},
      {"Se\u00E1n O'Brien", "person", "Mr Sean O\u2019Brien; Sea\u0301n O\u2018Brien\u0328",
       {"Sean O\u2019Brien", "Sea\u0301n O\u2018Brien\u0328"}},
      {"Mary Smith-Jones", "person", "Mary Smith-\nJones; MARY SMITH\u2011JONES", {"Mary Smith-\nJones", "MARY SMITH\u2011JONES"}},
      // What follows a name's first letter: a hidden character, another apostrophe.
      {"Anna O'Brien", "person", "O\u2019BRIEN, Anna; A\u00ADnna O'Brien; Ann O'Brien",
       {"O\u2019BRIEN, Anna", "A\u00ADnna O'Brien"}},
      {"Brightwater Holdings", "organization", "BRIGHTWATER HOLDINGS LTD", {"BRIGHTWATER HOLDINGS"}},
      {"Green Lane Farm", std::nullopt, "green lane farm", {"green lane farm"}},
      {"Falcon", "person", "FALCON Falcon falcon F A L C O N", {"FALCON", "Falcon", "F A L C O N"}},
      {"falcon", "person", "FALCON falcon", {"FALCON", "falcon"}},
      {"Falcon", "CODENAME", "FALCON falcon Falcon", {"Falcon"}},
      {"Falcon", std::nullopt, "FALCON falcon Falcon", {"Falcon"}},
      {"Kestrel Bay", "CODENAME", "KESTREL BAY kestrel bay", {}},
  };
  for (const Case& c : CASES) {
    const lexicon::Lexicon lx = lexicon::Lexicon::with_kinds({{c.term, c.kind}}, {});
    std::vector<std::string> found;
    for (const lexicon::LexiconHit& h : lx.deny_hits(c.text)) {
      EXPECT_EQ(h.text, c.term);
      found.push_back(c.text.substr(h.start, h.end - h.start));
    }
    EXPECT_EQ(found, c.found) << c.term << " in " << c.text;
    for (const std::string& f : c.found) EXPECT_EQ(lx.listed_term_of(f), c.term) << f;
  }
}

}  // namespace

namespace {

// Of many listed names most are passed over by what a paragraph lacks (the letter pairs of a name's
// last word, then of each form's words); a paragraph holding a name in another writing is never
// passed over: full-width, letter-spaced, a listed ASCII letter written with a diacritic or as the
// Kelvin sign, a hidden character inside a word, another apostrophe, initials, another canonical form.
TEST(Lexicon, ManyNamesEachFoundInItsOtherWritings) {
  const Lexicon lx = Lexicon::with_kinds({{"Anna Falcon", "person"},
                                          {"Renee Pemberton", "person"},
                                          {"Kate Ashworth", "person"},
                                          {"Sean O'Brien", "person"},
                                          {"Kestrel", "CODENAME"},
                                          {"Green Lane Farm", std::nullopt},
                                          {"Lockhart", "person"},
                                          {"Anna Bjo\u0308rk", "person"}},
                                         {});
  struct Case {
    std::string_view text;
    std::string_view hits;
  };
  const Case CASES[] = {
      {"\uFF21\uFF4E\uFF4E\uFF41 Falcon", "Anna Falcon@0-19[person]"},
      {"Anna \uFF26\uFF41\uFF4C\uFF43\uFF4F\uFF4E", "Anna Falcon@0-23[person]"},
      {"\uFF2B\uFF45\uFF53\uFF54\uFF52\uFF45\uFF4C", "Kestrel@0-21[CODENAME]"},
      {"A N N A  F A L C O N", "Anna Falcon@0-20[person]"},
      {"L O C K H A R T", "Lockhart@0-15[person]"},
      {"Ren\u00E9e Pemberton", "Renee Pemberton@0-16[person]"},
      {"PEMBERTON, Ren\u00E9e", "Renee Pemberton@0-17[person]"},
      {"Ashworth, \u212Aate", "Kate Ashworth@0-16[person]"},
      {"Fal\u00ADcon, Anna", "Anna Falcon@0-14[person]"},
      {"Anna Fal\u00ADcon", "Anna Falcon@0-13[person]"},
      {"Lock\u200Bhart", "Lockhart@0-11[person]"},
      {"O\u2019BRIEN, Sean", "Sean O'Brien@0-15[person]"},
      {"S. O\u02BCBrien", "Sean O'Brien@0-11[person]"},
      {"GREEN\u00A0LANE\u00A0FARM", "Green Lane Farm@0-17"},
      {"R. Pemberton", "Renee Pemberton@0-12[person]"},
      {"Pemberton, R.", "Renee Pemberton@0-13[person]"},
      {"Kate Falcon, Anna Ashworth", "Anna Falcon@5-17[person]"},
      {"Kate Falcon and Anna Ashworth", ""},  // every pair held, no name
      // A term past ASCII in its other canonical form, which holds other pairs ("jo" apart).
      {"Anna Bj\u00F6rk", "Anna Bjo\u0308rk@0-11[person]"},
  };
  for (const Case& c : CASES) EXPECT_EQ(dump(lx.deny_hits(c.text)), c.hits) << c.text;
}

}  // namespace
