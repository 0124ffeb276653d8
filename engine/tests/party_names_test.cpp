// Party names after role words and before identity lines, the name end, the name shapes and the
// edge repairs that detection asks for.
#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/honorifics.h"
#include "engine/src/pattern.h"
#include "engine/src/unicode.h"
#include "engine/src/words.h"
#include "engine/src/zhconv.h"

namespace honorifics {
void PrintTo(const NameSpan& s, std::ostream* os) { *os << "[" << s.start << ", " << s.end << ")"; }
void PrintTo(const FlagAt& f, std::ostream* os) {
  *os << "(" << (f.flag ? "true" : "false") << ", " << f.at << ")";
}
}  // namespace honorifics

namespace {

using honorifics::FlagAt;
using honorifics::HonorificEngine;
using honorifics::NameSpan;
using honorifics::Verdict;

const HonorificEngine& engine() {
  static const HonorificEngine e;
  return e;
}

// Byte offset of the first occurrence of `needle`.
std::size_t at(std::string_view text, std::string_view needle) {
  const auto p = text.find(needle);
  EXPECT_NE(p, std::string_view::npos) << needle << " in " << text;
  return p;
}

// The hits of a paragraph as "name@start-end" (sure hits marked with !).
std::vector<std::string> hits(std::string_view written) {
  const auto view = zhconv::t2s_normalize(written);
  std::vector<std::string> out;
  for (const auto& h : engine().extract_from(view.view(), written))
    out.push_back(h.name + "@" + std::to_string(h.start) + "-" + std::to_string(h.end) + (h.sure ? "!" : ""));
  return out;
}

TEST(ExtractFrom, NamesAfterRoleTerms) {
  const struct {
    std::string_view text;
    std::vector<std::string> want;
  } cases[] = {
      // The case type after 李四 is not read into the name.
      {"原告张三与被告李四民间借贷纠纷一案", {"张三@6-12", "李四@21-27"}},
      // A spaced heading and its colon.
      {"原 告：王五", {"王五@10-16"}},
      // A chain of role terms, with and without separators, is skipped whole.
      {"被告人、上诉人、原审被告张三诉称", {"张三@36-42"}},
      {"被告人上诉人李四辩称", {"李四@18-24"}},
      // After a kin word the relative's name is read.
      {"原告之父张三到庭", {"张三@12-18"}},
      // A compound surname followed by a title stays two characters.
      {"原告欧阳先生", {"欧阳@6-12"}},
      // At someone's place: 在张三处.
      {"被告在张三处借款", {"张三@9-15"}},
      // An opener before a compound surname.
      {"被告与令狐冲", {"令狐冲@9-18"}},
      // A Uyghur name ending and a dotted name after the role term.
      {"被告人艾合买提江", {"艾合买提@9-21"}},
      {"原告阿不都·热合曼诉称", {"阿不都·热合曼@6-26"}},
      {"本院认为", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hits(c.text), c.want) << c.text;
}

// The names of a paragraph, a name that detection would doubt (not sure, verdict other than
// NoObjection) marked with "?".
std::vector<std::string> names(std::string_view written) {
  const auto view = zhconv::t2s_normalize(written);
  std::vector<std::string> out;
  for (const auto& h : engine().extract_from(view.view(), written))
    out.push_back(h.name + (h.sure || h.verdict == Verdict::NoObjection ? "" : "?"));
  return out;
}

TEST(ExtractFrom, NamesInCommonJudgmentLines) {
  const struct {
    std::string_view text;
    std::vector<std::string> want;
  } cases[] = {
      // A coverb after the role term starts no name when a name follows it.
      {"原告向才让多杰借款", {"才让多杰"}},
      {"原告向王某借款", {"王某"}},
      {"被告与王芳签订合同", {"王芳"}},
      {"被告将王某打伤。", {"王某"}},
      {"原告对张三提起诉讼", {"张三"}},
      {"被告把李明打伤", {"李明"}},
      {"原告跟王芳借款", {"王芳"}},
      // A bracketed role heading between the role term and the name, with or without a colon.
      {"被申请人（一审被告）：王五", {"王五"}},
      {"上诉人(原审被告)李强", {"李强"}},
      {"上诉人（原审原告）：陈红，女", {"陈红"}},
      {"上诉人（原审被告）李强辩称", {"李强"}},
      {"上诉人（一审原告、反诉被告）：李四", {"李四"}},
      // Names joined by 、 or 和 after one role term are each read.
      {"原告张三、李四诉称", {"张三", "李四"}},
      {"被告王五和赵六辩称", {"王五", "赵六"}},
      // The Mongolian name rule: 王其其格 ends after 其其格.
      {"原告王其其格诉称", {"王其其格"}},
      // A verb after a two-character name ends it.
      {"原告张伟说他不知道", {"张伟"}},
      {"原告张文明确表示", {"张文"}},
      // Ambiguous: kept as before.
      {"上诉人于明天到庭", {"于明天"}},
      {"原告张三与被告李四民间借贷纠纷一案", {"张三", "李四"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.text), c.want) << c.text;
}

TEST(ExtractFrom, NoLongNameWithoutAMongolianOrCompoundReading) {
  // Random Han strings after a role term, drawn from surnames, compound surnames, Tibetan and Mongolian
  // name parts, coverbs, verbs, pronouns and common given-name characters.
  const std::u32string pool =
      U"王张李刘陈向于欧阳令狐才让多杰扎西其木格玛某与和对将把说打借签他她明华伟芳强民间借贷纠纷诉称";
  const std::string_view longer_ok[] = {"其其格", "其木格", "其其格玛", "其木格玛"};
  std::mt19937 rng(64);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1), length(1, 10);
  for (int i = 0; i < 200000; ++i) {
    std::string text = "原告";
    for (std::size_t n = length(rng); n > 0; --n) unicode::append_utf8(text, pool[pick(rng)]);
    for (const auto& h : engine().extract_from(text, text)) {
      if (unicode::char_count(h.name) <= 4) continue;
      const bool mongolian = std::any_of(std::begin(longer_ok), std::end(longer_ok),
                                         [&](std::string_view m) { return h.name.ends_with(m); });
      const bool compound = h.name.starts_with("欧阳") || h.name.starts_with("令狐");
      EXPECT_TRUE(mongolian || compound) << h.name << " in " << text;
    }
  }
}

TEST(ExtractFrom, LongChainOfRoleTerms) {
  // Every role term of a long chain starts a match; the name after the last one is reported once,
  // tied to the first term.
  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 2 ? "被告，" : "原告 ";
  const std::size_t name_at = text.size();
  text += "张三诉称";
  const auto found = engine().extract_from(text, text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "张三");
  EXPECT_EQ(found[0].start, name_at);
  EXPECT_EQ(found[0].role_at, 0u);
  EXPECT_EQ(found[0].after_role, name_at);
}

TEST(ExtractFrom, IdentityLines) {
  const struct {
    std::string_view text;
    std::vector<std::string> want;
  } cases[] = {
      // Found after the role term, sure because an identity line follows and it starts with a surname.
      {"被告张三，男，1970年1月1日出生", {"张三@6-12!"}},
      // Found by the identity pass alone.
      {"张三，男，1970年1月1日出生", {"张三@0-6!"}},
      // Without a surname the name needs a party word before it.
      {"扎西，男，汉族", {}},
      {"姓名：扎西，男，汉族", {"扎西@9-15!"}},
      {"当事人：阿不都·热合曼，男，1980年出生", {"阿不都·热合曼@12-32!"}},
      // After a kin word, and cut after the party character of a longer run.
      {"其妻王五，女，1980年出生", {"王五@6-12!"}},
      {"案外人王小二，男", {"王小二@9-18!"}},
      // A long run is cut after its last party character that leaves two to four characters.
      {"本案当事人方代理人人人王小二，男", {"王小二@33-42!"}},
      {"人人人人人人人人张三李四王五，男", {}},
      {"人人人阿不都·热合曼，男", {"阿不都·热合曼@9-29!"}},
      // Found by both passes, reported once; the second mention is not sure.
      {"被告李四，男，1970年出生。被告李四辩称", {"李四@6-12!", "李四@43-49"}},
  };
  for (const auto& c : cases) EXPECT_EQ(hits(c.text), c.want) << c.text;
}

TEST(ExtractFrom, HitsSortedAndAnchored) {
  const std::string_view text = "张三，男。原告李四，女，1980年出生。被告之妻王五，女";
  // Each name is followed by its sex, so each is sure.
  EXPECT_EQ(hits(text), (std::vector<std::string>{"张三@0-6!", "李四@21-27!", "王五@64-70!"}));
  const auto found = engine().extract_from(text, text);
  for (std::size_t i = 1; i < found.size(); ++i)
    EXPECT_LT(std::pair(found[i - 1].start, found[i - 1].end), std::pair(found[i].start, found[i].end));
  for (const auto& h : found) EXPECT_EQ(h.name, text.substr(h.start, h.end - h.start));
  // The name after the kin word keeps the role term and the search start as its anchors.
  const auto wang = std::find_if(found.begin(), found.end(), [](const auto& h) { return h.name == "王五"; });
  ASSERT_NE(wang, found.end());
  EXPECT_EQ(wang->role_at, at(text, "被告"));
  EXPECT_EQ(wang->after_role, at(text, "之妻"));
}

TEST(ExtractFrom, YuInTraditionalText) {
  // 於 heads a name only in traditional text; there a word right after it means the text reads on.
  const auto verdict = [](std::string_view written) {
    const auto view = zhconv::t2s_normalize(written);
    const auto found = engine().extract_from(view.view(), written);
    EXPECT_EQ(found.size(), 1u) << written;
    return found.empty() ? Verdict::NotAName : found[0].verdict;
  };
  EXPECT_EQ(verdict("上訴人於明天到庭"), Verdict::ReadsOn);
  EXPECT_EQ(verdict("上诉人于明天到庭"), Verdict::NoObjection);
  EXPECT_EQ(verdict("上訴人於大海詐欺"), Verdict::NoObjection);
}

TEST(NameEnd, Edges) {
  const struct {
    std::string_view text;
    std::size_t pos;
    std::optional<std::string_view> want;
  } cases[] = {
      {"原告欧阳先生", 6, "欧阳"},
      {"张三律师", 0, "张三"},
      {"才让多杰", 0, "才让多杰"},
      {"才让东主", 0, "才让东主"},
      {"扎西多吉", 0, "扎西多吉"},
      // The case type begins inside what could be a given name.
      {"张三民间借贷纠纷一案", 0, "张三"},
      {"被告李四迄未清偿", 6, "李四"},
      {"张三诉称", 0, "张三"},
      {"王建设", 0, "王建设"},
      // Four characters after a one-character surname whose last two given characters begin a verb
      // word: the name is cut back to two characters.
      {"原告张文明确表示", 6, "张文"},
      {"被告人林海生产", 9, "林海"},
      // The last character of the text; a Latin letter or a digit second.
      {"张", 0, std::nullopt},
      {"原告张", 6, std::nullopt},
      {"张A", 0, std::nullopt},
      {"张3", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto end = engine().name_end(c.text, c.pos);
    std::optional<std::string_view> got;
    if (end) got = c.text.substr(c.pos, *end - c.pos);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(NameEnd, TitleBeforeInstitutionIsNoTitle) {
  // 律师 before 事务所 is part of a firm's name: the compound surname takes 律 as a given character.
  const std::string_view text = "欧阳律师事务所";
  const auto end = engine().name_end(text, 0);
  ASSERT_TRUE(end.has_value());
  EXPECT_GT(*end, at(text, "律"));
}

TEST(NameEndHelpers, SharedTests) {
  EXPECT_EQ(honorifics::name_ending_in_ti("艾合买提江", 0), std::optional<std::size_t>(12));
  EXPECT_EQ(honorifics::name_ending_in_ti("张三", 0), std::nullopt);
  const std::string_view yu = "于２０２０年";
  EXPECT_TRUE(honorifics::into_preposition(yu, 0, {}));
  EXPECT_FALSE(honorifics::into_preposition("和２０２０年", 0, {}));
  EXPECT_EQ(honorifics::name_head_at("才让多杰", 0), std::optional<std::string_view>("才让"));
  EXPECT_EQ(honorifics::opener_name_at("其其格玛", 0), std::optional<std::string_view>("其其格玛"));
  EXPECT_TRUE(honorifics::not_given_at("张三律师", 6));
  EXPECT_FALSE(honorifics::not_given_at("张三丰", 6));
}

TEST(DottedEnd, PartsAndLimits) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> want;
  } cases[] = {
      {"阿不都·热合曼", "阿不都·热合曼"},
      // Seven characters before the separator are accepted, eight are not.
      {"阿阿阿阿阿阿阿·热合曼", "阿阿阿阿阿阿阿·热合曼"},
      {"阿阿阿阿阿阿阿阿·热合曼", std::nullopt},
      // The last part holds at most six characters.
      {"阿阿·热合曼热合曼热合", "阿阿·热合曼热合曼"},
      // 都 after 不, 不 after 阿: taken although they are function characters.
      {"阿阿·不都", "阿阿·不都"},
      {"阿阿·阿不都", "阿阿·阿不都"},
      // A Latin letter or a digit ends the last part.
      {"阿阿·热合A", "阿阿·热合"},
      {"阿阿·热合3", "阿阿·热合"},
      // No separator, or nothing after it.
      {"阿阿热合曼", std::nullopt},
      {"阿阿·", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto end = engine().dotted_end(c.text, 0, 3);
    std::optional<std::string_view> got;
    if (end) got = c.text.substr(0, *end);
    EXPECT_EQ(got, c.want) << c.text;
  }
  // A separator right at the start: nothing before it.
  EXPECT_EQ(engine().dotted_end("·热合曼", 0, 0), std::nullopt);
}

TEST(NameShapes, Readers) {
  const auto& e = engine();
  // Read up to 处.
  EXPECT_EQ(e.name_past_openers("张三处", 0, false), (NameSpan{0, 6}));
  // 律师 is a title: no compound name in strict mode; without it the name end decides.
  EXPECT_EQ(e.compound_name_at("欧阳律师", 0, true, 0), std::nullopt);
  EXPECT_EQ(e.compound_name_at("欧阳律师", 0, false, 0), (NameSpan{0, 6}));
  EXPECT_EQ(e.compound_name_at("欧阳明明到庭", 0, true, 0), (NameSpan{0, 12}));
  // A Tibetan name of two elements.
  EXPECT_EQ(e.tibetan_name_past_openers("扎西多吉到庭", 0), (NameSpan{0, 12}));
  EXPECT_EQ(e.dotted_from("阿不都·热合曼", 0), (NameSpan{0, 20}));
  EXPECT_TRUE(e.holds_opener_name("其木格到庭", 0));
  EXPECT_FALSE(e.holds_opener_name("张三到庭", 0));
  // A name after a kin word; not one that is itself a dictionary word.
  EXPECT_EQ(e.kin_name_at("张三到庭", 0, true), (NameSpan{0, 6}));
  ASSERT_EQ(words::class_of("黄金"), words::OTHER);
  EXPECT_EQ(honorifics::judge("黄金", 0, 6), Verdict::NoObjection);
  EXPECT_EQ(e.kin_name_at("黄金", 0, false), std::nullopt);
}

TEST(NameEdges, CompoundSurnameRepairs) {
  // 阳明 in 欧阳明 at the text start moves back to 欧.
  EXPECT_EQ(honorifics::compound_surname_start("欧阳明", 3, 9), (FlagAt{true, 0}));
  // 广东方明: 东 joins 广 as 广东, so 方明 does not take it.
  const std::string_view guangdong = "广东方明";
  EXPECT_FALSE(honorifics::compound_surname_start(guangdong, 6, 12).flag);
  // 他的长孙明: someone's eldest grandson.
  const std::string_view grandson = "他的长孙明";
  EXPECT_FALSE(honorifics::compound_surname_before(grandson, 12, 15).flag);
  EXPECT_EQ(honorifics::compound_surname_before("原告欧阳明到庭", 12, 15), (FlagAt{true, 6}));
  // 欧阳 grows into its given name, 明 and then 亮; before a title it stays.
  EXPECT_EQ(honorifics::compound_surname_end("欧阳明亮到庭", 0, 0, 6), (FlagAt{true, 12}));
  EXPECT_FALSE(honorifics::compound_surname_end("欧阳律师", 0, 0, 6).flag);
  EXPECT_FALSE(honorifics::compound_surname_end("欧阳明", 0, 0, 9).flag);  // not only a compound surname
}

TEST(NameEdges, CompoundGivenNameEnd) {
  const struct {
    std::string_view text;
    std::size_t start, detected_start, end;
    std::optional<std::size_t> grown;  // the new end, or nothing for a false flag
  } cases[] = {
      // A second given character that closes the name before the comma.
      {"欧阳明华，男", 0, 0, 9, 12},
      // 亮 is a one-character verb: not taken as the second given character.
      {"欧阳明亮到庭", 0, 0, 9, std::nullopt},
      // Detection found only 明 and the start moved back: the compound surname grows as a whole.
      {"欧阳明亮到庭", 0, 6, 9, 12},
      {"欧阳明到庭", 0, 6, 9, std::nullopt},    // it grows no further than the span
      {"欧阳律师到庭", 0, 0, 9, std::nullopt},  // a title right after the surname
      {"欧阳明", 0, 0, 9, std::nullopt},        // nothing follows
      {"张三丰到庭", 0, 0, 9, std::nullopt},    // no compound surname
      {"欧阳明华", 0, 0, 12, std::nullopt},     // four characters
      {"欧阳A，男", 0, 0, 7, std::nullopt},     // the third is not Han
  };
  for (const auto& c : cases) {
    const FlagAt got = honorifics::compound_given_name_end(c.text, c.start, c.detected_start, c.end);
    EXPECT_EQ(got.flag, c.grown.has_value()) << c.text << " " << c.detected_start;
    if (got.flag && c.grown) EXPECT_EQ(got.at, *c.grown) << c.text << " " << c.detected_start;
  }
}

TEST(NameEdges, TitleCutAndKinStart) {
  EXPECT_EQ(honorifics::title_cut_end("张三律师", 0, 9), (FlagAt{true, 6}));
  // The title does not overlap the span.
  EXPECT_FALSE(honorifics::title_cut_end("张三先生", 0, 6).flag);
  EXPECT_FALSE(honorifics::title_cut_end("本院律师", 0, 9).flag);  // no surname first
  const std::string_view kin = "原告之父张三";
  EXPECT_EQ(engine().kin_name_start(kin, 0, 18), (FlagAt{true, 12}));
  EXPECT_FALSE(engine().kin_name_start(kin, 0, 15).flag);  // the name read there ends elsewhere
}

TEST(NameEdges, CaptureHeadsName) {
  const auto& e = engine();
  // 被告张 gives way to 张三: what it holds before the name is a word.
  EXPECT_TRUE(e.capture_heads_name("被告张三到庭", 0, 9, 6, 12));
  // A common surname before the name: 王五张 may be a name itself.
  EXPECT_FALSE(e.capture_heads_name("王五张三到庭", 0, 9, 6, 12));
  // The spans must overlap with b ending after a.
  EXPECT_FALSE(e.capture_heads_name("被告张三到庭", 0, 12, 6, 12));
}

}  // namespace
