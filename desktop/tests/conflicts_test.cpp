#include "desktop/src/pipeline/conflicts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/process.h"
#include "desktop/src/terms.h"
#include "engine/src/unicode.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using pipeline::ByteRange;
using pipeline::Conflict;
using pipeline::Excerpt;
using pipeline::FlatDetection;
using pipeline::HolderSource;
using pipeline::PlanItem;
using pipeline::SurvivorKind;

std::string dump(const Excerpt& e) { return e.before + "[" + e.mid + "]" + e.after; }
std::string dump(const std::optional<Excerpt>& e) { return e ? dump(*e) : "-"; }

bool on_char_boundaries(std::string_view text, std::size_t a, std::size_t b) {
  return a <= b && b <= text.size() && unicode::is_char_boundary(text, a) && unicode::is_char_boundary(text, b);
}

TEST(Rewritten, MapsTheRangeThroughTheReplacements) {
  struct Case {
    std::string text;
    std::vector<pipeline::Rewrite> replacements;
    ByteRange range;
    std::string want;
  };
  const Case cases[] = {
      // Replacements before the range shift it; one at the range is the middle.
      {"Ann met Bob at noon", {{0, 3, "[P1]"}, {8, 11, "[P2]"}}, {8, 11}, "[P1] met [[P2]] at noon"},
      // A start inside a replacement goes to its start, an end strictly inside one to its end.
      {"Ann met Bob at noon", {{4, 11, "[X]"}}, {8, 14}, "Ann [[X] at] noon"},
      {"Ann met Bob at noon", {{4, 11, "[X]"}}, {0, 6}, "[Ann [X]] at noon"},
      // Unsorted input is applied in order; one starting inside the previous is skipped.
      {"abcdefghij", {{6, 8, "Y"}, {1, 4, "X"}, {2, 5, "Z"}}, {5, 6}, "aXe[f]Yij"},
      // Off the text or off character boundaries: dropped.
      {"żółw i kot", {{1, 2, "?"}, {8, 40, "?"}, {0, 7, "W"}}, {8, 9}, "W [i] kot"},
      // A range that was removed reads as an empty middle.
      {"Ann met Bob", {{4, 7, ""}}, {4, 7}, "Ann [] Bob"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dump(pipeline::rewritten(c.text, c.replacements, c.range)), c.want) << c.text;
}

TEST(Rewritten, KeepsEighteenCharactersEachSide) {
  const std::string text = "0123456789abcdefghijKLMNOPQRSTUVWXYZ0123456789";
  const Excerpt e = pipeline::rewritten(text, {}, {20, 26});
  EXPECT_EQ(e.before, "\u2026" + text.substr(2, 18));
  EXPECT_EQ(e.mid, "KLMNOP");
  EXPECT_EQ(e.after, text.substr(26, 18) + "\u2026");
}

// Whatever replacements and range it gets, the excerpt is valid UTF-8, and a range that is exactly one
// applied replacement reads as that replacement's text.
TEST(Rewritten, StaysValidUtf8) {
  const std::string pieces[] = {"a", " ", "ż", "中", "😀", "é"};
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (std::uint32_t i = 0, n = next(40); i < n; ++i) text += pieces[next(6)];
    std::vector<pipeline::Rewrite> reps;
    for (std::uint32_t i = 0, n = next(5); i < n; ++i) {
      const std::size_t a = next(static_cast<std::uint32_t>(text.size() + 3));
      const std::size_t b = a + next(8);
      reps.emplace_back(a, b, pieces[next(6)] + "[" + std::to_string(i) + "]");
    }
    const std::size_t start = next(static_cast<std::uint32_t>(text.size() + 2));
    const ByteRange range{start, start + next(10)};
    const Excerpt e = pipeline::rewritten(text, reps, range);
    EXPECT_TRUE(unicode::is_valid_utf8(e.before + e.mid + e.after)) << text;
    if (!reps.empty() && std::get<0>(reps[0]) < std::get<1>(reps[0]) &&
        on_char_boundaries(text, std::get<0>(reps[0]), std::get<1>(reps[0])) &&
        reps.size() == 1) {
      const Excerpt whole = pipeline::rewritten(text, reps, {std::get<0>(reps[0]), std::get<1>(reps[0])});
      EXPECT_EQ(whole.mid, std::get<2>(reps[0])) << text;
    }
  }
}

// A scratch vault with one matter, locked for the test as processing locks it.
struct Matter {
  vault_test::Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  std::string id;
  std::optional<vault::MatterLock> lock;

