#include "vault/src/vault.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using vault::FileKind;
using vault::GlobalState;
using vault::Lexicon;
using vault::MatterMeta;
using vault::MatterState;
using vault::OutputRecord;
using vault::PlaceholderStyle;
using vault::Vault;
using vault::VaultError;
using vault_test::open_vault;
using vault_test::Scratch;
using vault_test::spawn;
using vault_test::spit;
using vault_test::wait_for;

constexpr std::string_view ID_A = "a0a1a2a3a4a5a6a7";
constexpr std::string_view ID_B = "b0b1b2b3b4b5b6b7";

// A state as the JSON reader would give it back: nothing of the two derived members.
MatterState sample_state(std::string_view id, std::uint64_t created) {
  MatterState s;
  s.meta = {std::string(id), "Case \"7\"\n", PlaceholderStyle::Label, created, false};
  s.allocator = vault::MappingAllocator(PlaceholderStyle::Label);
  s.allocator.assign_in(PlaceholderStyle::Label, alias::EntityClass::person(), "Ann Lee", "Ann Lee");
  s.lexicon = Lexicon::with_kinds({{"Acme", "organization"}, {"王五", std::nullopt}}, {"Court"});
  s.merge_decisions = {{"Ann", "Ann Lee"}, {"A. Lee", "Ann Lee"}};
  s.date_shift_enabled = true;
  s.date_offset_days = -42;
  s.date_pairs = {{"2024-01-02", "2023-11-21"}};
  s.report_lang = "fr";
  return s;
}

OutputRecord output(std::string sha, std::string name) {
  OutputRecord r;
  r.sha256 = std::move(sha);
  r.file_name = std::move(name);
  r.created_unix = 1700000000;
  return r;
}

std::vector<std::string> names_of(const std::vector<OutputRecord>& records) {
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.file_name);
  return names;
}

// ---------------------------------------------------------------------------------------------------
// JSON forms.

TEST(MatterStateJson, KeyOrderAndOptionalMembers) {
  MatterState s;
  s.meta = {std::string(ID_A), "n", PlaceholderStyle::Mask, 100, true};
  s.allocator = vault::MappingAllocator(PlaceholderStyle::Mask);
  s.global_lexicon = Lexicon({"never"}, {});
  EXPECT_EQ(s.to_json(),
            R"({"meta":{"id":"a0a1a2a3a4a5a6a7","name":"n","style":"Mask","created_unix":100},)"
            R"("allocator":{"style":"Mask","assignments":{},"counters":{},"reverse":{},"surfaces":{}},)"
            R"("lexicon":{"deny":[],"allow":[]},"merge_decisions":[],"date_shift_enabled":false,)"
            R"("date_offset_days":null,"date_pairs":{}})");
  s.report_lang = "zh";
  s.date_offset_days = 3;
  EXPECT_TRUE(s.to_json().ends_with(R"("date_offset_days":3,"date_pairs":{},"report_lang":"zh"})"));
}

