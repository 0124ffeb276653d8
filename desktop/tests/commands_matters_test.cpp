#include "desktop/src/commands/matters_cmd.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/messages.h"
#include "vault/tests/support/scratch.h"

namespace {

using commands::Installation;
using vault_test::Scratch;

struct UiLang {
  std::uint8_t saved = messages::UI_LANG.load();
  explicit UiLang(std::uint8_t lang) { messages::UI_LANG = lang; }
  ~UiLang() { messages::UI_LANG = saved; }
};

struct Fixture {
  Scratch dir;
  Installation inst{host::App{dir.path()}, [](const host::Host& h) -> host::Result<vault::Vault> {
                      return vault_test::open_vault(h.data_dir() / "vault");
                    }};
  vault::Vault vault() const { return *inst.vault(); }
  std::string matter(std::string_view style = "label") {
    auto m = commands::create_matter(inst, "Case", style);
    EXPECT_TRUE(m.has_value()) << m.error();
    return m->id;
  }
};

TEST(MatterCommands, CreateAutoFollowsTheMessageLanguage) {
  Fixture f;
  UiLang es(2);
  auto m = commands::create_matter(f.inst, "Caso", "auto");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->style, "auto");
  auto stored = f.vault().load(m->id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->meta.style, vault::PlaceholderStyle::LabelEs);
  auto list = commands::list_matters(f.inst);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->matters.size(), 1u);
  EXPECT_EQ(list->matters[0].style, "auto");
  EXPECT_EQ(
      list->to_json().find("{\"matters\":[{\"id\":\"" + m->id + "\",\"name\":\"Caso\",\"style\":\"auto\""),
      0u);
}

TEST(MatterCommands, UnknownStylesCreateNothing) {
  Fixture f;
  for (std::string_view style : {"Auto", " label", "", "LABEL"}) {
    auto m = commands::create_matter(f.inst, "Case", style);
    ASSERT_FALSE(m.has_value()) << style;
    EXPECT_EQ(m.error(), "unknown placeholder style: " + std::string(style));
  }
  EXPECT_TRUE(commands::list_matters(f.inst)->matters.empty());
}

TEST(MatterCommands, NameKeptByCreateTrimmedByRename) {
  Fixture f;
  auto m = commands::create_matter(f.inst, " Case 1 ", "mask");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->name, " Case 1 ");
  EXPECT_EQ(m->style, "mask");
  auto r = commands::rename_matter(f.inst, m->id, " Case 1 ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->name, "Case 1");
  EXPECT_EQ(f.vault().load(m->id)->meta.name, "Case 1");
}

TEST(MatterCommands, ListSkipsBareLocksCountsDamagedOrdersById) {
  Fixture f;
  const std::string a = f.matter(), b = f.matter(), c = f.matter();
  auto v = f.vault();
  // A lock file without its state file is no matter at all.
  vault_test::spit(v.lock_path(vault::FileKind::MatterState, "00000000000000aa"), "");
  vault_test::spit(v.file_path(vault::FileKind::MatterState, c), "damaged");
  auto list = commands::list_matters(f.inst);
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->unreadable, 1u);
  ASSERT_EQ(list->matters.size(), 2u);
  const auto& m = list->matters;
  if (m[0].created_unix == m[1].created_unix)
    EXPECT_LT(m[0].id, m[1].id);
  else
    EXPECT_GT(m[0].created_unix, m[1].created_unix);
  (void)a;
  (void)b;
}

TEST(MatterCommands, FollowDocuments) {
  Fixture f;
  const std::string label = f.matter("label");
  for (int i = 0; i < 2; ++i) {
    auto m = commands::follow_documents(f.inst, label);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->style, "auto");
  }
  const std::string mask = f.matter("mask");
  auto m = commands::follow_documents(f.inst, mask);
  ASSERT_FALSE(m.has_value());
  EXPECT_NE(m.error().find("A Mask matter does not follow"), std::string::npos) << m.error();
  EXPECT_EQ(commands::matter_dto(f.vault().load(mask)->meta).style, "mask");
}