  Matter() {
    auto state = vault.create_matter("Case", vault::PlaceholderStyle::Label);
    EXPECT_TRUE(state.has_value());
    id = state->meta.id;
    EXPECT_TRUE(vault.save(*state).has_value());
  }
  void take_lock() {
    auto held = vault.lock_matter(id);
    ASSERT_TRUE(held.has_value());
    lock.emplace(std::move(*held));
  }
  std::string state_file() const { return vault_test::slurp(vault.file_path(vault::FileKind::MatterState, id)); }
};

// A document with detections placed where their text first stands at or after `from`.
struct Doc {
  std::vector<std::string> paragraphs;
  std::vector<FlatDetection> detections;
  std::set<std::uint64_t> selection;
  std::vector<PlanItem> items;
  std::vector<pipeline::ValuePair> terms;

  FlatDetection& add(std::uint64_t para, std::string_view text, std::string label, bool ticked,
                     bool weak = false, std::size_t from = 0) {
    const std::size_t at = paragraphs.at(para).find(text, from);
    EXPECT_NE(at, std::string::npos) << text;
    FlatDetection d;
    d.detection.text = std::string(text);
    d.detection.label = std::move(label);
    d.detection.start = at;
    d.detection.end = at + text.size();
    d.detection.score = 0.9f;
    d.detection.weak = weak;
    d.para = para;
    d.index = detections.size();
    if (ticked) selection.insert(d.index);
    detections.push_back(d);
    return detections.back();
  }
  void item(std::uint64_t para, std::string_view original, std::string text, std::size_t from = 0) {
    const std::size_t at = paragraphs.at(para).find(original, from);
    ASSERT_NE(at, std::string::npos) << original;
    items.push_back({std::move(text), para, {at, at + original.size()}, false});
  }
};

rescan::LeakHit hit(std::string_view value, std::size_t para, std::uint8_t tag, bool common = false) {
  rescan::LeakHit h;
  h.label = "person";
  h.digest = rescan::digest16(value);
  h.paragraph = para;
  h.chars = unicode::char_count(value);
  h.common_word = common;
  h.tag = tag;
  return h;
}

struct Found {
  pipeline::ConflictResult result;
  std::string state_before, state_after;
};

Found run(Matter& m, const Doc& doc, std::span<const rescan::LeakHit> hits, const lexicon::Lexicon& matter = {},
          const lexicon::Lexicon& global = {}, bool aligned = true) {
  if (!m.lock) m.take_lock();
  Found f;
  f.state_before = m.state_file();
  const std::vector<std::string_view> parts(doc.paragraphs.size(), "body");
  const pipeline::ConflictRefs refs{doc.terms, doc.detections, doc.selection, doc.paragraphs,
                                    doc.items, parts,          matter,        global};
  f.result = pipeline::conflicts(hits, refs, aligned, pipeline::TrialContext{m.vault, *m.lock, {}});
  f.state_after = m.state_file();
  return f;
}

std::string places(const Conflict& c) {
  std::string out;
  for (const pipeline::ConflictPlace& p : c.places) {
    out += std::to_string(p.para) + ":" + std::to_string(p.char_start) + "-" + std::to_string(p.char_end) + " " +
           p.before + "{" + p.holder_before + "[" + p.hit + "]" + p.holder_after + "}" + p.after + ";";
  }
  return out;
}