TEST(MatterStateJson, RoundTrips) {
  const MatterState s = sample_state(ID_A, 1700000000);
  const auto back = MatterState::from_json(s.to_json());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  EXPECT_NE(s.to_json().find(R"("name":"Case \"7\"\n")"), std::string::npos);
  EXPECT_NE(s.to_json().find(R"("merge_decisions":[["Ann","Ann Lee"],["A. Lee","Ann Lee"]],)"
                             R"("date_shift_enabled":true,"date_offset_days":-42,)"
                             R"("date_pairs":{"2024-01-02":"2023-11-21"},"report_lang":"fr"})"),
            std::string::npos)
      << s.to_json();
}

TEST(MatterStateJson, AbsentOptionalMembersReadTheirDefaults) {
  const std::string head =
      R"({"meta":{"id":"a0a1a2a3a4a5a6a7","name":"n","style":"Judgment","created_unix":5},)"
      R"("allocator":{"style":"Judgment","assignments":{},"counters":{},"reverse":{}},)"
      R"("lexicon":{"deny":["x"],"allow":[]})";
  for (const std::string_view tail : {"}", R"(,"date_offset_days":null,"report_lang":null,"extra":[1]})"}) {
    const auto s = MatterState::from_json(head + std::string(tail));
    ASSERT_TRUE(s) << tail << ": " << s.error().message();
    EXPECT_EQ(s->meta.name, "n");
    EXPECT_EQ(s->meta.style, PlaceholderStyle::Judgment);
    EXPECT_EQ(s->meta.created_unix, 5u);
    EXPECT_FALSE(s->meta.follows_documents);
    EXPECT_EQ(s->lexicon.deny_terms(), std::vector<std::string>{"x"});
    EXPECT_TRUE(s->merge_decisions.empty());
    EXPECT_FALSE(s->date_shift_enabled);
    EXPECT_EQ(s->date_offset_days, std::nullopt);
    EXPECT_TRUE(s->date_pairs.empty());
    EXPECT_EQ(s->report_lang, std::nullopt);
    EXPECT_EQ(s->global_lexicon, Lexicon());
  }
}

TEST(MatterStateJson, BadStatesFailWithTheReadersText) {
  const std::string meta = R"("meta":{"id":"a0a1a2a3a4a5a6a7","name":"n","style":"Label","created_unix":5})";
  const std::string alloc = R"("allocator":{"style":"Label","assignments":{},"counters":{},"reverse":{}})";
  const std::string lex = R"("lexicon":{"deny":[],"allow":[]})";
  const struct {
    std::string json;
    std::string message;  // the text before " at line"
  } cases[] = {
      {"{" + alloc + "," + lex + "}", "missing field `meta`"},
      {"{" + meta + "," + lex + "}", "missing field `allocator`"},
      {"{" + meta + "," + alloc + "}", "missing field `lexicon`"},
      {"{" + meta + "," + meta + "," + alloc + "," + lex + "}", "duplicate field `meta`"},
      {R"({"meta":{"id":"x","name":"n","style":"Label"}})", "missing field `created_unix`"},
      {R"({"meta":5})", "invalid type: integer `5`, expected struct MatterMeta"},
      {R"("state")", "invalid type: string \"state\", expected struct MatterState"},
      {"{" + meta + "," + alloc + "," + lex + R"(,"merge_decisions":[["a"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {"{" + meta + "," + alloc + "," + lex + R"(,"merge_decisions":[["a","b","c"]]})",
       "trailing characters"},
      {"{" + meta + "," + alloc + "," + lex + R"(,"merge_decisions":["ab"]})",
       "invalid type: string \"ab\", expected a tuple of size 2"},
      {"{" + meta + "," + alloc + "," + lex + R"(,"date_shift_enabled":null})",
       "invalid type: null, expected a boolean"},
      {"{" + meta + "," + alloc + "," + lex + "} x", "trailing characters"},
      {R"({"meta":{"id":"x","name":"n","style":"Gothic","created_unix":1}})", "unknown variant `Gothic`"},
  };
  for (const auto& c : cases) {
    const auto s = MatterState::from_json(c.json);
    ASSERT_FALSE(s) << c.json;
    EXPECT_EQ(s.error().kind, VaultError::Kind::Serialization) << c.json;
    EXPECT_TRUE(s.error().message().starts_with("state serialization error: " + c.message))
        << c.json << " -> " << s.error().message();
    EXPECT_NE(s.error().message().find(" at line 1 column "), std::string::npos) << s.error().message();
  }
}

TEST(GlobalStateJson, FormAndDefaults) {
  GlobalState g{Lexicon({}, {"Court", "Bank"})};
  EXPECT_EQ(g.to_json(), R"({"lexicon":{"deny":[],"allow":["Bank","Court"]}})");
  EXPECT_EQ(GlobalState::from_json(g.to_json()).value(), g);
  EXPECT_EQ(GlobalState::from_json("{}").value(), GlobalState{});
  const auto bad = GlobalState::from_json("[1]");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("state serialization error: invalid type: integer `1`"))
      << bad.error().message();
  EXPECT_NE(GlobalState::from_json("7").error().message().find("expected struct GlobalState"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------------
// Matters.

TEST(Matters, CreatedMatterListsAndLoadsEmpty) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const auto before = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const auto made = v.create_matter("", PlaceholderStyle::LabelFr);  // an empty name is stored as is
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(vault::is_matter_id(made->meta.id));
  EXPECT_GE(made->meta.created_unix, before);
  EXPECT_LE(made->meta.created_unix, before + 5);

  const auto list = v.list_matters();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->matters.size(), 1u);
  EXPECT_EQ(list->matters[0], made->meta);
  EXPECT_FALSE(list->matters[0].follows_documents);
  EXPECT_EQ(list->unreadable, 0u);

  const auto loaded = v.load(made->meta.id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, *made);
  EXPECT_EQ(loaded->allocator, vault::MappingAllocator(PlaceholderStyle::LabelFr));
  EXPECT_EQ(loaded->lexicon, Lexicon());
  EXPECT_TRUE(loaded->merge_decisions.empty());
  EXPECT_FALSE(loaded->date_shift_enabled);
  EXPECT_EQ(loaded->date_offset_days, std::nullopt);
  EXPECT_EQ(loaded->report_lang, std::nullopt);
}

TEST(Matters, FollowingDocumentsIsDerivedFromTheAllocator) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const auto label = v.create_matter_following("l", PlaceholderStyle::Label);
  const auto mask = v.create_matter_following("m", PlaceholderStyle::Mask);
  ASSERT_TRUE(label && mask);
  EXPECT_TRUE(label->meta.follows_documents);
  EXPECT_FALSE(label->allocator.others.empty());
  EXPECT_FALSE(mask->meta.follows_documents);
  EXPECT_TRUE(v.load(label->meta.id)->meta.follows_documents);
  EXPECT_FALSE(v.load(mask->meta.id)->meta.follows_documents);
  const auto list = v.list_matters();
  ASSERT_TRUE(list);
  for (const auto& m : list->matters) EXPECT_EQ(m.follows_documents, m.id == label->meta.id);

  // Switching on later: false and no change for mask; true again when already following.
  MatterState s = *v.load(mask->meta.id);
  EXPECT_FALSE(s.follow_documents());
  EXPECT_EQ(s, *v.load(mask->meta.id));
  MatterState plain = *v.create_matter("p", PlaceholderStyle::Judgment);
  EXPECT_TRUE(plain.follow_documents());
  EXPECT_TRUE(plain.meta.follows_documents);
  EXPECT_TRUE(plain.follow_documents());
  ASSERT_TRUE(v.save(plain));
  EXPECT_TRUE(v.load(plain.meta.id)->meta.follows_documents);
}

