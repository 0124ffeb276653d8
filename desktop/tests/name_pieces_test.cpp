#include "desktop/src/pipeline/name_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using detect::Detection;
using detect::DetectionKind;
using detect::SourceCase;
using pipeline::Container;
using pipeline::CrossingHit;
using pipeline::FlatDetection;
using pipeline::Piece;

// A record of `text` where it first stands in `paragraph`.
FlatDetection rec(std::uint64_t para, std::string_view paragraph, std::string_view text, std::string label,
                  float score, bool weak, DetectionKind kind = DetectionKind::ModelReading) {
  FlatDetection f;
  f.para = para;
  f.detection.text = std::string(text);
  f.detection.label = std::move(label);
  f.detection.start = paragraph.find(text);
  f.detection.end = f.detection.start + text.size();
  f.detection.score = score;
  f.detection.weak = weak;
  f.detection.kind = kind;
  f.detection.source = kind == DetectionKind::ModelReading ? SourceCase::Model : SourceCase::RulePattern;
  return f;
}

void number(std::vector<FlatDetection>& flat) {
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i].index = i;
}

CrossingHit crossing(std::string text, std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> places) {
  return CrossingHit{std::move(text), std::move(places)};
}

std::tuple<std::uint64_t, std::size_t, std::size_t> place(const FlatDetection& f) {
  return {f.para, f.detection.start, f.detection.end};
}

// "text|label|weak|score piece{text,whole,group,first}" per record.
std::vector<std::string> dump(const std::vector<FlatDetection>& flat) {
  std::vector<std::string> out;
  for (const FlatDetection& f : flat) {
    std::string s = f.detection.text + "|" + f.detection.label + "|" + (f.detection.weak ? "weak" : "sure");
    if (f.piece) {
      s += " piece{" + f.piece->text + "," + f.piece->whole.value_or("-") + "," + std::to_string(f.piece->group) +
           "," + (f.piece->first ? "first" : "next") + (f.piece->adopted_person ? ",adopted" : "") + "}";
    }
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> dump_whole(const std::vector<Detection>& whole) {
  std::vector<std::string> out;
  for (const Detection& d : whole) out.push_back(d.text + "|" + d.label + "|" + (d.weak ? "weak" : "sure"));
  return out;
}

TEST(MarkPieces, OnePlaceMatchedLeavesTheReadingAlone) {
  const std::vector<std::string> paras{"Contact Jan", "Kowalski today"};
  std::vector<FlatDetection> flat{rec(0, paras[0], "Jan", "person", 0.5f, true)};
  number(flat);
  const auto before = flat;
  const std::vector<CrossingHit> hits{crossing("Jan Kowalski", {place(flat[0]), {1, 0, 8}})};
  const auto whole = pipeline::mark_pieces(flat, hits, lexicon::Lexicon(), {});
  EXPECT_EQ(flat, before);
  EXPECT_TRUE(whole.empty());
}

TEST(MarkPieces, AllowTermRemovesEveryPieceAndRenumbers) {
  const std::vector<std::string> paras{"Call Acme", "Works now", "Anna Nowak signs"};
  std::vector<FlatDetection> flat{rec(0, paras[0], "Acme", "organization", 0.7f, true),
                                  rec(1, paras[1], "Works", "organization", 0.7f, true),
                                  rec(2, paras[2], "Anna Nowak", "person", 0.9f, false)};
  number(flat);
  const lexicon::Lexicon lexicon({}, {"Acme Works"});
  const std::vector<CrossingHit> hits{crossing("Acme Works", {place(flat[0]), place(flat[1])})};
  const auto whole = pipeline::mark_pieces(flat, hits, lexicon, {});
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].detection.text, "Anna Nowak");
  EXPECT_EQ(flat[0].index, 0u);
  EXPECT_TRUE(whole.empty());
}

