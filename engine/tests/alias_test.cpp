#include "engine/src/alias.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using alias::EntityClass;

TEST(EntityClass, BucketsParseBack) {
  const EntityClass classes[] = {EntityClass::person(),  EntityClass::org(),
                                 EntityClass::addr(),    EntityClass::value("EMAIL"),
                                 EntityClass::value(""), EntityClass::value("a|b:c")};
  for (const auto& c : classes) EXPECT_EQ(EntityClass::from_bucket(c.bucket()), c) << c.bucket();
  EXPECT_EQ(EntityClass::value("EMAIL").bucket(), "value:EMAIL");
  EXPECT_EQ(EntityClass::value("").bucket(), "value:");
  EXPECT_EQ(EntityClass::person().bucket(), "person");
}

TEST(EntityClass, OtherTextsAreNoKey) {
  for (const std::string_view text : {"Org", "org ", "value", "Person", "", "VALUE:x", " person", "valu:"})
    EXPECT_EQ(EntityClass::from_bucket(text), std::nullopt) << text;
}

TEST(EntityClass, OrderedByKindThenLabelBytes) {
  EXPECT_LT(EntityClass::person(), EntityClass::org());
  EXPECT_LT(EntityClass::org(), EntityClass::addr());
  EXPECT_LT(EntityClass::addr(), EntityClass::value(""));
  EXPECT_LT(EntityClass::value("B"), EntityClass::value("a"));
  EXPECT_LT(EntityClass::value("z"), EntityClass::value("\xc3\xa9"));  // bytes compare unsigned
  EXPECT_NE(EntityClass::value("x"), EntityClass::value("X"));
}

TEST(LabelClass, ExactLabels) {
  const struct {
    std::string_view label;
    EntityClass expected;
  } cases[] = {
      {"person", EntityClass::person()},
      {"organization", EntityClass::org()},
      {"company", EntityClass::org()},
      {"PL_ORG_SUFFIX", EntityClass::org()},
      {"location", EntityClass::addr()},
      {"CN_RESIDENCE_ADDR", EntityClass::addr()},
      {"SG_UNIT_NUMBER", EntityClass::addr()},
      {"Person", EntityClass::value("Person")},
      {"", EntityClass::value("")},
      {"EMAIL", EntityClass::value("EMAIL")},
  };
  for (const auto& c : cases) EXPECT_EQ(alias::label_class(c.label), c.expected) << c.label;
}

TEST(NormalizeIdentity, FoldsSpacesCaseAndDiacritics) {
  const struct {
    std::string_view text;
    std::string_view key;
  } cases[] = {
      {"  Dr.  JOSÉ  Müller, ", "dr. jose muller"},
      {"...", "..."},
      {"ＡＢＣ", "abc"},
      {"O’Brien", "o'brien"},
      {"Oʼbrien", "o'brien"},
      {"O'Brien", "o'brien"},
      {"Zürich", "zurich"},
      {"ZÜRICH", "zurich"},
      {"Łódź", "lodz"},
      {"STRAßE", "strasse"},
      {"ÆON Œuvre", "aeon oeuvre"},
      {"John\u3000\t Smith", "john smith"},
      {"ıΣ", "ıσ"},                      // outside the fold table: lower-cased only
      {"東方有限公司", "东方有限公司"},  // simplified view
      {"张 伟\u3000明", "张伟明"},       // spaces between Han characters go
      {"張 偉 明 Ltd", "张伟明 ltd"},
      {"Acme Ltd。", "acme ltd"},
      {"Ｘ！", "x"},  // full-width ! becomes ! and is stripped
      {"", ""},
      {" \t ", ""},
      // a link's escapes of a space, a letter beyond ASCII or "@"; other escapes stay
      {"Margaret%20%20Hollings%20", "margaret hollings"},
      {"Ren%C3%A9e", "renee"},
      {"jo%40example.com", "jo@example.com"},
      {"100%41 %2F %25 %C3", "100%41 %2f %25 %c3"},
  };
  for (const auto& c : cases) EXPECT_EQ(alias::normalize_identity(c.text), c.key) << c.text;
}

TEST(TodaysKey, ApostrophesFoldedIntoOwnedCopy) {
  const auto smith = alias::todays_key("Smith’s.");
  EXPECT_EQ(smith.view(), "Smith's");
  EXPECT_FALSE(smith.borrowed());

  const std::string acme = "Acme Ltd.";
  const auto key = alias::todays_key(acme);
  EXPECT_TRUE(key.borrowed());
  EXPECT_EQ(key.view(), "Acme Ltd");
  EXPECT_EQ(key.view().data(), acme.data());

  const auto bangs = alias::todays_key("!!!");
  EXPECT_EQ(bangs.view(), "!!!");
  const auto lone = alias::todays_key("’");
  EXPECT_EQ(lone.view(), "'");
}

TEST(TodaysKey, SpacesBetweenHanDroppedAsTheIdentityDrops) {
  const struct {
    std::string_view text;
    std::string_view key;
  } cases[] = {
      {"张 伟 明", "张伟明"},
      {"张\u3000伟\t 明。", "张伟明"},
      {"张 伟 明 ", "张伟明"},
      {"O’Neil 张 伟", "O'Neil 张伟"},
      {"张 a 伟", "张 a 伟"},  // a Latin letter between keeps both spaces
      {"li wei", "li wei"},
  };
  for (const auto& c : cases) {
    const alias::Key key = alias::todays_key(c.text);
    EXPECT_EQ(key.view(), c.key) << c.text;
  }
  EXPECT_TRUE(alias::todays_key("张伟明").borrowed());
}