TEST(Conflicts, UntickedAndListedDetectionHoldersWithATrialPlan) {
  Matter m;
  Doc doc{{"Acme signed.", "Shares of Acme Holdings Ltd rose.", "Ask Acme Bank today."}, {}, {}, {}, {}};
  doc.add(0, "Acme", "organization", true);
  doc.add(1, "Acme Holdings Ltd", "organization", false);         // not weak: the default ticks it
  doc.add(2, "Acme Bank", "organization", false, /*weak=*/true);  // weak: the default leaves it
  doc.item(0, "Acme", "[ORG 1]");
  doc.terms = {{"Acme", "organization"}};
  const rescan::LeakHit hits[] = {hit("Acme", 1, rescan::TAG_IN_KEPT), hit("Acme", 2, rescan::TAG_IN_KEPT)};

  const Found f = run(m, doc, hits);
  ASSERT_EQ(f.result.conflicts.size(), 2u);
  const Conflict& unticked = f.result.conflicts[0];
  const Conflict& listed = f.result.conflicts[1];
  EXPECT_EQ(unticked.source, HolderSource::Unticked);
  EXPECT_EQ(unticked.holder, "Acme Holdings Ltd");
  EXPECT_EQ(places(unticked), "1:10-14 Shares of {[Acme] Holdings Ltd} rose.;");
  EXPECT_EQ(listed.source, HolderSource::Listed);
  EXPECT_EQ(places(listed), "2:4-8 Ask {[Acme] Bank} today.;");
  for (const Conflict& c : f.result.conflicts) {
    EXPECT_EQ(c.text, "Acme");
    EXPECT_EQ(c.label, "organization");
    EXPECT_FALSE(c.list_reaches);
    EXPECT_EQ(c.replaced_places, 1u);
    ASSERT_TRUE(c.replaced);
    EXPECT_EQ(c.replaced->para, 0u);
    EXPECT_EQ(dump(c.replaced->line), "[Acme] signed.");
    EXPECT_EQ(dump(c.replaced->written), "[[ORG 1]] signed.");
    EXPECT_EQ(dump(c.left), "[Acme] signed.");
    EXPECT_FALSE(c.inside_replaced);
  }
  EXPECT_EQ(f.result.explained, (std::vector<pipeline::ExplainedValue>{{SurvivorKind::Kept, "Acme"}}));

  // The trial plan replaces each holder as a whole, with the placeholders a real plan gives it.
  auto state = m.vault.load_held(m.id);
  ASSERT_TRUE(state.has_value());
  std::set<std::uint64_t> all = {0, 1, 2};
  const pipeline::Plan trial = pipeline::plan_replacements(*state, doc.paragraphs, doc.detections, all, {});
  auto placeholder_at = [&](std::uint64_t para) {
    for (const PlanItem& i : trial.items)
      if (i.para == para) return i.text;
    return std::string("none");
  };
  EXPECT_EQ(dump(unticked.whole_replaced), "Shares of [" + placeholder_at(1) + "] rose.");
  EXPECT_EQ(dump(listed.whole_replaced), "Ask [" + placeholder_at(2) + "] today.");
  EXPECT_EQ(placeholder_at(1).find("Acme"), std::string::npos);
  // The trial plan's placeholders are never saved.
  EXPECT_EQ(f.state_after, f.state_before);
}

TEST(Conflicts, OneValueUnderTwoAllowListHolders) {
  Matter m;
  Doc doc{{"Falcon came.", "Office on Falcon Street.", "Depot on Falcon Road and Falcon again."}, {}, {}, {}, {}};
  doc.add(0, "Falcon", "person", true);
  doc.item(0, "Falcon", "[PERSON 1]");
  doc.terms = {{"Falcon", "person"}};
  const lexicon::Lexicon matter({}, {"Falcon Street"});
  const lexicon::Lexicon global({}, {"Falcon Road"});
  const rescan::LeakHit hits[] = {hit("Falcon", 2, rescan::TAG_SURVIVOR), hit("Falcon", 1, rescan::TAG_SURVIVOR)};

  const Found f = run(m, doc, hits, matter, global);
  ASSERT_EQ(f.result.conflicts.size(), 2u);
  const Conflict& street = f.result.conflicts[0];
  const Conflict& road = f.result.conflicts[1];
  EXPECT_EQ(street.source, HolderSource::Matter);
  EXPECT_EQ(street.holder, "Falcon Street");
  EXPECT_EQ(places(street), "1:10-16 Office on {[Falcon] Street}.;");
  EXPECT_EQ(road.source, HolderSource::Global);
  EXPECT_EQ(road.holder, "Falcon Road");
  EXPECT_EQ(places(road), "2:9-15 Depot on {[Falcon] Road} and Falcon again.;");
  // Shared by both: the replaced example, its count and the place left as written.
  EXPECT_EQ(street.replaced, road.replaced);
  EXPECT_EQ(street.replaced_places, 1u);
  EXPECT_EQ(road.replaced_places, 1u);
  EXPECT_EQ(dump(street.left), "[Falcon] came.");
  EXPECT_EQ(street.left, road.left);
  EXPECT_TRUE(street.list_reaches);
  EXPECT_EQ(dump(street.inside_replaced), "Office on [[PERSON 1] Street].");
  EXPECT_EQ(dump(road.inside_replaced), "Depot on [[PERSON 1] Road] and Falcon again.");
  // The second "Falcon" of paragraph 2 has no holder: the value is not explained.
  EXPECT_TRUE(f.result.explained.empty());
}

