#include "engine/src/pattern.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> all(std::string_view re, std::string_view text) {
  auto compiled = pattern::Regex::compile(re);
  EXPECT_TRUE(compiled.has_value()) << re << ": " << (compiled ? "" : compiled.error().message);
  if (!compiled) return {};
  auto found = compiled->find_all(text);
  EXPECT_TRUE(found.has_value()) << re;
  std::vector<std::string> out;
  if (found)
    for (const auto& m : *found) out.emplace_back(text.substr(m.whole.start, m.whole.end - m.whole.start));
  return out;
}

TEST(PatternTranslate, RewritesEscapesAndScripts) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {R"(\u00a0)", R"(\x{00a0})"},
      {R"(\u{1F600})", R"(\x{1F600})"},
      {R"(\U0001F600)", R"(\x{0001F600})"},
      {R"([\u4e00-\u9fa5])", R"([\x{4e00}-\x{9fa5}])"},
      {R"(\p{Han}+)", R"(\p{sc:Han}+)"},
      {R"(\P{Han})", R"(\P{sc:Han})"},
      {R"(\p{L}\p{Lu})", R"(\p{L}\p{Lu})"},
      {R"((?P<num>\d+))", R"((?P<num>\d+))"},
      {R"((?iu)abc)", R"((?i)abc)"},
      {R"((?u:x))", R"((?:x))"},
      {R"(a\.b\-c)", R"(a\.b\-c)"},
      {R"([[:alpha:]])", R"([[:alpha:]])"},
      {R"([]a])", R"([]a])"},
  };
  for (const auto& c : cases) {
    auto t = pattern::translate(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message;
    EXPECT_EQ(*t, c.out) << c.in;
  }
}

TEST(PatternTranslate, RefusesWhatTheDialectLacks) {
  const std::string_view cases[] = {
      R"((?<=a)b)", R"((?<!a)b)", R"(a(?=b))", R"(a(?!b))", R"((a)\1)",   R"((?<n>a)\k<n>)",
      R"(a++)",     R"(a*+)",     R"(a{2}+)",  R"((?>a))",  R"((?|a|b))", R"((?(1)a|b))",
      R"((?R))",    R"((*SKIP))", R"(a\K)",    R"([a&&b])", R"([a--b])",  R"([[a]])",
      R"((?-u)\w)", R"(\Qa\E)",   R"(\h)",     R"([a)",     R"(a\)",      R"((?#comment))",
  };
  for (std::string_view c : cases) EXPECT_FALSE(pattern::Regex::compile(c).has_value()) << c;
  // A comment of extended mode hides nothing from the gate: what follows its line break is read as
  // the engine reads it, whatever brackets the comment held.
  for (std::string_view c : {"(?x)#[\n(?<=a)]b", "(?x:#[\n(?!a)])", "(?x)(?P<n>b)#[\n(?P=n)]"}) {
    EXPECT_FALSE(pattern::Regex::compile(c).has_value()) << c;
  }
  // Lazy quantifiers are part of the dialect.
  EXPECT_TRUE(pattern::Regex::compile(R"(a+?b*?c??d{1,2}?)").has_value());
}

TEST(PatternMatch, FollowsUnicodeClasses) {
  // \w includes combining marks: the decomposed é stays inside one word.
  EXPECT_EQ(all(R"(\w+)", "cafe\xcc\x81 bar"), (std::vector<std::string>{"cafe\xcc\x81", "bar"}));
  EXPECT_EQ(all(R"(\bbar\b)",
                "cafe\xcc\x81"
                "bar bar"),
            (std::vector<std::string>{"bar"}));
  // \p{Han} is the script: the ideographic comma and full stop are not Han.
  EXPECT_EQ(all(R"(\p{Han}+)", "张三、李四。"), (std::vector<std::string>{"张三", "李四"}));
  EXPECT_EQ(all(R"(\d+)", "a１２b٣"), (std::vector<std::string>{"１２", "٣"}));
  EXPECT_EQ(all(R"(\s+)", "a\u3000b\u00a0c"), (std::vector<std::string>{"\u3000", "\u00a0"}));
  EXPECT_EQ(all(R"((?i)straße)", "STRAßE"), (std::vector<std::string>{"STRAßE"}));
  EXPECT_EQ(all(R"((?i)łódź)", "ŁÓDŹ"), (std::vector<std::string>{"ŁÓDŹ"}));
}

TEST(PatternMatch, CaseFoldingWidensCasedProperties) {
  const struct {
    std::string_view re, text;
    std::vector<std::string> want;
  } cases[] = {
      {R"(\p{Lu}+)", "abcDEF", {"DEF"}},
      {R"((?i)\p{Lu}+)", "abcDEF ĸ", {"abcDEF"}},  // ĸ has no other case
      {R"((?i)\p{Lt}+)", "ǅǄǆ", {"ǅǄǆ"}},
      {R"((?i:\P{Lu})+)", "aB1-", {"1-"}},
      {R"((?i)[^\p{Ll}]+)", "aB1", {"1"}},
      {R"((?i)[\p{Lowercase}\d]+)", "Ab1 Ç", {"Ab1", "Ç"}},
      {R"((?i)a(?-i)\p{Lu})", "Ab AB", {"AB"}},
  };
  for (const auto& c : cases) EXPECT_EQ(all(c.re, c.text), c.want) << c.re;
}

TEST(PatternCompile, RefusesAPatternThatCompilesPastTheSizeLimit) {
  // Each folded property is a large automaton: the engine refuses the whole pattern at compile time
  // instead of building hundreds of megabytes.
  std::string many = "(?i)";
  for (int i = 0; i < 4000; ++i) many += R"(\p{Lu})";
  auto re = pattern::Regex::compile(many);
  ASSERT_FALSE(re.has_value());
  EXPECT_NE(re.error().message.find("size limit"), std::string::npos) << re.error().message;
}

TEST(PatternCheck, AgreesWithCompile) {
  // The check compiles nothing where a pattern is sure to fit, so it must refuse exactly what
  // compiling refuses, with the same message: syntax and nesting faults, and patterns on either side
  // of the size limit (a class of word characters repeated more and more times crosses it).
  std::vector<std::string> patterns = {"a(",     "[z-a]",          R"(\p{Nope})", "(?<=a)b",
                                       "a{2,1}", R"(\d{3}-\d{4})", "(?i)ß+",      "[A-Za-z0-9_-]{8,4000}"};
  std::string folded = "(?i)";
  for (int i = 0; i < 4000; ++i) folded += R"(\p{Lu})";
  patterns.push_back(folded);
  patterns.push_back(std::string(300, '(') + "a" + std::string(300, ')'));
  for (int n : {10, 100, 200, 400, 1000}) patterns.push_back(R"(\w{)" + std::to_string(n) + "}");
  for (const std::string& p : patterns) {
    const auto checked = pattern::Regex::check(p);
    const auto compiled = pattern::Regex::compile(p);
    ASSERT_EQ(checked.has_value(), compiled.has_value()) << p.substr(0, 40);
    if (!compiled) {
      EXPECT_EQ(checked.error().message, compiled.error().message) << p.substr(0, 40);
    }
  }
}

