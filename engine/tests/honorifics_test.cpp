#include "engine/src/honorifics.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "embedded/engine.h"
#include "engine/src/unicode.h"

namespace honorifics {
void PrintTo(const CaseTypeAt& c, std::ostream* os) {
  *os << "(" << c.type_end << ", " << (c.listed ? "listed" : "not listed") << ", " << c.closer_end << ")";
}
}  // namespace honorifics

namespace {

using honorifics::CaseTypeAt;
using honorifics::Verdict;

// Byte offset of the first occurrence of `needle`.
std::size_t at(std::string_view text, std::string_view needle) {
  const auto p = text.find(needle);
  EXPECT_NE(p, std::string_view::npos) << needle << " in " << text;
  return p;
}

TEST(NameKnowledge, SetsHoldTheirCharacters) {
  const auto& k = honorifics::knowledge::K();
  EXPECT_EQ(k.surnames.size(), 479u);
  EXPECT_EQ(k.common_surnames.size(), 100u);
  EXPECT_EQ(k.function_chars.size(), 145u);
  EXPECT_EQ(k.particles.size(), 55u);
  EXPECT_EQ(k.numerals.size(), 11u);
  EXPECT_EQ(k.date_chars.size(), 22u);
  EXPECT_EQ(k.word_surnames.size(), 2u);
  EXPECT_EQ(k.modal_chars.size(), 13u);
  // Every common surname is a surname.
  for (char32_t c : k.common_surnames) EXPECT_TRUE(k.surnames.contains(c)) << unicode::to_utf8(c);
}

TEST(HonorificEngine, HoldsRolesLongestFirst) {
  const honorifics::HonorificEngine engine;
  const std::vector<std::string> want = {
      "委托诉讼代理人", "人民陪审员", "再审申请人", "委托代理人", "法定代表人", "犯罪嫌疑人",
      "申请执行人",     "翻译人员",   "被上诉人",   "被执行人",   "被申请人",   "上诉人",
      "与讼人",         "书记员",     "书记官",     "付款人",     "代理人",     "债务人",
      "债权人",         "公诉人",     "具状人",     "原告人",     "参加人",     "受刑人",
      "呈请人",         "告诉人",     "声请人",     "委托人",     "审判员",     "审判长",
      "抗告人",         "收款人",     "检察员",     "检察官",     "申索人",     "申请人",
      "相对人",         "第三人",     "答辩人",     "经办人",     "经手人",     "联系人",
      "自诉人",         "被告人",     "被害人",     "裁判官",     "负责人",     "辅助人",
      "辩护人",         "鉴定人",     "原告",       "嫌犯",       "指派",       "法官",
      "被告",           "证人",       "通译"};
  EXPECT_EQ(engine.roles, want);
  EXPECT_EQ(engine.no_name_chars.size(), 78u);
  EXPECT_TRUE(honorifics::role_pattern_source().starts_with("(?:委[ 　]{0,4}托[ 　]{0,4}诉"));
}

TEST(RoleLenAt, SpacedTermsPrefixesAndDictionaryWords) {
  const honorifics::HonorificEngine engine;
  const struct {
    std::string_view text;
    std::optional<std::size_t> want;
  } cases[] = {
      {"被 告 人", 11},
      {"被    告", 10},             // four spaces
      {"被     告", std::nullopt},  // five
      {"被\u3000\u3000告 人", 16},  // ideographic spaces mixed with plain ones
      {"被上诉人张三", 12},         // one term, not 被 and 上诉人
      {"被告人民法院", 6},          // 人民法院 is a word, so 被告
      {"被告人李某", 9},
      {"原审被告人王五", 15},  // trial-stage prefix counted in
      {"再审申请人", 15},
      {"二审法院", std::nullopt},
      {"张三", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(engine.role_len_at(c.text, 0), c.want) << c.text;
}

TEST(RolePattern, FindsSpacedHeadingsUpToFourSpaces) {
  const honorifics::HonorificEngine engine;
  const struct {
    std::string_view text;
    std::optional<std::string_view> want;
  } cases[] = {
      {"一、被上诉人（原审原告）", "被上诉人"},
      {"原 告 人：", "原 告 人"},
      {"原\u3000\u3000\u3000\u3000告", "原\u3000\u3000\u3000\u3000告"},
      {"原     告", std::nullopt},
      {"本案无争议", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = engine.find_role(c.text, 0);
    ASSERT_TRUE(m.has_value()) << c.text;
    if (!c.want) {
      EXPECT_FALSE(m->has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(m->has_value()) << c.text;
    EXPECT_EQ(c.text.substr((*m)->start, (*m)->end - (*m)->start), *c.want);
  }
}

TEST(LeadingRoleLen, LongestTermLeavingOutZhipai) {
  const struct {
    std::string_view text;
    std::size_t want;
  } cases[] = {{"指派律师", 0}, {"被告人李某", 9}, {"被告", 6}, {"委托诉讼代理人张三", 21}, {"李某", 0}};
  for (const auto& c : cases) EXPECT_EQ(honorifics::leading_role_len(c.text), c.want) << c.text;
}

TEST(CaseTypeClosedAt, OpeningsAndCharges) {
  const std::string_view opening = "原告张三与被告李四民间借贷纠纷一案";
  EXPECT_EQ(at(opening, "民"), 27u);
  const struct {
    std::string_view text;
    std::string_view from;  // where to ask
    std::optional<CaseTypeAt> want;
  } cases[] = {
      {opening, "民", CaseTypeAt{39, true, 45}},
      {"交通肇事一案", "交", CaseTypeAt{12, true, 12}},  // charge, empty closer before 一案
      {"交通肇事案", "交", CaseTypeAt{12, true, 12}},    // weak closer after a listed charge
      {"被告人王某犯盗窃罪一案", "盗", CaseTypeAt{24, true, 27}},
      {"张某诉李某离婚纠纷案", "离", CaseTypeAt{21, true, 27}},
      {"机动车交通事故责任纠纷二审", "机", CaseTypeAt{27, true, 33}},
      {"劳动争议一案", "劳", CaseTypeAt{6, true, 12}},
      {"案外人执行异议之诉一案", "案", CaseTypeAt{21, true, 27}},
      {"走私、贩卖、运输、制造毒品罪一案", "走", CaseTypeAt{39, true, 42}},
      // An unlisted civil type still closes with 纠纷; a listed charge does not beat it.
      {"借贷合同关系纠纷一案", "借", CaseTypeAt{18, false, 24}},
      // Unlisted text before 案 alone: the weak closer counts only after a listed entry.
      {"交通肇事逃逸案", "交", std::nullopt},
      // Latin letters, digits or punctuation other than 、 stop the scan.
      {"民间借贷A纠纷一案", "民", std::nullopt},
      {"民间借贷1纠纷一案", "民", std::nullopt},
      {"民间借贷，纠纷一案", "民", std::nullopt},
      // No first word at the start.
      {"张三纠纷一案", "张", std::nullopt},
      // A closer without a follower.
      {"民间借贷纠纷的", "民", std::nullopt},
      {"民间借贷", "民", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(honorifics::case_type_closed_at(c.text, at(c.text, c.from)), c.want) << c.text;
  }
  EXPECT_EQ(honorifics::case_type_closed_at(opening, opening.size()), std::nullopt);
}

TEST(CaseTypeClosedAt, ListedEntriesOfBothLists) {
  // Entries from each section of the two lists, closed as judgments close them.
  const std::string_view civil[] = {"生命权、身体权、健康权",
                                    "民间借贷",
                                    "房屋租赁合同",
                                    "建设工程施工合同",
                                    "侵害商标权",
                                    "股权转让",
                                    "非法留置船舶、船载货物、船用燃油、船用物料损害责任",
                                    "信用卡",
                                    "人格权",
                                    "物件损害责任"};
  for (std::string_view entry : civil) {
    const std::string text = std::string(entry) + "纠纷一案";
    const auto got = honorifics::case_type_closed_at(text, 0);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, (CaseTypeAt{entry.size(), true, entry.size() + 6})) << text;
  }
  const std::string_view charges[] = {"故意伤害",
                                      "危险驾驶",
                                      "帮助信息网络犯罪活动",
                                      "组织他人偷越国境",
                                      "非法收购、运输、加工、出售国家重点保护植物、国家重点保护植物制品",
                                      "掩饰、隐瞒犯罪所得",
                                      "奸淫幼女"};
  for (std::string_view entry : charges) {
    const std::string text = std::string(entry) + "罪二审";
    const auto got = honorifics::case_type_closed_at(text, 0);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, (CaseTypeAt{entry.size(), true, entry.size() + 3})) << text;
  }
  const auto& [civil_list, charge_list] = honorifics::case_types::TYPES();
  // The longest entries: 擅自使用与他人有一定影响的商品名称、包装、装潢等相同或者近似的标识 (civil) and
  // 非法收购、运输、加工、出售国家重点保护植物、国家重点保护植物制品 (charges).
  EXPECT_EQ(civil_list.max_chars, 33u);
  EXPECT_EQ(charge_list.max_chars, 32u);
}

TEST(CaseTypeClosedAt, NewerAndLongestEntries) {
  // Entries of the 2025 revision, the longest civil entries, and charges of the supplements.
  const struct {
    std::string_view entry, closer;
    std::size_t closer_bytes;
  } cases[] = {
      {"非遗产继承人分配遗产", "纠纷一案", 6},
      {"侵害数据权益", "纠纷一案", 6},
      {"智能网联汽车交通事故责任", "纠纷二审", 6},
      {"新就业形态追索劳动报酬", "纠纷案", 6},
      {"擅自使用与他人有一定影响的商品名称、包装、装潢等相同或者近似的标识", "纠纷一案", 6},
      {"擅自使用他人有一定影响的域名主体部分、网站名称、网页", "纠纷一案", 6},
      {"辞退", "争议一案", 6},
      {"徇私舞弊低价折股、出售公司、企业资产", "罪一案", 3},
      {"违规出具金融票证", "罪一案", 3},
      {"侮辱国旗、国徽、国歌", "罪一案", 3},
      {"提供虚假证明文件", "罪一案", 3},
      {"中介组织人员提供虚假证明文件", "罪一案", 3},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.entry) + std::string(c.closer);
    EXPECT_EQ(honorifics::case_type_closed_at(text, 0),
              (CaseTypeAt{c.entry.size(), true, c.entry.size() + c.closer_bytes}))
        << text;
  }
}

TEST(NameEnd, StopsBeforeCaseTypesOfEveryList) {
  const honorifics::HonorificEngine engine;
  const struct {
    std::string_view text, name;
  } cases[] = {
      {"原告张三与被告李四民间借贷纠纷一案", "张三"},
      {"原告张三与被告李四民间借贷纠纷一案", "李四"},
      {"原告王五诉被告赵六侵害数据权益纠纷一案", "赵六"},
      {"上诉人孙七因与被上诉人周八新就业形态追索劳动报酬纠纷一案", "周八"},
      {"被告人吴九徇私舞弊低价折股、出售公司、企业资产罪一案", "吴九"},
      {"被告人郑十违规出具金融票证一案", "郑十"},
  };
  for (const auto& c : cases) {
    const std::size_t pos = at(c.text, c.name);
    const auto end = engine.name_end(c.text, pos);
    ASSERT_TRUE(end.has_value()) << c.text << " at " << c.name;
    EXPECT_EQ(c.text.substr(pos, *end - pos), c.name) << c.text;
  }
}

TEST(CaseTypeFiles, SectionCountsMatchTheirRows) {
  // "# == title (N entries) ==" opens a section; "# (一) …, N entries" opens a supplement inside one.
  struct Count {
    std::string heading;
    std::size_t stated = 0, rows = 0;
  };
  const std::string_view files[] = {embedded::engine::case_types_tsv(), embedded::engine::charges_tsv()};
  for (std::string_view file : files) {
    std::vector<Count> counts;
    std::optional<std::size_t> section, supplement;
    while (!file.empty()) {
      const std::size_t nl = file.find('\n');
      const std::string_view line = file.substr(0, nl);
      file.remove_prefix(nl == std::string_view::npos ? file.size() : nl + 1);
      const bool opens_section = line.starts_with("# == ") && line.ends_with(" entries) ==");
      const bool opens_supplement = line.starts_with("# (") && line.ends_with(" entries");
      if (opens_section || opens_supplement) {
        const std::size_t digits_end = line.rfind(" entries");
        const std::size_t digits = line.find_last_not_of("0123456789", digits_end - 1) + 1;
        counts.push_back(
            {std::string(line), std::stoul(std::string(line.substr(digits, digits_end - digits)))});
        (opens_section ? section : supplement) = counts.size() - 1;
        if (opens_section) supplement.reset();
        continue;
      }
      if (line.empty() || line.starts_with("#")) continue;
      ASSERT_TRUE(section.has_value()) << "entry before any section: " << line;
      counts[*section].rows++;
      if (supplement) counts[*supplement].rows++;
    }
    EXPECT_GE(counts.size(), 4u);
    for (const auto& c : counts) EXPECT_EQ(c.rows, c.stated) << c.heading;
  }
}

TEST(CaseTypeClosedAt, JudgmentOpenings) {
  const struct {
    std::string_view text;
    std::string_view type;  // the case type the opening names
    std::size_t closer_bytes;
  } cases[] = {
      {"上诉人张某因与被上诉人李某房屋买卖合同纠纷一案", "房屋买卖合同", 6},
      {"原告某银行股份有限公司与被告王某金融借款合同纠纷一案，本院于2023年3月1日立案", "金融借款合同", 6},
      {"原告陈某诉被告某物业公司物业服务合同纠纷一案", "物业服务合同", 6},
      {"申请人甲公司与被申请人乙公司股权转让纠纷一案", "股权转让", 6},
      {"原告刘某与被告周某离婚后财产纠纷二审", "离婚后财产", 6},
      {"被告人赵某某危险驾驶一案", "危险驾驶", 0},
      {"被告人孙某犯故意伤害罪一案", "故意伤害", 3},
      {"上诉人王某因非法吸收公众存款罪上诉", "非法吸收公众存款", 3},
      {"被告人钱某容留他人吸毒案", "容留他人吸毒", 0},
  };
  for (const auto& c : cases) {
    const std::size_t start = c.text.rfind(c.type);
    const auto got = honorifics::case_type_closed_at(c.text, start);
    const std::size_t end = start + c.type.size();
    EXPECT_EQ(got, (CaseTypeAt{end, true, end + c.closer_bytes})) << c.text;
  }
}

TEST(CaseTypes, LoadAndClose) {
  const auto list = honorifics::CaseTypes::load("# header\n\n  民间借贷 \r\n#注释\n侵权\n",
                                                {{"纠纷", {"一案", "案"}}}, {{"", {"案"}}});
  EXPECT_EQ(list.types.size(), 2u);
  EXPECT_TRUE(list.types.contains("民间借贷"));
  EXPECT_EQ(list.max_chars, 4u);
  using Close = honorifics::CaseTypes::Close;
  EXPECT_EQ(list.closes("纠纷一案", 0), (Close{6, false}));
  EXPECT_EQ(list.closes("纠纷案", 0), (Close{6, false}));
  EXPECT_EQ(list.closes("纠纷", 0), std::nullopt);  // closer without a follower
  EXPECT_EQ(list.closes("案", 0), (Close{0, true}));
  EXPECT_EQ(list.closes("xx案", 2), (Close{0, true}));
}

TEST(Judge, Verdicts) {
  const struct {
    std::string_view text;
    std::string_view cand;  // the candidate, at its first occurrence in text
    Verdict want;
  } cases[] = {
      // Dotted names.
      {"被·约翰", "被·约翰", Verdict::NotAName},
      {"阿·约翰", "阿·约翰", Verdict::NoObjection},
      {"阿卜杜·三", "阿卜杜·三", Verdict::NotAName},
      {"约翰·〇", "约翰·〇", Verdict::NotAName},
      {"约翰·千", "约翰·千", Verdict::NotAName},
      {"约翰·百", "约翰·百", Verdict::NotAName},
      {"约翰·零", "约翰·零", Verdict::NotAName},
      {"和平·约翰", "和平·约翰", Verdict::NotAName},  // longer part, first character a joiner
      {"·约翰", "·约翰", Verdict::NotAName},
      // Compound surnames, whatever follows.
      {"欧阳认为", "欧阳认为", Verdict::NoObjection},
      {"司马进行", "司马进行", Verdict::NoObjection},
      // Mongolian names.
      {"其其格", "其其格", Verdict::NoObjection},
      // 才让 alone.
      {"才让工作", "才让", Verdict::ReadsOn},
      {"才让房屋", "才让", Verdict::ReadsOn},        // a noun word after it
      {"在才让房屋", "才让", Verdict::NoObjection},  // unless a preposition precedes
      {"向才让工作", "才让", Verdict::NoObjection},
      {"才让", "才让", Verdict::NoObjection},
      {"才让多杰", "才让多杰", Verdict::NoObjection},
      // Tibetan names after a preposition.
      {"向扎西", "扎西", Verdict::NoObjection},
      {"向扎西次仁", "扎西次仁", Verdict::NoObjection},
      {"向扎西某", "扎西某", Verdict::WeakDoubt},           // no surname first, rest no word
      {"向扎西工作", "扎西工作", Verdict::DictionaryWord},  // the rest is a word
      // General rule.
      {"于家中", "于家中", Verdict::ReadsOn},
      {"进行", "进行", Verdict::NotAName},
      {"张三", "张三", Verdict::NoObjection},
      {"王建设", "王建设", Verdict::NoObjection},
      {"拉巴次仁", "拉巴次仁", Verdict::NoObjection},
      {"张再次仁", "张再次仁", Verdict::WordStart},  // 再次 is a function word
      {"管理", "管理", Verdict::WordStart},          // surname, but the two read as a verb
      {"方的", "方的", Verdict::PartyWord},
      {"应称", "应称", Verdict::ModalVerb},
      {"经审理查明", "经审", Verdict::ReadsOn},  // 审理 runs past the candidate
      {"却阿", "却阿", Verdict::WeakDoubt},
      {"拿刀", "拿刀", Verdict::NotAName},  // a verb and its object
      {"阿蛮", "阿蛮", Verdict::NoObjection},
  };
  for (const auto& c : cases) {
    const std::size_t s = at(c.text, c.cand);
    EXPECT_EQ(honorifics::judge(c.text, s, s + c.cand.size()), c.want) << c.text << " / " << c.cand;
  }
}

TEST(NameTests, PlacesCompaniesAndShapes) {
  EXPECT_TRUE(honorifics::heads_a_place("于家中", 0, 9));
  EXPECT_TRUE(honorifics::heads_a_place("于欧阳", 0, 9));  // a compound surname after the preposition
  EXPECT_FALSE(honorifics::heads_a_place("张家中", 0, 9));

  EXPECT_TRUE(honorifics::heads_a_company("欧阳科技公司", 0, 12));
  EXPECT_TRUE(honorifics::heads_a_company("司马（北京）有限公司", 0, 6));
  EXPECT_FALSE(honorifics::heads_a_company("张三公司", 0, 6));

  const struct {
    std::string_view cand;
    bool want;
  } shapes[] = {{"张三", true}, {"某子", false}, {"张小女", false}, {"张某某女", true}, {"三张", false}};
  for (const auto& c : shapes)
    EXPECT_EQ(honorifics::unknown_name_shape(c.cand, 0, c.cand.size()), c.want) << c.cand;

  EXPECT_TRUE(honorifics::given_a_word("王建设", 0, 9));
  EXPECT_FALSE(honorifics::given_a_word("王建国", 0, 9));
  EXPECT_FALSE(honorifics::given_a_word("欧阳建设", 0, 12));

  EXPECT_TRUE(honorifics::starts_with_surname("欧阳锋"));
  EXPECT_TRUE(honorifics::starts_with_surname("张三"));
  EXPECT_FALSE(honorifics::starts_with_surname("被告"));

  EXPECT_TRUE(honorifics::opens_prose("认为", 0, 6));
  EXPECT_TRUE(honorifics::opens_prose("陈明愿意", 0, 12));
  EXPECT_TRUE(honorifics::opens_prose("陈述", 0, 6));
  EXPECT_FALSE(honorifics::opens_prose("张三", 0, 6));

  EXPECT_TRUE(honorifics::kin_may_begin_a_name("张三"));
  EXPECT_FALSE(honorifics::kin_may_begin_a_name("父亲"));

  EXPECT_TRUE(honorifics::verb_and_object_at("拿刀", 0));
  EXPECT_TRUE(honorifics::verb_and_object_at("拿走", 0));
  EXPECT_FALSE(honorifics::verb_and_object_at("拿", 0));

  EXPECT_TRUE(honorifics::is_form_of_address("律师"));
  EXPECT_TRUE(honorifics::is_form_of_address("总经理"));
  EXPECT_FALSE(honorifics::is_form_of_address("公司"));  // an institution word, not a title

  const auto e = honorifics::tibetan_element_at("扎西次仁", 0);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text, "扎西");
  EXPECT_EQ(e->len, 6u);
  EXPECT_FALSE(honorifics::tibetan_element_at("张三", 0).has_value());
}

TEST(HonorificEngine, WhatFollowsAName) {
  const honorifics::HonorificEngine engine;
  const struct {
    std::string_view text;
    std::size_t p;
    bool identity;
  } identity[] = {
      {"张三，男，1980年1月1日出生", 6, true},
      {"张三，女", 6, true},
      {"张三（男性）", 6, true},
      {"张三，公民身份号码", 6, true},
      {"张三，一九八〇年五月生", 6, true},
      {"张三，男子", 6, false},
      {"张三认为", 6, false},
  };
  for (const auto& c : identity) EXPECT_EQ(engine.identity_follows(c.text, c.p), c.identity) << c.text;

  EXPECT_TRUE(engine.object_follows("被告", 0));
  EXPECT_TRUE(engine.object_follows("公司", 0));
  EXPECT_TRUE(engine.object_follows("对方", 0));
  EXPECT_FALSE(engine.object_follows("律师", 0));

  EXPECT_TRUE(engine.follows_a_name("张三", 6));      // end of text
  EXPECT_TRUE(engine.follows_a_name("张三，", 6));    // not Han
  EXPECT_TRUE(engine.follows_a_name("张三诉", 6));    // a no-name character
  EXPECT_TRUE(engine.follows_a_name("张三认为", 6));  // a word begins
}

}  // namespace