TEST(Conflicts, OnlyKeptAndUndetectedHitsInParagraphsTakePart) {
  Matter m;
  Doc doc{{"Falcon came.", "Office on Falcon Street."}, {}, {}, {}, {}};
  doc.add(0, "Falcon", "person", true);
  doc.item(0, "Falcon", "[PERSON 1]");
  doc.terms = {{"Falcon", "person"}};
  const lexicon::Lexicon matter({}, {"Falcon Street"});
  rescan::LeakHit in_package = hit("Falcon", 1, rescan::TAG_SURVIVOR);
  in_package.place = rescan::PackagePlace{};
  const std::pair<std::string, std::vector<rescan::LeakHit>> cases[] = {
      {"package place", {in_package}},
      {"common", {hit("Falcon", 1, rescan::TAG_SURVIVOR, true)}},
      {"placeholder", {hit("Falcon", 1, rescan::TAG_SURVIVOR), hit("Falcon", 0, rescan::TAG_ENCLOSED)}},
      {"outside", {hit("Falcon", 1, rescan::TAG_OUTSIDE_MODEL)}},
      {"no term", {hit("Hawk", 1, rescan::TAG_SURVIVOR)}},
  };
  for (const auto& [name, hits] : cases) {
    const Found f = run(m, doc, hits, matter);
    EXPECT_TRUE(f.result.conflicts.empty()) << name;
    EXPECT_TRUE(f.result.explained.empty()) << name;
  }
  // The same hit counts as undetected, and nothing when the copy's paragraphs do not correspond.
  const rescan::LeakHit undetected[] = {hit("Falcon", 1, rescan::TAG_SURVIVOR)};
  EXPECT_EQ(run(m, doc, undetected, matter).result.conflicts.size(), 1u);
  const Found unaligned = run(m, doc, undetected, matter, {}, false);
  EXPECT_TRUE(unaligned.result.conflicts.empty());
  EXPECT_TRUE(unaligned.result.explained.empty());
}

TEST(Conflicts, EllipsisOnlyWhenMoreThanEighteenCharactersPrecede) {
  Matter m;
  const std::pair<std::string, std::string> cases[] = {
      {"12345678901234567 Falcon Street", "12345678901234567 "},           // exactly 18 before
      {"x12345678901234567 Falcon Street", "\u202612345678901234567 "},    // 19 before
      {"żółć 678901234567 Falcon Street", "żółć 678901234567 "},           // 18 characters, more bytes
  };
  for (const auto& [para, before] : cases) {
    Doc doc{{"Falcon came.", para}, {}, {}, {}, {}};
    doc.add(0, "Falcon", "person", true);
    doc.item(0, "Falcon", "[PERSON 1]");
    doc.terms = {{"Falcon", "person"}};
    const rescan::LeakHit hits[] = {hit("Falcon", 1, rescan::TAG_SURVIVOR)};
    const Found f = run(m, doc, hits, lexicon::Lexicon({}, {"Falcon Street"}));
    ASSERT_EQ(f.result.conflicts.size(), 1u) << para;
    ASSERT_EQ(f.result.conflicts[0].places.size(), 1u);
    EXPECT_EQ(f.result.conflicts[0].places[0].before, before) << para;
    EXPECT_EQ(f.result.conflicts[0].places[0].after, "") << para;
  }
}

TEST(Conflicts, ListReachesOnlyOccurrencesWrittenAsTheValue) {
  Matter m;
  Doc doc{{"Falcon came.", "FALCON STREET is closed."}, {}, {}, {}, {}};
  doc.add(0, "Falcon", "person", true);
  doc.item(0, "Falcon", "[PERSON 1]");
  doc.terms = {{"Falcon", "person"}};
  const rescan::LeakHit hits[] = {hit("Falcon", 1, rescan::TAG_SURVIVOR)};
  const Found f = run(m, doc, hits, lexicon::Lexicon({}, {"FALCON STREET"}));
  ASSERT_EQ(f.result.conflicts.size(), 1u);
  const Conflict& c = f.result.conflicts[0];
  EXPECT_EQ(c.holder, "FALCON STREET");
  EXPECT_EQ(places(c), "1:0-6 {[FALCON] STREET} is closed.;");
  // A list term of the value would not reach "FALCON": no inside excerpt is offered.
  EXPECT_FALSE(c.list_reaches);
  EXPECT_FALSE(c.inside_replaced);
}