TEST(Matters, SavedStateReadsBackAndKeepsTheGlobalListApart) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  ASSERT_TRUE(v.save_global(GlobalState{Lexicon({}, {"Supreme Court"})}));
  MatterState s = sample_state(ID_A, 7);
  ASSERT_TRUE(v.save(s));
  EXPECT_EQ(v.read_matter(ID_A, true).value(), s);

  MatterState loaded = v.load_held(ID_A).value();
  EXPECT_EQ(loaded.global_lexicon.allow_terms(), std::vector<std::string>{"Supreme Court"});
  EXPECT_EQ(loaded.lexicon, s.lexicon);
  // Saving a loaded state writes the matter's own list only.
  ASSERT_TRUE(v.save(loaded));
  EXPECT_EQ(v.read_matter(ID_A, false).value(), s);

  // A new matter sees the global list too.
  EXPECT_EQ(v.create_matter("n", PlaceholderStyle::Label)->global_lexicon, loaded.global_lexicon);
}

TEST(Matters, ReadFailures) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  EXPECT_EQ(v.load(ID_A).error().message(), "matter not found: a0a1a2a3a4a5a6a7");
  EXPECT_EQ(v.load("../a0a1a2a3a4a5a6a7").error().message(), "matter not found: ../a0a1a2a3a4a5a6a7");

  ASSERT_TRUE(v.write_sealed(
      FileKind::MatterState, ID_A,
      R"({"allocator":{"style":"Mask","assignments":{},"counters":{},"reverse":{}},"lexicon":{"deny":[],"allow":[]}})"));
  const auto no_meta = v.load(ID_A);
  ASSERT_FALSE(no_meta);
  EXPECT_TRUE(no_meta.error().message().starts_with("state serialization error: missing field `meta`"))
      << no_meta.error().message();

  // An unreadable global state fails the load, wrapped, and the creation, unwrapped, writing nothing.
  ASSERT_TRUE(v.save(sample_state(ID_A, 1)));
  spit(v.root() / "global.state", "QRVG");
  const auto load = v.load(ID_A);
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().message(),
            "the never-redact list for all matters (global.state) could not be read: "
            "not a vault file, or an unsupported vault format version");
  EXPECT_TRUE(v.read_matter(ID_A, true));
  const auto made = v.create_matter("n", PlaceholderStyle::Label);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, VaultError::Kind::BadFormat);
  EXPECT_EQ(v.list_matters()->matters.size(), 1u);
}

TEST(Matters, ListNewestFirstThenById) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  ASSERT_TRUE(v.save(sample_state("cccccccccccccccc", 100)));
  ASSERT_TRUE(v.save(sample_state("bbbbbbbbbbbbbbbb", 300)));
  ASSERT_TRUE(v.save(sample_state("aaaaaaaaaaaaaaaa", 300)));
  // Files that are not matters, or matters that cannot be read.
  ASSERT_TRUE(v.lock_matter("dddddddddddddddd"));                          // stray lock file
  spit(v.root() / "eeeeeeeeeeeeeeee.vault", "QRVV\x01 not sealed by us");  // counted
  ASSERT_TRUE(v.replace_outputs("ffffffffffffffff", {output("1", "x.docx")}));
  spit(v.root() / "aaaaaaaaaaaaaaaa.vault.0011223344556677.tmp", "partial");
  spit(v.root() / "notes.vault", "x");  // not a matter id
  spit(v.root() / "readme.txt", "x");
  ASSERT_TRUE(v.save_global(GlobalState{}));
  ASSERT_TRUE(v.lock_global());

  const auto list = v.list_matters();
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> ids;
  for (const MatterMeta& m : list->matters) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc"}));
  EXPECT_EQ(list->unreadable, 1u);
  EXPECT_EQ(list->matters[0].name, "Case \"7\"\n");
}

