#include "desktop/src/profiles.h"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Labels = std::vector<std::string>;

TEST(Builtin, FourPresets) {
  const struct Case {
    std::string_view id;
    Labels excluded;
    bool tick_all;
    std::string_view date_shift;
  } cases[] = {
      {"upload", {"MONEY", "PERCENT", "LOCATION"}, false, "matter"},
      {"share", {}, false, "matter"},
      {"km_archive", {"MONEY", "PERCENT", "LOCATION"}, false, "off"},
      {"red_team", {}, true, "matter"},
  };
  for (const Case& c : cases) {
    const std::optional<profiles::Profile> p = profiles::builtin(c.id);
    ASSERT_TRUE(p) << c.id;
    EXPECT_EQ(p->id, c.id);
    EXPECT_EQ(p->excluded_labels, c.excluded) << c.id;
    EXPECT_EQ(p->tick_all, c.tick_all) << c.id;
    EXPECT_EQ(p->date_shift, c.date_shift) << c.id;
    EXPECT_EQ(p->placeholder_family, "matter");
    EXPECT_EQ(p->hidden, profiles::Hidden{});
  }
}

TEST(Builtin, ExactIdentifiersOnly) {
  for (std::string_view id : std::initializer_list<std::string_view>{
           "Upload", " upload", "upload ", "", "RED_TEAM", "other", std::string_view("share\0", 6)})
    EXPECT_FALSE(profiles::builtin(id)) << "'" << id << "'";
}

TEST(Builtin, LookupsAreIndependent) {
  std::optional<profiles::Profile> a = profiles::builtin("upload");
  const std::optional<profiles::Profile> b = profiles::builtin("upload");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  a->excluded_labels.push_back("PERSON");
  a->hidden.remove_comments = false;
  EXPECT_EQ(profiles::builtin("upload"), b);
}

TEST(All, ListingOrder) {
  std::vector<std::string> ids;
  for (const profiles::Profile& p : profiles::all()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"upload", "share", "km_archive", "red_team"}));
}

TEST(ExportJson, PrettyArrayInFieldOrder) {
  const std::string text = profiles::export_json();
  EXPECT_TRUE(
      text.starts_with("[\n  {\n    \"id\": \"upload\",\n    \"excluded_labels\": [\n      \"MONEY\",\n"))
      << text;
  EXPECT_NE(
      text.find(
          "\"id\": \"share\",\n    \"excluded_labels\": [],\n    \"tick_all\": false,\n    \"hidden\": {\n"
          "      \"accept_revisions\": true,\n"),
      std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\"date_shift\": \"matter\",\n    \"placeholder_family\": \"matter\"\n  }\n]"))
      << text;

  const nlohmann::ordered_json back = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(back.size(), 4u);
  const std::vector<profiles::Profile> presets = profiles::all();
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const nlohmann::ordered_json& o = back[i];
    std::vector<std::string> keys, hidden_keys;
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    for (const auto& [k, v] : o["hidden"].items()) hidden_keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "excluded_labels", "tick_all", "hidden", "date_shift",
                                              "placeholder_family"}));
    EXPECT_EQ(hidden_keys, (std::vector<std::string>{"accept_revisions", "remove_comments",
                                                     "clear_properties", "remove_custom_properties",
                                                     "remove_hidden_runs", "remove_chart_data"}));
    EXPECT_EQ(o["id"], presets[i].id);
    EXPECT_EQ(o["excluded_labels"].get<Labels>(), presets[i].excluded_labels);
    EXPECT_EQ(o["tick_all"], presets[i].tick_all);
    EXPECT_EQ(o["date_shift"], presets[i].date_shift);
  }
}

}  // namespace
