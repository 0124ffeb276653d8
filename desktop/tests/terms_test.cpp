#include "desktop/src/terms.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/messages.h"
#include "vault/tests/support/scratch.h"

namespace {

using lexicon::DenyEntry;
using pipeline::DateShift;
using vault::PlaceholderStyle;
using vault_test::Scratch;
using Terms = std::vector<std::string>;

// A scratch vault with one Label matter.
struct Fixture {
  Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  std::string id;

  Fixture() {
    auto state = vault.create_matter("Case", PlaceholderStyle::Label);
    EXPECT_TRUE(state.has_value());
    id = state->meta.id;
    EXPECT_TRUE(vault.save(*state).has_value());
  }
  std::string state_file() const {
    return vault_test::slurp(vault.file_path(vault::FileKind::MatterState, id));
  }
};

TEST(TermLists, AddingCountsOnlyNewFoldedTerms) {
  Fixture f;
  struct Case {
    Terms terms;
    std::size_t added;
  };
  const Case CASES[] = {
      {{}, 0},
      {{"Acme"}, 1},
      {{"Acme"}, 0},
      {{"  ", ""}, 0},
      {{"张伟"}, 1},
      {{"張偉"}, 0},  // the traditional form of a listed term
      {{"Beta", "Beta", "Gamma"}, 2},
  };
  for (const Case& c : CASES) {
    const std::string before = f.state_file();
    auto n = pipeline::add_allow_terms(f.vault, f.id, c.terms);
    ASSERT_TRUE(n.has_value()) << n.error();
    EXPECT_EQ(*n, c.added) << testing::PrintToString(c.terms);
    EXPECT_NE(f.state_file(), before) << "saved anew (fresh nonce)";
  }
  EXPECT_EQ(pipeline::allow_terms(f.vault, f.id).value(), (Terms{"Acme", "Beta", "Gamma", "张伟"}));
  EXPECT_EQ(pipeline::deny_terms(f.vault, f.id).value(), Terms{});
}

TEST(TermLists, DenyKindsFollowTheLastGivenKind) {
  Fixture f;
  const Terms falcon{"Falcon"};
  EXPECT_EQ(pipeline::add_deny_terms_of_kind(f.vault, f.id, falcon, "organization").value(), 1u);
  EXPECT_EQ(pipeline::add_deny_terms_of_kind(f.vault, f.id, falcon, "person").value(), 0u);
  EXPECT_EQ(pipeline::deny_entries(f.vault, f.id).value(), (std::vector<DenyEntry>{{"Falcon", "person"}}));
  EXPECT_EQ(pipeline::add_deny_terms_of_kind(f.vault, f.id, falcon, std::nullopt).value(), 0u);
  EXPECT_EQ(pipeline::deny_entries(f.vault, f.id).value(), (std::vector<DenyEntry>{{"Falcon", "person"}}));

  // A kind for a term not on the deny list changes nothing; none removes a kind.
  ASSERT_TRUE(pipeline::set_deny_term_kind(f.vault, f.id, "Hawk", "person").has_value());
  ASSERT_TRUE(pipeline::set_deny_term_kind(f.vault, f.id, "Falcon", std::nullopt).has_value());
  EXPECT_EQ(pipeline::deny_entries(f.vault, f.id).value(),
            (std::vector<DenyEntry>{{"Falcon", std::nullopt}}));
}

TEST(TermLists, RemoveAndClear) {
  Fixture f;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, Terms{"A", "B"}, "person"));
  ASSERT_TRUE(pipeline::add_allow_terms(f.vault, f.id, Terms{"C"}));

  const std::string before = f.state_file();
  ASSERT_TRUE(pipeline::remove_lexicon_term(f.vault, f.id, false, "absent").has_value());
  EXPECT_NE(f.state_file(), before) << "saved even when unchanged";
  ASSERT_TRUE(pipeline::remove_lexicon_term(f.vault, f.id, false, "A").has_value());
  EXPECT_EQ(pipeline::deny_entries(f.vault, f.id).value(), (std::vector<DenyEntry>{{"B", "person"}}));

  EXPECT_EQ(pipeline::clear_lexicon_list(f.vault, f.id, false).value(), 1u);
  EXPECT_EQ(pipeline::clear_lexicon_list(f.vault, f.id, false).value(), 0u);
  auto state = f.vault.load(f.id);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->lexicon.kinds().empty());
  EXPECT_EQ(pipeline::allow_terms(f.vault, f.id).value(), Terms{"C"});
}

