#include "engine/src/short_forms.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

TEST(ShortForms, CutBeforeLegalGenericAndCommonWords) {
  const struct {
    std::string_view name;
    Strings forms;
  } cases[] = {
      {"Acme Global Holdings Ltd", {"Acme Global Holdings", "Acme Global", "Acme"}},
      {"Acme Ltd", {"Acme"}},
      {"Global Holdings Ltd", {"Global Holdings"}},  // only legal words cut off
      {"Global Holdings Group", {}},
      {"Bank of China Limited", {"Bank of China"}},  // "Bank" alone is generic only
      {"Deutsche Bank AG", {"Deutsche Bank"}},
      {"Acme Holdings Polska Sp. z o.o.", {"Acme Holdings Polska", "Acme Holdings", "Acme"}},
      {"The Acme Company Limited", {"Acme"}},  // no cut right after a legal word
      {"Acme, Inc.", {"Acme"}},
      {"Acme Sp. z o.o.", {"Acme"}},
      {"Acme", {}},
      {"AB Ltd", {}},    // two letters
      {"acme ltd", {}},  // lower case
      {"The Acme", {}},
      {"东方有限公司", {}},
      {"", {}},
      {"Zeta Beta Trust", {"Zeta Beta", "Zeta"}},  // equal lengths would sort by bytes
  };
  for (const auto& c : cases) EXPECT_EQ(short_forms::short_forms(c.name), c.forms) << c.name;
}

TEST(ShortForms, LongNameGivesAtMost32Forms) {
  std::string name = "Acme";
  for (int i = 0; i < 2000; ++i) name += " Global";
  const Strings forms = short_forms::short_forms(name);
  ASSERT_EQ(forms.size(), 32u);
  EXPECT_EQ(forms.back(), "Acme");
  EXPECT_EQ(std::count(forms.front().begin(), forms.front().end(), ' '), 31);
}