TEST(Matters, AVaultOfManyMattersListsEachOnceInOrder) {
  // Enough matters for the list to be read on several threads, with unreadable ones among them.
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  std::vector<std::string> expected;
  std::size_t damaged = 0;
  for (int i = 0; i < 150; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", 0x1000 + i);
    if (i % 37 == 5) {
      spit(v.root() / (std::string(id) + ".vault"), "QRVV\x01 not sealed by us");
      ++damaged;
      continue;
    }
    MatterState s = sample_state(id, 1000 + static_cast<std::uint64_t>(i % 7));
    s.meta.name = "Matter " + std::to_string(i);
    ASSERT_TRUE(v.save(s));
    expected.push_back(id);
  }
  // Newest first, then by id.
  std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    const int ta = (std::stoi(a, nullptr, 16) - 0x1000) % 7, tb = (std::stoi(b, nullptr, 16) - 0x1000) % 7;
    return ta != tb ? ta > tb : a < b;
  });
  const auto list = v.list_matters();
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> ids;
  for (const MatterMeta& m : list->matters) {
    ids.push_back(m.id);
    EXPECT_EQ(m.name, "Matter " + std::to_string(std::stoi(m.id, nullptr, 16) - 0x1000));
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(list->unreadable, damaged);
}

TEST(Matters, ListOfAMissingFolderIsAnIoError) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  fs::remove(v.root());
  EXPECT_EQ(v.list_matters().error().kind, VaultError::Kind::Io);
}

TEST(Matters, DeleteRemovesTheThreeFiles) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  ASSERT_TRUE(v.save(sample_state(ID_A, 1)));
  ASSERT_TRUE(v.replace_outputs(ID_A, {output("1", "x.docx")}));
  ASSERT_TRUE(v.lock_matter(ID_A));
  ASSERT_TRUE(v.save_global(GlobalState{}));
  ASSERT_TRUE(v.delete_matter(ID_A));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(v.root())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"global.state", "key.check"}));

  // Unknown id: the outputs and lock files still go, then NotFound.
  ASSERT_TRUE(v.replace_outputs(ID_A, {output("1", "x.docx")}));
  EXPECT_EQ(v.delete_matter(ID_A).error().message(), "matter not found: a0a1a2a3a4a5a6a7");
  EXPECT_FALSE(fs::exists(v.file_path(FileKind::Outputs, ID_A)));
  EXPECT_FALSE(fs::exists(v.lock_path(FileKind::MatterState, ID_A)));

  // An id that is no matter id never reaches the file system.
  spit(dir.path() / "x.vault", "keep");
  EXPECT_EQ(v.delete_matter("../x").error().message(), "matter not found: ../x");
  EXPECT_TRUE(fs::exists(dir.path() / "x.vault"));
}

TEST(KeyCheck, AWrongKeyIsRefusedBeforeAnyReadOrWrite) {
  Scratch dir;
  const fs::path root = dir.path() / "vault";
  const vault::Key other = *keystore::decode_key(std::string(64, 'e'));
  const auto refused = [&](std::string_view what) {
    const auto opened = Vault::open_with_key(root, other);
    ASSERT_FALSE(opened) << what;
    EXPECT_EQ(opened.error().kind, VaultError::Kind::WrongKey) << what;
    EXPECT_EQ(opened.error().message(),
              "wrong vault key: this key does not open the vault; use the key the vault was created with");
  };
  // An empty vault takes any key; its first write seals the key check.
  {
    const Vault v = open_vault(root);
    ASSERT_TRUE(Vault::open_with_key(root, other));
    ASSERT_TRUE(v.create_matter("Case", PlaceholderStyle::Label));
    EXPECT_TRUE(fs::exists(root / "key.check"));
  }
  refused("with a key check");
  // A vault written before the key check existed: judged by its files, then given the check by the
  // first write with the right key.
  fs::remove(root / "key.check");
  refused("without a key check");
  const Vault v = open_vault(root);
  EXPECT_FALSE(fs::exists(root / "key.check"));
  ASSERT_TRUE(v.save_global(GlobalState{}));
  EXPECT_TRUE(fs::exists(root / "key.check"));
  refused("with the key check written later");

  // A handle made before another key sealed the check refuses to write, and nothing is added or removed.
  Scratch fresh;
  const fs::path empty = fresh.path() / "vault";
  const Vault early = open_vault(empty);
  const Vault sealer = Vault::open_with_key(empty, other).value();
  ASSERT_TRUE(sealer.create_matter("First", PlaceholderStyle::Label));
  const auto matters = sealer.list_matters().value().matters;
  ASSERT_EQ(matters.size(), 1u);
  EXPECT_EQ(early.create_matter("Other", PlaceholderStyle::Label).error().kind, VaultError::Kind::WrongKey);
  EXPECT_EQ(early.delete_matter(matters[0].id).error().kind, VaultError::Kind::WrongKey);
  EXPECT_EQ(sealer.list_matters().value().matters.size(), 1u);
}