TEST(TermLists, GlobalListStaysApartFromTheMatters) {
  Fixture f;
  EXPECT_EQ(pipeline::add_global_allow_terms(f.vault, Terms{"Court", "Court"}).value(), 1u);
  ASSERT_TRUE(pipeline::add_allow_terms(f.vault, f.id, Terms{"Mine"}));
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, Terms{"Court"}, "organization"));

  EXPECT_EQ(pipeline::allow_terms(f.vault, f.id).value(), Terms{"Mine"});
  EXPECT_EQ(pipeline::global_allow_terms(f.vault).value(), Terms{"Court"});
  auto state = f.vault.load(f.id);
  ASSERT_TRUE(state.has_value());
  const lexicon::Lexicon in_use = pipeline::lexicon_in_use(*state);
  EXPECT_EQ(in_use.allow_terms(), (Terms{"Court", "Mine"}));
  EXPECT_EQ(in_use.deny_entries(), (std::vector<DenyEntry>{{"Court", "organization"}}));

  ASSERT_TRUE(pipeline::remove_global_allow_term(f.vault, "absent").has_value());
  EXPECT_EQ(pipeline::clear_global_allow_terms(f.vault).value(), 1u);
  EXPECT_EQ(pipeline::global_allow_terms(f.vault).value(), Terms{});
}

TEST(TermLists, VaultErrorsPassThrough) {
  Fixture f;
  const std::string unknown = "0123456789abcdef";
  EXPECT_EQ(pipeline::deny_terms(f.vault, unknown).error(), "matter not found: " + unknown);
  EXPECT_EQ(pipeline::add_allow_terms(f.vault, unknown, Terms{"x"}).error(), "matter not found: " + unknown);

  // An unreadable global state fails the matter's readers and writers alike.
  vault_test::spit(f.vault.file_path(vault::FileKind::Global, ""), "garbage");
  EXPECT_FALSE(pipeline::deny_terms(f.vault, f.id).has_value());
  const std::string before = f.state_file();
  EXPECT_FALSE(pipeline::add_allow_terms(f.vault, f.id, Terms{"x"}).has_value());
  EXPECT_EQ(f.state_file(), before);
}

TEST(DateShift, OffsetIsDrawnOnceAndKept) {
  Fixture f;
  EXPECT_EQ(pipeline::date_shift(f.vault, f.id).value(), (DateShift{false, false}));
  EXPECT_EQ(pipeline::set_date_shift(f.vault, f.id, false).value(), (DateShift{false, false}));
  EXPECT_FALSE(f.vault.load(f.id)->date_offset_days.has_value());

  EXPECT_EQ(pipeline::set_date_shift(f.vault, f.id, true).value(), (DateShift{true, true}));
  const auto offset = f.vault.load(f.id)->date_offset_days;
  ASSERT_TRUE(offset.has_value());
  EXPECT_GE(std::llabs(*offset), 30);
  EXPECT_LE(std::llabs(*offset), 365);

  EXPECT_EQ(pipeline::set_date_shift(f.vault, f.id, false).value(), (DateShift{false, true}));
  EXPECT_EQ(pipeline::set_date_shift(f.vault, f.id, true).value(), (DateShift{true, true}));
  EXPECT_EQ(f.vault.load(f.id)->date_offset_days, offset);
}

