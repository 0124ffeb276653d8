#include "desktop/src/bin/desktop/dispatch.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/desktop/tests/shell_fixture.h"
#include "desktop/src/commands/matters_cmd.h"
#include "desktop/src/messages.h"

namespace {

using json = nlohmann::json;
using shell::Runs;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CommandTable, HoldsEveryCommandWithWhereItRuns) {
  const std::vector<std::string> main = {
      "app_info", "engine_probe", "preset_info", "system_language", "set_ui_language", "list_matters",
      "create_matter", "rename_matter", "follow_documents", "delete_matter", "get_date_shift", "set_date_shift",
      "get_report_lang", "set_report_lang", "get_lexicon", "get_deny_terms", "add_deny_terms_cmd",
      "set_deny_term_kind_cmd", "add_allow_terms_cmd", "remove_lexicon_term_cmd", "clear_lexicon_cmd",
      "get_global_allow_terms", "add_global_allow_terms_cmd", "remove_global_allow_term_cmd",
      "clear_global_allow_terms_cmd", "verify_report", "get_ner_status", "configure_ner", "get_ocr_status",
      "configure_ocr", "get_pdf_status", "configure_pdf", "set_pdf_raster_only", "rule_pack_status",
      "import_rule_pack", "reset_rule_pack", "import_overlay_pack", "remove_overlay_pack", "get_update_settings",
      "set_update_settings", "get_eml_policy", "set_eml_policy", "get_keep_chart_data", "set_keep_chart_data",
      "get_usage_stats", "set_usage_stats", "export_usage_stats", "clear_usage_stats", "get_handoff",
      "set_handoff_endpoint", "send_to_zoreradi", "open_output", "reveal_output", "third_party_notices",
      "cancel_task", "cancel_batch"};
  const std::vector<std::string> task = {"detect_file", "preview_file", "process_file", "preview_doc",
                                         "pdf_page_preview", "check_refill", "refill_file", "clear_output_records",
                                         "expand_batch_inputs", "start_batch", "load_ner"};
  std::map<std::string, Runs> want;
  for (const auto& n : main) want[n] = Runs::Main;
  for (const auto& n : task) want[n] = Runs::Task;
  want["check_update"] = Runs::Update;
  want["install_update"] = Runs::Update;
  std::map<std::string, Runs> got;
  for (const auto& c : shell::command_table()) EXPECT_TRUE(got.emplace(std::string(c.name), c.runs).second) << c.name;
  EXPECT_EQ(got, want);
}

class Dispatch : public shell_fixture::Shell {};

// Invocations answered on the main loop and their whole answers.
TEST_F(Dispatch, AnswersOfTheTable) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;  // {"ok","v"}
  };
  const Case CASES[] = {
      {"system_language", "{}", R"({"ok":true,"v":null})"},
      {"preset_info", R"({"preset":"upload"})", R"({"ok":true,"v":["MONEY","PERCENT","LOCATION"]})"},
      {"preset_info", R"({"preset":"km_archive"})", R"({"ok":true,"v":["MONEY","PERCENT","LOCATION"]})"},
      {"preset_info", R"({"preset":"red_team"})", R"({"ok":true,"v":[]})"},
      {"preset_info", R"({"preset":"Upload"})", R"({"ok":false,"v":"unknown preset: Upload"})"},
      {"cancel_task", "{}", R"({"ok":true,"v":null})"},
      {"cancel_batch", "{}", R"({"ok":true,"v":null})"},
      {"set_ui_language", R"({"lang":"de"})", R"({"ok":true,"v":null})"},
      {"get_keep_chart_data", "{}", R"({"ok":true,"v":false})"},
      {"open_output", R"({"outputPath":"/no/such/thing.txt"})", nullptr},  // refused by the operation
  };
  for (const auto& c : CASES) {
    const json a = call(c.command, json::parse(c.args));
    if (!c.answer) {
      EXPECT_EQ(a["ok"], false) << c.command;
      EXPECT_TRUE(a["v"].is_string()) << a.dump();
      continue;
    }
    const json want = json::parse(c.answer);
    EXPECT_EQ(a["ok"], want["ok"]) << c.command << " " << c.args;
    EXPECT_EQ(a["v"], want["v"]) << c.command << " " << c.args;
  }
}

TEST_F(Dispatch, UnknownNamesAreNotFound) {
  for (const char* name : {"Preset_info", "preset_info ", "PRESET_INFO", "", "detect"}) {
    const json a = call(name, json{{"preset", "upload"}});
    EXPECT_EQ(a["ok"], false) << name;
    EXPECT_EQ(a["v"]["kind"], "not_found") << a.dump();
    EXPECT_NE(a["v"]["message"].get<std::string>().find(name), std::string::npos);
  }
}