// A key check that no longer authenticates (a damaged block) does not lock out a key that opens the
// vault's files; the next write seals it anew. Without files to confirm the key, it stays refused.
TEST(KeyCheck, ADamagedCheckYieldsToTheFiles) {
  Scratch dir;
  const fs::path root = dir.path() / "vault";
  const vault::Key other = *keystore::decode_key(std::string(64, 'e'));
  const auto damage = [&] {
    std::string bytes = vault_test::slurp(root / "key.check");
    bytes[20] = static_cast<char>(bytes[20] ^ 0x01);
    fs::remove(root / "key.check");
    spit(root / "key.check", bytes);
  };
  {
    const Vault v = open_vault(root);
    ASSERT_TRUE(v.save_global(GlobalState{}));
  }
  const std::string sealed = vault_test::slurp(root / "key.check");
  damage();
  auto reopened = Vault::open_with_key(root, *keystore::decode_key(std::string(vault_test::KEY_HEX)));
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(Vault::open_with_key(root, other).error().kind, VaultError::Kind::WrongKey);
  ASSERT_TRUE(reopened->create_matter("Case", PlaceholderStyle::Label));
  EXPECT_NE(vault_test::slurp(root / "key.check"), sealed);
  EXPECT_EQ(Vault::open_with_key(root, other).error().kind, VaultError::Kind::WrongKey);

  // Only the damaged check: nothing confirms any key.
  Scratch bare;
  const fs::path lone = bare.path() / "vault";
  ASSERT_TRUE(Vault::open_with_key(lone, other)->save_global(GlobalState{}));
  fs::remove(lone / "global.state");
  std::string bytes = vault_test::slurp(lone / "key.check");
  bytes[20] = static_cast<char>(bytes[20] ^ 0x01);
  fs::remove(lone / "key.check");
  spit(lone / "key.check", bytes);
  EXPECT_EQ(Vault::open_with_key(lone, other).error().kind, VaultError::Kind::WrongKey);
}

// A vault from before the key check whose matters were stored under two keys (a wrong key used to
// read as an empty vault): the first write with either key must not seal the check with it, or the
// other key's matters could never be opened again.
TEST(KeyCheck, AVaultWithFilesOfTwoKeysIsSealedByNeither) {
  Scratch dir;
  const fs::path root = dir.path() / "vault";
  const vault::Key other = *keystore::decode_key(std::string(64, 'e'));
  const Vault right = open_vault(root);
  ASSERT_TRUE(right.save(sample_state(ID_A, 1)));
  const auto wrong = Vault::open_with_key(root, other);
  ASSERT_FALSE(wrong);
  // As an older build left it: a matter sealed with the other key beside the first.
  fs::remove(root / "key.check");
  spit(right.file_path(FileKind::MatterState, ID_B),
       vault::seal(other, FileKind::MatterState, ID_B, sample_state(ID_B, 2).to_json()).value());

  for (const vault::Key* first : {&other, &right.key()}) {
    auto v = Vault::open_with_key(root, *first);
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_TRUE(v->save_global(GlobalState{}));
    EXPECT_FALSE(fs::exists(root / "key.check"));
    EXPECT_TRUE(Vault::open_with_key(root, right.key()));
    EXPECT_TRUE(Vault::open_with_key(root, other));
    fs::remove(root / "global.state");
  }
}

// Two first writes with different keys at once: whichever seals the check, every matter written
// opens with the key the check accepts, and the other writer is refused.
TEST(KeyCheck, ConcurrentFirstWritesAgreeOnOneKey) {
  const vault::Key other = *keystore::decode_key(std::string(64, 'e'));
  for (int round = 0; round < 20; ++round) {
    Scratch dir;
    const fs::path root = dir.path() / "vault";
    const Vault a = open_vault(root);
    const Vault b = Vault::open_with_key(root, other).value();
    std::thread ta([&] { (void)a.save(sample_state(ID_A, 1)); });
    std::thread tb([&] { (void)b.save(sample_state(ID_B, 2)); });
    ta.join();
    tb.join();
    const bool a_holds = static_cast<bool>(Vault::open_with_key(root, a.key()));
    const bool b_holds = static_cast<bool>(Vault::open_with_key(root, other));
    ASSERT_NE(a_holds, b_holds) << "round " << round;
    const Vault& holder = a_holds ? a : b;
    for (const auto& e : fs::directory_iterator(root)) {
      if (e.path().extension() != ".vault") continue;
      EXPECT_TRUE(holder.load(e.path().stem().string())) << "round " << round << " " << e.path();
    }
  }
}

