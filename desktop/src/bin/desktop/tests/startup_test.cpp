#include "desktop/src/bin/desktop/startup.h"

#include <gtest/gtest.h>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/rulepack.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using vault_test::Scratch;
using vault_test::spit;

TEST(FitFirstWindow, TakesNinetyTwoPercentBetweenFloorAndCap) {
  struct Case {
    double w, h, scale, want_w, want_h;
  };
  for (const Case& c : {
           Case{2560, 1600, 2, 1177.6, 736},      // logical 1280 x 800
           Case{1366, 768, 1, 1256.72, 706.56},   //
           Case{3840, 2160, 1, 1280, 860},        // both caps
           Case{800, 600, 1, 800, 600},           // the monitor is below the floor
           Case{1000, 700, 1, 920, 644},          // 92 % is above the floor
           Case{1920, 1080, 1.5, 1177.6, 662.4},  // fractional scale
       }) {
    const auto size = startup::fit_first_window({c.w, c.h}, c.scale);
    ASSERT_TRUE(size) << c.w << "x" << c.h;
    EXPECT_NEAR(size->width, c.want_w, 1e-9) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_NEAR(size->height, c.want_h, 1e-9) << c.w << "x" << c.h << "@" << c.scale;
  }
}

TEST(FitFirstWindow, NonPositiveScaleLeavesTheWindowAlone) {
  EXPECT_FALSE(startup::fit_first_window({1920, 1080}, 0));
  EXPECT_FALSE(startup::fit_first_window({1920, 1080}, -1));
}

TEST(StateRegistry, HoldsTheSixStatesOnceEach) {
  startup::StateRegistry registry;
  startup::register_states(registry);
  EXPECT_NE(registry.try_get<states::NerShared>(), nullptr);
  EXPECT_NE(registry.try_get<states::OcrShared>(), nullptr);
  EXPECT_NE(registry.try_get<states::PdfPreviewShared>(), nullptr);
  EXPECT_NE(registry.try_get<states::BatchShared>(), nullptr);
  EXPECT_NE(registry.try_get<states::RulesShared>(), nullptr);
  EXPECT_NE(registry.try_get<states::TaskShared>(), nullptr);
  EXPECT_EQ(registry.try_get<int>(), nullptr);
  // A second value of a registered type is refused (manage() ends the process on it).
  auto* batch = registry.try_get<states::BatchShared>();
  EXPECT_FALSE(registry.try_manage(std::make_unique<states::BatchShared>()));
  EXPECT_EQ(registry.try_get<states::BatchShared>(), batch);
}

// A data folder of its own for each test; process-wide settings put back to their defaults.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeline::KEEP_CHART_DATA = false;
    pipeline::set_eml_policy(std::nullopt);
    auto h = host::host(app_);
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE(rulepack::reset(*h));
  }
  void TearDown() override {
    pipeline::KEEP_CHART_DATA = false;
    pipeline::set_eml_policy(std::nullopt);
  }
  bool run() {
    checks_ = 0;
    return startup::setup_from_disk(app_, rules_, [this] { ++checks_; });
  }
  void settings(std::string_view text) {
    fs::create_directories(dir_);
    spit(dir_ / "settings.json", text);
  }

  Scratch scratch_;
  fs::path dir_ = scratch_.path() / "data";
  host::App app_{dir_};
  states::RulesShared rules_;
  int checks_ = 0;
};

TEST_F(Setup, NoSettingsFileKeepsTheDefaults) {
  rules_.note.set("an old note");
  EXPECT_FALSE(run());
  EXPECT_EQ(checks_, 0);
  EXPECT_FALSE(pipeline::KEEP_CHART_DATA);
  EXPECT_EQ(pipeline::eml_policy(), settings::EmlPolicy{});
  EXPECT_EQ(rules_.note.get(), std::nullopt);  // no stored pack: no note
  EXPECT_FALSE(rulepack::active()->imported_path);
}

TEST_F(Setup, StoredSettingsTakeEffectAndAskForTheCheck) {
  settings(R"({"update_auto_check": true, "keep_embedded_chart_data": true,
               "eml_policy": {"max_depth": 1, "types": ["pdf"]}})");
  EXPECT_TRUE(run());
  EXPECT_EQ(checks_, 1);
  EXPECT_TRUE(pipeline::KEEP_CHART_DATA);
  EXPECT_EQ(pipeline::eml_policy().max_depth, 1u);
  EXPECT_EQ(pipeline::eml_policy().types, std::vector<std::string>{"pdf"});
}

TEST_F(Setup, UnreadableSettingsStartNoCheck) {
  settings(R"({"update_auto_check": true, "keep_embedded_chart_data": true)");  // cut short
  EXPECT_FALSE(run());
  EXPECT_EQ(checks_, 0);
  EXPECT_FALSE(pipeline::KEEP_CHART_DATA);
  EXPECT_EQ(pipeline::eml_policy(), settings::EmlPolicy{});
}

TEST_F(Setup, StoredPackThatNoLongerVerifiesLeavesTheBuiltInPackWithANote) {
  fs::create_directories(dir_ / "rules");
  spit(dir_ / "rules" / "rules.json", R"({"version": "9.9.9", "rules": []})");
  spit(dir_ / "rules" / "rules.json.minisig", "untrusted comment: not a signature\nAAAA\n");
  messages::UI_LANG = 1;
  run();
  EXPECT_FALSE(rulepack::active()->imported_path);
  EXPECT_EQ(rulepack::active()->version, rulepack::built_in()->version);
  const auto note = rules_.note.get();
  ASSERT_TRUE(note);
  EXPECT_NE(note->find("can no longer be trusted"), std::string::npos) << *note;
}

}  // namespace