// The refusal of processing carries the conflicts and leaves out the survivors they explain.
TEST(Conflicts, ProcessingRefusesWithTheConflictInsteadOfTheSurvivor) {
  Matter m;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(m.vault, m.id, std::vector<std::string>{"Falcon"}, "person"));
  ASSERT_TRUE(pipeline::add_allow_terms(m.vault, m.id, std::vector<std::string>{"Falcon Street"}));
  const fs::path in = m.dir.path() / "note.txt";
  vault_test::spit(in, "Falcon came.\nThe office is on Falcon Street.\n");
  const std::string before = m.state_file();

  auto loaded = m.vault.load(m.id);
  ASSERT_TRUE(loaded.has_value());
  auto doc = pipeline::prepare(*loaded, in, "share", nullptr, nullptr);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // A detector honouring the allow list reports nothing inside "Falcon Street".
  std::erase_if(doc->detections, [](const FlatDetection& d) { return d.para == 1; });
  ASSERT_EQ(doc->detections.size(), 1u);
  m.take_lock();
  auto state = m.vault.load_held(m.id);
  ASSERT_TRUE(state.has_value());
  const report::Seed seed{};
  auto out = pipeline::process_prepared_for_review(m.vault, *m.lock, *state, std::move(*doc), in, "share", {0},
                                                   {}, false, "1.2.3", seed, pdf::RedactMode::Auto, nullptr,
                                                   std::nullopt);
  ASSERT_FALSE(out.has_value());
  const auto* refusal = std::get_if<pipeline::Refusal>(&out.error());
  ASSERT_NE(refusal, nullptr) << pipeline::error_text(out.error());
  EXPECT_TRUE(refusal->survivors.empty());
  EXPECT_FALSE(refusal->message.empty());
  ASSERT_EQ(refusal->conflicts.size(), 1u);
  const Conflict& c = refusal->conflicts[0];
  EXPECT_EQ(c.text, "Falcon");
  EXPECT_EQ(c.source, HolderSource::Matter);
  EXPECT_EQ(pipeline::holder_source_code(c.source), "matter");
  EXPECT_EQ(c.holder, "Falcon Street");
  EXPECT_EQ(places(c), "1:17-23 The office is on {[Falcon] Street}.;");
  EXPECT_TRUE(c.list_reaches);
  EXPECT_EQ(c.replaced_places, 1u);
  ASSERT_TRUE(c.replaced);
  EXPECT_EQ(c.replaced->para, 0u);
  EXPECT_EQ(c.replaced->char_start, 0u);
  EXPECT_EQ(c.replaced->char_end, 6u);
  const std::string placeholder = c.replaced->written.mid;
  EXPECT_EQ(placeholder.find("Falcon"), std::string::npos);
  EXPECT_EQ(dump(c.replaced->written), "[" + placeholder + "] came.");
  EXPECT_EQ(dump(c.inside_replaced), "The office is on [" + placeholder + " Street].");
  EXPECT_FALSE(c.whole_replaced);
  EXPECT_FALSE(fs::exists(m.dir.path() / "Redacted"));
  EXPECT_EQ(m.state_file(), before);
}