TEST(Matters, WaiterForADeletedMatterFindsNoMatter) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  ASSERT_TRUE(v.save(sample_state(ID_A, 1)));
  auto held = v.lock_matter(ID_A);
  ASSERT_TRUE(held);
  std::optional<vault::Result<void>> deleted;
  std::thread deleter([&] { deleted = v.delete_matter(ID_A); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(deleted);  // waits for our lock
  ASSERT_TRUE(v.save(sample_state(ID_A, 2)));
  held = std::unexpected(VaultError{});
  deleter.join();
  ASSERT_TRUE(deleted && deleted->has_value());
  EXPECT_EQ(v.load(ID_A).error().kind, VaultError::Kind::NotFound);
}

// ---------------------------------------------------------------------------------------------------
// Output records.

// A delete that stops part way keeps the matter's state, so the matter still lists and a second delete
// takes the records that hold its original values; no record outlives the state that names it.
TEST(Matters, DeleteCutShortLeavesTheMatterDeletable) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  ASSERT_TRUE(v.save(sample_state(ID_A, 1)));
  ASSERT_TRUE(v.add_output(ID_A, output("11", "one.docx")));
  const fs::path obstacle = v.records_folder(ID_A) / "not-a-record";
  fs::create_directory(obstacle);  // a folder: its removal fails
  EXPECT_EQ(v.delete_matter(ID_A).error().kind, VaultError::Kind::Io);
  EXPECT_TRUE(v.read_matter(ID_A, true));
  ASSERT_EQ(v.list_matters()->matters.size(), 1u);

  fs::remove(obstacle);
  ASSERT_TRUE(v.delete_matter(ID_A));
  EXPECT_FALSE(fs::exists(v.records_folder(ID_A)));
  EXPECT_FALSE(fs::exists(v.file_path(FileKind::MatterState, ID_A)));
}

// A save or a record write killed before its rename leaves a temporary that is a sealed copy of
// the matter: deleting the matter takes those too, and only the matter's own.
TEST(Matters, DeleteTakesTheTemporariesOfKilledWrites) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  ASSERT_TRUE(v.save(sample_state(ID_A, 1)));
  ASSERT_TRUE(v.save(sample_state(ID_B, 1)));
  ASSERT_TRUE(v.add_output(ID_A, output("11", "one.docx")));
  const fs::path state = v.file_path(FileKind::MatterState, ID_A);
  const std::string sealed = vault_test::slurp(state);
  const std::string salt = ".0123456789abcdef.tmp";
  std::string record;
  for (const auto& e : fs::directory_iterator(v.records_folder(ID_A))) record = e.path().filename().string();
  ASSERT_FALSE(record.empty());
  const std::vector<fs::path> ours = {
      fs::path(state.string() + salt),
      fs::path(v.file_path(FileKind::Outputs, ID_A).string() + salt),
      v.records_folder(ID_A) / (record + salt),
  };
  const std::vector<fs::path> others = {
      fs::path(v.file_path(FileKind::MatterState, ID_B).string() + salt),
      dir.path() / "vault" / "notes.tmp",
      fs::path(state.string() + ".not-a-salt.tmp"),
  };
  for (const fs::path& p : ours) spit(p, sealed);
  for (const fs::path& p : others) spit(p, sealed);
  ASSERT_TRUE(v.delete_matter(ID_A));
  for (const fs::path& p : ours) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : others) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(v.read_matter(ID_B, true));
}

TEST(Outputs, AddReplacesTheRecordOfTheSameFile) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  EXPECT_TRUE(v.load_outputs(ID_A)->empty());
  ASSERT_TRUE(v.add_output(ID_A, output("11", "one.docx")));
  EXPECT_EQ(names_of(v.load_outputs(ID_A).value()), std::vector<std::string>{"one.docx"});
  ASSERT_TRUE(v.add_output(ID_A, output("22", "two.docx")));
  ASSERT_TRUE(v.add_output(ID_A, output("33", "three.docx")));
  ASSERT_TRUE(v.add_output(ID_A, output("22", "two again.docx")));
  EXPECT_EQ(names_of(v.outputs_reading(ID_A, false).value()),
            (std::vector<std::string>{"one.docx", "three.docx", "two again.docx"}));
}

TEST(Outputs, ClearAndEmptyReplaceRemoveTheFiles) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const fs::path folder = v.records_folder(ID_A);
  ASSERT_TRUE(v.add_output(ID_A, output("11", "one.docx")));
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(v.clear_outputs(ID_A).value(), 1u);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(v.clear_outputs(ID_A).value(), 0u);

  ASSERT_TRUE(v.replace_outputs(ID_A, {output("1", "a"), output("2", "b")}));
  EXPECT_EQ(names_of(v.load_outputs(ID_A).value()), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(v.replace_outputs(ID_A, {output("3", "c")}));
  EXPECT_EQ(names_of(v.load_outputs(ID_A).value()), std::vector<std::string>{"c"});
  ASSERT_TRUE(v.replace_outputs(ID_A, {}));
  EXPECT_FALSE(fs::exists(folder));

  // A damaged record is reported, and clear leaves it alone.
  ASSERT_TRUE(v.add_output(ID_A, output("11", "one.docx")));
  const fs::path file = fs::directory_iterator(folder)->path();
  spit(file, "QRVO\x01");
  EXPECT_EQ(v.load_outputs(ID_A).error().kind, VaultError::Kind::BadFormat);
  EXPECT_EQ(v.clear_outputs(ID_A).error().kind, VaultError::Kind::BadFormat);
  EXPECT_EQ(vault_test::slurp(file), "QRVO\x01");
}

// The files of a folder by name, with their bytes.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = vault_test::slurp(e.path());
  return files;
}

