#include "desktop/src/pipeline/echoes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "desktop/src/progress.h"

namespace {

using detect::Detection;
using detect::DetectionKind;
using detect::SourceCase;
using pipeline::FlatDetection;
using pipeline::Shield;

// A record of the n-th occurrence (from 0) of `text` in `paragraph`.
FlatDetection rec(std::uint64_t para, std::string_view paragraph, std::string_view text, std::string label,
                  float score, bool weak, DetectionKind kind = DetectionKind::RuleMatch, int nth = 0) {
  FlatDetection f;
  std::size_t at = paragraph.find(text);
  for (int i = 0; i < nth; ++i) at = paragraph.find(text, at + 1);
  f.para = para;
  f.detection.text = std::string(text);
  f.detection.label = std::move(label);
  f.detection.start = at;
  f.detection.end = at + text.size();
  f.detection.score = score;
  f.detection.weak = weak;
  f.detection.kind = kind;
  f.detection.source = kind == DetectionKind::ModelReading ? SourceCase::Model : SourceCase::RulePattern;
  return f;
}

struct Doc {
  std::vector<std::string> paras;
  std::vector<FlatDetection> flat;
  std::vector<bool> file_names = {};
  std::vector<Shield> shields = {};
  std::vector<Detection> extra = {};
  std::vector<bool> markdown = {};
};

// "para:start..end text|label|source|weak|score" of every record that was not in the input.
std::vector<std::string> echoes_of(Doc doc) {
  for (std::size_t i = 0; i < doc.flat.size(); ++i) doc.flat[i].index = i;
  const std::vector<FlatDetection> before = doc.flat;
  pipeline::EchoInput in;
  in.paragraphs = doc.paras;
  in.extra = doc.extra;
  const lexicon::Lexicon lexicon;
  in.lexicon = &lexicon;
  in.file_names = doc.file_names;
  in.shields = doc.shields;
  in.markdown = doc.markdown;
  pipeline::add_echoes(doc.flat, in);
  std::vector<std::string> out;
  for (const FlatDetection& f : doc.flat) {
    const bool old = std::any_of(before.begin(), before.end(), [&](const FlatDetection& b) {
      return b.para == f.para && b.detection == f.detection;
    });
    if (old) continue;
    char score[16];
    std::snprintf(score, sizeof score, "%.2f", f.detection.score);
    std::string s = std::to_string(f.para) + ":" + std::to_string(f.detection.start) + ".." +
                    std::to_string(f.detection.end) + " " + f.detection.text + "|" + f.detection.label + "|" +
                    std::string(detect::basis_code(f.detection)) + "|" + (f.detection.weak ? "weak" : "sure") +
                    "|" + score;
    if (f.piece) s += "|group " + std::to_string(f.piece->group) + " " + f.piece->text;
    out.push_back(s);
  }
  return out;
}

TEST(AddEchoes, Cases) {
  struct Case {
    std::string name;
    Doc doc;
    std::vector<std::string> echoes;
  };
  const std::vector<std::string> smith{"Mr John Smith signed.", "John Smith paid; JOHN SMITH left.",
                                       "Johnny Smithson is another man."};
  const std::vector<std::string> polish{"Jan Kowalski podpisał.", "Umowa Jana Kowalskiego."};
  const std::vector<std::string> digits{"Code Project7 here.", "Then Project77 and Project7."};
  const std::vector<std::string> lower{"met john smith and acme", "john smith left, acme stayed"};
  const std::vector<std::string> files{"Report by John Smith", "john_smith.pdf", "JOHN SMITH notes.pdf"};
  const std::vector<std::string> street{"Jan Kowalski lives at", "ul. Jana Kowalskiego 5, Kraków"};
  const std::vector<std::string> inner{"Anna Nowak is a director.", "The Anna Nowak Foundation grants."};
  const std::vector<std::string> inner_sure{"Anna Nowak is a director.", "The Anna Nowak Foundation grants.",
                                            "Anna Nowak Foundation"};
  const std::vector<std::string> broken{"Agreed with John Smith.", "Signed by John", "Smith yesterday."};
  // Hyphens and soft hyphens in a paragraph: inside an occurrence, in a reference number beside it, and
  // in the source's own name.
  const std::vector<std::string> hyphens{"Jan Kowalski and Anna Nowak-Wrona signed.",
                                         "Ref. 12-345/A: Jana Kowal\u00adskiego i Anny Nowak-Wrony.",
                                         "Jan Kowal-ski paid; no. 7-7 is Nowak\u2011Wrona.", "Nothing-here and no names."};
  // A short name broken over two lines after hyphens earlier in the text, and in a line of its own.
  const std::vector<std::string> short_name{"Ref. 12-345-6 by J. Li.", "Signed by co-signer J.",
                                            "Li to\u00adday.", "J. Li"};
  // Reference numbers: the one looked for in capitals and beside another that shares its start.
  const std::vector<std::string> refs{"Ref ab-12x and HT-2021-00006 sent.", "See AB-12X, HT-2021-00007.",
                                      "Then HT-2021-00006 again; ab-12 is not it."};
  // Markdown marks between the words of a name: emphasis, an inline tag, a comment, a blockquote's
  // prefix on the next line; an underscore inside a word is no mark.
  const std::vector<std::string> marked{"John Smith signed.",
                                        "Then John **Smith** and *John* _Smith_ left; John <b>Smith</b>.",
                                        "> Signed by John", "> <!-- x -->**Smith** today; john_smith_cv.pdf"};
  const Case cases[] = {
      {"Markdown: the marks between and around the words go with the name",
       {marked,
        {rec(0, marked[0], "John Smith", "person", 0.95f, false)},
        {},
        {},
        {},
        {false, true, true, true}},
       {"1:5..19 John **Smith**|person|echo|sure|0.95|group 0 John Smith",
        "1:24..38 *John* _Smith_|person|echo|sure|0.95|group 1 John Smith",
        "1:45..62 John <b>Smith</b>|person|echo|sure|0.95|group 2 John Smith",
        "2:12..16 John|person|echo|sure|0.95|group 3 John Smith",
        "3:12..21 **Smith**|person|echo|sure|0.95|group 3 John Smith"}},
      {"the same text read as plain text",
       {marked, {rec(0, marked[0], "John Smith", "person", 0.95f, false)}},
       {}},
      {"every other whole-word occurrence, as written and in capitals",
       {smith, {rec(0, smith[0], "John Smith", "person", 0.95f, false)}},
       {"1:0..10 John Smith|person|echo|sure|0.95", "1:17..27 JOHN SMITH|person|uppercase|sure|0.95"}},
      {"weak source: as written only",
       {smith, {rec(0, smith[0], "John Smith", "person", 0.5f, true)}},
       {"1:0..10 John Smith|person|echo|weak|0.50"}},
      {"a declined form of a sure person",
       {polish, {rec(0, polish[0], "Jan Kowalski", "person", 0.95f, false)}},
       {"1:6..22 Jana Kowalskiego|person|inflection|sure|0.70"}},
      {"a weak source is never declined",
       {polish, {rec(0, polish[0], "Jan Kowalski", "person", 0.95f, true)}},
       {}},
      {"a value ending in a digit followed by a digit",
       {digits, {rec(0, digits[0], "Project7", "REFERENCE_NUMBER", 0.9f, false)}},
       {"1:19..27 Project7|REFERENCE_NUMBER|echo|sure|0.90"}},
      {"lower-case weak readings: one word is no source, a two-word person is",
       {lower,
        {rec(0, lower[0], "john smith", "person", 0.4f, true, DetectionKind::ModelReading),
         rec(0, lower[0], "acme", "organization", 0.4f, true, DetectionKind::ModelReading)}},
       {"1:0..10 john smith|person|echo|weak|0.40"}},
      {"a file name: letter case aside, an underscore is no space",
       {files, {rec(0, files[0], "John Smith", "person", 0.95f, false)}, {false, true, true}},
       {"2:0..10 JOHN SMITH|person|echo|sure|0.95"}},
      {"a declined person form inside an address shield",
       {street, {rec(0, street[0], "Jan Kowalski", "person", 0.95f, false)}, {}, {{1, 0, 30, false}}},
       {}},
      {"the same inside a shield the model read a person in",
       {street, {rec(0, street[0], "Jan Kowalski", "person", 0.95f, false)}, {}, {{1, 0, 30, true}}},
       {"1:4..20 Jana Kowalskiego|person|inflection|sure|0.70"}},
      {"a confident name inside a longer weak reading",
       {inner,
        {rec(0, inner[0], "Anna Nowak", "person", 0.95f, false),
         rec(1, inner[1], "Anna Nowak Foundation", "organization", 0.4f, true, DetectionKind::ModelReading)}},
       {"1:4..14 Anna Nowak|person|echo|sure|0.95"}},
      {"not when the longer reading is confident elsewhere",
       {inner_sure,
        {rec(0, inner_sure[0], "Anna Nowak", "person", 0.95f, false),
         rec(1, inner_sure[1], "Anna Nowak Foundation", "organization", 0.4f, true,
             DetectionKind::ModelReading),
         rec(2, inner_sure[2], "Anna Nowak Foundation", "organization", 0.9f, false)}},
       {}},
      {"a name broken over two lines becomes one group of two pieces",
       {broken, {rec(0, broken[0], "John Smith", "person", 0.95f, false)}},
       {"1:10..14 John|person|echo|sure|0.95|group 0 John Smith",
        "2:0..5 Smith|person|echo|sure|0.95|group 0 John Smith"}},
      {"hyphens read past inside a name, beside it and in it",
       {hyphens,
        {rec(0, hyphens[0], "Jan Kowalski", "person", 0.95f, false),
         rec(0, hyphens[0], "Anna Nowak-Wrona", "person", 0.95f, false)}},
       {"1:36..52 Anny Nowak-Wrony|person|inflection|sure|0.70",
        "2:0..13 Jan Kowal-ski|person|echo|sure|0.95|group 0 Jan Kowalski"}},
      {"a short name over a line break, after hyphens",
       {short_name, {rec(0, short_name[0], "J. Li", "person", 0.95f, false)}},
       {"1:20..22 J.|person|echo|sure|0.95|group 0 J. Li", "2:0..2 Li|person|echo|sure|0.95|group 0 J. Li",
        "3:0..5 J. Li|person|echo|sure|0.95"}},
      {"reference numbers: in capitals, and not for another one of the same start",
       {refs,
        {rec(0, refs[0], "ab-12x", "REFERENCE_NUMBER", 0.9f, false),
         rec(0, refs[0], "HT-2021-00006", "REFERENCE_NUMBER", 0.9f, false)}},
       {"1:4..10 AB-12X|REFERENCE_NUMBER|uppercase|sure|0.90",
        "2:5..18 HT-2021-00006|REFERENCE_NUMBER|echo|sure|0.90"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(echoes_of(c.doc), c.echoes) << c.name;
    // Past 64 paragraphs the probes of every paragraph are read on another thread first: the same
    // echoes with empty paragraphs after the text.
    Doc padded = c.doc;
    padded.paras.resize(padded.paras.size() + 70);
    EXPECT_EQ(echoes_of(padded), c.echoes) << c.name << ", padded";
  }
}

TEST(AddEchoes, ALongParagraphFindsWhatAShortOneDoes) {
  // A long paragraph is searched from one pass over it and an index of its words, a short one per
  // source: with prose after the names, the long one must give the short one's echoes.
  const std::string names =
      "Anna Nowak is a director of The Anna Nowak Foundation, and Anna Nowak signs; so does ANNA NOWAK. "
      "Jan Kowalski met Jana Kowalskiego and JANA KOWALSKIEGO; ref HT-2021-00006, hT-2021-00006 and "
      "HT-2021-000067, HT-2021-00006.";
  std::string prose;
  while (prose.size() < 8192) prose += " The parties agree that this clause survives the agreement.";
  const auto doc = [&](const std::string& text) {
    return Doc{
        {text},
        {rec(0, text, "Anna Nowak", "person", 0.95f, false),
         rec(0, text, "The Anna Nowak Foundation", "organization", 0.4f, true, DetectionKind::ModelReading),
         rec(0, text, "Jan Kowalski", "person", 0.95f, false),
         rec(0, text, "HT-2021-00006", "REFERENCE_NUMBER", 0.9f, false)}};
  };
  const std::vector<std::string> short_one = echoes_of(doc(names));
  EXPECT_EQ(short_one, (std::vector<std::string>{
                           "0:32..42 Anna Nowak|person|echo|sure|0.95",
                           "0:59..69 Anna Nowak|person|echo|sure|0.95",
                           "0:85..95 ANNA NOWAK|person|uppercase|sure|0.95",
                           "0:114..130 Jana Kowalskiego|person|inflection|sure|0.70",
                           "0:135..151 JANA KOWALSKIEGO|person|inflection|sure|0.70",
                           "0:206..219 HT-2021-00006|REFERENCE_NUMBER|echo|sure|0.90",
                       }));
  EXPECT_EQ(echoes_of(doc(names + prose)), short_one);
}

TEST(AddEchoes, KeepsOrderWhenNothingIsEchoedAndSortsWhenSomethingIs) {
  const std::vector<std::string> paras{"Zed Corp and Anna Nowak", "Anna Nowak"};
  // Deliberately out of (start, end) order within paragraph 0.
  std::vector<FlatDetection> flat{rec(0, paras[0], "Anna Nowak", "person", 0.9f, false),
                                  rec(0, paras[0], "Zed Corp", "organization", 0.9f, false),
                                  rec(1, paras[1], "Anna Nowak", "person", 0.9f, false)};
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i].index = i;
  const auto before = flat;
  pipeline::EchoInput in;
  in.paragraphs = paras;
  EXPECT_FALSE(pipeline::add_echoes(flat, in));
  EXPECT_EQ(flat, before);

  const std::vector<std::string> more{"Zed Corp and Anna Nowak", "Anna Nowak", "Zed Corp"};
  in.paragraphs = more;
  EXPECT_TRUE(pipeline::add_echoes(flat, in));
  ASSERT_EQ(flat.size(), 4u);
  EXPECT_EQ(flat[0].detection.text, "Zed Corp");
  EXPECT_EQ(flat[3].para, 2u);
  for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_EQ(flat[i].index, i);
}

TEST(AddEchoes, ACancelledTaskStopsAndAddsNothing) {
  // Two paragraphs, and 100 (read ahead on another thread, which stops too).
  for (const std::size_t n : {std::size_t{2}, std::size_t{100}}) {
    std::vector<std::string> paras(n, "John Smith paid.");
    paras[0] = "John Smith signed.";
    std::vector<FlatDetection> flat{rec(0, paras[0], "John Smith", "person", 0.95f, false)};
    const auto before = flat;
    pipeline::EchoInput in;
    in.paragraphs = paras;
    auto flag = std::make_shared<std::atomic<bool>>(true);
    EXPECT_FALSE(progress::cancellable(flag, [&] { return pipeline::add_echoes(flat, in); })) << n;
    EXPECT_EQ(flat, before) << n;
    flag->store(false);
    EXPECT_TRUE(progress::cancellable(flag, [&] { return pipeline::add_echoes(flat, in); })) << n;
    EXPECT_EQ(flat.size(), n) << n;
  }
}

TEST(JoinVerdict, GluedOccurrences) {
  struct Case {
    std::string paragraph;
    std::string source;
    std::string label;
    std::size_t start;
    std::size_t end;
    bool file_name;
    int verdict;
  };
  const Case cases[] = {
      {"Smith signed", "Smith", "person", 0, 5, false, 0},
      {"Smithowi dano", "Smith", "person", 0, 5, false, 2},      // a lower-case letter glued after
      {"mrSmith signed", "Smith", "organization", 2, 7, false, 1},  // an organisation glued after a lower-case letter
      {"Smith7", "Smith", "person", 0, 5, false, 1},             // a digit after a letter: glued, kept
      {"Project77", "Project7", "custom", 0, 8, false, 2},       // a digit glued to a digit
      {"SmithX", "Smith", "person", 0, 5, false, 2},             // glued to a capital
      {"smith_report", "Smith", "person", 0, 5, true, 0},        // "_" is no word character
      {"smithreport", "Smith", "person", 0, 5, true, 2},         // never glued in a file name
      {"Abcx", "Abc", "person", 0, 3, false, 2},                 // a short word is never glued
  };
  for (const Case& c : cases) {
    Detection source;
    source.text = c.source;
    source.label = c.label;
    EXPECT_EQ(pipeline::join_verdict({}, c.file_name, c.paragraph, source, pipeline::Form::Same, c.start, c.end),
              c.verdict)
        << c.paragraph;
  }
}

}  // namespace
