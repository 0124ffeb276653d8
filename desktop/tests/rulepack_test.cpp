#include "desktop/src/rulepack.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "desktop/src/messages.h"
#include "desktop/src/minisign.h"
#include "desktop/tests/support/minisign_tool.h"
#include "engine/src/rules.h"
#include "engine/src/stoplist.h"

namespace {

namespace fs = std::filesystem;
using vault_test::Scratch;
using vault_test::slurp;
using vault_test::spit;

const std::string PACK = R"({"version": "9.1.0", "dialect": "common-subset-v1", "rules": [
  {"id": "TICKET", "category": "id", "pattern": "TK-[0-9]{4}", "severity": "high", "confidence": 0.9}
]})";

// An overlay for the pack above: one added rule, one organisation, one code-name opener.
std::string overlay_for(std::string_view base) {
  return R"({"id": "acme", "version": "2", "base_version": ")" + std::string(base) + R"(",
  "add_rules": [{"id": "ACME_NO", "category": "id", "pattern": "AC-[0-9]{3}", "severity": "low", "confidence": 1.0}],
  "known_orgs": [{"name": "Acme Holdings", "kind": "org", "short": "Acme", "source": "client list"}],
  "code_name_openers": ["Zephyrus"]})";
}

// A data folder with a test key pair; each test starts with the built-in pack and no overlay.
class RulePackStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!key_.ok()) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
    auto h = host::host(app_);
    ASSERT_TRUE(h) << h.error();
    host_ = std::make_unique<host::Host>(std::move(*h));
    ASSERT_TRUE(rulepack::remove_overlay(*host_));
    ASSERT_TRUE(rulepack::reset(*host_));
    fs::create_directories(chosen_);
  }

  // Writes a chosen file and signs it with `key`.
  fs::path chosen(std::string_view name, std::string_view text, const test_support::MinisignKey& key,
                  bool legacy = false) {
    const fs::path p = chosen_ / name;
    spit(p, text);
    EXPECT_TRUE(key.sign(p, legacy));
    return p;
  }
  fs::path chosen(std::string_view name, std::string_view text, bool legacy = false) {
    return chosen(name, text, key_, legacy);
  }
  fs::path rules_dir() const { return scratch_.path() / "data" / "rules"; }
  std::string status_json() {
    auto dto = rulepack::rule_pack_status(app_, rules_shared_);
    EXPECT_TRUE(dto) << dto.error();
    return dto ? dto->to_json() : "";
  }

  Scratch scratch_;
  fs::path chosen_ = scratch_.path() / "chosen";
  host::App app_{scratch_.path() / "data"};
  std::unique_ptr<host::Host> host_;
  states::RulesShared rules_shared_;
  test_support::MinisignKey key_{scratch_.path() / "key"};
};

TEST_F(RulePackStore, ImportStoresTheVerifiedBytes) {
  for (bool legacy : {false, true}) {
    const fs::path pack = chosen("pack.json", PACK, legacy);
    auto imported = rulepack::import_with_key(*host_, pack, key_.public_text());
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)->version, "9.1.0");
    EXPECT_EQ((*imported)->rule_count, 1u);
    EXPECT_EQ(rulepack::active(), *imported);
    EXPECT_EQ(slurp(rules_dir() / "rules.json"), slurp(pack)) << legacy;
    EXPECT_EQ(slurp(rules_dir() / "rules.json.minisig"), slurp(fs::path(pack.string() + ".minisig")))
        << legacy;
    EXPECT_EQ(rulepack::detection_json(), PACK);

    const std::string stored = host::display(rules_dir() / "rules.json");
    EXPECT_EQ(status_json(), R"({"version":"9.1.0","ruleCount":1,"source":"imported","importedPath":")" +
                                 stored + R"(","note":null,"overlay":null,"overlayNote":null})");
    // The stored pair verifies again at the next start.
    const auto loaded = rulepack::load_imported_with(*host_, key_.public_text());
    EXPECT_EQ(loaded.pack->imported_path, rules_dir() / "rules.json");
    EXPECT_EQ(loaded.note, std::nullopt);
  }
}