TEST(Outputs, EachOutputIsAFileOfItsOwnThatLaterOutputsLeaveAlone) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const std::string digest(64, 'e');
  ASSERT_TRUE(v.add_output(ID_A, output(digest, "one.docx")));
  const auto first = files_in(v.records_folder(ID_A));
  ASSERT_EQ(first.size(), 1u);
  // The name tells nothing of the output's digest.
  EXPECT_EQ(first.begin()->first.find("eeee"), std::string::npos);

  ASSERT_TRUE(v.add_output(ID_A, output("22", "two.docx")));
  const auto second = files_in(v.records_folder(ID_A));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second.at(first.begin()->first), first.begin()->second);
  EXPECT_FALSE(fs::exists(v.file_path(FileKind::Outputs, ID_A)));

  // A file moved to another matter's folder does not open there.
  fs::create_directories(v.records_folder(ID_B));
  fs::copy_file(v.records_folder(ID_A) / first.begin()->first, v.records_folder(ID_B) / first.begin()->first);
  EXPECT_EQ(v.load_outputs(ID_B).error().kind, VaultError::Kind::Crypto);
}

// A vault written before records had files of their own: one outputs file for all of a matter's records.
void put_one_file_outputs(const Vault& v, std::string_view id, const std::vector<OutputRecord>& records) {
  auto sealed = vault::seal(v.key(), FileKind::Outputs, id, output_record::to_json(records));
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(vault::write_whole(v.file_path(FileKind::Outputs, id), *sealed));
}

TEST(Outputs, OneFileOutputsAreReadAndMovedIntoFilesByTheNextAdd) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  ASSERT_TRUE(v.save(sample_state(ID_A, 1)));
  put_one_file_outputs(v, ID_A,
                       {output("11", "one.docx"), output("22", "two.docx"), output("33", "three.docx")});
  EXPECT_EQ(names_of(v.load_outputs(ID_A).value()),
            (std::vector<std::string>{"one.docx", "two.docx", "three.docx"}));

  ASSERT_TRUE(v.add_output(ID_A, output("22", "two again.docx")));
  EXPECT_FALSE(fs::exists(v.file_path(FileKind::Outputs, ID_A)));
  EXPECT_EQ(files_in(v.records_folder(ID_A)).size(), 3u);
  EXPECT_EQ(names_of(v.load_outputs(ID_A).value()),
            (std::vector<std::string>{"one.docx", "three.docx", "two again.docx"}));

  // A damaged one-file form is reported, and add writes nothing.
  Scratch other;
  const Vault w = open_vault(other.path() / "vault");
  spit(w.file_path(FileKind::Outputs, ID_A), "QRVO\x01");
  EXPECT_EQ(w.add_output(ID_A, output("3", "c")).error().kind, VaultError::Kind::BadFormat);
  EXPECT_FALSE(fs::exists(w.records_folder(ID_A)));
}

// A vault whose matter ID_A holds the records of one.docx and two.docx, and its record files.
struct TwoRecords {
  Scratch dir;
  Vault v = open_vault(dir.path() / "vault");
  fs::path folder = v.records_folder(ID_A);
  std::map<std::string, std::string> before;
  TwoRecords() {
    EXPECT_TRUE(v.add_output(ID_A, output("11", "one.docx")));
    EXPECT_TRUE(v.add_output(ID_A, output("22", "two.docx")));
    before = files_in(folder);
  }
};

TEST(Outputs, AWriteCutShortLosesNoRecord) {
  TwoRecords t;
  const Vault& v = t.v;
  const fs::path& folder = t.folder;
  const auto& before = t.before;

  // Cut short after the new record was written, before the one it replaces was removed: both are
  // there, and the newer one is read.
  ASSERT_TRUE(v.add_output(ID_A, output("11", "one again.docx")));
  for (const auto& [name, bytes] : before) spit(folder / name, bytes);
  EXPECT_EQ(names_of(v.load_outputs(ID_A).value()), (std::vector<std::string>{"two.docx", "one again.docx"}));

  // Cut short before the rename: the temporary is not a record, and the next add goes on from it.
  spit(folder / "0000000000000009-0123456789abcdef0123456789abcdef.record.0011223344556677.tmp", "partial");
  EXPECT_EQ(v.load_outputs(ID_A)->size(), 2u);
  ASSERT_TRUE(v.add_output(ID_A, output("33", "three.docx")));
  EXPECT_EQ(names_of(v.load_outputs(ID_A).value()),
            (std::vector<std::string>{"two.docx", "one again.docx", "three.docx"}));

  // A move of one-file records cut short after its first file: each record is read once, and the
  // next add ends the move.
  Scratch other;
  const Vault w = open_vault(other.path() / "vault");
  const std::vector<OutputRecord> older = {output("11", "one.docx"), output("22", "two.docx")};
  put_one_file_outputs(w, ID_A, older);
  ASSERT_TRUE(w.add_output(ID_A, output("33", "three.docx")));
  const auto moved = files_in(w.records_folder(ID_A));  // one, two, three in name order
  ASSERT_EQ(moved.size(), 3u);
  put_one_file_outputs(w, ID_A, older);
  for (auto it = std::next(moved.begin()); it != moved.end(); ++it)
    fs::remove(w.records_folder(ID_A) / it->first);
  auto names = names_of(w.load_outputs(ID_A).value());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.docx", "two.docx"}));
  ASSERT_TRUE(w.add_output(ID_A, output("44", "four.docx")));
  EXPECT_EQ(names_of(w.load_outputs(ID_A).value()),
            (std::vector<std::string>{"one.docx", "two.docx", "four.docx"}));
  EXPECT_EQ(files_in(w.records_folder(ID_A)).size(), 3u);
}

