// Model spans led back to the input text, widened to whole words and joined across chunk borders.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ner/src/ner.h"

namespace {

using ner::NerHit;

constexpr float THRESHOLD = 0.4f;
const float NaN = std::numeric_limits<float>::quiet_NaN();

// "label start-end 'text' score" per hit.
std::string dump(const std::vector<NerHit>& hits) {
  std::ostringstream out;
  for (const auto& h : hits)
    out << h.label << " " << h.start << "-" << h.end << " '" << h.text << "' " << h.score << "; ";
  return out.str();
}

// A hit over the first occurrence of `part` in `text`, after `from`.
NerHit hit(std::string_view text, std::string_view label, std::string_view part, float score,
           std::size_t from = 0) {
  const std::size_t at = text.find(part, from);
  EXPECT_NE(at, std::string_view::npos) << part;
  return {std::string(part), std::string(label), at, at + part.size(), score};
}

TEST(MapSpan, LeadsSpanBackThroughSegmentMap) {
  const std::string input = "Pan Jan   Kowalski, tak.";
  const ner::Chunk chunk{std::string_view(input).substr(4), 0, 4};
  const seg::SegMap m = seg::SegMap::build(chunk.text);
  ASSERT_EQ(m.text, "Jan Kowalski , tak .");
  struct Case {
    std::size_t s, e;
    std::string expected;
  };
  const Case CASES[] = {
      {0, 12, "person 4-18 'Jan   Kowalski' 0.9; "},
      {0, 13, "person 4-18 'Jan   Kowalski' 0.9; "},  // a trailing space adds nothing
      {5, 7, "person 11-13 'ow' 0.9; "},
      {13, 14, "person 18-19 ',' 0.9; "},
      {4, 999, "person 10-24 'Kowalski, tak.' 0.9; "},
      {3, 4, ""},    // only the space between two words
      {5, 5, ""},    // empty
      {7, 5, ""},    // reversed
      {30, 40, ""},  // past the text
  };
  for (const auto& c : CASES) {
    std::vector<NerHit> hits;
    if (auto h = ner::map_span(chunk, m, c.s, c.e, "person", 0.9f)) hits.push_back(*h);
    EXPECT_EQ(dump(hits), c.expected) << c.s << "-" << c.e;
  }
  const seg::SegMap empty = seg::SegMap::build("   ");
  EXPECT_FALSE(ner::map_span({"   ", 0, 0}, empty, 0, 1, "person", 0.9f));
}

TEST(SplitsOff, ConnectorsAndShortLowercaseWords) {
  struct Case {
    std::string label, piece;
    bool expected;
  };
  const Case CASES[] = {
      {"person", "oraz", true},
      {"person", "and", true},
      {"person", "ORAZ", true},
      {"person", "AND", true},
      {"person", "Oraz", false},
      {"person", "And", false},
      {"person", "NOR", false} /* only lowercase */,
      {"person", "of", false},
      {"person", "Kowalski", false},
      {"organization", "of", true},
      {"organization", "the", true},
      {"organization", "oraz", false},
      {"organization", "Of", false},
      {"organization", "12", false},
      {"address", "ul", true},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(ner::splits_off(c.label, c.piece), c.expected) << c.label << " " << c.piece;
}

TEST(IsLowerWord, CaseProperties) {
  EXPECT_TRUE(ner::is_lower_word("realny"));
  EXPECT_TRUE(ner::is_lower_word("ł-2"));
  EXPECT_FALSE(ner::is_lower_word("Realny"));
  EXPECT_FALSE(ner::is_lower_word("中文"));
  EXPECT_FALSE(ner::is_lower_word("12"));
  EXPECT_FALSE(ner::is_lower_word(""));
}

TEST(WidenToWords, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<NerHit> hits;
    std::string expected;
  };
  const std::string jk = "Jan Kowalski";
  const std::string oraz = "Jan Kowalski oraz Anna";
  const std::string acme = "Acme Corp of London";
  const std::string holding = "Jan Kowalski Holding";
  const Case CASES[] = {
      {"end inside a word", jk, {hit(jk, "person", "Jan Kowal", 0.9f)}, "person 0-12 'Jan Kowalski' 0.9; "},
      {"person connector split off",
       oraz,
       {hit(oraz, "person", "Jan Kowalski o", 0.9f)},
       "person 0-12 'Jan Kowalski' 0.9; person 13-17 'oraz' 0.4; "},
      {"short lowercase word split off, score kept",
       acme,
       {hit(acme, "organization", "Acme Corp o", 0.9f)},
       "organization 0-9 'Acme Corp' 0.9; organization 10-12 'of' 0.9; "},
      {"start split off",
       "albo Jan",
       {{"o Jan", "person", 3, 8, 0.7f}},
       "person 0-4 'albo' 0.4; person 5-8 'Jan' 0.7; "},
      {"capitalised connector is kept",
       "Jan Kowalski Oraz",
       {{"Jan Kowalski O", "person", 0, 14, 0.9f}},
       "person 0-17 'Jan Kowalski Oraz' 0.9; "},
      {"inside a word, not mostly added",
       jk,
       {hit(jk, "person", "owal", 0.9f)},
       "person 4-12 'Kowalski' 0.9; "},
      {"inside a lowercase word, mostly added",
       "to jest realny plan",
       {{"al", "person", 10, 12, 0.9f}},
       "person 8-14 'realny' 0.4; "},
      {"mostly added but capitalised keeps its score",
       "Realny",
       {{"ln", "person", 3, 5, 0.9f}},
       "person 0-6 'Realny' 0.9; "},
      {"two parts of one word, one label",
       jk,
       {hit(jk, "person", "Kowal", 0.6f), hit(jk, "person", "ski", 0.8f)},
       "person 4-12 'Kowalski' 0.8; "},
      {"same range, different labels",
       jk,
       {hit(jk, "person", "Kowalski", 0.6f), hit(jk, "organization", "Kowalski", 0.8f)},
       "person 4-12 'Kowalski' 0.6; organization 4-12 'Kowalski' 0.8; "},
      {"widened overlap across labels takes the higher score",
       holding,
       {hit(holding, "person", "Jan Kowal", 0.7f), hit(holding, "organization", "Kowalski Holding", 0.8f)},
       "organization 0-20 'Jan Kowalski Holding' 0.8; "},
      {"on a tie the first span keeps its label",
       holding,
       {hit(holding, "person", "Jan Kowal", 0.8f), hit(holding, "organization", "Kowalski Holding", 0.8f)},
       "person 0-20 'Jan Kowalski Holding' 0.8; "},
      {"word-aligned overlap is kept apart",
       holding,
       {hit(holding, "person", "Jan Kowalski", 0.7f), hit(holding, "organization", "Kowalski Holding", 0.8f)},
       "person 0-12 'Jan Kowalski' 0.7; organization 4-20 'Kowalski Holding' 0.8; "},
      {"nested, other label, kept",
       holding,
       {hit(holding, "organization", "Jan Kowalski Holding", 0.5f), hit(holding, "person", "Kowal", 0.9f)},
       "organization 0-20 'Jan Kowalski Holding' 0.5; person 4-12 'Kowalski' 0.9; "},
      {"widened, nested in the same label, absorbed",
       holding,
       {hit(holding, "person", "Jan Kowalski Holding", 0.5f), hit(holding, "person", "Kowal", 0.9f)},
       "person 0-20 'Jan Kowalski Holding' 0.9; "},
      {"not widened, nested in the same label, kept",
       holding,
       {hit(holding, "person", "Jan Kowalski Holding", 0.5f), hit(holding, "person", "Kowalski", 0.9f)},
       "person 0-20 'Jan Kowalski Holding' 0.5; person 4-12 'Kowalski' 0.9; "},
      {"touching a widened end merges",
       "Jan-Nowak",
       {{"Ja", "person", 0, 2, 0.5f}, {"-Nowak", "person", 3, 9, 0.6f}},
       "person 0-9 'Jan-Nowak' 0.6; "},
      {"touching, neither widened, kept apart",
       "Jan-Nowak",
       {{"Jan", "person", 0, 3, 0.5f}, {"-Nowak", "person", 3, 9, 0.6f}},
       "person 0-3 'Jan' 0.5; person 3-9 '-Nowak' 0.6; "},
      {"separate words stay separate",
       "Kowalski Nowak",
       {{"Kowalski", "person", 0, 8, 0.5f}, {"No", "person", 9, 11, 0.6f}},
       "person 0-8 'Kowalski' 0.5; person 9-14 'Nowak' 0.6; "},
      {"unusable ranges pass unchanged",
       "Łódź",
       {{"x", "address", 1, 3, 0.5f}, {"y", "address", 3, 3, 0.5f}, {"z", "address", 2, 99, 0.5f}},
       "address 1-3 'x' 0.5; address 2-99 'z' 0.5; address 3-3 'y' 0.5; "},
      {"NaN is no maximum",
       jk,
       {hit(jk, "person", "Kowal", NaN), hit(jk, "person", "ski", 0.8f)},
       "person 4-12 'Kowalski' 0.8; "},
      {"NaN split score becomes the threshold",
       oraz,
       {hit(oraz, "person", "Jan Kowalski o", NaN)},
       "person 0-12 'Jan Kowalski' nan; person 13-17 'oraz' 0.4; "},
      {"no hits", jk, {}, ""},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(dump(ner::widen_to_words(c.text, c.hits, THRESHOLD)), c.expected) << c.name;
}

TEST(JoinAtCuts, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<NerHit> hits;
    std::vector<std::size_t> cuts;
    std::string expected;
  };
  const std::string am = "Anna Maria Nowak";
  const std::string am_lf = "Anna\nMaria Nowak";
  const std::string am_nbsp = "Anna\u00A0\tMaria Nowak";
  const std::string zh = "王小 明";
  const Case CASES[] = {
      {"joined, label and score of the higher",
       am,
       {{"Anna", "person", 0, 4, 0.5f}, {"Maria Nowak", "organization", 5, 16, 0.9f}},
       {5},
       "organization 0-16 'Anna Maria Nowak' 0.9; "},
      {"joined, tie keeps the first",
       am,
       {{"Anna", "person", 0, 4, 0.9f}, {"Maria Nowak", "organization", 5, 16, 0.9f}},
       {4},
       "person 0-16 'Anna Maria Nowak' 0.9; "},
      {"no cut in the gap",
       am,
       {{"Anna", "person", 0, 4, 0.5f}, {"Maria Nowak", "person", 5, 16, 0.9f}},
       {2},
       "person 0-4 'Anna' 0.5; person 5-16 'Maria Nowak' 0.9; "},
      {"a line feed between",
       am_lf,
       {{"Anna", "person", 0, 4, 0.5f}, {"Maria Nowak", "person", 5, 16, 0.9f}},
       {5},
       "person 0-4 'Anna' 0.5; person 5-16 'Maria Nowak' 0.9; "},
      {"no-break space and tab between",
       am_nbsp,
       {{"Anna", "person", 0, 4, 0.5f}, {"Maria Nowak", "person", 7, 18, 0.9f}},
       {7},
       "person 0-18 'Anna\u00A0\tMaria Nowak' 0.9; "},
      {"lowercase start never joins",
       "anna Maria",
       {{"anna", "person", 0, 4, 0.9f}, {"Maria", "person", 5, 10, 0.9f}},
       {5},
       "person 0-4 'anna' 0.9; person 5-10 'Maria' 0.9; "},
      {"Chinese never joins",
       zh,
       {{"王小", "person", 0, 6, 0.9f}, {"明", "person", 7, 10, 0.9f}},
       {7},
       "person 0-6 '王小' 0.9; person 7-10 '明' 0.9; "},
      {"the earliest qualifying hit is extended",
       "Jan Anna Maria",
       {{"Jan Anna", "person", 0, 8, 0.5f}, {"Anna", "person", 4, 8, 0.6f}, {"Maria", "person", 9, 14, 0.7f}},
       {9},
       "person 0-14 'Jan Anna Maria' 0.7; person 4-8 'Anna' 0.6; "},
      {"a gap run read through an earlier hit's start",
       "Anna   Maria",
       {{"Anna", "person", 0, 4, 0.5f}, {" Maria", "person", 5, 12, 0.6f}, {"Maria", "person", 7, 12, 0.7f}},
       {7},
       "person 0-12 'Anna   Maria' 0.7; person 5-12 ' Maria' 0.6; "},
      {"a chain over two cuts",
       "Anna Maria Nowak",
       {{"Anna", "person", 0, 4, 0.5f}, {"Maria", "person", 5, 10, 0.6f}, {"Nowak", "person", 11, 16, 0.4f}},
       {5, 11},
       "person 0-16 'Anna Maria Nowak' 0.6; "},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(dump(ner::join_at_cuts(c.text, c.hits, c.cuts)), c.expected) << c.name;
}

TEST(JoinAtCuts, UnchangedWithoutCutsOrWithOneHit) {
  const std::string am = "Anna Maria";
  const std::vector<NerHit> hits = {{"Maria", "person", 5, 10, 0.5f}, {"Anna", "person", 0, 4, 0.5f}};
  EXPECT_EQ(ner::join_at_cuts(am, hits, {}), hits);
  const std::vector<std::size_t> cuts = {5};
  EXPECT_EQ(ner::join_at_cuts(am, {hits[0]}, cuts), std::vector<NerHit>{hits[0]});
}

}  // namespace