TEST(DateShift, OffsetFromBytes) {
  using Bytes = std::array<std::uint8_t, pipeline::DATE_OFFSET_BYTES>;
  struct Case {
    Bytes bytes;
    std::int64_t offset;
  };
  const Case CASES[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 30},
      {{0, 0, 0, 0, 0, 0, 0, 0, 1}, -30},
      {{0, 0, 0, 0, 0, 0, 0, 0, 2}, 30},                       // only the lowest bit signs
      {{79, 1, 0, 0, 0, 0, 0, 0, 0}, 30 + 335},                // 335 = 0x14F, little-endian
      {{80, 1, 0, 0, 0, 0, 0, 0, 3}, -30},                     // 336 wraps to 0
      {{255, 255, 255, 255, 255, 255, 255, 255, 0}, 30 + 15},  // 2^64 - 1 = 15 mod 336
  };
  for (const Case& c : CASES) EXPECT_EQ(pipeline::date_offset_from(c.bytes), c.offset);
}

TEST(ReportLang, BadCodesFailBeforeTheVaultIsTouched) {
  Fixture f;
  const std::string before = f.state_file();
  EXPECT_EQ(pipeline::set_report_lang(f.vault, f.id, "EN").error(),
            R"(report language must be auto, zh, en, es or fr, not "EN")");
  EXPECT_EQ(pipeline::set_report_lang(f.vault, f.id, " en").error(),
            R"(report language must be auto, zh, en, es or fr, not " en")");
  EXPECT_EQ(f.state_file(), before);

  EXPECT_EQ(pipeline::set_report_lang(f.vault, f.id, "fr").value(), "fr");
  EXPECT_EQ(pipeline::report_lang(f.vault, f.id).value(), "fr");
  for (std::optional<std::string_view> automatic :
       {std::optional<std::string_view>(""), std::optional<std::string_view>("auto"),
        std::optional<std::string_view>()}) {
    ASSERT_TRUE(pipeline::set_report_lang(f.vault, f.id, "es").has_value());
    EXPECT_EQ(pipeline::set_report_lang(f.vault, f.id, automatic).value(), std::nullopt);
    EXPECT_EQ(pipeline::report_lang(f.vault, f.id).value(), std::nullopt);
  }
}

TEST(ReportLang, ForADocument) {
  const std::uint8_t saved = messages::UI_LANG.load();
  const std::vector<std::string> unknown{"12345 ---"};
  const std::vector<std::string> french{"Le contrat de la société est signé par les parties et le juge."};
  struct Case {
    std::optional<std::string_view> setting;
    std::string_view style;
    const std::vector<std::string>& paragraphs;
    std::uint8_t ui;
    std::string_view want;
  };
  const Case CASES[] = {
      {std::nullopt, "mask", unknown, 5, "en"},
      {std::nullopt, "mask", unknown, 3, "fr"},
      {std::nullopt, "mask", unknown, 0, "zh"},
      {std::nullopt, "label_es", unknown, 0, "es"},
      {std::nullopt, "judgment", unknown, 1, "zh"},
      {std::nullopt, "label", french, 1, "fr"},
      {"zh", "label", french, 1, "zh"},
      {"EN", "label_es", unknown, 1, "es"},  // an unparsable setting is ignored
  };
  for (const Case& c : CASES) {
    messages::UI_LANG = c.ui;
    EXPECT_EQ(pipeline::report_language_for(c.setting, c.style, c.paragraphs), c.want)
        << c.style << " " << int(c.ui);
  }
  messages::UI_LANG = saved;
}

TEST(TermLists, TwoProcessesLoseNoTerm) {
  Fixture f;
  constexpr int TERMS = 25;
  const auto writer = [&](char tag) {
    return [&, tag] {
      vault::Vault mine = vault_test::open_vault(f.dir.path() / "vault");
      for (int i = 0; i < TERMS; ++i) {
        if (!pipeline::add_deny_terms_of_kind(mine, f.id, Terms{std::string(1, tag) + std::to_string(i)},
                                              std::nullopt))
          return false;
      }
      return true;
    };
  };
  const pid_t a = vault_test::spawn(writer('a'));
  const pid_t b = vault_test::spawn(writer('b'));
  EXPECT_EQ(vault_test::wait_for(a), 0);
  EXPECT_EQ(vault_test::wait_for(b), 0);
  EXPECT_EQ(pipeline::deny_terms(f.vault, f.id).value().size(), 2u * TERMS);
}

}  // namespace