TEST(Outputs, UndoPutsBackWhatAnAddChanged) {
  // An add that replaced a record, and one that moved the one-file form.
  TwoRecords t;
  const Vault& v = t.v;
  const fs::path& folder = t.folder;
  const auto& before = t.before;
  auto undo = v.add_output_undoable(ID_A, output("11", "one again.docx"));
  ASSERT_TRUE(undo);
  ASSERT_TRUE(v.undo_output(*undo));
  EXPECT_EQ(files_in(folder), before);

  ASSERT_TRUE(v.replace_outputs(ID_A, {}));
  put_one_file_outputs(v, ID_A, {output("11", "one.docx")});
  const std::string one_file = vault_test::slurp(v.file_path(FileKind::Outputs, ID_A));
  undo = v.add_output_undoable(ID_A, output("22", "two.docx"));
  ASSERT_TRUE(undo);
  ASSERT_TRUE(v.undo_output(*undo));
  EXPECT_EQ(vault_test::slurp(v.file_path(FileKind::Outputs, ID_A)), one_file);
  EXPECT_TRUE(files_in(folder).empty());
  EXPECT_EQ(names_of(v.load_outputs(ID_A).value()), std::vector<std::string>{"one.docx"});
}

// ---------------------------------------------------------------------------------------------------
// Two processes.

// Each round appends one merge decision under the matter's lock.
bool append_decisions(const Vault& v, const std::string& id, const std::string& who, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto lock = v.lock_matter(id);
    if (!lock) return false;
    auto state = v.load_held(id);
    if (!state) return false;
    state->merge_decisions.emplace_back(who, std::to_string(i));
    if (!v.save(*state)) return false;
  }
  return true;
}

TEST(TwoProcesses, NoChangeIsLostAndReadersSeeWholeStates) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const std::string id = v.create_matter("shared", PlaceholderStyle::Label).value().meta.id;
  constexpr int PROCESSES = 3, ROUNDS = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    children.push_back(spawn([&] { return append_decisions(v, id, "p" + std::to_string(p), ROUNDS); }));
  }
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(v.load(id)) << i;
  for (const pid_t c : children) EXPECT_EQ(wait_for(c), 0);
  EXPECT_EQ(v.load(id)->merge_decisions.size(), std::size_t{PROCESSES * ROUNDS});
}

TEST(TwoProcesses, WaitingWriterSucceedsAfterTheHolder) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  const std::string id = v.create_matter("shared", PlaceholderStyle::Judgment).value().meta.id;
  auto held = v.lock_matter(id);
  ASSERT_TRUE(held);
  const pid_t child = spawn([&] { return append_decisions(v, id, "child", 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  MatterState mine = v.load_held(id).value();
  EXPECT_TRUE(mine.merge_decisions.empty());  // the child is still waiting
  mine.report_lang = "es";
  ASSERT_TRUE(v.save(mine));
  held = std::unexpected(VaultError{});
  EXPECT_EQ(wait_for(child), 0);
  const MatterState after = v.load(id).value();
  EXPECT_EQ(after.report_lang, "es");
  EXPECT_EQ(after.merge_decisions, (std::vector<std::pair<std::string, std::string>>{{"child", "0"}}));
}

TEST(TwoProcesses, KilledWriterLeavesALoadableState) {
  Scratch dir;
  const Vault v = open_vault(dir.path() / "vault");
  MatterState big = v.create_matter("big", PlaceholderStyle::Label).value();
  for (int i = 0; i < 2000; ++i) big.date_pairs.emplace("2020-01-" + std::to_string(i), std::string(20, 'x'));
  ASSERT_TRUE(v.save(big));
  std::size_t saved = 0;
  for (int round = 0; round < 8; ++round) {
    const pid_t writer = spawn([&] { return append_decisions(v, big.meta.id, "w", 1 << 20); });
    // Kill it at a different point of its loop each round, once it has saved at least once.
    while (v.load(big.meta.id).value().merge_decisions.size() == saved) {
      int status = 0;
      ASSERT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer stopped on its own: " << status;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
    ::kill(writer, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(wait_for(writer)));
    const auto state = v.load(big.meta.id);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->date_pairs, big.date_pairs);
    EXPECT_GT(state->merge_decisions.size(), saved);
    saved = state->merge_decisions.size();
  }
}

}  // namespace
