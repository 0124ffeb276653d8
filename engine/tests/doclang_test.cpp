#include "engine/src/doclang.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Paras = std::vector<std::string>;

TEST(DocumentLanguage, DecidesByScriptThenFunctionWords) {
  const struct Case {
    const char* name;
    Paras paras;
    std::optional<std::string_view> lang;
  } cases[] = {
      {"digits and punctuation", {"123-456", "(7.8) / 9"}, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"Chinese contract with English party names",
       {"甲方：Acme Holdings Limited（以下简称甲方）",
        "乙方：Beta Trading Company，双方经协商一致，签订本合同。",
        "本合同自双方签字盖章之日起生效，一式两份，甲乙双方各执一份，具有同等法律效力。"},
       "zh"},
      {"equal Han and Latin counts", {"中文ab"}, "zh"},
      {"English", {"The parties agree that the price shall be paid by the buyer to the seller."}, "en"},
      {"English with too few function words", {"Invoice total due now"}, "en"},
      {"Spanish", {"El contrato fue firmado por las partes en la ciudad de Madrid para el proyecto."}, "es"},
      // Five Spanish words against three English ones: under twice as many, so English.
      {"Spanish under twice the English",
       {"El precio de los bienes por la venta fue pagado con transferencia, the buyer and the seller agreed"},
       "en"},
      {"French",
       {"Le contrat est signé par les parties dans la ville de Paris pour une durée de deux ans."},
       "fr"},
      // French and Spanish counts tie (es: el, del, los; fr: le, des, les): Spanish ranks first, and
      // the tie then fails the twice-the-runner-up rule.
      {"French tied with Spanish", {"el del los le des les"}, "en"},
      {"accented French words", {"Il a été être été"}, "fr"},
      {"upper-case accented French words", {"IL A ÉTÉ ÊTRE ÉTÉ"}, "fr"},
      {"words cut by digits and a malformed byte", {"le1et2du\xFFles une"}, "fr"},
  };
  for (const Case& c : cases) EXPECT_EQ(doclang::document_language(c.paras), c.lang) << c.name;
}

TEST(DocumentLanguage, AcceptsViews) {
  const std::vector<std::string_view> paras = {"Ceci est une phrase avec des mots", "pour le test."};
  EXPECT_EQ(doclang::document_language(paras), std::optional<std::string_view>("fr"));
  EXPECT_FALSE(doclang::reads_polish(paras));
}

TEST(ReadsPolish, ByLettersOrByFunctionWords) {
  const struct Case {
    const char* name;
    Paras paras;
    bool polish;
  } cases[] = {
      {"no paragraphs", {}, false},
      {"Polish with diacritics", {"Sąd Okręgowy w Łodzi ustalił, że pozwany działał."}, true},
      {"Polish without diacritics",
       {"Umowa zostala zawarta przez strony oraz podpisana w dniu dzisiejszym, ze skutkiem od zaraz."},
       true},
      {"German", {"Der Vertrag wurde von den Parteien in Berlin unterzeichnet und ist gültig."}, false},
      {"English", {"The contract was signed by the parties in London and is valid."}, false},
      {"one Polish letter only", {"Łodz"}, false},
      {"ó does not count", {"Kraków ó ó ó"}, false},
      {"upper-case Polish without most diacritics",
       {"UMOWA ZOSTAŁA ZAWARTA PRZEZ STRONY ORAZ PODPISANA W DNIU DZISIEJSZYM, ZE SKUTKIEM OD ZARAZ."},
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(doclang::reads_polish(c.paras), c.polish) << c.name;
}

TEST(ParseReportLang, AcceptsCodesAndAuto) {
  const struct Case {
    std::string_view text;
    std::optional<std::string_view> lang;
  } cases[] = {{"", std::nullopt}, {"auto", std::nullopt}, {"zh", "zh"},
               {"en", "en"},       {"es", "es"},           {"fr", "fr"}};
  for (const Case& c : cases) {
    const auto r = doclang::parse_report_lang(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.lang) << c.text;
  }
}

TEST(ParseReportLang, RefusesWithQuotedValue) {
  const struct Case {
    std::string_view text, message_end;
  } cases[] = {
      {"ZH", "\"ZH\""},
      {" en", "\" en\""},
      {"AUTO", "\"AUTO\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string_view("x\n\t\x01\0", 5), "\"x\\n\\t\\u{1}\\0\""},
      {"Z\xFF", "\"Z\uFFFD\""},  // malformed bytes are not copied into the message
  };
  for (const Case& c : cases) {
    const auto r = doclang::parse_report_lang(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().code, error::ErrorCode::Invalid);
    EXPECT_TRUE(r.error().message.starts_with("report language must be auto, zh, en, es or fr, not "))
        << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with(c.message_end)) << r.error().message;
  }
}

TEST(ReportLanguage, SettingThenDocumentThenStyle) {
  const Paras chinese = {"本合同由双方签订。"};
  const Paras french = {"Le contrat est signé par les parties dans la ville pour une durée de deux ans."};
  const Paras digits = {"12 34 56"};
  const struct Case {
    const char* name;
    std::optional<std::string_view> setting;
    std::string_view style;
    const Paras& paras;
    std::string lang;
  } cases[] = {
      {"setting wins over a Chinese document", "fr", "judgment", chinese, "fr"},
      {"unparsable setting is ignored", "xx", "label", chinese, "zh"},
      {"auto falls to the document", "auto", "label", french, "fr"},
      {"no setting, document language", std::nullopt, "mask", french, "fr"},
      {"mask style takes the caller's language", std::nullopt, "mask", digits, "es"},
      {"label", std::nullopt, "label", digits, "en"},
      {"label_es", "", "label_es", digits, "es"},
      {"label_fr", "XX", "label_fr", digits, "fr"},
      {"judgment", std::nullopt, "judgment", digits, "zh"},
      {"unknown style", std::nullopt, "other", digits, "zh"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(doclang::report_language(c.setting, c.style, c.paras, "es"), c.lang) << c.name;
}

}  // namespace