TEST(PatternLazy, OneCompiledPatternForEveryHolderAndThread) {
  const std::string_view source = R"(\p{Han}{2,4}|\w+@\w+\.\w+|lazy-test-only)";
  std::vector<pattern::LazyRegex> holders;
  for (int i = 0; i < 4; ++i) {
    auto lazy = pattern::LazyRegex::prepare(source);
    ASSERT_TRUE(lazy.has_value());
    holders.push_back(std::move(*lazy));
  }
  std::string text;
  for (int i = 0; i < 50; ++i) text += "原告张三 mail a@b.cn; ";
  std::vector<const pattern::Regex*> seen(8, nullptr);
  std::vector<std::size_t> counts(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      auto re = holders[t % holders.size()].get();
      if (!re) return;
      seen[t] = *re;
      counts[t] = (*re)->find_all_spans(text).size();
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < seen.size(); ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(counts[t], 100u);
  }
  auto bad = pattern::LazyRegex::prepare("a(");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, pattern::Regex::compile("a(").error().message);
}

TEST(PatternMatch, ExtendedModeCommentsEndAtTheLineOrGroup) {
  EXPECT_EQ(all("(?x) a b # [note\n c", "abc a b"), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(all("(?x: a )#[b]", "a#b a#["), (std::vector<std::string>{"a#b"}));
  EXPECT_EQ(all("(?x)a(?-x) #", "a # a#"), (std::vector<std::string>{"a #"}));
}

TEST(PatternMatch, NonWordEscapeInsideAClass) {
  const struct {
    std::string_view re, text;
    std::vector<std::string> want;
  } cases[] = {
      {R"([\W_]+)", "a_b-c d", {"_", "-", " "}},
      {R"([^\W\d]+)", "ab1c_ é", {"ab", "c_", "é"}},
      {R"([\W]+)", "a, b", {", "}},
      {R"([^\W]+)", "a, b", {"a", "b"}},
      {R"([\W^]+)", "a^ b", {"^ "}},
      {R"((?i)[^a\W]+)", "bAc-d", {"b", "c", "d"}},
      {R"([\Wx]{2})", "ax-xb", {"x-"}},
  };
  for (const auto& c : cases) EXPECT_EQ(all(c.re, c.text), c.want) << c.re;
}

TEST(PatternMatch, CountedRepetitionMayHoldSpaces) {
  EXPECT_EQ(all(R"(a{2, 3})", "aaaa a{2, 3}"), (std::vector<std::string>{"aaa"}));
  EXPECT_EQ(all(R"(\d{ 2 })", "12345"), (std::vector<std::string>{"12", "34"}));
  EXPECT_EQ(all(R"(x{1,}y)", "xxy"), (std::vector<std::string>{"xxy"}));
  // A brace that opens no counted repetition is refused rather than read as literal text.
  for (std::string_view c : {R"(a{,3})", R"(a{2)", R"(a{)", R"({)", R"(a{x})", R"(a{2, })"}) {
    EXPECT_FALSE(pattern::Regex::compile(c).has_value()) << c;
  }
  EXPECT_EQ(all(R"(a\{2\}})", "a{2}}"), (std::vector<std::string>{"a{2}}"}));
}

TEST(PatternMatch, AnchorsAndDot) {
  EXPECT_TRUE(all(R"(abc$)", "abc\n").empty());  // $ only at the very end
  EXPECT_EQ(all(R"(abc$)", "abc"), (std::vector<std::string>{"abc"}));
  EXPECT_TRUE(all(R"(^b)", "a\nb").empty());
  EXPECT_EQ(all(R"(a.c)", "a\nc abc a\rc"), (std::vector<std::string>{"abc", "a\rc"}));
}

TEST(PatternMatch, LeftmostFirstAndEmptyMatchesAdvance) {
  EXPECT_EQ(all(R"(ab|abc)", "abc"), (std::vector<std::string>{"ab"}));
  EXPECT_EQ(all(R"(x*)", "a中"), (std::vector<std::string>{"", "", ""}));
  auto re = pattern::Regex::compile(R"((?P<y>\d{4})-(\d{2})?)");
  ASSERT_TRUE(re.has_value());
  EXPECT_EQ(re->group_index("y"), 1u);
  EXPECT_FALSE(re->group_index("z").has_value());
  auto m = re->find_at("on 2024-x", 0);
  ASSERT_TRUE(m.has_value() && m->has_value());
  EXPECT_EQ((*m)->whole.start, 3u);
  EXPECT_FALSE((*m)->groups[1].has_value());
}

TEST(PatternMatch, NestedRepetitionsRunInLinearTime) {
  // Patterns that send a backtracking matcher into exponential work on a failing text: each search
  // finishes, and with the right answer.
  const struct {
    std::string_view re;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {R"((a|aa)+$)", std::string(5000, 'a') + "b", {}},
      {R"((\w+\s?)+$)", std::string(5000, 'x') + "!", {}},
      {R"((?:\w+\s?)+:)", "Vertragspartnerschaftsbedingungen, siehe: Anlage 1", {"siehe:"}},
  };
  for (const auto& c : cases) EXPECT_EQ(all(c.re, c.text), c.want) << c.re;
}

TEST(PatternMatch, AssertionsReadTheTextBeforeAResumedSearch) {
  // Every search after a first match resumes past offset 0; a word boundary, \B or ^ there must see
  // the character before, not a start of text. Each case runs with and without a capture group
  // (the two take different paths through the engine).
  const struct {
    std::string_view re;
    std::string_view text;
    std::vector<std::string> want;
  } cases[] = {
      {R"(\Bx)", "axx", {"x", "x"}},
      {R"(\p{Han}|\b\d+)", "中12 3", {"中", "3"}},
      {R"(\b\w)", "ab cd", {"a", "c"}},
      {R"(\b\w)", "éb cd", {"é", "c"}},
      {R"(\b\w)", "中b 3", {"中", "3"}},
      {R"(\B\d)", "a1 é2 3", {"1", "2"}},
      {R"(\b\d{3,5}\b)", "电话13812345678 路88号 123 4567", {"123", "4567"}},
      {R"(\b\d{3,5}\b)", "x1234 é123 中123 123", {"123"}},
      {R"(\d\b)", "12 3é4", {"2", "4"}},
      {R"((?m)^a)", "aa\nab", {"a", "a"}},
      {R"(^a|b)", "aab", {"a", "b"}},
      {"\\bx",
       "\xff"
       "x x",
       {"x", "x"}},  // a malformed byte is no word character
      {"\\Bx",
       "\xff"
       "xx",
       {"x"}},
      {"\\bx",
       "ax\xff"
       "ax x",
       {"x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all(c.re, c.text), c.want) << c.re << " on " << c.text;
    EXPECT_EQ(all("(" + std::string(c.re) + ")", c.text), c.want) << c.re << " captured, on " << c.text;
    auto re = pattern::Regex::compile(c.re);
    ASSERT_TRUE(re.has_value());
    std::vector<std::string> spans;
    for (const pattern::Span& m : re->find_all_spans(c.text))
      spans.emplace_back(c.text.substr(m.start, m.end - m.start));
    EXPECT_EQ(spans, c.want) << c.re << " spans, on " << c.text;
  }
  // A search may also begin anywhere: the boundary reads what precedes it.
  auto word = pattern::Regex::compile(R"(\b\w+)");
  ASSERT_TRUE(word.has_value());
  const std::string_view text = "Straße 中文 x";
  EXPECT_EQ(word->find_span_at(text, 2)->start, 8u);    // inside "Straße": the next word is 中文
  EXPECT_EQ(word->find_span_at(text, 11)->start, 15u);  // inside 中文
}

TEST(PatternMatch, BoundaryChecksReadTheCharacterAfterTheirStretch) {
  // A pattern with a Unicode word boundary is checked where its form without boundaries matches, on
  // the stretch its match can take (its longest match, or the run of characters it can match at all)
  // and the character after: the boundary at the end of that stretch must still see that character.
  const std::string many_digits(20000, '1');
  const struct {
    std::string_view re;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {R"([a-z]+\b)", "abc\xc3\xa9 xyz", {"xyz"}},  // é ends the run of [a-z] and is a word character
      {R"(\b[a-z]{2,3}\b)", "abc\xc3\xa9 ab", {"ab"}},
      {R"(\d+(?:zł|PLN)\b)", "kwota 15 000zł. 12PLNx 7zł中 9zł", {"000zł", "9zł"}},
      {R"(\d+(?:[.,]\d+)*\s?(?:zł|złotych)\b)", "1,5 złotych 2 zł", {"1,5 złotych", "2 zł"}},
      {R"([a-z]+\b$)", "ab cd", {"cd"}},              // reads the end of the text: checked on all of it
      {R"(\b\d+x\b)", "中" + many_digits + "x", {}},  // a check at every digit, each reading the rest
      {R"(\b\d+x\b)", " " + many_digits + "x", {many_digits + "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all(c.re, c.text), c.want) << c.re << " on " << c.text.substr(0, 40);
    EXPECT_EQ(all("(" + std::string(c.re) + ")", c.text), c.want) << c.re << " captured";
  }
}

TEST(PatternMatch, EmptyMatchesNeverSplitACharacter) {
  // \B holds between the bytes of a character (neither side is a word character there); no match may
  // start inside one.
  EXPECT_EQ(all(R"(\B)", "中 "), (std::vector<std::string>{""}));
  auto re = pattern::Regex::compile(R"(\B)");
  ASSERT_TRUE(re.has_value());
  for (const pattern::Span& s : re->find_all_spans("中 ")) EXPECT_EQ(s.start, 4u);
}

TEST(PatternSet, LooseSetNeverMissesAPatternThatMatches) {
  const std::string_view patterns[] = {
      R"(\bab\b)", R"(\d{3})", R"((?i)łódź)", R"(\Bx)", R"(^$)", R"([a-z]{4,6}\d{1,2}x)", R"(\d{2}-\d{3}\b)",
      R"(x{1,3}y{0,5}$)",
      // a short text first passes over patterns whose bytes it lacks
      R"((?i)k)", R"(x{0}y)", R"((?:ab|)c)", R"(\p{Han}{2})", R"(q|中)", R"(😀+)", R"([α-ω]{2})", R"(\d)",
      // and over those whose literals it does not hold
      R"((?i)task)", R"((?:foo|ba[rz])\d)", R"((?i)x(?:ab|cd)+y)", R"(\bnr\s+[A-Z]{2}\d)",
      R"((?i)\bECCN[\s:]*\d[A-E]\d{3})",
      // and over those needing a longer run of some characters than it has
      R"([A-HJ-NPR-Z0-9]{17})", R"(\d{2}(?:\s?\d{4}){3})", R"((?:[XYZ]\d{7}|\d{8})[A-Z])",
      R"((?:25[0-5]|\d?\d)(?:\.\d{1,3}){3})",
      // and over alternations none of whose branches it meets whole (each needs a digit here)
      R"(\d{2}(?:\s?\d{4}){2}|\d{4}\s\d{2})", R"((?:USD|EUR)\s?\d{1,3}|\d{1,3}\s?(?:USD|EUR)|x\s*y)",
      // digits of every UTF-8 length make runs of their own bytes, which Han text around them breaks
      R"(\d{17}[\dXx])", R"(\d{3}-\d{2}-\d{4})",
      // two-byte literals, in either case
      R"((?i)\d(?:st|nd)\b)"};
  auto strict = pattern::RegexSet::compile(patterns, false);
  auto loose = pattern::RegexSet::compile(patterns, true);
  ASSERT_TRUE(strict.has_value() && loose.has_value());
  // Short texts and long ones (behind a long run of spaces) take different ways through the set.
  std::vector<std::string> texts;
  for (std::string_view text : {"ab 123",
                                "xab1",
                                "中ab中",
                                "ŁÓDŹ",
                                "",
                                "ax",
                                "中x",
                                "abcde12x",
                                "abc12x",
                                "00-590 W",
                                "xxxyy",
                                "xxxxy",
                                "\u212A",
                                "y",
                                "c",
                                "中文",
                                "😀",
                                "αβ",
                                "\u0663",
                                "\uFF11",
                                "ta\u017F\u212A",
                                "TASK",
                                "baz7",
                                "XCDABY",
                                "nr  AB1",
                                "1HGCM82633A004352",
                                "12 3456 78901234",
                                "X1234567L",
                                "١٢٣٤٥٦٧٨Z",
                                "1.2.3.4",
                                "电话٠١٢٣٤٥٦٧٨٩٠١٢٣٤٥٦٧X。",
                                "中1٢३４𝟓6٧८９𝟎1٢३４𝟓6٧８中",
                                "号，０１２-३४-𝟓６７８，",
                                "电话13812345678。",
                                "1ST",
                                "2Nd",
                                "1S T",
                                "x eccn: 5A002",
                                "Contact Anna Berg at anna@example.com.",
                                "12 3456 7890",
                                "EUR 12",
                                "12EUR",
                                "x  y"}) {
    texts.emplace_back(text);
    texts.push_back(std::string(20000, ' ') + std::string(text));
  }
  // Long texts are filtered until the loose set has read a few megabytes of them; it then searches
  // them in one pass.
  for (const bool after_a_long_run : {false, true}) {
    if (after_a_long_run)
      for (int round = 0; round < 8; ++round) (void)loose->matches(std::string(1 << 20, ' '));
    for (const std::string& text : texts) {
      const auto exact = strict->matches(text);
      const auto maybe = loose->matches(text);
      for (std::size_t i = 0; i < std::size(patterns); ++i) {
        auto one = pattern::Regex::compile(patterns[i]);
        ASSERT_TRUE(one.has_value());
        EXPECT_EQ(exact[i], *one->is_match(text)) << patterns[i] << " on " << text.size() << " bytes";
        // A short text asked about one pattern gets the answer the whole set gives.
        if (text.size() < pattern::RegexSet::SHORT_TEXT) {
          EXPECT_EQ(strict->short_text_matches(text, i), exact[i]) << patterns[i] << " on " << text;
          EXPECT_EQ(loose->short_text_matches(text, i), maybe[i]) << patterns[i] << " on " << text;
        }
        if (exact[i]) {
          EXPECT_TRUE(maybe[i]) << patterns[i] << " on " << text.size() << " bytes, " << after_a_long_run;
        }
      }
    }
  }
  EXPECT_FALSE(loose->short_text_matches("ab 123", std::size(patterns)));
  EXPECT_FALSE(strict->short_text_matches("ab 123", std::size(patterns)));
  // Loose reading widens only Unicode boundaries.
  EXPECT_TRUE(loose->matches("xab1")[0]);
  EXPECT_FALSE(strict->matches("xab1")[0]);
  // Eleven digits between Han characters are no run of seventeen.
  EXPECT_FALSE(loose->matches("电话13812345678。")[std::size(patterns) - 3]);
  // A word that follows a boundary is looked for too, not the digits after it.
  const std::size_t eccn = 20;
  ASSERT_EQ(patterns[eccn], R"((?i)\bECCN[\s:]*\d[A-E]\d{3})");
  EXPECT_FALSE(loose->matches("12 3456 78901234 5A002")[eccn]);
  // An alternation is met by one of its branches whole: spaces and letters without a digit meet none.
  for (const std::size_t at : {std::size_t{25}, std::size_t{26}}) {
    ASSERT_EQ(patterns[at].substr(0, 3), at == 25 ? R"(\d{)" : "(?:");
    EXPECT_FALSE(loose->matches("Contact Anna Berg at anna@example.com.")[at]) << patterns[at];
  }
  // Nor do the letters of a two-byte literal apart make it.
  EXPECT_FALSE(loose->matches("1S T")[std::size(patterns) - 1]);
  auto bad = pattern::RegexSet::compile(std::vector<std::string_view>{"a", "(?<=b)c"}, true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "pattern 1: look-around is not supported");
}

TEST(PatternLiterals, FindsEveryOccurrenceOfEveryNeedle) {
  const std::vector<std::string_view> needles = {"ab", "b", "abc", "", "中"};
  const pattern::Literals lits(needles);
  auto found = lits.find_all("abcab中");
  std::vector<std::string> got;
  for (const auto& f : found)
    got.push_back(std::to_string(f.needle) + "@" + std::to_string(f.start) + "-" + std::to_string(f.end));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"0@0-2", "0@3-5", "1@1-2", "1@4-5", "2@0-3", "4@5-8"}));
}

// A set of many needles (over the size at which the automaton is built in its compact form) finds
// exactly what a plain search for each needle finds: shared prefixes, needles inside needles, needles
// that repeat, an empty one, bytes above 0x7f, and occurrences that overlap.
TEST(PatternLiterals, ManyNeedlesFindWhatEachFindsAlone) {
  std::mt19937 random(7);
  const std::string alphabet = "ab-\xc3\xa9 ";
  const auto word = [&](std::size_t size) {
    std::string w;
    for (std::size_t i = 0; i < size; ++i) w += alphabet[random() % alphabet.size()];
    return w;
  };
  std::vector<std::string> owned;
  for (int i = 0; i < 20000; ++i) owned.push_back(word(1 + random() % 9));
  owned.push_back("");
  owned.push_back(owned[5]);
  owned.push_back("\xff\xfe");
  std::vector<std::string_view> needles(owned.begin(), owned.end());
  std::string text = word(4000) + "\xff\xfe" + word(50);
  text += owned[42] + owned[43];

  const pattern::Literals lits(needles);
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> got, want;
  for (const auto& f : lits.find_all(text)) got.emplace_back(f.needle, f.start, f.end);
  for (std::size_t n = 0; n < needles.size(); ++n) {
    if (needles[n].empty()) continue;
    for (std::size_t at = text.find(needles[n]); at != std::string::npos; at = text.find(needles[n], at + 1))
      want.emplace_back(n, at, at + needles[n].size());
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_GT(want.size(), 1000u);
  EXPECT_EQ(got, want);
}

TEST(PatternMatch, MalformedBytesNeverMatch) {
  EXPECT_EQ(all(R"([^b]+)",
                "a\xff\xe4\xb8"
                "c"),
            (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(all(R"(.)", "\xc0\x80"), (std::vector<std::string>{}));
}

TEST(PatternMatch, OneCompiledPatternServesManyThreads) {
  auto re = pattern::Regex::compile(R"(\p{Han}{2,4}|\w+@\w+\.\w+)");
  ASSERT_TRUE(re.has_value());
  std::string text;
  for (int i = 0; i < 200; ++i) text += "原告张三 mail a@b.cn; ";
  std::vector<std::size_t> counts(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        auto found = re->find_all(text);
        counts[t] = found ? found->size() : 0;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t c : counts) EXPECT_EQ(c, 400u);
}

}  // namespace

namespace {

// Random patterns of the dialect, each with a text its shape suggests (not always a match).
struct PatternMaker {
  std::mt19937 rng;
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  struct Made {
    std::string pattern, sample;
  };

  Made atom() {
    static const Made atoms[] = {
        {"a", "a"},         {"b", "b"},          {"k", "k"},          {"K", "K"},           {"s", "s"},
        {"x", "x"},         {"1", "1"},          {" ", " "},          {"-", "-"},           {R"(\.)", "."},
        {"ł", "ł"},         {"Ł", "Ł"},          {"ß", "ß"},          {"é", "é"},           {"中", "中"},
        {"😀", "😀"},       {"ſ", "ſ"},          {"\u212A", "\u212A"}, {"İ", "İ"},          {"ı", "ı"},
        {"ab", "ab"},       {"task", "task"},    {"Kraków", "Kraków"}, {"中文", "中文"},    {"xyz", "xyz"},
        {"SK", "SK"},       {R"(\d)", "7"},      {R"(\d)", "٣"},      {R"(\w)", "q"},       {R"(\w)", "中"},
        {R"(\s)", " "},     {R"(\s)", "\u00a0"}, {R"(\D)", "-"},      {R"(\W)", " "},       {R"(\S)", "ž"},
        {".", "z"},         {".", "中"},         {"[a-c]", "b"},      {"[^a]", "q"},        {"[Kk]", "k"},
        {"[中文]", "文"},   {R"([\d-])", "-"},   {"[α-ω]", "β"},      {R"(\p{Han})", "中"}, {R"(\x{17F})", "ſ"},
        {R"([^\x00-\x7F])", "é"}, {R"(\b)", ""}, {R"(\B)", ""},       {"^", ""},            {"$", ""},
        {"ß", "ẞ"},         {"Σ", "ς"},          {"ǅ", "ǆ"},          {"µ", "μ"},           {"(?i)ﬀ", "ﬀ"},
        {R"([\s\S])", "\n"}, {R"((?-u:a))", "a"}, {R"((?i-u:k))", "K"}, {R"((?-u:\w))", "w"}, {R"(\x{0})", std::string(1, '\0')},
    };
    return atoms[pick(static_cast<int>(std::size(atoms)))];
  }

  Made repeated(Made m) {
    static const struct {
      std::string_view op;
      int times;
    } ops[] = {{"?", 1}, {"?", 0}, {"*", 2}, {"*", 0}, {"+", 1}, {"+", 3}, {"{0}", 0}, {"{0,2}", 2},
               {"{1,3}", 1}, {"{2}", 2}, {"{2,}", 3}, {"{0,1}", 0}};
    const auto& op = ops[pick(static_cast<int>(std::size(ops)))];
    std::string sample;
    for (int i = 0; i < op.times; ++i) sample += m.sample;
    return {m.pattern + std::string(op.op) + (pick(4) == 0 ? "?" : ""), sample};
  }

  Made make(int depth) {
    const int kind = depth > 2 ? pick(2) : pick(7);
    if (kind == 0) return atom();
    if (kind == 1) return repeated(atom());
    if (kind == 2) {  // concatenation
      Made out;
      for (int n = 1 + pick(4); n > 0; --n) {
        Made part = make(depth + 1);
        out.pattern += part.pattern;
        out.sample += part.sample;
      }
      return out;
    }
    if (kind == 3) {  // alternation, maybe with an empty branch
      std::vector<Made> branches;
      for (int n = 2 + pick(2); n > 0; --n) branches.push_back(pick(6) == 0 ? Made{} : make(depth + 1));
      Made out{"(?:", branches[pick(static_cast<int>(branches.size()))].sample};
      for (std::size_t i = 0; i < branches.size(); ++i) out.pattern += (i ? "|" : "") + branches[i].pattern;
      out.pattern += ")";
      return out;
    }
    static const std::string_view opens[] = {"(?:", "(", "(?i:", "(?i)(?:", "(?-i:"};
    Made inner = make(depth + 1);
    Made out{std::string(opens[pick(static_cast<int>(std::size(opens)))]) + inner.pattern + ")", inner.sample};
    return kind == 4 ? repeated(out) : out;
  }

  // The sample with ASCII case flipped here and there and letters swapped for their non-ASCII folds.
  std::string mutated(std::string_view text) {
    std::string out;
    for (char c : text) {
      const int roll = pick(20);
      if ((c == 'k' || c == 'K') && roll == 0) out += "\u212A";
      else if ((c == 's' || c == 'S') && roll == 0) out += "\u017F";
      else if ((c == 'i' || c == 'I') && roll == 0) out += "\u0130";
      else if (std::isalpha(static_cast<unsigned char>(c)) && roll < 6) out += static_cast<char>(c ^ 0x20);
      else out += c;
    }
    return out;
  }

  std::string noise() {
    static const std::string_view bits[] = {" ",  "\n", "x",  "中", "\xff", "\xc3", std::string_view("\0", 1),
                                            "K",  "ſ",  "ab", "1",  "é",    "İ",    "\xe4\xb8"};
    std::string out;
    for (int n = pick(4); n > 0; --n) out += bits[pick(static_cast<int>(std::size(bits)))];
    return out;
  }
};

std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

TEST(PatternSet, LooseSetAgreesWithEachPatternOnRandomPatternsAndTexts) {
  PatternMaker maker{std::mt19937(0x5eed63)};
  const std::string long_text((4 << 20) + 1, ' ');
  int checked = 0, matched = 0, failures = 0;
  for (int batch = 0; batch < 100; ++batch) {
    std::vector<std::string> patterns, samples;
    std::vector<pattern::Regex> exact;
    while (patterns.size() < 8) {
      // (now and then one pattern twice: both own the same literals)
      PatternMaker::Made m = !patterns.empty() && maker.pick(10) == 0
                                 ? PatternMaker::Made{patterns.back(), samples.back()}
                                 : maker.make(0);
      auto re = pattern::Regex::compile(m.pattern);
      if (!re) continue;  // outside the dialect
      if (*re->is_match("")) continue;  // matches nearly anywhere: no filter can drop it
      patterns.push_back(m.pattern);
      samples.push_back(m.sample);
      exact.push_back(std::move(*re));
    }
    const std::vector<std::string_view> views(patterns.begin(), patterns.end());
    auto loose = pattern::RegexSet::compile(views, true);
    ASSERT_TRUE(loose.has_value()) << (loose ? "" : loose.error().message);
    std::vector<std::string> texts;
    for (int t = 0; t < 16; ++t) {
      std::string text = maker.noise();
      for (int n = 1 + maker.pick(3); n > 0; --n) {
        text += maker.mutated(samples[maker.pick(static_cast<int>(samples.size()))]);
        text += maker.noise();
      }
      texts.push_back(text);
      static const char pads[] = {' ', '\n', '.'};
      texts.push_back(std::string(9000, pads[maker.pick(3)]) + text + std::string(maker.pick(2) * 100, ' '));
    }
    for (const bool after_long_text : {false, true}) {
      if (after_long_text)
        for (int round = 0; round < 2; ++round) (void)loose->matches(long_text);
      for (const std::string& text : texts) {
        const std::vector<bool> maybe = loose->matches(text);
        for (std::size_t i = 0; i < patterns.size(); ++i) {
          // (one pattern alone is asked without the literals' automaton that the set has built
          // after the long text)
          if (text.size() < pattern::RegexSet::SHORT_TEXT && loose->short_text_matches(text, i) != maybe[i] &&
              ++failures <= 20)
            ADD_FAILURE() << "/" << patterns[i] << "/ alone differs from the set on " << shown(text);
          auto is = exact[i].is_match(text);
          ASSERT_TRUE(is.has_value());
          ++checked;
          if (!*is) continue;
          ++matched;
          if (!maybe[i] && ++failures <= 20)
            ADD_FAILURE() << "loose set misses /" << patterns[i] << "/ on " << text.size() << " bytes "
                          << (after_long_text ? "after long text" : "before long text") << ": "
                          << shown(text.size() > 200 ? text.substr(text.size() - 200) : text);
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
  // The texts are made to match often enough for the check to mean something.
  EXPECT_GT(matched, checked / 4) << matched << " of " << checked;
}

namespace {

// Every match of `re` in `text`, searched one at a time (the general search) and all at once (which
// may take the faster way for a pattern with word boundaries at its ends).
std::pair<std::vector<pattern::Span>, std::vector<pattern::Span>> both_ways(const pattern::Regex& re,
                                                                            std::string_view text) {
  std::vector<pattern::Span> one_by_one;
  for (std::size_t at = 0; at <= text.size();) {
    const auto m = re.find_span_at(text, at);
    if (!m) break;
    one_by_one.push_back(*m);
    at = m->end;
    if (m->end == m->start)
      do ++at;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  }
  return {one_by_one, re.find_all_spans(text)};
}

std::string spans(const std::vector<pattern::Span>& found) {
  std::string out;
  for (const auto& s : found) out += std::to_string(s.start) + "-" + std::to_string(s.end) + " ";
  return out;
}

// The matches of `re` in `text`, found one by one and all at once, are `want`.
void expect_spans(std::string_view re_text, std::string_view text, std::string_view want) {
  auto re = pattern::Regex::compile(re_text);
  ASSERT_TRUE(re.has_value()) << re_text;
  const auto [one_by_one, at_once] = both_ways(*re, text);
  EXPECT_EQ(spans(one_by_one), want) << re_text << " on " << text;
  EXPECT_EQ(spans(at_once), want) << re_text << " on " << text;
}

}  // namespace

TEST(PatternMatch, WordBoundariesAtThePatternsEnds) {
  const struct {
    std::string_view re, text, want;
  } cases[] = {
      {R"(\b\d{3,5}\b)", "中123 x123 €123 123456 ł4567.", "15-18 "},
      {R"(a\b|ab\.)", "ab. a. ab", "0-3 4-5 "},
      {R"((?:ab\.|a\b))", "a. ab.", "0-1 3-6 "},
      // a way that ends in a boundary and another that ends in the character after it
      {R"((?:x\b|x\.))", "x. x.y", "0-1 3-4 "},
      {R"((?:x\.|x\b))", "x. x.y", "0-2 3-5 "},
      {R"(\d+(?:\s[kmb]\b)?)", "5 k, 6 kg 7 m", "0-3 5-6 10-13 "},
      {R"((?:zł|PLN)\b|€)", "10 zł. 5 złoty 7 PLN€ 3 €", "3-6 19-22 22-25 28-31 "},
      {R"((?i)sa\b)", "SA SAł ſA.", "0-2 8-11 "},
      {R"(\b(?:ab|a)\b)", "ab a abc ła", "0-2 3-4 "},
  };
  for (const auto& c : cases) expect_spans(c.re, c.text, c.want);
}

// A pattern with a short length bound whose matches hold a long run of a narrow set (digits and a
// few separators) is searched all at once only around such runs: matches reaching back before a
// run, on past it, inside runs too long to take whole, and in text dense with runs.
TEST(PatternMatch, AllAtOnceSearchesAroundTheRunsMatchesHold) {
  const std::string digits(2500, '7');
  std::string dense;
  for (int i = 0; i < 1000; ++i) dense += "123456 ";
  const struct {
    std::string_view re;
    std::string text, want;
  } cases[] = {
      {R"(\d{11})", "a12345678901b 1234567890", "1-12 "},
      {R"(\d{3}-\d{2}-\d{4})", "x 123-45-6789-000-11-2222", "2-13 14-25 "},
      // letters before the run, a tail after it
      {R"(\p{L}{0,10}\d{6}(?:\p{L}{1,15})?)", "1Żółwik123456ABCdefGHIjklMNOpq", "1-31 "},
      {R"(\b\d{6}\b)", "x123456 123456 ٣٣٣٣٣٣ 1234567", "8-14 15-27 "},
      {R"(\d{6})", "中٣٣٣٣٣٣中１２３４５６", "3-15 18-36 "},
      // a run longer than the pieces long runs are taken in
      {R"([0-9]{1025})", "a" + std::string(1025, '5'), "1-1026 "},
      {R"([0-9]{300})", "a" + std::string(300, '5'), "1-301 "},
      // around a rare byte, within the run of the pattern's own bytes
      {R"([a-z0-9.]{1,64}@[a-z0-9-]+\.[a-z]+)", "Pisz: jan.kowalski@example.com, x@y.pl", "6-30 32-38 "},
      {R"(\d{1,3}(?:[.,]\d+)?\s?%)", "rate 12,5 % and 100%", "5-11 16-20 "},
  };
  for (const auto& c : cases) expect_spans(c.re, c.text, c.want);
  // Long runs and text dense with runs: every match, as one by one.
  const struct {
    std::string_view re;
    const std::string& text;
    std::size_t count;
  } long_cases[] = {{R"(\d{11})", digits, 2500 / 11}, {R"(\d{6})", dense, 1000}, {R"(\d{6} \d{6})", dense, 500}};
  for (const auto& c : long_cases) {
    auto re = pattern::Regex::compile(c.re);
    ASSERT_TRUE(re.has_value()) << c.re;
    const auto [one_by_one, at_once] = both_ways(*re, c.text);
    EXPECT_EQ(at_once.size(), c.count) << c.re;
    EXPECT_TRUE(spans(one_by_one) == spans(at_once)) << c.re;
  }
}

TEST(PatternMatch, AllAtOnceAgreesWithOneByOneAroundRandomRuns) {
  std::mt19937 rng(0x5eed11);
  static const std::string_view patterns[] = {
      R"(\d{2}(?:0[1-9]|1[0-2])\d{7})", R"([1-9]\d ?\d{3} ?\d{3} ?\d{3})", R"(\d(?:[ -]?\d){12,18})",
      R"([A-Z][12]\d{8})",              R"(\b[A-Z]{0,3}\d{6,8}\b)",          R"((?:\+\d{2} ?)?\d{4}[ -]?\d{4}(?:\.\d)?)",
      R"(\d{2}-\d{3}\s\p{Lu}\p{Ll}{1,20})", R"(\w{0,6}\d{6})",
      // no length bound: the run of the pattern's own bytes around a rare byte or a run bounds them
      R"([a-z0-9.]{1,64}@[a-z0-9-]+\.[a-z]+)", R"(\d{1,3}(?:[.,]\d+)?\s?%)",
      R"([A-Z]{2}\d{2}(?:[A-Z0-9]{11,30}|(?:\s[A-Z0-9]{4})+))",
      // too long for windows, but every match begins with the run: tried at the run's starts alone
      R"(\d{2}-\d{3}\s\p{Lu}\p{Ll}{1,40}(?:[ -]\p{Lu}\p{Ll}{1,40}){0,2})", R"([0-9]{4,6}[A-Z]{0,3}\s?[a-z]{0,200})",
      R"(\d{6}[a-z ]{0,150})"};
  static const std::string letters(300, 'a');
  static const std::string_view pieces[] = {" ",  "-",          ".",      "1",   "12",  "1234567",  "90210 ",
                                            "A",  "AB",         "Warszawa", "中", "٣",   "１",       "，",
                                            "ł",  "+48 ",       "\n",     "x",   "\xff", "12345678901",
                                            "@",  "%",          "a@b.pl", "GB82 ", "WEST ", letters,
                                            "00-590 ", "Nowa Wola "};
  int failures = 0;
  for (std::string_view p : patterns) {
    auto re = pattern::Regex::compile(p);
    ASSERT_TRUE(re.has_value()) << p;
    for (int t = 0; t < 300; ++t) {
      std::string text;
      const int n = 1 + static_cast<int>(rng() % (t % 10 == 0 ? 2000 : 40));
      for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
      const auto [one_by_one, at_once] = both_ways(*re, text);
      if (spans(one_by_one) != spans(at_once) && ++failures <= 20)
        ADD_FAILURE() << "/" << p << "/ on " << shown(text) << ": one by one " << spans(one_by_one)
                      << ", all at once " << spans(at_once);
    }
  }
  EXPECT_EQ(failures, 0);
}

// A pattern that is one class of word characters repeated between word boundaries is searched by
// reading the runs of word characters; the same pattern with an empty group after it takes the
// engine. Both find the same matches, one by one and all at once.
TEST(PatternMatch, OneClassBetweenBoundariesAgreesWithTheEngine) {
  std::mt19937 rng(0x3d16);
  static const std::string_view classes[] = {R"(\d)", "[0-9]", "[a-c]", R"(\w)", R"([\d_])", "ł", "中", "(?i)k", R"(\p{Han})", "[٣1]"};
  static const std::string_view counts[] = {"{3,5}", "{2}", "+", "{1,3}", "{2,}", "?"};
  // Word characters of one, two, three and four bytes (a mark, a Kelvin sign, digits of other
  // scripts), others, and a malformed byte (which sends both to the general search).
  static const std::string_view pieces[] = {"123", "1", "12345", "٣", "１", "中", "a", "_", "ł", " ", ".", "-", "€",
                                            "\u212A", "e\u0301", "\U0001D7D9", "\U00020000", "k", "，", "\xff"};
  int failures = 0;
  for (std::string_view c : classes) {
    for (std::string_view n : counts) {
      const std::string body = R"(\b)" + std::string(c) + std::string(n) + R"(\b)";
      auto re = pattern::Regex::compile(body);
      auto engine = pattern::Regex::compile(body + "(?:)");
      ASSERT_TRUE(re.has_value() && engine.has_value()) << body;
      for (int t = 0; t < 200; ++t) {
        std::string text;
        for (int i = 1 + static_cast<int>(rng() % 12); i > 0; --i) text += pieces[rng() % std::size(pieces)];
        if (t % 2 == 0 && text.find('\xff') != std::string::npos) continue;  // mostly valid UTF-8
        const std::string want = spans(both_ways(*engine, text).first);
        const auto [one_by_one, at_once] = both_ways(*re, text);
        if ((spans(one_by_one) != want || spans(at_once) != want) && ++failures <= 20)
          ADD_FAILURE() << "/" << body << "/ on " << shown(text) << ": engine " << want << ", one by one "
                        << spans(one_by_one) << ", all at once " << spans(at_once);
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(PatternMatch, AllAtOnceAgreesWithOneByOneOnRandomWordEnds) {
  PatternMaker maker{std::mt19937(0xb0da12)};
  static const std::string_view words[] = {"a", "k", "ł", "中", "1", "٣", R"(\d)", R"(\w)", "[a-c]", "ab", "(?i)sa"};
  static const std::string_view others[] = {R"(\.)", "-", " ", "€", "，", "'", "(?:x|\\.)"};
  // Valid UTF-8 only: a text with a malformed byte always takes the general search.
  static const std::string_view around[] = {" ", ".", "a", "ł", "中", "1", "٣", "€", "，", "'", "\u212A", "ſ", "x"};
  int failures = 0;
  for (int round = 0; round < 400; ++round) {
    auto pick = [&](auto& list) { return std::string(list[maker.pick(static_cast<int>(std::size(list)))]); };
    PatternMaker::Made head = maker.make(1), mid = maker.make(2);
    const std::string ending = maker.pick(2) ? pick(words) + R"(\b)" : pick(others);
    std::string re_text = (maker.pick(3) == 0 ? R"(\b)" + pick(words) : std::string()) + "(?:" + head.pattern +
                          ")(?:(?:" + mid.pattern + ")" + pick(words) + R"(\b|)" + ending + ")";
    if (maker.pick(3) == 0) re_text = "(?:" + re_text + ")(?:" + pick(words) + R"(\b)?)";
    auto re = pattern::Regex::compile(re_text);
    if (!re) continue;  // outside the dialect
    for (int t = 0; t < 8; ++t) {
      std::string text;
      for (int n = 1 + maker.pick(4); n > 0; --n) {
        text += pick(around);
        text += maker.pick(2) ? head.sample + mid.sample : head.sample;
        text += maker.pick(2) ? std::string("a") : pick(around);
        text += pick(around);
      }
      const auto [one_by_one, at_once] = both_ways(*re, text);
      if (spans(one_by_one) != spans(at_once) && ++failures <= 20)
        ADD_FAILURE() << "/" << re_text << "/ on " << shown(text) << ": one by one " << spans(one_by_one)
                      << ", all at once " << spans(at_once);
    }
  }
  EXPECT_EQ(failures, 0);
}

namespace {

// Every match with its groups, as "start-end" spans: what two forms of one pattern must agree on.
std::string spans_of(const pattern::Regex& re, std::string_view text) {
  std::string out;
  auto found = re.find_all(text);
  if (!found) return "error";
  for (const pattern::Match& m : *found) {
    out += std::to_string(m.start()) + "-" + std::to_string(m.end());
    for (const auto& g : m.groups)
      out += g ? "(" + std::to_string(g->start) + "-" + std::to_string(g->end) + ")" : "()";
    out += ' ';
  }
  return out;
}

}  // namespace

TEST(PatternNarrow, TellsTextsOfNarrowCharactersAlone) {
  const struct {
    std::string_view text;
    bool narrow;
  } cases[] = {
      {"", true},
      {"Plain ASCII, 12 345.", true},
      {"Łódź, Kraków, ſ, ß, é, \u02FF", true},
      {"EUR 12\u00a0500 \u2013 \u201cquoted\u201d \u20ac5 \u20bf", true},
      {"\u0300", false},  // a combining mark past U+02FF
      {"\u20c0", false},
      {"\u2100", false},
      {"\u212A", false},  // the Kelvin sign
      {"年", false},
      {"😀", false},
      {"\xc3", false},          // cut short
      {"\xc3(", false},         // a lead byte without its continuation
      {"\xe2\x80", false},      // cut short
      {"\xc0\x80", false},      // overlong
      {"abcdefgh\xff", false},  // after a whole word of ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(pattern::is_narrow(c.text), c.narrow) << shown(c.text);
}

TEST(PatternNarrow, NarrowFormMatchesAsThePatternOnNarrowText) {
  const std::string_view patterns[] = {
      R"(\d{2,4})",
      R"(\w+)",
      R"(\W+)",
      R"(\s+)",
      R"(\S+)",
      R"(.+)",
      R"([^a]+)",
      R"(\bé\w*\b)",
      R"(\B\w)",
      R"((?i)s+)",
      R"((?i)k\w*)",
      R"((?i)straße)",
      R"(\p{L}+)",
      R"(\p{Lu}\p{Ll}+)",
      R"((?i)\p{Lu}+)",
      R"(\p{Han}+|x)",
      R"([a-z\p{Han}]+)",
      R"([一-龥]{2}|\d)",
      R"((?P<y>\d{4})-(\d{2})(?:-(\d{2}))?)",
      R"(€\s?\d+(?:[.,]\d{3})*)",
      R"([\s\S]{3})",
      R"(^\w+|\w+$)",
  };
  const std::string_view texts[] = {
      "Invoice 2024-03-15 for €12.500,00 and EUR 7\u00a0000 \u2013 paid.",
      "Straße STRASSE ſtraße Łódź kraków KRAKÓW x\u2071y a\u00b2b \u00bd",
      "\u201cQuoted\u201d\u2009thin\u202fnarrow\u2028line\u00a0nbsp\ttab\nnew",
      "ǅungla ǆ ǈ É é ĳ ŉ ǰ",
      "",
      "a",
      "12 345 678\n9",
  };
  for (std::string_view p : patterns) {
    auto full = pattern::Regex::compile(p);
    auto lazy = pattern::LazyRegex::prepare(p);
    ASSERT_TRUE(full && lazy) << p;
    for (std::string_view text : texts) {
      ASSERT_TRUE(pattern::is_narrow(text)) << shown(text);
      auto narrow = lazy->get(true);
      ASSERT_TRUE(narrow) << p;
      EXPECT_EQ(spans_of(**narrow, text), spans_of(*full, text)) << p << " on " << shown(text);
    }
  }
}

TEST(PatternNarrow, NarrowTextNeverCompilesTheWholePattern) {
  // A pattern of its own, so no other test has compiled it.
  auto lazy = pattern::LazyRegex::prepare(R"(\d{3}\s\w{2}(?:narrow-only-test))");
  ASSERT_TRUE(lazy);
  EXPECT_FALSE(lazy->compiled(true));
  ASSERT_TRUE(lazy->get_for("123 ab"));
  EXPECT_TRUE(lazy->compiled(true));
  EXPECT_FALSE(lazy->compiled(false));
  ASSERT_TRUE(lazy->get_for("123 中文narrow-only-test"));
  EXPECT_TRUE(lazy->compiled(false));
}

TEST(PatternLazy, MayMatchIsFalseOnlyWhereThePatternHasNoMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool may;
  };
  // Each pattern of its own: a compiled pattern is always said to match.
  const Case cases[] = {
      {"[0-9]{3}-[0-9]{4}(?:mm1)", "12-3456mm1 123-456mm1", false},
      {"[0-9]{3}-[0-9]{4}(?:mm2)", "x123-4567mm2", true},
      {"a(?:bc){2,}d(?:mm3)", "abcdmm3", false},
      {"a(?:bc){2,}d(?:mm4)", "abcbcbcdmm4", true},
      {"(?:x[0-9]{1,2}){2,3}y(?:mm5)", "x1x22x333ymm5 x1ymm5", false},
      {"(?:x[0-9]{1,2}){2,3}y(?:mm6)", "x1x22ymm6", true},
      {"(?i)émile(?:mm7)", "ÉMILEMM7", true},
      {"\\d{2}(?:mm8)", "\u0661\u0662mm8", true},  // Unicode digits
      {"\\d{2}(?:mm9)", "1 2mm9", false},
      {"(?:mm10).b", "mm10\nb", false},       // `.` takes no line feed
      {"(?:mm11).b", "mm11\xff\x62", false},  // nor a malformed byte (0x62 is b)
      {"\\bmm12\\b", "xmm12x", true},         // assertions are read as true
      {"z*(?:mm13)?", "", true},              // matches empty
      {"(?:foo|bar)baz(?:mm14)", "foo bazmm14 barbaz", false},
      {"(?:foo|bar)baz(?:mm15)", "foobazmm15", true},
  };
  for (const Case& c : cases) {
    auto lazy = pattern::LazyRegex::prepare(c.pattern);
    ASSERT_TRUE(lazy) << c.pattern;
    EXPECT_EQ(lazy->may_match(c.text, false), c.may) << c.pattern << " on " << shown(c.text);
    auto re = pattern::Regex::compile(c.pattern);
    ASSERT_TRUE(re);
    if (!c.may) {
      EXPECT_FALSE(*re->is_match(c.text)) << c.pattern;
    }
  }
}

namespace {

// Calls `check(pattern, compiled, lazy, text)` for 600 random patterns of the dialect, each with six
// texts of its sample, mutated, between noise; stops at a fatal failure.
template <class Check>
void on_random_patterns_and_texts(std::uint32_t seed, Check check) {
  PatternMaker maker{std::mt19937(seed)};
  for (int round = 0; round < 600; ++round) {
    const PatternMaker::Made m = maker.make(0);
    auto full = pattern::Regex::compile(m.pattern);
    if (!full) continue;  // outside the dialect
    auto lazy = pattern::LazyRegex::prepare(m.pattern);
    ASSERT_TRUE(lazy) << m.pattern;
    for (int t = 0; t < 6; ++t) {
      const std::string text = maker.noise() + maker.mutated(m.sample) + maker.noise() +
                               (t % 2 ? maker.mutated(m.sample) : std::string()) + maker.noise();
      check(m.pattern, *full, *lazy, text);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace

TEST(PatternLazy, MayMatchNeverMissesAMatchOnRandomPatternsAndTexts) {
  int matched = 0, ruled_out = 0;
  on_random_patterns_and_texts(0x3a7c4, [&](const std::string& p, const pattern::Regex& full,
                                            const pattern::LazyRegex& lazy, const std::string& text) {
    const bool may = lazy.may_match(text, false);
    if (*full.is_match(text)) {
      ++matched;
      ASSERT_TRUE(may) << p << " on " << shown(text);
    } else if (!may) {
      ++ruled_out;
    }
  });
  // Both answers come often enough for the check to mean something.
  EXPECT_GT(matched, 300) << matched;
  EXPECT_GT(ruled_out, 100) << ruled_out;
}

TEST(PatternNarrow, NarrowFormAgreesOnRandomPatternsAndTexts) {
  int compared = 0;
  on_random_patterns_and_texts(0x7a110, [&](const std::string& p, const pattern::Regex& full,
                                            const pattern::LazyRegex& lazy, const std::string& text) {
    if (!pattern::is_narrow(text)) return;
    auto narrow = lazy.get(true);
    ASSERT_TRUE(narrow) << p;
    ASSERT_EQ(spans_of(**narrow, text), spans_of(full, text)) << p << " on " << shown(text);
    ++compared;
  });
  EXPECT_GT(compared, 300) << compared;  // most texts are narrow: the comparison is not vacuous
}