TEST_F(RulePackStore, EditedStoredPackFallsBackToTheBuiltInPackWithANote) {
  ASSERT_TRUE(rulepack::import_with_key(*host_, chosen("pack.json", PACK), key_.public_text()));
  spit(rules_dir() / "rules.json", PACK + " ");

  const auto loaded = rulepack::load_imported_with(*host_, key_.public_text());
  EXPECT_EQ(loaded.pack->imported_path, std::nullopt);
  EXPECT_EQ(loaded.pack->version, rules::builtin_pack().version());
  ASSERT_TRUE(loaded.note);
  EXPECT_EQ(
      *loaded.note,
      "The imported rule pack can no longer be trusted (it may have been edited); the built-in pack is in "
      "use: "
      "The rule pack's signature is invalid; import refused (only packs signed with the release key are "
      "accepted): The signature verification failed");
  EXPECT_TRUE(fs::exists(rules_dir() / "rules.json"));

  // The page sees the stored file's path beside the note, and the reset clears both.
  rules_shared_.note.set(loaded.note);
  auto dto = rulepack::rule_pack_status(app_, rules_shared_);
  ASSERT_TRUE(dto);
  EXPECT_EQ(dto->source, "built_in");
  EXPECT_EQ(dto->imported_path, host::display(rules_dir() / "rules.json"));
  auto reset = rulepack::reset_rule_pack(app_, rules_shared_);
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(reset->note, std::nullopt);
  EXPECT_EQ(reset->imported_path, std::nullopt);
  EXPECT_FALSE(fs::exists(rules_dir() / "rules.json"));
  EXPECT_FALSE(fs::exists(rules_dir() / "rules.json.minisig"));
}

TEST_F(RulePackStore, RefusedImportsChangeNothing) {
  test_support::MinisignKey other(scratch_.path() / "other");
  ASSERT_TRUE(other.ok());
  const std::string prefix =
      "The rule pack's signature is invalid; import refused (only packs signed with the release key are "
      "accepted): ";

  const fs::path unsigned_pack = chosen_ / "unsigned.json";
  spit(unsigned_pack, PACK);
  const fs::path altered = chosen("altered.json", PACK);
  {
    std::string sig = slurp(altered.string() + ".minisig");
    sig.replace(sig.find("\ntrusted comment: ") + 18, 1, "X");
    spit(altered.string() + ".minisig", sig);
  }
  const fs::path ex = chosen("ex.json", PACK);
  {
    std::string sig = slurp(ex.string() + ".minisig");
    const std::size_t line = sig.find('\n') + 1;
    const std::size_t end = sig.find('\n', line);
    auto bin = *minisign::base64_decode(sig.substr(line, end - line));
    std::string bytes(bin.begin(), bin.end());
    bytes.replace(0, 2, "Ex");
    sig.replace(line, end - line, test_support::base64_encode(bytes));
    spit(ex.string() + ".minisig", sig);
  }

  struct Case {
    fs::path path;
    std::string want;  // whole text, or a part of it after "..."
  };
  const Case CASES[] = {
      {unsigned_pack, messages::rules_signature_missing(host::display(unsigned_pack.string() + ".minisig"))},
      {chosen("other.json", PACK, other),
       prefix + "The signature was created with a different key than the one provided"},
      {altered, prefix + "The signature verification failed"},
      {ex, "...This signature algorithm is not supported by this implementation"},
      {chosen("broken.json", R"({"version": "1", "rules": [{"id": 5}]})"),
       "...invalid type: integer `5`, expected a string"},
      {chosen("latin1.json", "{\"version\": \"caf\xE9\", \"rules\": []}"),
       messages::rules_pack_invalid("invalid utf-8 sequence from index 16")},
      {chosen_ / "absent.json", host::display(chosen_ / "absent.json") + ": No such file or directory"},
  };
  for (const auto& c : CASES) {
    auto got = rulepack::import_with_key(*host_, c.path, key_.public_text());
    ASSERT_FALSE(got) << c.path;
    if (c.want.starts_with("..."))
      EXPECT_NE(got.error().find(c.want.substr(3)), std::string::npos) << got.error();
    else
      EXPECT_EQ(got.error(), c.want);
    EXPECT_FALSE(fs::exists(rules_dir())) << c.path;
    EXPECT_EQ(rulepack::active()->imported_path, std::nullopt);
  }
  EXPECT_TRUE(
      rulepack::import_with_key(*host_, chosen("broken2.json", "{}"), key_.public_text())
          .error()
          .starts_with(
              "The rule pack is signed but cannot be loaded; import refused: rule pack parse error: "));
}

