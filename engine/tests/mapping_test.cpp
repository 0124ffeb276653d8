#include "engine/src/mapping.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using mapping::MappingAllocator;
using mapping::PlaceholderStyle;
using Cls = alias::EntityClass;

const Cls PERSON = Cls::person();
const Cls ORG = Cls::org();
const Cls ADDR = Cls::addr();
Cls value(std::string label) { return Cls::value(std::move(label)); }

TEST(Render, WorkedExamples) {
  const struct Case {
    PlaceholderStyle style;
    Cls cls;
    std::string_view surface;
    std::uint64_t n;
    std::string_view want;
  } cases[] = {
      {PlaceholderStyle::Judgment, PERSON, "张三", 1, "张某甲"},
      {PlaceholderStyle::Judgment, PERSON, "欧阳娜娜", 2, "欧阳某乙"},
      {PlaceholderStyle::Judgment, PERSON, "歐陽娜娜", 2, "歐陽某乙"},
      {PlaceholderStyle::Judgment, PERSON, "John Smith", 3, "某丙"},
      {PlaceholderStyle::Judgment, PERSON, "李四", 11, "李某十一"},
      {PlaceholderStyle::Judgment, PERSON, "李四", 20, "李某二十"},
      {PlaceholderStyle::Judgment, PERSON, "李四", 35, "李某三十五"},
      {PlaceholderStyle::Judgment, PERSON, "李四", 100, "李某100"},
      {PlaceholderStyle::Judgment, ORG, "华东建设有限公司", 2, "B公司"},
      {PlaceholderStyle::Judgment, ORG, "南湖区人民法院", 1, "A法院"},
      {PlaceholderStyle::Judgment, ORG, "东城区人民检察院", 3, "C检察院"},
      {PlaceholderStyle::Judgment, ORG, "明德会计师事务所", 27, "AA会计师事务所"},
      {PlaceholderStyle::Judgment, ORG, "金杜律师事务所", 1, "A律师事务所"},
      {PlaceholderStyle::Judgment, ORG, "招商银行", 1, "A银行"},
      {PlaceholderStyle::Judgment, ORG, "Acme Ltd", 1, "A公司"},
      {PlaceholderStyle::Judgment, ORG, "华东银行股份有限公司", 1, "A公司"},  // ends with 公司
      {PlaceholderStyle::Judgment, ORG, "南湖区人民法院 ", 1, "A公司"},       // bytes as found
      {PlaceholderStyle::Judgment, ADDR, "北京市海淀区", 3, "地址丙"},
      {PlaceholderStyle::Judgment, value("PHONE"), "13800000000", 1, "电话甲"},
      {PlaceholderStyle::Judgment, value("custom"), "x", 10, "编号癸"},
      {PlaceholderStyle::Label, PERSON, "x", 1, "[Person A]"},
      {PlaceholderStyle::Label, PERSON, "x", 26, "[Person Z]"},
      {PlaceholderStyle::Label, PERSON, "x", 27, "[Person AA]"},
      {PlaceholderStyle::Label, ORG, "x", 2, "[Company B]"},
      {PlaceholderStyle::Label, ADDR, "x", 2, "[Address B]"},
      {PlaceholderStyle::Label, value("DOB"), "x", 1, "[Date of birth A]"},
      {PlaceholderStyle::LabelEs, PERSON, "x", 1, "[Persona A]"},
      {PlaceholderStyle::LabelEs, ORG, "x", 1, "[Entidad A]"},
      {PlaceholderStyle::LabelEs, ADDR, "x", 1, "[Domicilio A]"},
      {PlaceholderStyle::LabelEs, value("SSN"), "x", 2, "[Doc B]"},
      {PlaceholderStyle::LabelFr, PERSON, "x", 1, "[Personne A]"},
      {PlaceholderStyle::LabelFr, ORG, "x", 1, "[Société A]"},
      {PlaceholderStyle::LabelFr, ADDR, "x", 1, "[Adresse A]"},
      {PlaceholderStyle::LabelFr, value("EMAIL"), "x", 1, "[Courriel A]"},
      {PlaceholderStyle::Mask, PERSON, "张三", 7, "张■"},
      {PlaceholderStyle::Mask, PERSON, "张", 1, "张■"},
      {PlaceholderStyle::Mask, PERSON, "欧阳娜娜", 1, "欧阳■■"},
      {PlaceholderStyle::Mask, PERSON, "John Smith", 1, "■■■■■■■■"},
      {PlaceholderStyle::Mask, value("PHONE"), "AB", 1, "■■■"},
      {PlaceholderStyle::Mask, ORG, "华东建设", 1, "■■■■"},
      {PlaceholderStyle::Mask, PERSON, "", 1, "■■■"},
      {PlaceholderStyle::Mask, value("X"), "", 1, "■■■"},
      {PlaceholderStyle::Judgment, PERSON, "", 1, "某甲"},
      {PlaceholderStyle::Judgment, ORG, "", 1, "A公司"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mapping::render(c.style, c.cls, c.surface, c.n), c.want)
        << c.style.code_name() << " " << c.cls.bucket() << " " << c.surface << " " << c.n;
  }
}

