#include "desktop/src/word_tests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/inflections.h"

namespace {

using pipeline::Grams;

TEST(InReach, LengthAndBreaks) {
  struct Case {
    std::string gap;
    bool reach;
  };
  const Case CASES[] = {
      {std::string(60, 'x'), true},
      {std::string(61, 'x'), false},
      {std::string(30, 'x') + "ł", true},  // characters, not bytes
      {"and then. Later", false},
      {"a;b", false},
      {"a\nb", false},
      {"Co. Ltd", false},
      {"Co.Ltd", true},
      {"", true},
  };
  for (const Case& c : CASES) EXPECT_EQ(pipeline::in_reach(c.gap), c.reach) << c.gap;
}

TEST(CutsAWord, OnlyBetweenTwoWordCharacters) {
  const std::string text = "ab cd";
  struct Case {
    std::size_t at;
    bool cuts;
  };
  const Case CASES[] = {{0, false}, {1, true}, {2, false}, {3, false}, {4, true}, {5, false}, {9, false}};
  for (const Case& c : CASES) EXPECT_EQ(pipeline::cuts_a_word(text, c.at), c.cuts) << c.at;
  EXPECT_FALSE(pipeline::cuts_a_word("żó", 1)) << "inside a character";
  EXPECT_TRUE(pipeline::cuts_a_word("żó", 2));
  EXPECT_FALSE(pipeline::cuts_a_word("张伟", 3)) << "CJK characters are no word characters";
}

TEST(StandsAsWord, Neighbours) {
  const std::string text = "Nowak, Nowakowski";
  EXPECT_TRUE(pipeline::stands_as_word(text, 0, 5));
  EXPECT_FALSE(pipeline::stands_as_word(text, 7, 12));
  EXPECT_TRUE(pipeline::stands_as_word(text, 7, text.size()));
  EXPECT_TRUE(pipeline::stands_as_word("张伟说", 0, 6));
  // a percent escape before the word reads as the character it encodes
  EXPECT_TRUE(pipeline::stands_as_word("Mr%20Nowak", 5, 10));
  EXPECT_FALSE(pipeline::stands_as_word("x%41Nowak", 4, 9));
  EXPECT_FALSE(pipeline::stands_as_word("x%C5%BCNowak", 7, 12));
}

TEST(ReadPast, Characters) {
  for (char32_t cp :
       {U' ', U'\t', U'\u00A0', U'\u3000', U'-', U'\u00AD', U'\u2010', U'\u2011', U'\u0002', U'\uFFFE'})
    EXPECT_TRUE(pipeline::read_past(cp)) << std::hex << int(cp);
  for (char32_t cp : {U'a', U'.', U'\u2012', U'_', U'\u200B'})
    EXPECT_FALSE(pipeline::read_past(cp)) << int(cp);
}

TEST(TokenAsWord, ReadsPastBreaksButNotIntoWords) {
  struct Case {
    std::string_view text, token;
    std::optional<std::string_view> found;
  };
  const Case CASES[] = {
      {"ID AB12345 here", "AB12345", "AB12345"}, {"ID AB\u00AD12345.", "AB12345", "AB\u00AD12345"},
      {"ID AB 123-45;", "AB12345", "AB 123-45"}, {"ID xAB12345", "AB12345", std::nullopt},
      {"ID AB123456", "AB12345", std::nullopt},  {"ID ab12345 and AB12345", "ab12345", "ab12345"},
      {"ID AB12345", "ab12345", "AB12345"},  // the upper-case form
      {"ID AB12345", "", std::nullopt},          {"", "AB", std::nullopt},
      {"/ID%20AB12345", "AB12345", "AB12345"},   {"/ID%41AB12345", "AB12345", std::nullopt},
  };
  for (const Case& c : CASES) EXPECT_EQ(pipeline::token_as_word(c.text, c.token), c.found) << c.text;
  // The slice is a view into the text searched.
  const std::string text = "ref AB12345";
  const auto found = pipeline::token_as_word(text, "AB12345");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data(), text.data() + 4);
}