// An import whose signature cannot be written (here past a file-size limit that the pack itself
// stays under, as on a disk that fills up) fails and leaves the stored pair as it was: the pack
// imported before still verifies at the next start. The same holds for an overlay.
TEST_F(RulePackStore, AnImportCutShortKeepsTheStoredPair) {
  ASSERT_TRUE(rulepack::import_with_key(*host_, chosen("pack.json", PACK), key_.public_text()));
  ASSERT_TRUE(rulepack::import_overlay_with_key(*host_, chosen("overlay.json", overlay_for("9.1.0")),
                                                key_.public_text()));
  const fs::path overlay_dir = rules_dir() / "overlay";
  const std::string stored[] = {slurp(rules_dir() / "rules.json"), slurp(rules_dir() / "rules.json.minisig"),
                                slurp(overlay_dir / "overlay.json"),
                                slurp(overlay_dir / "overlay.json.minisig")};
  // Newer files whose signatures, with a long trusted comment, are larger than any of the files.
  std::string newer_pack = PACK;
  newer_pack.replace(newer_pack.find("9.1.0"), 5, "9.1.1");
  const std::string comment(1000, 'c');
  const fs::path pack = chosen_ / "newer.json";
  spit(pack, newer_pack);
  ASSERT_TRUE(key_.sign(pack, false, comment));
  std::string newer_overlay = overlay_for("9.1.0");
  newer_overlay.replace(newer_overlay.find(R"("version": "2")"), 14, R"("version": "3")");
  const fs::path overlay = chosen_ / "newer-overlay.json";
  spit(overlay, newer_overlay);
  ASSERT_TRUE(key_.sign(overlay, false, comment));
  const std::size_t limit = std::max(newer_pack.size(), newer_overlay.size()) + 64;
  ASSERT_LT(limit, slurp(pack.string() + ".minisig").size());
  ASSERT_LT(limit, slurp(overlay.string() + ".minisig").size());

  const pid_t child = vault_test::spawn([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit cut{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &cut) != 0) return false;
    return !rulepack::import_with_key(*host_, pack, key_.public_text()) &&
           !rulepack::import_overlay_with_key(*host_, overlay, key_.public_text());
  });
  const int status = vault_test::wait_for(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an import did not fail";
  const std::string after[] = {slurp(rules_dir() / "rules.json"), slurp(rules_dir() / "rules.json.minisig"),
                               slurp(overlay_dir / "overlay.json"),
                               slurp(overlay_dir / "overlay.json.minisig")};
  for (std::size_t i = 0; i < std::size(stored); ++i) EXPECT_EQ(after[i], stored[i]) << i;
  for (const fs::path& folder : {rules_dir(), overlay_dir})
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  const auto loaded = rulepack::load_imported_with(*host_, key_.public_text());
  EXPECT_EQ(loaded.pack->version, "9.1.0");
  EXPECT_EQ(loaded.note, std::nullopt);
}

// The commands check with the release key, and a refused import leaves the rule-pack note alone.
TEST_F(RulePackStore, CommandsUseTheReleaseKey) {
  rules_shared_.note.set("kept");
  const std::string other_key = "The signature was created with a different key than the one provided";
  auto pack = rulepack::import_rule_pack(app_, rules_shared_, chosen("pack.json", PACK).string());
  ASSERT_FALSE(pack);
  EXPECT_TRUE(pack.error().ends_with(other_key)) << pack.error();
  auto overlay = rulepack::import_overlay_pack(app_, rules_shared_,
                                               chosen("overlay.json", overlay_for("9.1.0")).string());
  ASSERT_FALSE(overlay);
  EXPECT_EQ(overlay.error(), messages::overlay_signature_invalid(other_key));
  EXPECT_EQ(rules_shared_.note.get(), "kept");
  EXPECT_FALSE(fs::exists(rules_dir()));
}

TEST_F(RulePackStore, OverlayFollowsThePack) {
  const fs::path overlay = chosen("overlay.json", overlay_for("9.1.0"));
  const fs::path stored_overlay = rules_dir() / "overlay" / "overlay.json";

  // The built-in pack is not the overlay's base: refused, nothing written.
  auto refused = rulepack::import_overlay_with_key(*host_, overlay, key_.public_text());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), messages::overlay_invalid("overlay needs base rule pack 9.1.0; this one is " +
                                                       rules::builtin_pack().version()));
  EXPECT_FALSE(fs::exists(rules_dir()));

  ASSERT_TRUE(rulepack::import_with_key(*host_, chosen("pack.json", PACK), key_.public_text()));
  auto in_use = rulepack::import_overlay_with_key(*host_, overlay, key_.public_text());
  ASSERT_TRUE(in_use) << in_use.error();
  EXPECT_EQ(slurp(stored_overlay), slurp(overlay));
  EXPECT_EQ(slurp(stored_overlay.string() + ".minisig"), slurp(overlay.string() + ".minisig"));
  EXPECT_NE(rulepack::detection_json(), PACK);
  EXPECT_NE(rulepack::detection_json().find("ACME_NO"), std::string::npos);
  EXPECT_TRUE(stoplist::is_code_name_opener("zephyrus"));
  EXPECT_FALSE(rulepack::overlay_lexicon().overlay_deny().empty());
  EXPECT_NE(status_json().find(R"("overlay":{"id":"acme","version":"2","baseVersion":"9.1.0","knownOrgs":1,)"
                               R"("definedTerms":0,"path":")" +
                               host::display(stored_overlay) + R"("},"overlayNote":null})"),
            std::string::npos)
      << status_json();

  // Back to the built-in pack: the overlay is set aside but kept.
  ASSERT_TRUE(rulepack::reset(*host_));
  EXPECT_EQ(rulepack::overlay_in_use(), nullptr);
  EXPECT_EQ(rulepack::overlay_note(),
            messages::overlay_set_aside("overlay needs base rule pack 9.1.0; this one is " +
                                        rules::builtin_pack().version()));
  EXPECT_TRUE(fs::exists(stored_overlay));
  EXPECT_FALSE(stoplist::is_code_name_opener("zephyrus"));

  // A pack it fits brings it back by itself.
  ASSERT_TRUE(rulepack::import_with_key(*host_, chosen("pack.json", PACK), key_.public_text()));
  EXPECT_NE(rulepack::overlay_in_use(), nullptr);
  EXPECT_EQ(rulepack::overlay_note(), std::nullopt);

  ASSERT_TRUE(rulepack::remove_overlay(*host_));
  EXPECT_EQ(rulepack::detection_json(), PACK);
  EXPECT_FALSE(stoplist::is_code_name_opener("zephyrus"));
  EXPECT_TRUE(rulepack::overlay_lexicon().overlay_deny().empty());
  EXPECT_FALSE(fs::exists(stored_overlay));
  EXPECT_FALSE(fs::exists(stored_overlay.string() + ".minisig"));
}

