#include "desktop/src/commands/settings_cmd.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "vault/tests/support/scratch.h"

namespace {

using commands::Installation;
using vault_test::Scratch;

struct Fixture {
  Scratch dir;
  Installation inst{host::App{dir.path() / "app"}, nullptr};
  std::filesystem::path settings() const { return dir.path() / "app" / "settings.json"; }
};

TEST(EmlPolicyCommands, NormalisesCapsAndKeepsListOrder) {
  Fixture f;
  auto dto = commands::set_eml_policy(f.inst, 7, {" .DOCX", "PDF", "exe", "pdf", "Eml"});
  ASSERT_TRUE(dto.has_value()) << dto.error();
  EXPECT_EQ(
      dto->to_json(),
      R"({"maxDepth":5,"types":["docx","pdf","eml"],"allTypes":["docx","xlsx","pptx","pdf","txt","md","eml"]})");
  EXPECT_EQ(pipeline::eml_policy().types, (std::vector<std::string>{"docx", "pdf", "eml"}));
  EXPECT_EQ(commands::normalise_eml_types({". docx", "..md", "\u3000TXT\u00A0"}),
            (std::vector<std::string>{"txt", "md"}));
  dto = commands::set_eml_policy(f.inst, 0, {});
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->max_depth, 0u);
  EXPECT_TRUE(dto->types.empty());
  pipeline::set_eml_policy(std::nullopt);
}

TEST(EmlPolicyCommands, GetAnswersWhatIsStored) {
  Fixture f;
  std::filesystem::create_directories(f.settings().parent_path());
  vault_test::spit(f.settings(), R"({"eml_policy":{"max_depth":9,"types":["DOCX"]}})");
  auto dto = commands::get_eml_policy(f.inst);
  ASSERT_TRUE(dto.has_value()) << dto.error();
  EXPECT_EQ(dto->max_depth, 9u);
  EXPECT_EQ(dto->types, std::vector<std::string>{"DOCX"});
}

TEST(EmlPolicyCommands, AMalformedSettingsFileChangesNothing) {
  Fixture f;
  ASSERT_TRUE(commands::set_eml_policy(f.inst, 2, {"pdf"}).has_value());
  vault_test::spit(f.settings(), "{");
  auto dto = commands::set_eml_policy(f.inst, 4, {"docx"});
  ASSERT_FALSE(dto.has_value());
  EXPECT_FALSE(dto.error().empty());
  EXPECT_EQ(vault_test::slurp(f.settings()), "{");
  EXPECT_EQ(pipeline::eml_policy().types, std::vector<std::string>{"pdf"});
  EXPECT_FALSE(commands::get_eml_policy(f.inst).has_value());
  pipeline::set_eml_policy(std::nullopt);
}

TEST(ChartDataCommands, FlagSetOnlyAfterASave) {
  Fixture f;
  pipeline::KEEP_CHART_DATA = false;
  ASSERT_EQ(commands::set_keep_chart_data(f.inst, true), true);
  EXPECT_TRUE(pipeline::KEEP_CHART_DATA);
  EXPECT_EQ(commands::get_keep_chart_data(f.inst), true);
  vault_test::spit(f.settings(), "{");
  EXPECT_FALSE(commands::set_keep_chart_data(f.inst, false).has_value());
  EXPECT_TRUE(pipeline::KEEP_CHART_DATA);
  EXPECT_EQ(vault_test::slurp(f.settings()), "{");
  pipeline::KEEP_CHART_DATA = false;
}

TEST(UiLanguageCommand, ExactCodes) {
  const std::uint8_t saved = messages::UI_LANG;
  const std::pair<std::string_view, std::uint8_t> CASES[] = {{"fr", 3}, {"FR", 1},    {"zh", 0},
                                                             {"es", 2}, {"zh-CN", 1}, {"", 1}};
  for (const auto& [code, lang] : CASES) {
    commands::set_ui_language(code);
    EXPECT_EQ(messages::UI_LANG, lang) << code;
  }
  // The next message is in the language set.
  commands::set_ui_language("fr");
  EXPECT_EQ(messages::report_unsigned(), "Le rapport n'est pas signé");
  commands::set_ui_language("FR");
  EXPECT_EQ(messages::report_unsigned(), "The report is unsigned");
  messages::UI_LANG = saved;
}

TEST(AppInfoCommand, CreatesTheConfigurationFolder) {
  Fixture f;
  auto info = commands::app_info(f.inst);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->settings_path, f.settings().string());
  EXPECT_FALSE(std::filesystem::exists(f.settings()));
  EXPECT_TRUE(std::filesystem::is_directory(f.settings().parent_path()));
  EXPECT_GT(info->rule_count, 0u);
  const std::string json = info->to_json();
  EXPECT_EQ(json.find(R"({"appVersion":"0.5.1","rulesVersion":)"), 0u) << json;
  EXPECT_NE(json.find(R"(,"fixedRuntime":true})"), std::string::npos) << json;
}

}  // namespace
