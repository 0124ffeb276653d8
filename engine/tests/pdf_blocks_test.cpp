#include "engine/src/pdf/blocks.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "engine/src/unicode.h"

namespace {

using pdf::PdfLine;
using pdf::PdfText;
using pdf::Rect;

// A line whose characters share its box evenly, left to right.
PdfLine line(std::string text, Rect box, std::size_t page = 0) {
  PdfLine out;
  out.page = page;
  const std::size_t n = unicode::char_count(text);
  std::size_t i = 0;
  const float w = (box.x1 - box.x0) / static_cast<float>(n);
  for (const auto c : unicode::chars(text)) {
    out.chars.push_back({{box.x0 + w * i, box.y0, box.x0 + w * (i + 1), box.y1}, c.at, c.at + c.len});
    ++i;
  }
  out.text = std::move(text);
  return out;
}

PdfText doc(std::vector<PdfLine> lines, std::size_t pages = 1) {
  PdfText t;
  t.pages.resize(pages);
  t.lines = std::move(lines);
  return t;
}

std::vector<std::string> block_texts(const PdfText& t) {
  std::vector<std::string> out;
  for (const auto& b : pdf::blocks::blocks(t)) out.push_back(b.text);
  return out;
}

constexpr Rect TOP{10, 80, 100, 92};
constexpr Rect NEXT{10, 66, 100, 78};

TEST(LineEndHyphen, FindsAHyphenAfterALetterOrDigit) {
  using H = std::optional<pdf::blocks::Hyphen>;
  const struct {
    const char* text;
    H want;
  } cases[] = {
      {"", std::nullopt},         {"-", std::nullopt},       {"a -", std::nullopt},
      {"(-", std::nullopt},       {"©-", std::nullopt},      {"a-", H{{1, false}}},
      {"5-", H{{1, false}}},      {"²-", H{{1, false}}},     {"ª-", H{{1, false}}},
      {"a\u2010", H{{3, false}}}, {"a\u00AD", H{{2, true}}}, {"a\x02", H{{1, true}}},
      {"a\uFFFE", H{{3, true}}},  {"a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::blocks::line_end_hyphen(c.text), c.want) << c.text;
}

TEST(PdfBlocks, JoinsLinesAndHyphenatedWords) {
  const struct {
    const char* first;
    const char* second;
    const char* want;
    std::size_t cut;
  } cases[] = {
      {"exam-", "ple", "example", 1},
      {"COVID-", "19", "COVID-19", 0},
      {"high-", "Speed", "high-Speed", 0},
      {"x-", "(a)", "x- (a)", 0},
      {"x-", "©1", "x- ©1", 0},
      {"naïve-", "été", "naïveété", 1},
      {"word -", "next", "word - next", 0},
      {"co\u00AD", "Operate", "coOperate", 2},
      {"co\x02", "(x)", "co(x)", 1},
      {"  plain  ", " line ", "plain line", 0},
      // An e-mail address wrapped inside its domain is one word again; a whole one, or a word that
      // is no domain after it, is not.
      {"to rosamund_f69@fabrika", "m-trust.co.uk today", "to rosamund_f69@fabrikam-trust.co.uk today", 0},
      {"mail ann@fabrikam-", "trust.co.uk.", "mail ann@fabrikam-trust.co.uk.", 0},
      {"mail ann@example.com", "or.else", "mail ann@example.com or.else", 0},
      {"mail ann@fabrika", "tomorrow", "mail ann@fabrika tomorrow", 0},
      {"see @fabrika", "m-trust.co.uk", "see @fabrika m-trust.co.uk", 0},
      {"to rosamund_f69@fabrikam-trust", ".co.uk today", "to rosamund_f69@fabrikam-trust.co.uk today", 0},
      {"mail ann@", ".co.uk", "mail ann@ .co.uk", 0},
      {"mail ann@fabrikam.", ".co.uk", "mail ann@fabrikam. .co.uk", 0},
  };
  for (const auto& c : cases) {
    const PdfText t = doc({line(c.first, TOP), line(c.second, NEXT)});
    const auto blocks = pdf::blocks::blocks(t);
    ASSERT_EQ(blocks.size(), 1u) << c.first;
    const pdf::PdfBlock& b = blocks[0];
    EXPECT_EQ(b.text, c.want) << c.first;
    ASSERT_EQ(b.parts.size(), 2u);
    EXPECT_EQ(b.parts[0].cut, c.cut) << c.first;
    for (const auto& part : b.parts) {  // the block text repeats each part's line range
      EXPECT_EQ(b.text.substr(part.at, part.end - part.start),
                t.lines[part.line].text.substr(part.start, part.end - part.start))
          << c.first;
    }
  }
}

// Lines set in a narrow column of fixed-width characters (6 points each, 12 points apart), each line
// starting at the column's left edge.
PdfText column(const std::vector<std::string>& texts) {
  std::vector<PdfLine> lines;
  float top = 200;
  for (const std::string& t : texts) {
    PdfLine l;
    std::size_t i = 0;
    for (const auto c : unicode::chars(t)) {
      l.chars.push_back({{10.0f + 6.0f * i, top - 10, 16.0f + 6.0f * i, top}, c.at, c.at + c.len});
      ++i;
    }
    l.text = t;
    lines.push_back(std::move(l));
    top -= 12;
  }
  return doc(std::move(lines));
}

struct JoinCase {
  std::vector<std::string> lines;
  const char* want;
};

// Each case's lines, set by `column`, make one block of the wanted text, whose parts repeat their
// lines' ranges.
void expect_one_block(std::span<const JoinCase> cases) {
  for (const auto& c : cases) {
    const PdfText t = column(c.lines);
    const auto blocks = pdf::blocks::blocks(t);
    ASSERT_EQ(blocks.size(), 1u) << c.want;
    const pdf::PdfBlock& b = blocks[0];
    EXPECT_EQ(b.text, c.want);
    for (const auto& part : b.parts) {
      EXPECT_EQ(b.text.substr(part.at, part.end - part.start),
                t.lines[part.line].text.substr(part.start, part.end - part.start))
          << c.want;
    }
  }
}

// The line texts that `pieces` gives for `value` in the first block of `lines` set by `column`.
std::vector<std::string> pieces_of(const std::vector<std::string>& lines, const std::string& value) {
  const PdfText t = column(lines);
  const auto b = pdf::blocks::blocks(t).at(0);
  const std::size_t at = b.text.find(value);
  std::vector<std::string> out;
  if (at == std::string::npos) return out;
  for (const auto& p : b.pieces(at, at + value.size()))
    out.push_back(t.lines[p.line].text.substr(p.start, p.end - p.start));
  return out;
}

// A value that a narrow column cuts with no hyphen (the column too narrow for it, the line before
// the cut filled) is one word again; words that merely meet at a line break keep their space.
TEST(PdfBlocks, JoinsAValueCutByANarrowColumn) {
  const JoinCase cases[] = {
      // e-mail addresses cut in the local part, in the domain with no dot yet, over four lines
      {{"Write to rosamu", "nd_f69@fabrikam", "-trust.co.uk by", "Friday."},
       "Write to rosamund_f69@fabrikam-trust.co.uk by Friday."},
      {{"rosamund_", "f69@fabri", "kam-trust", ".co.uk"}, "rosamund_f69@fabrikam-trust.co.uk"},
      // a run of letters and digits
      {{"IBAN GB29NWBK6016", "1331926819 held"}, "IBAN GB29NWBK60161331926819 held"},
      // no value on both sides, or the two words fit the column together, or the line before is short
      {{"Telephone", "number"}, "Telephone number"},
      {{"Account no", "12345678 closed"}, "Account no 12345678 closed"},
      {{"Please write to", "rosa@fabrikam.com"}, "Please write to rosa@fabrikam.com"},
      {{"write to", "rosamund_f69@fabri", "kam-trust.co.uk"}, "write to rosamund_f69@fabrikam-trust.co.uk"},
      {{"Invoice 2024", "of 15 March 2024"}, "Invoice 2024 of 15 March 2024"},
      {{"ann@example.com", "tomorrow"}, "ann@example.com tomorrow"},
      // numbers one per line, unless together they pass a bank account number's check
      {{"12345", "67890"}, "12345 67890"},
      {{"6110901014000007", "1219812874"}, "61109010140000071219812874"},
  };
  expect_one_block(cases);
  // The whole address of a cut local part maps back to a piece on each line.
  EXPECT_EQ(pieces_of({"Write to rosamu", "nd_f69@fabrikam", "-trust.co.uk by", "Friday."},
                      "rosamund_f69@fabrikam-trust.co.uk"),
            (std::vector<std::string>{"rosamu", "nd_f69@fabrikam", "-trust.co.uk"}));
}

// A layout that breaks lines anywhere leaves the short tail of a value at the start of the next line.
// It joins without a space only when the line before is filled to the block's right edge, the tail
// starts at its left edge (leading spaces here indent a line) and finishes a value left unfinished.
TEST(PdfBlocks, JoinsTheShortTailOfAValueCutAnywhere) {
  const JoinCase cases[] = {
      // a telephone number, an IBAN in groups and compact, an e-mail address in its top-level label
      {{"Call +44 20 7946 09", "58 today"}, "Call +44 20 7946 0958 today"},
      {{"Call 020 7946 0", "958 today"}, "Call 020 7946 0958 today"},
      {{"Tel.: +48 601 234 56", "7"}, "Tel.: +48 601 234 567"},
      {{"Pay GB29 NWBK 6016 1331 926", "8 19 soon"}, "Pay GB29 NWBK 6016 1331 9268 19 soon"},
      {{"Pay GB29NWBK601613319268", "19 soon"}, "Pay GB29NWBK60161331926819 soon"},
      {{"Mail rosamund_f69@fabrikam-trust.co.u", "k now"}, "Mail rosamund_f69@fabrikam-trust.co.uk now"},
      {{"Mail rosamund_f69@fabrikam-trust.co", ".uk now"}, "Mail rosamund_f69@fabrikam-trust.co.uk now"},
      // over three lines, the middle one filled too
      {{"Numbers: 0161 496 0000", "or the +44 20 7946 095", "8"},
       "Numbers: 0161 496 0000 or the +44 20 7946 0958"},
      // the line before is not filled (a wider line above), or the tail is indented
      {{"Please ring this number soon:", "Call +44 20 7946 09", "58 today"},
       "Please ring this number soon: Call +44 20 7946 09 58 today"},
      {{"Call +44 20 7946 09", "  58 today"}, "Call +44 20 7946 09 58 today"},
      // the cut falls between two groups, or between two whole values
      {{"Call 020 7946", "0958 today"}, "Call 020 7946 0958 today"},
      {{"Pay GB29 NWBK 6016 1331 9268", "19 soon"}, "Pay GB29 NWBK 6016 1331 9268 19 soon"},
      {{"+44 20 7946 0958", "+44 20 7946 0959"}, "+44 20 7946 0958 +44 20 7946 0959"},
      {{"020 7946 0958", "020 7946 0959"}, "020 7946 0958 020 7946 0959"},
      {{"20 7946 09", "58 1234 56", "77 4321 09"}, "20 7946 09 58 1234 56 77 4321 09"},
      {{"GB29 NWBK 6016 1331 9268 19", "GB82 WEST 1234 5698 7654 32"},
       "GB29 NWBK 6016 1331 9268 19 GB82 WEST 1234 5698 7654 32"},
      {{"ann@fabrikam.com", "bob@fabrikam.com"}, "ann@fabrikam.com bob@fabrikam.com"},
      {{"ann@fabrikam.co", "uk"}, "ann@fabrikam.co uk"},
      // no value cut short: a heading over a number, too few digits, digits inside a word
      {{"Telephone", "020 7946 0958"}, "Telephone 020 7946 0958"},
      {{"Invoice 2024 0", "5 paid"}, "Invoice 2024 0 5 paid"},
      {{"Room A12 34", "5 guests"}, "Room A12 34 5 guests"},
  };
  expect_one_block(cases);
  // Both halves of the telephone number map back to their lines.
  EXPECT_EQ(pieces_of({"Call +44 20 7946 09", "58 today"}, "+44 20 7946 0958"),
            (std::vector<std::string>{"+44 20 7946 09", "58"}));
}

// A justified line: `words` in characters 6 points wide and 10 tall, one space between two words,
// the gaps stretched alike so that the line fills [10, right].
PdfLine justified(const std::vector<std::string>& words, float right, float top) {
  PdfLine l;
  std::size_t letters = 0;
  for (const std::string& w : words) letters += w.size();
  const float gap = words.size() > 1 ? (right - 10 - 6.0f * letters) / (words.size() - 1) : 0;
  float x = 10;
  for (const std::string& w : words) {
    if (!l.text.empty()) {
      l.chars.push_back({{x, top - 10, x + gap, top}, l.text.size(), l.text.size() + 1});
      l.text += ' ';
      x += gap;
    }
    for (const char c : w) {
      l.chars.push_back({{x, top - 10, x + 6, top}, l.text.size(), l.text.size() + 1});
      l.text += c;
      x += 6;
    }
  }
  return l;
}

// A justified paragraph ends its lines where a space stood: a line filled by stretched spaces keeps
// its space before a value that opens the next line, even when the two words are wider than the
// column together (an office suite's justified text in two columns).
TEST(PdfBlocks, AJustifiedLineEndsAtASpace) {
  const PdfText t =
      doc({justified({"Mail", "to:", "me"}, 130, 200), justified({"ann.lee@fabrikam.com"}, 130, 188),
           justified({"or", "the", "desk."}, 130, 176)});
  EXPECT_EQ(block_texts(t), std::vector<std::string>{"Mail to: me ann.lee@fabrikam.com or the desk."});
}

TEST(PdfBlocks, PiecesCoverTheRemovedHyphenWhenTheRangeGoesOn) {
  const PdfText t = doc({line("an exam-", TOP), line("ple here", NEXT)});
  const auto b = pdf::blocks::blocks(t).at(0);
  ASSERT_EQ(b.text, "an example here");
  auto dump = [](const std::vector<pdf::Span>& spans) {
    std::string out;
    for (const auto& s : spans) {
      out += std::to_string(s.line) + ":" + std::to_string(s.start) + "-" + std::to_string(s.end) + " ";
    }
    return out;
  };
  EXPECT_EQ(dump(b.pieces(3, 10)), "0:3-8 1:0-3 ");  // "example": "exam-" and "ple"
  EXPECT_EQ(dump(b.pieces(3, 7)), "0:3-7 ");         // "exam" alone leaves the hyphen
  EXPECT_EQ(dump(b.pieces(11, 15)), "1:4-8 ");
  EXPECT_EQ(dump(b.pieces(7, 7)), "");
}

TEST(PdfBlocks, StartsANewBlockWhenLinesDoNotFollowEachOther) {
  const struct {
    const char* name;
    std::vector<PdfLine> lines;
    std::vector<std::string> want;
  } cases[] = {
      {"following lines", {line("a", TOP), line("b", NEXT)}, {"a b"}},
      {"heights in ratio above 1.35", {line("a", TOP), line("b", {10, 60, 100, 77})}, {"a", "b"}},
      {"heights in ratio 1.33", {line("a", {10, 80, 100, 100}), line("b", {10, 57, 100, 72})}, {"a b"}},
      {"side by side", {line("a", TOP), line("b", {120, 66, 200, 78})}, {"a", "b"}},
      {"other page", {line("a", TOP), line("b", NEXT, 1)}, {"a", "b"}},
      {"blank line between is skipped",
       {line("a", TOP), line("  ", {}), line("b", NEXT), line("c", {10, 52, 100, 64})},
       {"a b c"}},
      {"gap above the usual spacing",
       {line("a", TOP), line("b", NEXT), line("c", {10, 52, 100, 64}), line("d", {10, 20, 100, 32})},
       {"a b c", "d"}},
      {"no spacing samples on the page",
       {line("a", {10, 80, 50, 92}), line("b", {60, 80, 100, 92}), line("c", {110, 80, 150, 92})},
       {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(block_texts(doc(c.lines, 2)), c.want) << c.name;
}

TEST(UsualSpacing, IsTheMostFrequentGapWithTiesToTheSmaller) {
  const std::vector<PdfLine> lines = {line("a", {10, 100, 90, 110}), line("b", {10, 88, 90, 98}),
                                      line("c", {10, 76, 90, 86}), line("d", {10, 63.5f, 90, 73.5f}),
                                      line("e", {10, 51, 90, 61})};
  std::vector<std::optional<Rect>> boxes;
  for (const auto& l : lines) boxes.push_back(pdf::blocks::line_box(l));
  const auto spacing = pdf::blocks::usual_spacing(lines, boxes, 2);
  ASSERT_EQ(spacing.size(), 2u);
  EXPECT_EQ(spacing[0], 12.0f);  // samples 24, 24, 25, 25 (half points)
  EXPECT_FALSE(spacing[1]);
}

TEST(LineBox, UnitesBoxesWithArea) {
  PdfLine l = line("ab c", {10, 10, 50, 20});
  l.chars[0].rect = {};
  EXPECT_EQ(pdf::blocks::line_box(l), (Rect{20, 10, 50, 20}));
  for (auto& c : l.chars) c.rect = {};
  EXPECT_FALSE(pdf::blocks::line_box(l));
}

TEST(DrawnIn, MapsDrawnBoxesBackIgnoringWhiteSpace) {
  const PdfText t = doc({line("Anna Smith", {0, 80, 100, 90})}, 2);
  const auto b = pdf::blocks::blocks(t).at(0);
  const Rect smith{50, 80, 100, 90};
  const Rect a_smith{30, 80, 100, 90};
  const struct {
    const char* name;
    pdf::Placed placed;
    std::vector<std::pair<std::size_t, std::size_t>> want;
  } cases[] = {
      {"placeholder shows the covered text",
       {0, smith, "S m i t h"},
       {{5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
      {"covered white space is ignored",
       {0, a_smith, "aSmith"},
       {{3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
      {"placeholder is something else", {0, smith, "[NAME]"}, {}},
      {"another page", {1, smith, "Smith"}, {}},
      {"nothing covered", {0, {0, 0, 5, 5}, "Smith"}, {}},
  };
  for (const auto& c : cases) {
    const pdf::Placed placed[] = {c.placed};
    EXPECT_EQ(b.drawn_in(t.lines, placed), c.want) << c.name;
  }
}

}  // namespace

// A text layer that spaces out CJK characters reads as the characters alone; a range of the block
// text maps back to one piece per line that covers the spaced characters, and drawn boxes map back
// to the characters themselves.
TEST(PdfBlocks, SpacesBetweenCjkCharactersAreLeftOut) {
  const struct {
    const char* line;
    const char* want;
  } cases[] = {
      {"甲方 张 伟 明 签字", "甲方张伟明签字"},
      {"张\u3000伟  明", "张伟明"},
      {"Li 张 伟 and Wu", "Li 张伟 and Wu"},  // a space beside a Latin word stays
      {"（张 伟）、 明", "（张伟）、明"},     // full-width and CJK punctuation count as CJK
      {"한 국", "한 국"},                     // Hangul is written with spaces
  };
  for (const auto& c : cases)
    EXPECT_EQ(block_texts(doc({line(c.line, TOP)})), std::vector<std::string>{c.want}) << c.line;

  const PdfText t = doc({line("甲方 张 伟 明 签字", TOP), line("乙方 李 四", NEXT)});
  const auto blocks = pdf::blocks::blocks(t);
  ASSERT_EQ(blocks.size(), 1u);
  const std::string& text = blocks[0].text;
  ASSERT_EQ(text, "甲方张伟明签字乙方李四");
  const std::size_t at = text.find("张伟明");
  const auto pieces = blocks[0].pieces(at, at + std::string("张伟明").size());
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(t.lines[0].text.substr(pieces[0].start, pieces[0].end - pieces[0].start), "张 伟 明");
  const std::size_t li = text.find("李四");
  const auto across = blocks[0].pieces(at, li + std::string("李四").size());
  ASSERT_EQ(across.size(), 2u);
  EXPECT_EQ(t.lines[1].text.substr(across[1].start, across[1].end - across[1].start), "乙方 李 四");

  // The box drawn over "张 伟 明" gives back the block range of 张伟明 character by character.
  const Rect over{t.lines[0].chars[3].rect.x0, TOP.y0, t.lines[0].chars[7].rect.x1, TOP.y1};  // 张 … 明
  const std::vector<pdf::Placed> placed = {{0, over, "张伟明"}};
  const auto drawn = blocks[0].drawn_in(t.lines, placed);
  std::string got;
  for (const auto& [s, e] : drawn) got += text.substr(s, e - s);
  EXPECT_EQ(got, "张伟明");

  // A name that a line break cuts is one word again, and maps back to both lines; a break beside a
  // Latin word stays a space.
  const PdfText wrapped =
      doc({line("甲方 张 伟", TOP), line("明 签字 and", NEXT), line("Wu 签字", {10, 52, 100, 64})});
  const auto wb = pdf::blocks::blocks(wrapped);
  ASSERT_EQ(wb.size(), 1u);
  ASSERT_EQ(wb[0].text, "甲方张伟明签字 and Wu 签字");
  const std::size_t name = wb[0].text.find("张伟明");
  const auto split = wb[0].pieces(name, name + std::string("张伟明").size());
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(wrapped.lines[0].text.substr(split[0].start, split[0].end - split[0].start), "张 伟");
  EXPECT_EQ(wrapped.lines[1].text.substr(split[1].start, split[1].end - split[1].start), "明");
}