TEST_F(RulePackStore, StartUpLoadOfTheOverlay) {
  ASSERT_TRUE(rulepack::import_with_key(*host_, chosen("pack.json", PACK), key_.public_text()));
  ASSERT_TRUE(rulepack::import_overlay_with_key(*host_, chosen("overlay.json", overlay_for(">=9.0")),
                                                key_.public_text()));
  auto loaded = rulepack::load_overlay_with_key(*host_, key_.public_text());
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((**loaded)->base_version, ">=9.0");

  const fs::path stored = rules_dir() / "overlay" / "overlay.json";
  spit(stored, overlay_for(">=9.1"));
  loaded = rulepack::load_overlay_with_key(*host_, key_.public_text());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), messages::overlay_stored_not_trusted(
                                messages::overlay_signature_invalid("The signature verification failed")));
  EXPECT_EQ(rulepack::overlay_note(), loaded.error());
  EXPECT_EQ(rulepack::overlay_in_use(), nullptr);
  EXPECT_EQ(rulepack::trusted_overlay_now(), nullptr);
  EXPECT_TRUE(fs::exists(stored));

  // Removal with a stale note, and again with nothing stored, succeeds and clears it.
  for (int i = 0; i < 2; ++i) {
    auto removed = rulepack::remove_overlay_pack(app_, rules_shared_);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->overlay_note, std::nullopt);
  }
}

TEST_F(RulePackStore, NothingStored) {
  rules_shared_.note.set("stale");
  auto reset = rulepack::reset_rule_pack(app_, rules_shared_);
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(rules_shared_.note.get(), std::nullopt);
  const auto loaded = rulepack::load_imported_with(*host_, key_.public_text());
  EXPECT_EQ(loaded.note, std::nullopt);
  const auto overlay = rulepack::load_overlay_with_key(*host_, key_.public_text());
  ASSERT_TRUE(overlay);
  EXPECT_EQ(*overlay, std::nullopt);
  const auto& builtin = rules::builtin_pack();
  EXPECT_EQ(status_json(), R"({"version":")" + builtin.version() + R"(","ruleCount":)" +
                               std::to_string(builtin.rules().size()) +
                               R"(,"source":"built_in","importedPath":null,"note":null,"overlay":null,)"
                               R"("overlayNote":null})");
  EXPECT_EQ(rulepack::detection_json(), rules::builtin_pack_json());
}

TEST(ReleaseKey, IsTheCommittedPublicKey) {
  const std::string committed =
      slurp(fs::path(ZR_TEST_DATA_DIR).parent_path().parent_path() / "src" / "release_key.pub");
  EXPECT_EQ(rulepack::release_key(), committed);
  EXPECT_EQ(committed.size(), 113u);
  const auto key = minisign::PublicKey::decode(rulepack::release_key());
  ASSERT_TRUE(key);
  // The comment names the key id, printed as a little-endian number.
  std::string id;
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (auto it = key->key_id.rbegin(); it != key->key_id.rend(); ++it) {
    id += HEX[*it >> 4];
    id += HEX[*it & 15];
  }
  EXPECT_EQ(committed.substr(0, committed.find('\n')), "untrusted comment: minisign public key " + id);
}

}  // namespace