TEST(Ordinals, LatinAndStem) {
  const struct {
    std::uint64_t n;
    std::string_view latin;
    std::string_view stem;
  } cases[] = {
      {1, "A", "甲"},       {10, "J", "癸"},      {11, "K", "十一"},   {19, "S", "十九"},
      {20, "T", "二十"},    {23, "W", "二十三"},  {26, "Z", "二十六"}, {27, "AA", "二十七"},
      {52, "AZ", "五十二"}, {53, "BA", "五十三"}, {90, "CL", "九十"},  {99, "CU", "九十九"},
      {100, "CV", "100"},   {702, "ZZ", "702"},   {703, "AAA", "703"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mapping::latin_ordinal(c.n), c.latin) << c.n;
    EXPECT_EQ(mapping::stem_ordinal(c.n), c.stem) << c.n;
  }
  EXPECT_EQ(mapping::latin_ordinal(0), "");
}

TEST(Nouns, LabelsSharingANounShareACounter) {
  EXPECT_EQ(mapping::value_noun("FAX"), "电话");
  EXPECT_EQ(mapping::value_noun("CN_USCC"), "信用代码");
  EXPECT_EQ(mapping::value_noun("PL_NIP"), "统一编号");
  EXPECT_EQ(mapping::value_noun_en("CN_USCC"), mapping::value_noun_en("PL_NIP"));
  EXPECT_EQ(mapping::value_noun("REFERENCE_NUMBER"), "编号");
  EXPECT_EQ(mapping::value_noun_en("phone"), "Ref");  // labels compare case-sensitively

  const struct {
    PlaceholderStyle style;
    Cls cls;
    std::string_view want;
  } cases[] = {
      {PlaceholderStyle::Judgment, value("FAX"), "noun:电话"},
      {PlaceholderStyle::Label, value("FAX"), "noun-en:Phone"},
      {PlaceholderStyle::Label, value("CN_USCC"), "noun-en:Company No."},
      {PlaceholderStyle::LabelEs, value("FAX"), "value:FAX"},
      {PlaceholderStyle::Mask, value(""), "value:"},
      {PlaceholderStyle::Judgment, PERSON, "person"},
      {PlaceholderStyle::LabelFr, ORG, "org"},
      {PlaceholderStyle::Label, ADDR, "addr"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapping::counter_key(c.style, c.cls), c.want) << c.want;
}

TEST(PlaceholderStyles, ParseAndLanguages) {
  EXPECT_EQ(PlaceholderStyle::parse("judgment"), PlaceholderStyle::Judgment);
  EXPECT_EQ(PlaceholderStyle::parse("label_fr"), PlaceholderStyle::LabelFr);
  for (const std::string_view bad : {"Judgment", " mask", "auto", "", "LABEL"}) {
    EXPECT_EQ(PlaceholderStyle::parse(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(PlaceholderStyle::for_language("zh"), PlaceholderStyle::Judgment);
  EXPECT_EQ(PlaceholderStyle::for_language("es"), PlaceholderStyle::LabelEs);
  for (const std::string_view bad : {"ZH", "zh-CN", "", "de"}) {
    EXPECT_EQ(PlaceholderStyle::for_language(bad), std::nullopt) << bad;
  }
  for (const auto s : {PlaceholderStyle::Judgment, PlaceholderStyle::Label, PlaceholderStyle::LabelEs,
                       PlaceholderStyle::LabelFr, PlaceholderStyle::Mask}) {
    const PlaceholderStyle style(s);
    EXPECT_EQ(PlaceholderStyle::parse(style.code_name()), style);
    if (const auto language = style.language()) {
      EXPECT_EQ(PlaceholderStyle::for_language(*language), style);
    }
  }
  EXPECT_EQ(PlaceholderStyle(PlaceholderStyle::Mask).language(), std::nullopt);
}

TEST(Surnames, HanAndCompound) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> surname;
  } cases[] = {
      {"", std::nullopt},
      {" 张三", std::nullopt},
      {"John 张", std::nullopt},
      {"司马光", "司马"},
      {"司", "司"},
      {"歐陽娜娜", "歐陽"},
      {"张三", "张"},
      {"㐀x", "㐀"},
      {"第五伦", "第五"},
      {"𠀀子", "𠀀"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapping::han_surname(c.text), c.surname) << c.text;
  EXPECT_EQ(mapping::compound_surname_of("张三"), std::nullopt);
  EXPECT_EQ(mapping::compound_surname_of("司馬遷"), "司馬");
}

TEST(KeptSurname, OnlyAWholeCompoundSurnameBeforeAnOrdinalOrMarks) {
  const struct {
    std::string_view placeholder, original;
    bool want;
  } cases[] = {
      {"欧阳某甲", "欧阳", true},     {"欧阳■■", " 欧阳 ", true},  {"歐陽某乙", "歐陽", true},
      {"欧阳某二十三", "欧阳", true}, {"欧阳某", "欧阳", false},   {"欧阳", "欧阳", false},
      {"欧阳某100", "欧阳", false},   {"张某甲", "张", false},     {"欧阳某甲", "欧阳娜娜", false},
      {"欧阳■x", "欧阳", false},      {"司马某甲", "欧阳", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mapping::shows_only_the_kept_surname(c.placeholder, c.original), c.want)
        << c.placeholder << " / " << c.original;
  }
}

// ---------------------------------------------------------------------------------------------------
// The allocator.

TEST(Allocator, NumbersEachClassInOrderOfFirstMeeting) {
  MappingAllocator a(PlaceholderStyle::Judgment);
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Judgment, PERSON, "张三", "张三"), "张某甲");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Judgment, PERSON, "王五", "王五"), "王某乙");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Judgment, PERSON, "张六", "张六"), "张某丙");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Judgment, PERSON, "张三", "张三"), "张某甲");  // asked again
  EXPECT_EQ(a.counters.at("person"), 3u);

  EXPECT_EQ(a.assign_in(PlaceholderStyle::Judgment, ORG, "华东建设有限公司", "华东建设有限公司"), "A公司");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Judgment, ORG, "南湖区人民法院", "南湖区人民法院"), "B法院");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Judgment, value("PHONE"), "1", "1"), "电话甲");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Judgment, value("FAX"), "2", "2"), "电话乙");
  EXPECT_TRUE(a.holds(PERSON, "王五"));
  EXPECT_FALSE(a.holds(PERSON, "王"));
}

