#include "desktop/src/settings.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

using settings::AppSettings;
using settings::EmlPolicy;

const std::string DEFAULT_TEXT = R"({
  "ner_model_dir": null,
  "ner_ort_dylib": null,
  "ner_disabled": false,
  "pdfium_path": null,
  "pdf_raster_only": false,
  "ocr_model_dir": null,
  "ocr_disabled": false,
  "update_endpoint": null,
  "update_auto_check": false,
  "eml_policy": {
    "max_depth": 2,
    "types": [
      "docx",
      "xlsx",
      "pptx",
      "pdf",
      "txt",
      "md",
      "eml"
    ]
  },
  "handoff_endpoint": null,
  "keep_embedded_chart_data": false,
  "usage_stats": false
})";

TEST(SettingsText, DefaultRecordIsTheFixedText) {
  const std::string text = settings::to_text(AppSettings{});
  EXPECT_EQ(text, DEFAULT_TEXT);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);  // 26 lines, no final line break
}

TEST(SettingsText, ValuesAndEmptyTypesRoundTrip) {
  AppSettings s;
  s.ner_model_dir = "/opt/模型 \"x\"\\\n";
  s.ner_disabled = true;
  s.update_endpoint = "";
  s.eml_policy = EmlPolicy{0, {}};
  s.usage_stats = true;
  const std::string text = settings::to_text(s);
  EXPECT_NE(text.find("\"ner_model_dir\": \"/opt/模型 \\\"x\\\"\\\\\\n\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"types\": []"), std::string::npos) << text;
  auto back = settings::from_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsRead, Accepted) {
  AppSettings depth_only_default;
  AppSettings empty_types;
  empty_types.eml_policy.types.clear();
  AppSettings empty_dir;
  empty_dir.ner_model_dir = "";
  AppSettings as_stored;
  as_stored.eml_policy = EmlPolicy{9, {"DOCX"}};
  AppSettings flags;
  flags.pdf_raster_only = true;
  flags.keep_embedded_chart_data = true;

  struct Case {
    std::string text;
    AppSettings want;
  };
  const Case CASES[] = {
      {"{}", AppSettings{}},
      {" \r\n\t{\"other\": [1, {\"x\": null}], \"more\": 1} \n", AppSettings{}},
      {R"({"eml_policy": {}})", depth_only_default},
      {R"({"eml_policy": {"types": []}})", empty_types},
      {R"({"eml_policy": {"types": [], "extra": true}})", empty_types},
      {R"({"ner_model_dir": null})", AppSettings{}},
      {R"({"ner_model_dir": ""})", empty_dir},
      {R"({"eml_policy": {"max_depth": 9, "types": ["DOCX"]}})", as_stored},
      {R"({"pdf_raster_only": true, "keep_embedded_chart_data": true})", flags},
      {DEFAULT_TEXT, AppSettings{}},
  };
  for (const auto& c : CASES) {
    auto got = settings::from_text(c.text);
    ASSERT_TRUE(got) << c.text << "\n" << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(SettingsRead, Refused) {
  struct Case {
    std::string text;
    std::string want;  // the whole error, or its start when it ends in "..."
  };
  const Case CASES[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "..."},
      {"[]", "invalid type: sequence, expected struct AppSettings..."},
      {"null", "invalid type: null, expected struct AppSettings..."},
      {R"({"eml_policy": null})", "invalid type: null, expected struct EmlPolicy..."},
      {R"({"eml_policy": []})", "invalid type: sequence, expected struct EmlPolicy..."},
      {R"({"ner_disabled": null})", "invalid type: null, expected a boolean..."},
      {R"({"ner_model_dir": 5})", "invalid type: integer `5`, expected a string..."},
      {R"({"usage_stats": true, "usage_stats": true})", "duplicate field `usage_stats`..."},
      {R"({"eml_policy": {"max_depth": -1}})", "invalid value: integer `-1`..."},
      {R"({"eml_policy": {"types": [1]}})", "invalid type: integer `1`, expected a string..."},
      {"{} x", "trailing characters..."},
  };
  for (const auto& c : CASES) {
    auto got = settings::from_text(c.text);
    ASSERT_FALSE(got) << c.text;
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(got.error().starts_with(c.want.substr(0, c.want.size() - 3))) << c.text << "\n"
                                                                                << got.error();
      EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.want) << c.text;
    }
  }
}

}  // namespace