TEST(StripTrailingPunctuation, ClosingMarksOnly) {
  const struct {
    std::string_view text;
    std::string_view stripped;
  } cases[] = {
      {"Acme”。", "Acme"}, {"«Acme»", "«Acme"}, {"(Acme)", "(Acme"}, {"Acme …› ", "Acme"},
      {"“Acme", "“Acme"},  {"、", "、"},        {"a、", "a"},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(alias::strip_trailing_punctuation(c.text), c.stripped) << c.text;
}

TEST(IdToken, IdentifierLabelsOnly) {
  const struct {
    std::string_view label;
    std::string_view text;
    std::optional<std::string_view> token;
  } cases[] = {
      {"PASSPORT", "Passport No. XK765432", "XK765432"},
      {"PASSPORT", "XK765432", std::nullopt},             // the token starts the text
      {"PASSPORT", "Passport 2 XK765432", std::nullopt},  // a digit before the token
      {"PASSPORT", "No. XK123", std::nullopt},            // fewer than five digits
      {"PL_KRS", "KRS:012345", "012345"},
      {"PL_KRS", "KRS: 012345.", "012345"},
      {"PL_NIP", "NIP 123-456-78-90", "123-456-78-90"},
      {"MRN", "MRN-12345", std::nullopt},    // one run from the start
      {"MRN", "Nr. A1.B2345:", "A1.B2345"},  // "A1" is no letters-only prefix
      {"EMAIL", "Passport No. XK765432", std::nullopt},
      {"PASSPORT", "… 12345", std::nullopt},  // no letter before the token
      {"PASSPORT", "", std::nullopt},
      {"PASSPORT", "Passport ---", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(alias::id_token(c.label, c.text), c.token) << c.label << " " << c.text;
  EXPECT_EQ(alias::identity_text("PASSPORT", "Passport No. XK765432"), "XK765432");
  EXPECT_EQ(alias::identity_text("PASSPORT", "XK765432"), "XK765432");
  EXPECT_EQ(alias::identity_text("EMAIL", "a@b.c"), "a@b.c");
}

struct Det {
  std::string text;
  std::string label;
};

// groups as "key:members" joined by " ", suggestions as "a-b".
std::string dump(const alias::Grouping& g) {
  std::string out;
  for (const auto& group : g.groups) {
    out += "{" + group.key + ":";
    for (const std::size_t m : group.members) out += std::to_string(m);
    out += "}";
  }
  for (const auto& s : g.suggestions) out += " " + std::to_string(s.first) + "-" + std::to_string(s.second);
  return out;
}

TEST(GroupEntities, GroupsByClassAndKeyAndSuggestsWholeWordMerges) {
  const struct {
    std::vector<Det> detections;
    std::string_view expected;
  } cases[] = {
      {{{"John Smith", "person"},
        {"JOHN SMITH", "person"},
        {"Smith", "person"},
        {"Acme Ltd", "organization"},
        {"Acme", "company"}},
       "{john smith:01}{smith:2}{acme ltd:3}{acme:4} 0-1 2-3"},
      {{{"Smith", "person"}, {"Smithson", "person"}}, "{smith:0}{smithson:1}"},    // no word boundary
      {{{"Smith", "person"}, {"Smith", "organization"}}, "{smith:0}{smith:1}"},    // classes differ
      {{{"12345", "EMAIL"}, {"12345 678", "EMAIL"}}, "{12345:0}{12345 678:1}"},    // never Value groups
      {{{"AB", "company"}, {"AB Holdings", "company"}}, "{ab:0}{ab holdings:1}"},  // two letters
      {{{"The", "company"}, {"The Acme", "company"}}, "{the:0}{the acme:1}"},      // stop item
      {{{"Passport No. XK765432", "PASSPORT"}, {"XK765432", "PASSPORT"}}, "{xk765432:01}"},
      {{{"  ", "person"}, {"Müller", "person"}, {"MULLER", "person"}}, "{muller:12}"},
      {{{"(+)", "address"}, {"Street (+) 1", "address"}}, "{(+):0}{street (+) 1:1} 0-1"},
      {{{"東方", "organization"}, {"东方有限公司", "organization"}}, "{东方:0}{东方有限公司:1} 0-1"},
      {{{"Acme", "company"}, {"Acme", "company"}, {"Acme Group", "company"}}, "{acme:01}{acme group:2} 0-1"},
      // Suggestions of two classes come in the order of their groups, whichever class is first.
      {{{"Acme Ltd", "organization"}, {"John Smith", "person"}, {"Acme", "company"}, {"Smith", "person"}},
       "{acme ltd:0}{john smith:1}{acme:2}{smith:3} 0-2 1-3"},
      {{{"John Smith", "person"}, {"Acme Ltd", "organization"}, {"Smith", "person"}, {"Acme", "company"}},
       "{john smith:0}{acme ltd:1}{smith:2}{acme:3} 0-2 1-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(alias::group_entities(c.detections)), c.expected) << c.expected;
}

TEST(GroupEntities, FirstMemberTextAndClassKept) {
  const std::vector<Det> detections = {{"x", "EMAIL"}, {"Jan Nowak", "person"}, {"JAN NOWAK", "person"}};
  const alias::Grouping g = alias::group_entities(detections);
  ASSERT_EQ(g.groups.size(), 2u);
  EXPECT_EQ(g.groups[1].text, "Jan Nowak");
  EXPECT_EQ(g.groups[1].cls, EntityClass::person());
  EXPECT_EQ(g.groups[0].cls, EntityClass::value("EMAIL"));
}

}  // namespace
