#include "desktop/src/matter_ops.h"

#include <string>

#include <gtest/gtest.h>

#include "desktop/src/messages.h"
#include "vault/tests/support/scratch.h"

namespace {

using vault::PlaceholderStyle;
using vault_test::Scratch;

struct Fixture {
  Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");

  std::string matter(PlaceholderStyle style) {
    auto state = vault.create_matter("Case", style);
    EXPECT_TRUE(state.has_value());
    state->allocator.assign_own(alias::EntityClass::person(), "anna nowak", "Anna Nowak");
    EXPECT_TRUE(vault.save(*state).has_value());
    return state->meta.id;
  }
  std::string state_file(const std::string& id) const {
    return vault_test::slurp(vault.file_path(vault::FileKind::MatterState, id));
  }
};

// Sets the message language for one scope.
struct UiLang {
  std::uint8_t saved = messages::UI_LANG.load();
  explicit UiLang(std::uint8_t lang) { messages::UI_LANG = lang; }
  ~UiLang() { messages::UI_LANG = saved; }
};

TEST(RenameMatter, TrimsAndStores) {
  Fixture f;
  const std::string id = f.matter(PlaceholderStyle::Label);
  auto meta = pipeline::rename_matter(f.vault, id, " Case 1\u3000");
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->name, "Case 1");
  EXPECT_EQ(meta->id, id);
  EXPECT_EQ(f.vault.load(id)->meta.name, "Case 1");
}

TEST(RenameMatter, BlankNameRefusedInEveryLanguageWithoutTouchingTheVault) {
  Fixture f;
  const std::string id = f.matter(PlaceholderStyle::Label);
  std::filesystem::remove(f.vault.lock_path(vault::FileKind::MatterState, id));
  const std::pair<std::uint8_t, std::string_view> CASES[] = {
      {0, "案件名称不能为空。"},
      {1, "A matter needs a name."},
      {2, "Un asunto necesita un nombre."},
      {3, "Un dossier doit avoir un nom."},
      {7, "A matter needs a name."},
  };
  for (const auto& [lang, text] : CASES) {
    UiLang ui(lang);
    EXPECT_EQ(pipeline::rename_matter(f.vault, id, "   ").error(), text);
  }
  EXPECT_EQ(pipeline::rename_matter(f.vault, id, "").error(), "A matter needs a name.");
  EXPECT_FALSE(std::filesystem::exists(f.vault.lock_path(vault::FileKind::MatterState, id)))
      << "no lock taken";
}

TEST(RenameMatter, UnknownMatter) {
  Fixture f;
  EXPECT_EQ(pipeline::rename_matter(f.vault, "0123456789abcdef", "x").error(),
            "matter not found: 0123456789abcdef");
}

TEST(FollowDocuments, TwiceGivesTheSameRenderings) {
  Fixture f;
  const std::string id = f.matter(PlaceholderStyle::Judgment);
  auto meta = pipeline::follow_documents(f.vault, id);
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_TRUE(meta->follows_documents);
  const auto first = f.vault.load(id)->allocator;
  EXPECT_FALSE(first.others.empty());
  ASSERT_TRUE(pipeline::follow_documents(f.vault, id).has_value());
  EXPECT_EQ(f.vault.load(id)->allocator, first);
}

TEST(FollowDocuments, MaskMatterRefusedAndUnchanged) {
  Fixture f;
  const std::string id = f.matter(PlaceholderStyle::Mask);
  const std::string before = f.state_file(id);
  const std::pair<std::uint8_t, std::string_view> CASES[] = {
      {0, "遮蔽体例的案件不随文件语言变化：遮蔽在任何语言里都写 ■。"},
      {1, "A Mask matter does not follow the file's language: the mask writes ■ in every language."},
      {2, "Un asunto con Máscara no sigue el idioma del archivo: la máscara escribe ■ en cualquier idioma."},
      {3,
       "Un dossier en Masque ne suit pas la langue du fichier : le masque écrit ■ dans toutes les langues."},
  };
  for (const auto& [lang, text] : CASES) {
    UiLang ui(lang);
    EXPECT_EQ(pipeline::follow_documents(f.vault, id).error(), text);
  }
  EXPECT_EQ(f.state_file(id), before);
}

}  // namespace