TEST(MarkPieces, JoinedHitsGroupOrDissolve) {
  struct Case {
    std::string name;
    std::vector<std::string> paras;
    std::vector<FlatDetection> flat;
    std::size_t pieces;  // the first `pieces` records are the hit's pieces
    std::string hit_text;
    std::vector<std::string> expected;
    std::vector<std::string> whole;
  };
  const std::vector<std::string> p1{"Mr Zbigniew", "Brzęczyszczykiewicz came", "nobody else"};
  const std::vector<std::string> p2{"Mr Zbigniew", "Brzęczyszczykiewicz came", "Zbigniew Brzęczyszczykiewicz"};
  const std::vector<std::string> p3{"Acme", "Bolts", "Acme and Bolts"};
  const Case cases[] = {
      {"two weak fragments found nowhere else",
       p1,
       {rec(0, p1[0], "Zbigniew", "person", 0.5f, true), rec(1, p1[1], "Brzęczyszczykiewicz", "person", 0.4f, true)},
       2,
       "Zbigniew Brzęczyszczykiewicz",
       {"Zbigniew|person|weak piece{Zbigniew Brzęczyszczykiewicz,-,0,first}",
        "Brzęczyszczykiewicz|person|weak piece{Zbigniew Brzęczyszczykiewicz,-,0,next}"},
       {"Zbigniew Brzęczyszczykiewicz|person|weak"}},
      {"the hit's text detected elsewhere names the group",
       p2,
       {rec(0, p2[0], "Zbigniew", "organization", 0.5f, true),
        rec(1, p2[1], "Brzęczyszczykiewicz", "organization", 0.4f, true),
        rec(2, p2[2], "Zbigniew Brzęczyszczykiewicz", "person", 0.95f, false)},
       2,
       "Zbigniew Brzęczyszczykiewicz",
       {"Zbigniew|person|sure piece{Zbigniew Brzęczyszczykiewicz,-,0,first}",
        "Brzęczyszczykiewicz|person|sure piece{Zbigniew Brzęczyszczykiewicz,-,0,next}",
        "Zbigniew Brzęczyszczykiewicz|person|sure"},
       {"Zbigniew Brzęczyszczykiewicz|person|sure"}},
      {"two weak organisation fragments standing alone elsewhere dissolve",
       p3,
       {rec(0, p3[0], "Acme", "organization", 0.5f, true), rec(1, p3[1], "Bolts", "organization", 0.4f, true),
        rec(2, p3[2], "Acme", "company", 0.9f, false, DetectionKind::RuleMatch),
        [&] {
          FlatDetection f = rec(2, p3[2], "Bolts", "organization", 0.8f, false, DetectionKind::RuleMatch);
          return f;
        }()},
       2,
       "Acme Bolts",
       {"Acme|company|sure", "Bolts|organization|sure", "Acme|company|sure", "Bolts|organization|sure"},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<FlatDetection> flat = c.flat;
    number(flat);
    std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> places;
    for (std::size_t i = 0; i < c.pieces; ++i) places.push_back(place(flat[i]));
    const std::vector<CrossingHit> hits{crossing(c.hit_text, places)};
    const auto whole = pipeline::mark_pieces(flat, hits, lexicon::Lexicon(), {});
    EXPECT_EQ(dump(flat), c.expected) << c.name;
    EXPECT_EQ(dump_whole(whole), c.whole) << c.name;
  }
}

TEST(MarkPieces, HitOverTwoCellsMakesTwoGroupsAndOneWeakWhole) {
  const std::vector<std::string> paras{"Zbigniew", "Brzęczyszczykiewicz"};
  std::vector<FlatDetection> flat{rec(0, paras[0], "Zbigniew", "person", 0.5f, true),
                                  rec(1, paras[1], "Brzęczyszczykiewicz", "person", 0.4f, true)};
  number(flat);
  const std::vector<Container> containers{1, 2};
  const std::vector<CrossingHit> hits{crossing("Zbigniew Brzęczyszczykiewicz", {place(flat[0]), place(flat[1])})};
  const auto whole = pipeline::mark_pieces(flat, hits, lexicon::Lexicon(), containers);
  EXPECT_EQ(dump(flat), (std::vector<std::string>{
                            "Zbigniew|person|weak piece{Zbigniew,Zbigniew Brzęczyszczykiewicz,0,first}",
                            "Brzęczyszczykiewicz|person|weak piece{Brzęczyszczykiewicz,Zbigniew Brzęczyszczykiewicz,1,first}"}));
  EXPECT_EQ(dump_whole(whole), std::vector<std::string>{"Zbigniew Brzęczyszczykiewicz|person|weak"});
}

TEST(MarkPieces, OneCellRunDetectedElsewhereOnlyTakesTheLabel) {
  const std::vector<std::string> paras{"Anna", "Nowak", "Nowak"};
  std::vector<FlatDetection> flat{rec(0, paras[0], "Anna", "person", 0.5f, true),
                                  rec(1, paras[1], "Nowak", "organization", 0.4f, true),
                                  rec(2, paras[2], "Nowak", "person", 0.9f, false, DetectionKind::RuleMatch)};
  number(flat);
  const std::vector<Container> containers{1, 2, 0};
  const std::vector<CrossingHit> hits{crossing("Anna Nowak", {place(flat[0]), place(flat[1])})};
  pipeline::mark_pieces(flat, hits, lexicon::Lexicon(), containers);
  EXPECT_EQ(dump(flat)[1], "Nowak|person|sure");
  // The other cell's run is a person group adopted from the matched run.
  EXPECT_EQ(dump(flat)[0], "Anna|person|weak piece{Anna,Anna Nowak,0,first,adopted}");
  pipeline::settle_parts(flat);
  EXPECT_FALSE(flat[0].detection.weak);
}

TEST(ReadsAsName, RunTexts) {
  struct Case {
    std::string text;
    bool name;
  };
  const Case cases[] = {
      {"Anna Maria Nowak", true},      {"Jean-Luc O'Neill", true},  {"Anna Maria Nowak Kowalska Wiśniewska", false},
      {"张三丰", true},                 {"张三丰先生你好", false},    {"anna nowak", false},
      {"Total", false} /* heading label */, {"Nowak 2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pipeline::reads_as_name(c.text), c.name) << c.text;
}

TEST(SettleParts, SplitPiecesTakeTheBestClassOfTheirName) {
  const std::vector<std::string> paras{"Acme", "Bolts", "Acme Bolts Ltd"};
  std::vector<FlatDetection> flat{rec(0, paras[0], "Acme", "person", 0.5f, true),
                                  rec(2, paras[2], "Acme", "organization", 0.9f, false)};
  flat[0].piece = Piece{"Acme", std::string("Acme Bolts"), 0, true, false};
  number(flat);
  pipeline::settle_parts(flat);
  EXPECT_EQ(flat[0].detection.label, "organization");
}

}  // namespace