TEST(Defines, LeadingPartOrInitials) {
  const struct {
    std::string_view form;
    std::string_view name;
    bool defines;
  } cases[] = {
      {"AGH", "Acme Global Holdings Ltd", true},
      {"A.G.H.", "Acme Global Holdings Ltd", true},
      {" Acme ", "Acme Global Holdings Ltd", true},
      {"Acme Global", "Acme Global Holdings Ltd", true},
      {"Global", "Acme Global Holdings Ltd", false},
      {"Acme Global Holdings Ltd", "Acme Global Holdings Ltd", false},
      {"Acme", "The Acme Company", true},  // leading article skipped
      {"Company", "Acme Global Holdings Ltd", false},
      {"agh", "Acme Global Holdings Ltd", false},  // not capitalised
      {"AG", "Acme Global", false},                // the initials are a legal word
      {"BC", "Bank of China", true},               // the connector gives no initial
      {"BOC", "Bank of China", false},
      {"AGH", "东方 Acme", false},
      {"", "Acme Global", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(short_forms::defines(c.form, c.name), c.defines) << c.form << " / " << c.name;
}

TEST(Definition, FirstBracketWithQuotedTerms) {
  const std::string_view name = "Acme Global Holdings Ltd";
  const std::string_view para = "Acme Global Holdings Ltd (the “Company” or “AGH”) is a company.";
  const auto d = short_forms::definition(para, name);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->open, para.find('('));
  EXPECT_EQ(d->terms, Strings{"AGH"});

  // The first bracket holds no quote: the search goes on to the next one.
  const std::string_view second = "Acme Global Holdings Ltd (2019) (\"Acme\", \"Acme\", «AGH») signs.";
  const auto d2 = short_forms::definition(second, name);
  ASSERT_TRUE(d2.has_value());
  EXPECT_EQ(d2->open, second.find("(\""));
  EXPECT_EQ(d2->terms, (Strings{"Acme", "AGH"}));

  // Quoted terms none of which fits: the offset and an empty list.
  const auto d3 = short_forms::definition("X (the “Buyer”)", name);
  ASSERT_TRUE(d3.has_value());
  EXPECT_EQ(d3->open, 2u);
  EXPECT_TRUE(d3->terms.empty());

  // ‘ closes only at a ’ not followed by a letter.
  const auto d4 = short_forms::definition("Acme Global (‘Acme’s AGH’)", "Acme Global");
  ASSERT_TRUE(d4.has_value());
  EXPECT_TRUE(d4->terms.empty());  // the one term is "Acme’s AGH"

  const std::string far = std::string(150, 'x') + " (\"AGH\")";
  EXPECT_EQ(short_forms::definition(far, name), std::nullopt);
  EXPECT_EQ(short_forms::definition("Acme (\"AGH\"", name), std::nullopt);  // never closed
  EXPECT_EQ(short_forms::definition("", name), std::nullopt);
  EXPECT_EQ(short_forms::definition("Acme (\"AGH) x", name), std::nullopt);  // opening mark unclosed
}

TEST(WrittenAsProse, GluedOccurrencesDoNotCount) {
  const struct {
    std::string_view text;
    std::string_view form;
    bool prose;
  } cases[] = {
      {"see acme.com", "acme", false},
      {"signed by Acme.", "Acme", true},
      {"Acme.Inc", "Acme", false},
      {"acme_corp", "acme", false},
      {"/acme/", "acme", false},
      {"x acme.com and acme.", "acme", true},
      {"Acme", "", false},
      {"@Acme", "Acme", false},
      {"", "Acme", false},
      // percent escapes read as what they encode: a space or comma, not a slash or letter
      {"/Mr%20Acme%20v", "Acme", true},
      {"/Mr%2CAcme%2C", "Acme", true},
      {"/x%2FAcme", "Acme", false},
      {"/x%41Acme", "Acme", false},
      {"/Acme%5Fx", "Acme", false},
      {"/Acme%2Ex", "Acme", false},
  };
  for (const auto& c : cases) EXPECT_EQ(short_forms::written_as_prose(c.text, c.form), c.prose) << c.text;
}

TEST(ContainsWord, StandsAlone) {
  EXPECT_TRUE(short_forms::contains_word("Acmex and Acme.", "Acme"));
  EXPECT_FALSE(short_forms::contains_word("Acmex 1Acme", "Acme"));
  EXPECT_TRUE(short_forms::contains_word("Mr%20Acme", "Acme"));
  EXPECT_FALSE(short_forms::contains_word("x%C5%BCAcme", "Acme"));
  EXPECT_FALSE(short_forms::contains_word("Acme", ""));
  EXPECT_TRUE(short_forms::stands_alone("(Łódź)", 1, 8));
  EXPECT_FALSE(short_forms::stands_alone("żŁódź", 2, 9));
}

TEST(Titled, CapitalisedTitleAndSpaceBeforeName) {
  const struct {
    std::string_view text;
    std::size_t pos;
    bool titled;
  } cases[] = {
      {"Dear Mr. Smith", 9, true},   {"Dear MR Smith", 8, false}, {"Dear Mr.Smith", 8, false},
      {"M. Dupont", 3, true},        {"M Dupont", 2, false},      {"DR Smith", 3, false},
      {"(Pani\u00a0Nowak", 7, true}, {"Smith", 0, false},         {"the Smith", 4, false},
      {"Mr  Smith", 4, true},        {"Dear mr Smith", 8, false},
  };
  for (const auto& c : cases) EXPECT_EQ(short_forms::titled(c.text, c.pos), c.titled) << c.text;
  EXPECT_TRUE(short_forms::titled_after("王 先生", 3));
  EXPECT_TRUE(short_forms::titled_after("王　女士", 3));
  EXPECT_FALSE(short_forms::titled_after("王 太太", 3));
}

TEST(WordClasses, KeysAndLists) {
  EXPECT_EQ(short_forms::key("(“Acme’s”),"), "acme");
  EXPECT_EQ(short_forms::key("SMITH'S"), "smith's");  // only a lower-case s is dropped
  EXPECT_TRUE(short_forms::is_legal_word("S.A."));
  EXPECT_TRUE(short_forms::is_legal_word("o.o.)"));
  EXPECT_FALSE(short_forms::is_legal_word("..."));
  EXPECT_TRUE(short_forms::is_generic_word("Holdings,"));
  EXPECT_TRUE(short_forms::is_connector_word("&"));
  EXPECT_TRUE(short_forms::is_common("zürich"));
  EXPECT_FALSE(short_forms::is_common("Zürich"));  // keys are compared exactly
  EXPECT_TRUE(short_forms::is_title("Dr..."));
  EXPECT_TRUE(short_forms::is_latin_name("O'Neil 2"));
  EXPECT_FALSE(short_forms::is_latin_name("Anna µ"));
}

TEST(NameKind, OneWordGivenName) {
  const short_forms::GivenNames given = {"anna"};
  EXPECT_TRUE(short_forms::name_kind(" Anna ", true, given));
  EXPECT_FALSE(short_forms::name_kind("Anna Maria", true, given));
  EXPECT_FALSE(short_forms::name_kind("Anna", false, given));
  EXPECT_FALSE(short_forms::name_kind("", true, given));
}

TEST(PersonNameParts, FirstAndLastWordsThatStandAlone) {
  const struct {
    std::string_view name;
    Strings parts;
  } cases[] = {
      {"Mr John Smith", {"John", "Smith"}},
      {"Mr Smith", {"Smith"}},
      {"Smith", {}},
      {"John Will", {"John"}},
      {"Jo Smith", {"Smith"}},
      {"John O'Neil-Smith", {"John", "O'Neil-Smith"}},
      {"John Smith2", {"John"}},
      {"john smith", {}},
      {"Anna Anna", {"Anna"}},
      {"王小明", {}},
      {"(Dr) Anna Nowak,", {"Anna", "Nowak"}},
      {"Dr. Mr.", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(short_forms::person_name_parts(c.name), c.parts) << c.name;
  EXPECT_EQ(short_forms::person_name_parts_with("Jo Smith", 2), (Strings{"Jo", "Smith"}));
}

TEST(PersonNames, WithoutTitlesAndKey) {
  EXPECT_EQ(short_forms::without_titles("Dr. Prof. Anna  Nowak"), "Anna Nowak");
  EXPECT_EQ(short_forms::without_titles("Mr"), "");
  EXPECT_EQ(short_forms::without_titles("Mr.Smith"), "Mr.Smith");
  EXPECT_EQ(short_forms::without_titles("(Mr) Smith"), "(Mr) Smith");
  EXPECT_EQ(short_forms::person_key("Dr John Smith"), "john smith");
  EXPECT_EQ(short_forms::person_key("SMITH  John"), "john smith");
  EXPECT_EQ(short_forms::person_key("Müller, Jörg"), "jorg muller,");
}

// The surname keeps its particles, never the given name; French and Spanish titles go first.
TEST(PersonNames, SurnameWithParticles) {
  const struct {
    std::string_view name;
    std::optional<std::string> surname;
  } cases[] = {
      {"Piet van der Berg", "van der Berg"},
      {"Maria de la Cruz", "de la Cruz"},
      {"Madame Anna FALCON", "FALCON"},
      {"Ma\u00eetre Jean Law", "Law"},
      {"Anna Green", "Green"},
      {"Al Falcon", "Falcon"},
      {"Se\u00e1n O\u2019Brien", "O\u2019Brien"},
      {"Falcon", std::nullopt},
      {"Mr Falcon", std::nullopt},
      {"Anna F.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(short_forms::surname_with_particles(c.name), c.surname) << c.name;
}

TEST(GivenNames, FirstWordsNeverLast) {
  const std::string_view names[] = {"Anna Nowak", "Jan Anna", "Piotr", "Dr. Ewa (Kowalska)"};
  EXPECT_EQ(short_forms::given_names(names), (short_forms::GivenNames{"ewa", "jan"}));
  EXPECT_TRUE(short_forms::given_names({}).empty());
}

}  // namespace