// Which text holds an unreplaced occurrence, first match wins: the longest unticked detection without a
// piece (the later on equal length), then the matter's allow list, then the global one.
TEST(Conflicts, HolderChoice) {
  struct Case {
    std::string name;
    std::function<void(Doc&)> setup;  // adds to paragraph 1 "Call Falcon Street Office now."
    std::vector<std::string> matter_allow, global_allow;
    std::string want;  // "source holder", or "-" for no conflict
  };
  const Case cases[] = {
      {"later of two equal",
       [](Doc& d) {
         d.add(1, "Falcon Street", "location", false);
         d.add(1, "Falcon Street", "address", false).detection.text = "FALCON STREET";
       },
       {},
       {},
       "unticked FALCON STREET"},
      {"longest wins",
       [](Doc& d) {
         d.add(1, "Falcon Street Office", "organization", false);
         d.add(1, "Falcon Street", "location", false);
       },
       {},
       {},
       "unticked Falcon Street Office"},
      {"ticked is no holder",
       [](Doc& d) { d.add(1, "Falcon Street", "location", true); },
       {},
       {"Falcon Street"},
       "global Falcon Street"},
      {"a piece is no holder",
       [](Doc& d) { d.add(1, "Falcon Street", "person", false).piece = pipeline::Piece{"Falcon Street", {}, 1, true}; },
       {"Falcon Street Office"},
       {},
       "matter Falcon Street Office"},
      {"the value itself is no holder",
       [](Doc& d) { d.add(1, "Falcon", "person", false); },
       {},
       {},
       "-"},
      {"detection before the allow lists",
       [](Doc& d) { d.add(1, "Falcon Street", "location", false, true); },
       {"Falcon Street Office"},
       {"Call Falcon Street"},
       "listed Falcon Street"},
      {"matter before global",
       [](Doc&) {},
       {"Falcon Street"},
       {"Falcon Street Office now"},
       "matter Falcon Street"},
      {"an allow term equal to the value holds nothing",
       [](Doc&) {},
       {"Falcon"},
       {},
       "-"},
  };
  for (const Case& c : cases) {
    Matter m;
    Doc doc{{"Falcon came.", "Call Falcon Street Office now."}, {}, {}, {}, {}};
    doc.add(0, "Falcon", "person", true);
    doc.item(0, "Falcon", "[PERSON 1]");
    doc.terms = {{"Falcon", "person"}};
    c.setup(doc);
    const rescan::LeakHit hits[] = {hit("Falcon", 1, rescan::TAG_IN_KEPT)};
    const Found f = run(m, doc, hits, lexicon::Lexicon({}, c.matter_allow), lexicon::Lexicon({}, c.global_allow));
    if (c.want == "-") {
      EXPECT_TRUE(f.result.conflicts.empty()) << c.name;
      EXPECT_TRUE(f.result.explained.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(f.result.conflicts.size(), 1u) << c.name;
    const Conflict& got = f.result.conflicts[0];
    EXPECT_EQ(std::string(pipeline::holder_source_code(got.source)) + " " + got.holder, c.want) << c.name;
    EXPECT_EQ(got.places.size(), 1u) << c.name;
    EXPECT_EQ(f.result.explained.size(), 1u) << c.name;
  }
}

// Two values under one unticked holder: the place left as written leaves both values of that holder.
TEST(Conflicts, LeftLeavesEveryValueOfTheSameHolder) {
  Matter m;
  Doc doc{{"Ann and Lee signed.", "Write to Ann Lee Ltd today."}, {}, {}, {}, {}};
  doc.add(0, "Ann", "person", true);
  doc.add(0, "Lee", "person", true);
  doc.add(1, "Ann Lee Ltd", "organization", false);
  doc.item(0, "Ann", "[P1]");
  doc.item(0, "Lee", "[P2]");
  doc.terms = {{"Ann", "person"}, {"Lee", "person"}};
  const rescan::LeakHit hits[] = {hit("Ann", 1, rescan::TAG_IN_KEPT), hit("Lee", 1, rescan::TAG_IN_KEPT)};
  const Found f = run(m, doc, hits);
  ASSERT_EQ(f.result.conflicts.size(), 2u);
  EXPECT_EQ(f.result.conflicts[0].text, "Ann");
  EXPECT_EQ(f.result.conflicts[1].text, "Lee");
  EXPECT_EQ(dump(f.result.conflicts[0].left), "[Ann] and Lee signed.");
  EXPECT_EQ(dump(f.result.conflicts[1].left), "Ann and [Lee] signed.");
  EXPECT_EQ(dump(f.result.conflicts[0].replaced->written), "[[P1]] and [P2] signed.");
  ASSERT_TRUE(f.result.conflicts[0].whole_replaced);
  EXPECT_EQ(f.result.conflicts[0].whole_replaced, f.result.conflicts[1].whole_replaced);
}

// Groups are made in hit order but the conflicts come sorted by the first place; a group with a
// paragraph that has no unreplaced occurrence, or a paragraph out of range, is not explained.
TEST(Conflicts, OrderAndExplainedValues) {
  Matter m;
  Doc doc{{"Falcon and Hawk came.", "Ask Hawk Bank.", "At Falcon Street, Falcon Road."}, {}, {}, {}, {}};
  doc.add(0, "Falcon", "person", true);
  doc.add(0, "Hawk", "person", true);
  doc.item(0, "Falcon", "[P1]");
  doc.item(0, "Hawk", "[P2]");
  doc.terms = {{"Falcon", "person"}, {"Hawk", "person"}};
  const lexicon::Lexicon matter({}, {"Falcon Street", "Falcon Road", "Hawk Bank"});
  struct Case {
    std::string name;
    std::vector<rescan::LeakHit> hits;
    std::string want_order;
    std::vector<std::string> want_explained;
  };
  const Case cases[] = {
      {"both held", {hit("Falcon", 2, rescan::TAG_SURVIVOR), hit("Hawk", 1, rescan::TAG_SURVIVOR)},
       "Hawk@1 Falcon@2 Falcon@2 ", {"Falcon", "Hawk"}},
      {"replaced paragraph", {hit("Hawk", 1, rescan::TAG_SURVIVOR), hit("Hawk", 0, rescan::TAG_SURVIVOR)},
       "Hawk@1 ", {}},
      {"paragraph out of range", {hit("Hawk", 1, rescan::TAG_SURVIVOR), hit("Hawk", 7, rescan::TAG_SURVIVOR)},
       "Hawk@1 ", {}},
  };
  for (const Case& c : cases) {
    const Found f = run(m, doc, c.hits, matter);
    std::string order;
    for (const Conflict& x : f.result.conflicts) order += x.text + "@" + std::to_string(x.places.front().para) + " ";
    EXPECT_EQ(order, c.want_order) << c.name;
    std::vector<std::string> explained;
    for (const auto& [kind, value] : f.result.explained) explained.push_back(value);
    EXPECT_EQ(explained, c.want_explained) << c.name;
  }
}

// A matter that cannot be read again only leaves out the whole-replaced excerpts.
TEST(Conflicts, UnreadableMatterLeavesOutTheTrialPlan) {
  Matter m;
  Doc doc{{"Acme signed.", "Shares of Acme Holdings Ltd rose."}, {}, {}, {}, {}};
  doc.add(0, "Acme", "organization", true);
  doc.add(1, "Acme Holdings Ltd", "organization", false);
  doc.item(0, "Acme", "[ORG 1]");
  doc.terms = {{"Acme", "organization"}};
  m.take_lock();
  vault_test::spit(m.vault.file_path(vault::FileKind::MatterState, m.id), "not a matter");
  const rescan::LeakHit hits[] = {hit("Acme", 1, rescan::TAG_IN_KEPT)};
  const Found f = run(m, doc, hits);
  ASSERT_EQ(f.result.conflicts.size(), 1u);
  EXPECT_EQ(f.result.conflicts[0].source, HolderSource::Unticked);
  EXPECT_FALSE(f.result.conflicts[0].whole_replaced);
  EXPECT_TRUE(f.result.conflicts[0].replaced);
  EXPECT_EQ(f.state_after, "not a matter");
}

// Only whole replacements count as places where the value is replaced.
TEST(Conflicts, PiecesAreNotReplacedPlaces) {
  Matter m;
  Doc doc{{"Falcon Lee came.", "Falcon came too.", "Office on Falcon Street."}, {}, {}, {}, {}};
  doc.add(0, "Falcon", "person", true);
  doc.add(1, "Falcon", "person", true);
  doc.items.push_back({"[PERSON 1]", 0, {0, 6}, true});
  doc.item(1, "Falcon", "[PERSON 2]");
  doc.terms = {{"Falcon", "person"}};
  const rescan::LeakHit hits[] = {hit("Falcon", 2, rescan::TAG_SURVIVOR)};
  const Found f = run(m, doc, hits, lexicon::Lexicon({}, {"Falcon Street"}));
  ASSERT_EQ(f.result.conflicts.size(), 1u);
  const Conflict& c = f.result.conflicts[0];
  EXPECT_EQ(c.replaced_places, 1u);
  ASSERT_TRUE(c.replaced);
  EXPECT_EQ(c.replaced->para, 1u);
  EXPECT_EQ(dump(c.inside_replaced), "Office on [[PERSON 2] Street].");
}


// Random documents of a few words: every held place is a whole-word occurrence inside its holder, the
// conflicts come sorted, and nothing in the call fails or reads out of bounds.
TEST(Conflicts, RandomDocumentsGiveSoundPlaces) {
  Matter m;
  m.take_lock();
  const std::string words[] = {"Ann", "Lee", "Żółw", "Acme", "Bank", "of", "中文", "and"};
  const lexicon::Lexicon matter({}, {"Ann Lee", "Acme Bank", "Żółw and"});
  const lexicon::Lexicon global({}, {"Lee of", "中文 Ann"});
  std::uint32_t seed = 777;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::size_t found = 0;
  for (int round = 0; round < 150; ++round) {
    Doc doc;
    for (std::uint32_t p = 0, n = 1 + next(4); p < n; ++p) {
      std::string para;
      for (std::uint32_t w = 0, k = 1 + next(7); w < k; ++w) para += (w ? " " : "") + words[next(8)];
      doc.paragraphs.push_back(para);
    }
    // Detections of one or two words, some ticked; an item per ticked detection that overlaps no other.
    for (std::size_t p = 0; p < doc.paragraphs.size(); ++p) {
      const std::string& para = doc.paragraphs[p];
      std::vector<std::size_t> starts{0};
      for (std::size_t i = 0; i < para.size(); ++i)
        if (para[i] == ' ') starts.push_back(i + 1);
      for (std::size_t w = 0; w < starts.size(); ++w) {
        if (next(3) == 0) continue;
        const std::size_t span = 1 + next(2);
        const std::size_t end = w + span < starts.size() ? starts[w + span] - 1 : para.size();
        const std::string text = para.substr(starts[w], end - starts[w]);
        const bool ticked = next(2) == 0;
        FlatDetection& d = doc.add(p, text, "person", ticked, next(3) == 0, starts[w]);
        const bool free = std::none_of(doc.items.begin(), doc.items.end(), [&](const PlanItem& i) {
          return i.para == p && i.range.start < d.detection.end && d.detection.start < i.range.end;
        });
        if (ticked && free) doc.items.push_back({"[P" + std::to_string(d.index) + "]", p, {d.detection.start, d.detection.end}, false});
        if (ticked && std::none_of(doc.terms.begin(), doc.terms.end(), [&](const auto& t) { return t.first == text; }))
          doc.terms.emplace_back(text, "person");
      }
    }
    std::vector<rescan::LeakHit> hits;
    for (const auto& [value, label] : doc.terms)
      for (std::size_t p = 0; p <= doc.paragraphs.size(); ++p)
        if ((p == doc.paragraphs.size() || doc.paragraphs[p].find(value) != std::string::npos) && next(3) != 0)
          hits.push_back(hit(value, p, next(2) ? rescan::TAG_IN_KEPT : rescan::TAG_SURVIVOR));
    const Found f = run(m, doc, hits, matter, global);
    EXPECT_EQ(f.state_after, f.state_before);
    for (std::size_t i = 0; i < f.result.conflicts.size(); ++i) {
      const Conflict& c = f.result.conflicts[i];
      ASSERT_FALSE(c.places.empty());
      if (i > 0) {
        const auto& prev = f.result.conflicts[i - 1].places.front();
        EXPECT_LE(std::pair(prev.para, prev.char_start), std::pair(c.places.front().para, c.places.front().char_start));
      }
      for (const pipeline::ConflictPlace& place : c.places) {
        EXPECT_EQ(place.holder_before + place.hit + place.holder_after, c.holder) << c.text;
        const std::string& para = doc.paragraphs.at(place.para);
        std::string before = place.before;
        if (before.starts_with("\u2026")) before.erase(0, 3);
        EXPECT_NE(para.find(before + place.holder_before + place.hit), std::string::npos) << para;
        EXPECT_EQ(unicode::char_count(place.hit), place.char_end - place.char_start);
      }
      if (c.source == HolderSource::Unticked || c.source == HolderSource::Listed) EXPECT_FALSE(c.list_reaches);
      ++found;
    }
  }
  EXPECT_GT(found, 20u) << "the documents should give conflicts";
}


// With a detection holder present, the inside excerpt of an allow-list holder is made from the trial
// plan, so both ways out show the placeholders one plan would give.
TEST(Conflicts, InsideExcerptUsesTheTrialPlanWhenThereIsOne) {
  Matter m;
  Doc doc{{"Falcon came.", "Office on Falcon Street.", "Ask Falcon Bank today."}, {}, {}, {}, {}};
  doc.add(0, "Falcon", "person", true);
  doc.add(2, "Falcon Bank", "organization", false);
  doc.item(0, "Falcon", "[PERSON 9]");
  doc.terms = {{"Falcon", "person"}};
  const rescan::LeakHit hits[] = {hit("Falcon", 1, rescan::TAG_SURVIVOR), hit("Falcon", 2, rescan::TAG_IN_KEPT)};
  const Found f = run(m, doc, hits, lexicon::Lexicon({}, {"Falcon Street"}));
  ASSERT_EQ(f.result.conflicts.size(), 2u);
  const Conflict& street = f.result.conflicts[0];
  const Conflict& bank = f.result.conflicts[1];
  ASSERT_EQ(street.source, HolderSource::Matter);
  ASSERT_EQ(bank.source, HolderSource::Unticked);

  auto state = m.vault.load_held(m.id);
  ASSERT_TRUE(state.has_value());
  const std::set<std::uint64_t> both = {0, 1};
  const pipeline::Plan trial = pipeline::plan_replacements(*state, doc.paragraphs, doc.detections, both, {});
  std::string falcon, falcon_bank;
  for (const PlanItem& i : trial.items) (i.para == 0 ? falcon : falcon_bank) = i.text;
  ASSERT_FALSE(falcon.empty());
  EXPECT_EQ(dump(street.inside_replaced), "Office on [" + falcon + " Street].");
  EXPECT_EQ(dump(bank.whole_replaced), "Ask [" + falcon_bank + "] today.");
  // The replaced example stays that of the plan itself.
  EXPECT_EQ(dump(street.replaced->written), "[[PERSON 9]] came.");
  EXPECT_EQ(f.state_after, f.state_before);
}

}  // namespace