// Bad arguments: the bridge's rejection names the command and the first bad key, and nothing ran.
TEST_F(Dispatch, BadArgumentsAreRejectedBeforeTheOperation) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  const Case CASES[] = {
      {"create_matter", R"({"name":"x"})", "style"},
      {"create_matter", R"({"style":"label"})", "name"},
      {"create_matter", R"({"name":7,"style":"label"})", "name"},
      {"set_eml_policy", R"({"maxDepth":-1,"types":[]})", "maxDepth"},
      {"set_eml_policy", R"({"maxDepth":1.5,"types":[]})", "maxDepth"},
      {"set_eml_policy", R"({"maxDepth":"2","types":[]})", "maxDepth"},
      {"set_eml_policy", R"({"maxDepth":2,"types":"pdf"})", "types"},
      {"set_eml_policy", R"({"maxDepth":2,"types":["pdf",3]})", "types"},
      {"set_keep_chart_data", R"({"keep":"true"})", "keep"},
      {"set_date_shift", R"({"matterId":"m","enabled":1})", "enabled"},
      {"add_deny_terms_cmd", R"({"matterId":"m","terms":["a"],"kind":5})", "kind"},
      {"set_ui_language", R"({"lang":null})", "lang"},
      {"configure_ner", R"({"modelDir":null,"ortDylib":null})", "disabled"},
  };
  const auto settings = inst_.dir.path() / "data" / "settings.json";
  const std::string before = slurp(settings);
  const auto matters_before = call("list_matters")["v"];
  for (const auto& c : CASES) {
    const json a = call(c.command, json::parse(c.args));
    EXPECT_EQ(a["ok"], false) << c.command << " " << c.args;
    EXPECT_EQ(a["v"]["kind"], "invalid_argument") << a.dump();
    EXPECT_EQ(a["v"]["command"], c.command);
    EXPECT_EQ(a["v"]["key"], c.key) << c.args;
  }
  EXPECT_EQ(slurp(settings), before);
  EXPECT_EQ(call("list_matters")["v"], matters_before);
  EXPECT_EQ(messages::UI_LANG.load(), 1);
}

TEST_F(Dispatch, OptionalTextNullAndAbsentAreTheSame) {
  const json id = inst_.matter;
  const json set = call("set_report_lang", {{"matterId", id}, {"lang", "fr"}});
  EXPECT_EQ(set["v"], "fr");
  const json with_null = call("set_report_lang", {{"matterId", id}, {"lang", nullptr}});
  EXPECT_EQ(call("get_report_lang", {{"matterId", id}})["v"], nullptr);
  call("set_report_lang", {{"matterId", id}, {"lang", "fr"}});
  const json absent = call("set_report_lang", {{"matterId", id}});
  EXPECT_EQ(with_null["ok"], true);
  EXPECT_EQ(with_null["v"], absent["v"]);
  EXPECT_EQ(call("get_report_lang", {{"matterId", id}})["v"], nullptr);
}

TEST_F(Dispatch, DenyTermKindAutoOrEmptyMeansNone) {
  for (const char* kind : {" auto ", "", "auto"}) {
    const std::string term = std::string("Term") + std::to_string(std::string(kind).size());
    const json a = call("add_deny_terms_cmd", {{"matterId", inst_.matter}, {"terms", {term}}, {"kind", kind}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    const json lexicon = call("get_lexicon", {{"matterId", inst_.matter}})["v"];
    EXPECT_NE(std::find(lexicon["deny"].begin(), lexicon["deny"].end(), term), lexicon["deny"].end());
    EXPECT_FALSE(lexicon["denyKinds"].contains(term)) << kind << " " << lexicon.dump();
  }
}

TEST_F(Dispatch, UiLanguageFallsBackToEnglish) {
  for (const char* lang : {"EN", "de", ""}) {
    messages::UI_LANG = 3;
    EXPECT_EQ(call("set_ui_language", {{"lang", lang}})["ok"], true);
    EXPECT_EQ(messages::UI_LANG.load(), 1) << lang;
  }
  EXPECT_EQ(call("set_ui_language", {{"lang", "es"}})["ok"], true);
  EXPECT_EQ(messages::UI_LANG.load(), 2);
}

TEST_F(Dispatch, DeleteMatterIsRefusedWhileABatchRuns) {
  messages::UI_LANG = 3;
  auto& batch = ctx_.handle.state<states::BatchShared>("batchShared");
  batch.running->store(true);
  const json a = call("delete_matter", {{"matterId", inst_.matter}});
  batch.running->store(false);
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["v"],
            "Impossible de supprimer un dossier pendant qu'un lot est en cours ; attendez la fin ou annulez-le "
            "d'abord.");
  const json list = call("list_matters")["v"];
  ASSERT_EQ(list["matters"].size(), 1u);
  EXPECT_EQ(list["matters"][0]["id"], inst_.matter);
  EXPECT_EQ(call("delete_matter", {{"matterId", inst_.matter}})["ok"], true);
  EXPECT_EQ(call("list_matters")["v"]["matters"].size(), 0u);
}

TEST_F(Dispatch, MatterRecordsRoundTrip) {
  const json made = call("create_matter", {{"name", "Second"}, {"style", "mask"}});
  ASSERT_EQ(made["ok"], true) << made.dump();
  EXPECT_EQ(made["v"]["name"], "Second");
  EXPECT_EQ(made["v"]["style"], "mask");
  const json renamed = call("rename_matter", {{"matterId", made["v"]["id"]}, {"name", "Third"}});
  EXPECT_EQ(renamed["v"]["name"], "Third");
  EXPECT_EQ(call("set_date_shift", {{"matterId", made["v"]["id"]}, {"enabled", true}})["v"]["enabled"], true);
  EXPECT_EQ(call("create_matter", {{"name", "x"}, {"style", "fancy"}})["v"], "unknown placeholder style: fancy");
  const json policy = call("set_eml_policy", {{"maxDepth", 9}, {"types", {" .PDF", "exe", "docx"}}});
  EXPECT_EQ(policy["v"]["maxDepth"], 5);
  EXPECT_EQ(policy["v"]["types"], json({"docx", "pdf"}));
}

}  // namespace