TEST(Allocator, SkipsPlaceholdersThatAnotherSequenceProduced) {
  MappingAllocator a(PlaceholderStyle::LabelEs);
  EXPECT_EQ(a.assign_in(PlaceholderStyle::LabelEs, value("TW_UBN"), "12345678", "12345678"), "[Empresa A]");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::LabelEs, value("PL_NIP"), "1234563218", "1234563218"),
            "[Empresa B]");
  EXPECT_EQ(a.counters.at("value:PL_NIP"), 2u);
  EXPECT_EQ(a.reverse.at("[Empresa B]"), "value:PL_NIP|1234563218");
}

TEST(Allocator, MaskMarksMayRepeat) {
  MappingAllocator a(PlaceholderStyle::Mask);
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Mask, value("CODENAME"), "abc", "abc"), "■■■");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Mask, value("CODENAME"), "xyz", "xyz"), "■■■");
  EXPECT_EQ(a.reverse.at("■■■"), "value:CODENAME|xyz");
  EXPECT_FALSE(a.follow_documents());
  EXPECT_TRUE(a.others.empty());
}

TEST(Allocator, FindsKeysStoredInAnOlderForm) {
  MappingAllocator a(PlaceholderStyle::Label);
  a.assign_own(PERSON, "O’Brien", "O’Brien");
  a.assign_own(PERSON, "张三。", "张三。");
  a.assign_own(PERSON, "O'Connor", "O'Connor");
  // Chinese names keyed with the spaces they were written with.
  a.assign_own(PERSON, "张 伟 明", "张 伟 明");
  a.assign_own(PERSON, "李\u3000小 龙", "李\u3000小 龙");
  a.assign_own(PERSON, "li wei", "li wei");
  a.assign_own(PERSON, "王 a", "王 a");
  for (const auto& [identity, placeholder, owner] :
       {std::tuple{"O'Brien", "[Person A]", "person|O’Brien"},
        std::tuple{"张三", "[Person B]", "person|张三。"},
        std::tuple{"张伟明", "[Person D]", "person|张 伟 明"},
        std::tuple{"李小龙", "[Person E]", "person|李\u3000小 龙"}}) {
    EXPECT_TRUE(a.holds(PERSON, identity)) << identity;
    EXPECT_EQ(a.lookup(PERSON, identity), std::nullopt) << identity;
    const auto got = a.assign_own(PERSON, identity, identity);
    EXPECT_EQ(got.placeholder, placeholder) << identity;
    EXPECT_EQ(got.owner, owner) << identity;
    EXPECT_EQ(a.lookup(PERSON, identity), placeholder) << identity;
    EXPECT_FALSE(a.surfaces.contains(std::string("person|") + identity)) << identity;
  }
  EXPECT_EQ(a.counters.at("person"), 7u);
  // Only white space between two ideographs goes: other words stay apart.
  for (const std::string_view other : {"O'Bri", "liwei", "王a", "张伟", "张伟明明"})
    EXPECT_FALSE(a.holds(PERSON, other)) << other;
}