TEST(MatterCommands, DeleteRefusedWhileABatchRuns) {
  Fixture f;
  const std::string id = f.matter();
  states::BatchShared batch;
  batch.running->store(true);
  const std::pair<std::uint8_t, std::string_view> CASES[] = {
      {1, "A matter cannot be deleted while a batch is running; wait for it to finish or cancel it first."},
      {3,
       "Impossible de supprimer un dossier pendant qu'un lot est en cours ; attendez la fin ou annulez-le "
       "d'abord."},
      {9, "A matter cannot be deleted while a batch is running; wait for it to finish or cancel it first."},
  };
  for (const auto& [lang, text] : CASES) {
    UiLang ui(lang);
    for (std::string_view target : {std::string_view(id), std::string_view("ffffffffffffffff")}) {
      auto r = commands::delete_matter(f.inst, batch, target);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), text);
    }
  }
  EXPECT_TRUE(f.vault().load(id).has_value());
  batch.running->store(false);
  ASSERT_TRUE(commands::delete_matter(f.inst, batch, id).has_value());
  EXPECT_EQ(commands::delete_matter(f.inst, batch, id).error(), "matter not found: " + id);
  EXPECT_TRUE(commands::list_matters(f.inst)->matters.empty());
}

TEST(MatterCommands, DateShiftAndReportLanguage) {
  Fixture f;
  const std::string id = f.matter();
  EXPECT_EQ(*commands::get_date_shift(f.inst, id), (commands::DateShiftDto{false, false}));
  EXPECT_EQ(*commands::set_date_shift(f.inst, id, true), (commands::DateShiftDto{true, true}));
  EXPECT_EQ(*commands::set_date_shift(f.inst, id, false), (commands::DateShiftDto{false, true}));
  EXPECT_EQ(commands::set_date_shift(f.inst, id, false)->to_json(), R"({"enabled":false,"configured":true})");

  EXPECT_EQ(*commands::set_report_lang(f.inst, id, "fr"), std::optional<std::string>("fr"));
  EXPECT_EQ(*commands::get_report_lang(f.inst, id), std::optional<std::string>("fr"));
  EXPECT_EQ(*commands::set_report_lang(f.inst, id, ""), std::nullopt);
  EXPECT_EQ(*commands::set_report_lang(f.inst, id, std::nullopt), std::nullopt);
  auto bad = commands::set_report_lang(f.inst, id, "EN");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "report language must be auto, zh, en, es or fr, not \"EN\"");
  EXPECT_EQ(commands::report_lang_json(std::nullopt), "null");
  EXPECT_EQ(commands::report_lang_json("zh"), "\"zh\"");
}

TEST(WordListCommands, KindsAndDenyTerms) {
  Fixture f;
  const std::string id = f.matter();
  auto added = commands::add_deny_terms_cmd(f.inst, id, {"Anna"}, " Person ");
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(*added, std::vector<std::string>{"Anna"});
  auto bad = commands::add_deny_terms_cmd(f.inst, id, {"Bob"}, "AUTO");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "unknown kind: AUTO");
  EXPECT_EQ(commands::set_deny_term_kind_cmd(f.inst, id, "Anna", " Auto ").error(), "unknown kind: Auto");
  ASSERT_TRUE(commands::add_deny_terms_cmd(f.inst, id, {"Zed"}, std::nullopt).has_value());
  ASSERT_TRUE(commands::add_deny_terms_cmd(f.inst, id, {"Yan"}, " auto").has_value());
  // Blank terms change nothing; a traditional term is stored simplified.
  EXPECT_EQ(*commands::add_deny_terms_cmd(f.inst, id, {"", "  "}, std::nullopt),
            (std::vector<std::string>{"Anna", "Yan", "Zed"}));
  ASSERT_TRUE(commands::add_deny_terms_cmd(f.inst, id, {"張華"}, "org").has_value());
  auto lex = commands::get_lexicon(f.inst, id);
  ASSERT_TRUE(lex.has_value());
  EXPECT_EQ(
      lex->to_json(),
      R"({"deny":["Anna","Yan","Zed","张华"],"allow":[],"denyKinds":{"Anna":"person","张华":"organization"}})");
  // A term not on the list changes nothing.
  EXPECT_EQ(*commands::set_deny_term_kind_cmd(f.inst, id, "Nobody", "person"), *lex);
  auto cleared_kind = commands::set_deny_term_kind_cmd(f.inst, id, "Anna", std::nullopt);
  ASSERT_TRUE(cleared_kind.has_value());
  EXPECT_EQ(cleared_kind->deny_kinds.size(), 1u);
}