TEST(FormLevel, DerivedFormsAndHerName) {
  pipeline::NameContext plain;
  pipeline::NameContext polish{{}, true};
  EXPECT_EQ(pipeline::form_level("Acme's", "Acme", "organization", plain), 2);
  EXPECT_EQ(pipeline::form_level("Smith's", "Smith", "person", plain), 2);
  EXPECT_EQ(pipeline::form_level("Smiths", "Jones", "person", plain), 0);
  EXPECT_EQ(pipeline::form_level("XK765432's", "XK765432", "PASSPORT", plain), 0) << "value labels";
  EXPECT_EQ(pipeline::form_level("Falcon's", "Falcon", "custom", plain), 2);

  const std::uint8_t declined = inflections::person_inflection_level("Jana Li", "Jan Li");
  ASSERT_GT(declined, 0) << "fixture: a declined form that also reads as her name";
  EXPECT_EQ(pipeline::form_level("Jana Li", "Jan Li", "person", plain), 0);
  EXPECT_EQ(pipeline::form_level("Jana Li", "Jan Li", "person", polish), declined);
}

TEST(NameContext, FromDetections) {
  std::vector<pipeline::FlatDetection> detections(2);
  detections[0].detection.text = "Anna Nowak";
  detections[0].detection.label = "person";
  detections[1].detection.text = "Jan Kowalski";
  detections[1].detection.label = "person";
  detections[1].detection.weak = true;
  detections[1].index = 1;
  const std::vector<std::string> paragraphs{
      "Umowa zawarta pomiędzy stronami w dniu podpisania przez Annę Nowak."};
  const pipeline::NameContext context = pipeline::name_context(detections, paragraphs);
  EXPECT_EQ(context.given_names, short_forms::GivenNames{"anna"});
  EXPECT_TRUE(context.polish);
}

TEST(Grams, ContainsIsTheSubstringTest) {
  const Grams g = Grams::of("abcdef ża");
  struct Case {
    std::string_view needle;
    bool found;
  };
  const Case CASES[] = {
      {"", true},       {"c", true},     {"cd", true},  {"ce", false}, {"bcd", true},    {"bce", false},
      {"abcdef", true}, {"defa", false}, {"f ż", true}, {"ża", true},  {"def ża", true}, {"cdef ab", false},
  };
  for (const Case& c : CASES) EXPECT_EQ(g.contains(c.needle), c.found) << c.needle;

  // Every trigram present but not in one run: the substring test decides.
  const Grams repeated = Grams::of("abcx bcd");
  EXPECT_FALSE(repeated.contains("abcd"));
  EXPECT_FALSE(Grams::of("ab").contains("abc"));
  EXPECT_TRUE(Grams::of("ab").contains("ab"));
  EXPECT_TRUE(Grams::of("").contains(""));
}

TEST(DocumentText, PlainAndCompactViews) {
  const std::vector<std::string> paragraphs{"Jan  KOWAL\u00ADSKI", "張偉-Wang"};
  const pipeline::DocumentText doc = pipeline::DocumentText::of(paragraphs);
  EXPECT_EQ(doc.plain.text(), "jan  kowal\u00ADski\n张伟-wang");
  EXPECT_EQ(doc.compact.text(), "jankowalski张伟wang");
  EXPECT_TRUE(doc.plain.contains("张伟"));
  EXPECT_TRUE(doc.compact.contains("kowalski"));
  EXPECT_FALSE(doc.plain.contains("kowalski"));

  pipeline::LazyDocumentText lazy(paragraphs);
  const pipeline::DocumentText& first = lazy.get();
  EXPECT_EQ(&first, &lazy.get()) << "built once";
  EXPECT_EQ(first.compact.text(), doc.compact.text());
}

}  // namespace