TEST(Allocator, IdentifierWrittenAnotherWayReusesItsPlaceholder) {
  MappingAllocator a(PlaceholderStyle::Label);
  EXPECT_EQ(a.assign_own(value("PASSPORT"), "Passport No. XK765432", "Passport No. XK765432").placeholder,
            "[ID A]");
  const auto again = a.assign_own(value("PASSPORT"), "XK765432", "XK765432");
  EXPECT_EQ(again.placeholder, "[ID A]");
  EXPECT_EQ(again.owner, "value:PASSPORT|Passport No. XK765432");
  EXPECT_EQ(a.lookup(value("PASSPORT"), "XK765432"), "[ID A]");
  EXPECT_FALSE(a.holds(value("PASSPORT"), "Passport XK765432"));  // holds does not try tokens

  // Outside the identifier labels the same shapes are different entities.
  a.assign_own(value("REFERENCE_NUMBER"), "Ref No. XK765432", "Ref No. XK765432");
  EXPECT_EQ(a.assign_own(value("REFERENCE_NUMBER"), "XK765432", "XK765432").placeholder, "[Ref B]");
}

TEST(Allocator, StyleNotRenderedGivesTheOwnPlaceholder) {
  MappingAllocator a(PlaceholderStyle::Judgment);
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Label, PERSON, "张三", "张三"), "张某甲");
  EXPECT_TRUE(a.others.empty());
  EXPECT_EQ(a.rendered(PlaceholderStyle::Judgment, "person|张三", PERSON), "张某甲");
  EXPECT_EQ(a.rendered(PlaceholderStyle::Mask, "person|张三", PERSON), "张某甲");
  EXPECT_TRUE(a.others.empty());
}

