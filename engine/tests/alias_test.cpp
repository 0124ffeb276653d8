#include "engine/src/alias.h"

#include <optional>
#include <string>
#include <string_view>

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
      {"Acme Ltd。", "acme ltd"},
      {"Ｘ！", "x"},  // full-width ! becomes ! and is stripped
      {"", ""},
      {" \t ", ""},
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

}  // namespace