// Kind words are trimmed of Unicode white space before "auto" is recognised and before the refusal
// quotes them.
TEST(WordListCommands, KindWordsTrimmedOfUnicodeBlanks) {
  struct Case {
    const char* kind;
    const char* want;  // the stored kind, "" for none, or the refusal
  };
  const Case cases[] = {
      {"\u00A0auto\u00A0", ""},
      {"\u3000Person\u3000", "person"},
      {"\u2003org", "organization"},
      {"\u3000AUTO\u00A0", "unknown kind: AUTO"},
      {" \u202Fbogus\u205F ", "unknown kind: bogus"},
  };
  Fixture f;
  const std::string id = f.matter();
  for (const Case& c : cases) {
    ASSERT_TRUE(commands::clear_lexicon_cmd(f.inst, id, "deny").has_value());
    auto added = commands::add_deny_terms_cmd(f.inst, id, {"Anna"}, c.kind);
    std::string got;
    if (!added)
      got = added.error();
    else if (auto lex = commands::get_lexicon(f.inst, id); !lex->deny_kinds.empty())
      got = lex->deny_kinds[0].second;
    EXPECT_EQ(got, c.want) << c.kind;
  }
}

TEST(WordListCommands, ListsAndClearing) {
  Fixture f;
  const std::string id = f.matter();
  ASSERT_TRUE(commands::add_deny_terms_cmd(f.inst, id, {"Anna", "Bob"}, "person").has_value());
  auto lex = commands::add_allow_terms_cmd(f.inst, id, {"Anna", "court"});
  ASSERT_TRUE(lex.has_value());
  EXPECT_EQ(lex->allow, (std::vector<std::string>{"Anna", "court"}));
  EXPECT_EQ(lex->deny, (std::vector<std::string>{"Anna", "Bob"}));

  for (std::string_view target : {std::string_view(id), std::string_view("nope")}) {
    EXPECT_EQ(commands::remove_lexicon_term_cmd(f.inst, target, "Deny", "Anna").error(),
              "unknown list: Deny");
    EXPECT_EQ(commands::clear_lexicon_cmd(f.inst, target, "allow ").error(), "unknown list: allow ");
  }
  lex = commands::remove_lexicon_term_cmd(f.inst, id, "allow", "court");
  ASSERT_TRUE(lex.has_value());
  EXPECT_EQ(lex->allow, std::vector<std::string>{"Anna"});

  ASSERT_TRUE(commands::add_global_allow_terms_cmd(f.inst, {"Zoe", "Adam"}).has_value());
  EXPECT_EQ(*commands::remove_global_allow_term_cmd(f.inst, "Zoe"), std::vector<std::string>{"Adam"});

  lex = commands::clear_lexicon_cmd(f.inst, id, "deny");
  ASSERT_TRUE(lex.has_value());
  EXPECT_EQ(lex->to_json(), R"({"deny":[],"allow":["Anna"],"denyKinds":{}})");

  EXPECT_TRUE(commands::clear_global_allow_terms_cmd(f.inst)->empty());
  EXPECT_EQ(commands::get_lexicon(f.inst, id)->allow, std::vector<std::string>{"Anna"});
  EXPECT_EQ(commands::terms_json({"a", "\"b"}), R"(["a","\"b"])");
  EXPECT_EQ(commands::get_lexicon(f.inst, "0000000000000000").error(), "matter not found: 0000000000000000");
}

}  // namespace