TEST(Allocator, FollowingDocumentsNumbersInTheOrderOfOwnNumbers) {
  MappingAllocator a(PlaceholderStyle::Judgment);
  a.assign_own(PERSON, "王五", "王五");  // 王某甲, though person|张三 sorts first
  a.assign_own(PERSON, "张三", "张三");  // 张某乙
  a.assign_own(ORG, "华东建设有限公司", "华东建设有限公司");
  EXPECT_TRUE(a.follow_documents());
  ASSERT_EQ(a.others.size(), 3u);
  EXPECT_TRUE(a.others.contains("label") && a.others.contains("label_es") && a.others.contains("label_fr"));
  EXPECT_EQ(a.others.at("label").assignments.at("person|王五"), "[Person A]");
  EXPECT_EQ(a.others.at("label").assignments.at("person|张三"), "[Person B]");
  EXPECT_EQ(a.others.at("label_es").assignments.at("person|张三"), "[Persona B]");
  EXPECT_EQ(a.others.at("label_fr").assignments.at("org|华东建设有限公司"), "[Société A]");

  const MappingAllocator before = a;
  EXPECT_TRUE(a.follow_documents());
  EXPECT_EQ(a, before);

  // New entities get their parallel placeholders at once; shared keys share them.
  EXPECT_EQ(a.assign_in(PlaceholderStyle::Label, PERSON, "李四", "李四"), "[Person C]");
  EXPECT_EQ(a.assignments.at("person|李四"), "李某丙");
  EXPECT_EQ(a.others.at("label_fr").assignments.at("person|李四"), "[Personne C]");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::LabelEs, PERSON, "李四", "李四"), "[Persona C]");
}

TEST(Allocator, FollowingDocumentsReadsEveryOwnNumberBack) {
  // Identities sort against the order of meeting; surnames and organisation suffixes vary.
  constexpr std::string_view SURNAMES[] = {"张", "欧阳", "李", "司马", "王"};
  MappingAllocator a(PlaceholderStyle::Judgment);
  for (int i = 120; i >= 1; --i) {
    const std::string id = std::to_string(1000 - i);
    a.assign_own(PERSON, id, std::string(SURNAMES[i % 5]) + "某");
    a.assign_own(ORG, id, i % 2 ? "明德会计师事务所" : "南湖区人民法院");
  }
  // An own placeholder that no number renders, under a counter no search could walk.
  a.assign_own(ADDR, "x", "x");
  a.assignments["addr|x"] = "地址零";
  a.counters["addr"] = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(a.follow_documents());
  for (int i = 120; i >= 1; --i) {
    const std::string id = std::to_string(1000 - i);
    const auto n = static_cast<std::uint64_t>(121 - i);
    EXPECT_EQ(a.others.at("label").assignments.at("person|" + id),
              "[Person " + mapping::latin_ordinal(n) + "]")
        << i;
    EXPECT_EQ(a.others.at("label_fr").assignments.at("org|" + id),
              "[Société " + mapping::latin_ordinal(n) + "]")
        << i;
  }
  EXPECT_EQ(a.others.at("label").assignments.at("addr|x"), "[Address A]");
}

TEST(Allocator, ParallelRenderingsMayRepeatTheirOwnersText) {
  MappingAllocator a(PlaceholderStyle::Label);
  ASSERT_TRUE(a.follow_documents());
  EXPECT_EQ(a.assign_in(PlaceholderStyle::LabelEs, value("URL"), "a.example", "a.example"), "[Web A]");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::LabelFr, value("URL"), "a.example", "a.example"), "[Web A]");
  // Another key skips [Web A] in label_fr, where its counter still stands at 1.
  a.others.at("label_fr").counters.erase("value:URL");
  EXPECT_EQ(a.assign_in(PlaceholderStyle::LabelFr, value("URL"), "b.example", "b.example"), "[Web B]");
  EXPECT_TRUE(a.taken("[Web A]", "value:URL|b.example"));
  EXPECT_FALSE(a.taken("[Web A]", "value:URL|a.example"));
}

