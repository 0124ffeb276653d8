#include "desktop/src/pipeline/suggestions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/canon.h"

namespace {

using detect::SourceCase;
using pipeline::FlatDetection;

FlatDetection det(std::uint64_t index, std::string text, std::string label,
                  SourceCase source = SourceCase::Model) {
  FlatDetection f;
  f.detection.text = std::move(text);
  f.detection.label = std::move(label);
  f.detection.source = source;
  f.detection.end = f.detection.text.size();
  f.index = index;
  f.para = index;
  return f;
}

std::vector<std::string> paras_of(const std::vector<FlatDetection>& flat) {
  std::vector<std::string> out;
  for (const auto& f : flat) out.push_back(f.detection.text);
  return out;
}

// Two names that grouping proposes to merge: the shorter stands inside the longer as a word.
std::vector<FlatDetection> two_spellings() {
  return {det(0, "Acme Holdings Group", "organization"), det(1, "Acme Holdings", "organization")};
}

TEST(MergeSuggestions, NoDetectionsNoSuggestions) {
  EXPECT_TRUE(pipeline::merge_suggestions({}, {}, {}).empty());
}

TEST(MergeSuggestions, EarlierDecisionOfTheMatterIsNotSuggestedAgain) {
  const auto flat = two_spellings();
  const auto paras = paras_of(flat);
  const auto fresh = pipeline::merge_suggestions({}, paras, flat);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].keep_surface, "Acme Holdings Group");
  EXPECT_EQ(fresh[0].merge_rep, 1u);
  EXPECT_EQ(fresh[0].merge_count, 1u);

  vault::MatterState state;
  const auto groups =
      alias::group_entities(std::vector<detect::Detection>{flat[0].detection, flat[1].detection}).groups;
  state.merge_decisions.emplace_back(pipeline::canon_of(groups[0].cls, groups[0].key),
                                     pipeline::canon_of(groups[1].cls, groups[1].key));
  EXPECT_TRUE(pipeline::merge_suggestions(state, paras, flat).empty());
}

TEST(MergeSuggestions, RoleTermsAndStopItemsNeverAppear) {
  auto flat = two_spellings();
  flat[1].detection.source = SourceCase::RoleTerm;
  EXPECT_TRUE(pipeline::merge_suggestions({}, paras_of(flat), flat).empty());
  flat[1].detection.source = SourceCase::StopItem;
  EXPECT_TRUE(pipeline::merge_suggestions({}, paras_of(flat), flat).empty());
}

TEST(MergeSuggestions, ShortFormOfItsRootIsNotSuggested) {
  const std::vector<FlatDetection> flat = {det(0, "Acme Holdings Ltd", "organization"),
                                           det(1, "Acme Holdings", "organization", SourceCase::ShortForm)};
  EXPECT_TRUE(pipeline::merge_suggestions({}, paras_of(flat), flat).empty());
}

TEST(DocumentCandidates, PersonShortFormOfTwoPersonsKeepsBoth) {
  const std::vector<detect::Detection> dets = {
      det(0, "Jan Nowak", "person").detection, det(1, "Jan Kowalski", "person").detection,
      det(2, "Jan", "person", SourceCase::PersonShortForm).detection,
      det(3, "Nowak", "person", SourceCase::PersonShortForm).detection};
  const auto groups = alias::group_entities(dets).groups;
  ASSERT_EQ(groups.size(), 4u);
  const auto cands = pipeline::document_candidates(dets, groups, {});
  EXPECT_EQ(cands[2], (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(cands[3], (std::vector<std::size_t>{0}));
  EXPECT_TRUE(cands[0].empty());
}

TEST(DocumentCandidates, DeclinedFormLinksToItsBase) {
  const std::vector<detect::Detection> dets = {det(0, "Jan Nowak", "person").detection,
                                               det(1, "Nowakowi", "person", SourceCase::Inflection).detection,
                                               det(2, "Maria Lis", "person").detection};
  const auto groups = alias::group_entities(dets).groups;
  const auto cands = pipeline::document_candidates(dets, groups, {{}, true});
  EXPECT_EQ(cands[1], (std::vector<std::size_t>{0}));
}

}  // namespace