TEST(Allocator, RefillPairsCoverEveryStyle) {
  MappingAllocator a(PlaceholderStyle::Judgment);
  EXPECT_TRUE(a.refill_pairs().empty());
  a.assign_own(PERSON, "张三。", "张三");
  a.assign_own(PERSON, "张三", "张三");  // found through the older key: no surface of its own
  a.assign_own(value("EMAIL"), "a@b.example", "a@b.example");
  ASSERT_TRUE(a.follow_documents());
  const std::vector<mapping::RefillPair> want = {
      {"[Correo A]", "a@b.example"},
      {"[Courriel A]", "a@b.example"},
      {"[Email A]", "a@b.example"},
      {"[Person A]", "张三"},
      {"[Persona A]", "张三"},
      {"[Personne A]", "张三"},
      {"张某甲", "张三"},
      {"电邮甲", "a@b.example"},
  };
  EXPECT_EQ(a.refill_pairs(), want);
}

TEST(Allocator, StyleForDocument) {
  const std::vector<std::string> english = {"The claimant signed the agreement with the company."};
  const std::vector<std::string> nothing = {"12345 !!"};
  MappingAllocator a(PlaceholderStyle::Judgment);
  EXPECT_EQ(a.style_for_document(english), PlaceholderStyle::Judgment);
  ASSERT_TRUE(a.follow_documents());
  EXPECT_EQ(a.style_for_document(english), PlaceholderStyle::Label);
  EXPECT_EQ(a.style_for_document(nothing), PlaceholderStyle::Judgment);
}

// ---------------------------------------------------------------------------------------------------
// JSON.

TEST(AllocatorJson, WritesTheCompactForm) {
  MappingAllocator a(PlaceholderStyle::Judgment);
  a.assign_own(PERSON, "张三", "张三");
  EXPECT_EQ(mapping::to_json(a),
            R"({"style":"Judgment","assignments":{"person|张三":"张某甲"},"counters":{"person":1},)"
            R"("reverse":{"张某甲":"person|张三"},"surfaces":{"person|张三":"张三"}})");
}

TEST(AllocatorJson, ReadsBackWhatItWrites) {
  MappingAllocator a(PlaceholderStyle::Label);
  a.assign_own(PERSON, "O\"Brien\n", "O\"Brien\n");
  a.assign_own(value("value|odd"), "x", "x");
  ASSERT_TRUE(a.follow_documents());
  const auto back = mapping::allocator_from_json(mapping::to_json(a));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, a);

  // Any key order, unknown keys skipped, the optional maps left out, and the array form.
  const auto reordered = mapping::allocator_from_json(
      R"({"reverse":{},"extra":[1,{"a":2}],"counters":{"person":4},"assignments":{},"style":"Mask"})");
  ASSERT_TRUE(reordered) << reordered.error().text();
  EXPECT_EQ(reordered->style, PlaceholderStyle::Mask);
  EXPECT_EQ(reordered->counters.at("person"), 4u);
  const auto array = mapping::allocator_from_json(R"(["LabelFr",{},{},{}])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->style, PlaceholderStyle::LabelFr);
}

TEST(AllocatorJson, RefusesMalformedRecords) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"style":"Judgment","style":"Label","assignments":{},"counters":{},"reverse":{}})",
       "duplicate field `style`"},
      {R"({"style":"Judgment","assignments":{},"counters":{}})", "missing field `reverse`"},
      {R"({"style":"judgment","assignments":{},"counters":{},"reverse":{}})",
       "unknown variant `judgment`, expected one of `Judgment`, `Label`, `LabelEs`, `LabelFr`, `Mask`"},
      {R"({"style":"Label","assignments":{},"counters":{"person":-1},"reverse":{}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"style":"Label","assignments":{},"counters":{},"reverse":{},"others":{"label_es":{"assignments":{},"counters":{}}}})",
       "missing field `reverse`"},
      {R"(["Label",{},{}])", "invalid length 3, expected struct MappingAllocator with 6 elements"},
  };
  for (const auto& c : cases) {
    const auto read = mapping::allocator_from_json(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().message, c.message) << c.json;
  }
}

}  // namespace
