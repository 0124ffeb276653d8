#include "desktop/src/pipeline/short_form_steps.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/pipeline/suggestions.h"

namespace {

using detect::DetectionKind;
using detect::SourceCase;
using pipeline::FlatDetection;

// A detection of `text` at its first occurrence in paragraph `para`.
FlatDetection at(const std::vector<std::string>& paras, std::uint64_t para, std::string text,
                 std::string label, SourceCase source = SourceCase::Model, bool weak = false) {
  FlatDetection f;
  f.detection.start = paras[para].find(text);
  f.detection.end = f.detection.start + text.size();
  f.detection.text = std::move(text);
  f.detection.label = std::move(label);
  f.detection.source = source;
  f.detection.kind = source == SourceCase::Model ? DetectionKind::ModelReading : DetectionKind::RuleMatch;
  f.detection.score = 0.5F;
  f.detection.weak = weak;
  f.para = para;
  return f;
}

const detect::Detection* find(const std::vector<detect::Detection>& forms, std::string_view text) {
  for (const auto& d : forms)
    if (d.text == text) return &d;
  return nullptr;
}

TEST(ShortForms, UndetectedShortFormBecomesAnExtraForm) {
  const std::vector<std::string> paras = {"ACME Holdings Sp. z o.o. sells goods.",
                                          "Then ACME Holdings paid."};
  std::vector<FlatDetection> flat = {at(paras, 0, "ACME Holdings Sp. z o.o.", "organization")};
  std::vector<detect::Detection> extra;
  pipeline::adopt_short_forms(flat, paras, {}, extra);
  const auto* form = find(extra, "ACME Holdings");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->label, "organization");
  EXPECT_EQ(form->source.which, SourceCase::ShortForm);
  EXPECT_FLOAT_EQ(form->score, 0.7F);
  EXPECT_EQ(form->start, 0u);
  EXPECT_EQ(form->end, 0u);
}

TEST(ShortForms, ExistingDetectionIsRelabelled) {
  const std::vector<std::string> paras = {"ACME Holdings Sp. z o.o. sells goods.",
                                          "Then ACME Holdings paid."};
  std::vector<FlatDetection> flat = {at(paras, 0, "ACME Holdings Sp. z o.o.", "organization"),
                                     at(paras, 1, "ACME Holdings", "address", SourceCase::Model, true)};
  std::vector<detect::Detection> extra;
  pipeline::adopt_short_forms(flat, paras, {}, extra);
  EXPECT_EQ(find(extra, "ACME Holdings"), nullptr);
  EXPECT_EQ(flat[1].detection.label, "organization");
  EXPECT_EQ(flat[1].detection.source.which, SourceCase::ShortForm);
  EXPECT_FALSE(flat[1].detection.weak);
  EXPECT_FLOAT_EQ(flat[1].detection.score, 0.7F);
}

TEST(ShortForms, ModelReadingRunningIntoARoleTermIsTrimmed) {
  const struct {
    std::string reading;
    bool trimmed;
  } CASES[] = {
      {"ACME Holdings Sp. z o.o. Seller", true},
      {"ACME Holdings Sp. z o.o. Warsaw", false},
      {"ACME Holdings Sp. z o.o. which sells", true},
  };
  for (const auto& c : CASES) {
    const std::vector<std::string> paras = {"ACME Holdings Sp. z o.o. is a company.", c.reading + " here."};
    std::vector<FlatDetection> flat = {at(paras, 0, "ACME Holdings Sp. z o.o.", "organization"),
                                       at(paras, 1, c.reading, "organization")};
    std::vector<detect::Detection> extra;
    pipeline::adopt_short_forms(flat, paras, {}, extra);
    EXPECT_EQ(flat[1].detection.text == "ACME Holdings Sp. z o.o.", c.trimmed) << c.reading;
    if (c.trimmed) {
      EXPECT_EQ(flat[1].detection.end, flat[1].detection.start + flat[1].detection.text.size());
    }
  }
}

// A short form that an address holds too: left to the address for a name the model read, taken for
// a name on the must-redact list.
TEST(ShortForms, ShortFormInsideAnAddressIsTakenOnlyForAListedName) {
  const std::vector<std::string> paras = {"Falcon Sp. z o.o. agreed. Falcon signed.",
                                          "Office: 1 Falcon Street."};
  for (const SourceCase source : {SourceCase::Model, SourceCase::UserList, SourceCase::OverlayList}) {
    std::vector<FlatDetection> flat = {
        at(paras, 0, "Falcon Sp. z o.o.", "organization", source),
        at(paras, 1, "1 Falcon Street", "EN_STREET_ADDR", SourceCase::RulePattern)};
    std::vector<detect::Detection> extra;
    pipeline::adopt_short_forms(flat, paras, {}, extra);
    const auto* form = find(extra, "Falcon");
    EXPECT_EQ(form != nullptr, source != SourceCase::Model) << static_cast<int>(source);
    if (form) {
      EXPECT_EQ(form->label, "organization");
    }
  }
}

TEST(ShortForms, NoOrganisationChangesNothing) {
  const std::vector<std::string> paras = {"Jan Nowak met Anna Lis."};
  std::vector<FlatDetection> flat = {at(paras, 0, "Jan Nowak", "person"), at(paras, 0, "Anna Lis", "person")};
  const auto before = flat;
  std::vector<detect::Detection> extra;
  pipeline::adopt_short_forms(flat, paras, {}, extra);
  EXPECT_EQ(flat, before);
  EXPECT_TRUE(extra.empty());
}

TEST(PersonShortForms, SharedGivenNameIsNotAdopted) {
  const std::vector<std::string> paras = {"Jan Nowak and Jan Kowalski met.",
                                          "Later Jan left and Kowalski stayed."};
  std::vector<FlatDetection> flat = {at(paras, 0, "Jan Nowak", "person"),
                                     at(paras, 0, "Jan Kowalski", "person")};
  std::vector<detect::Detection> extra;
  pipeline::adopt_person_short_forms(flat, paras, extra);
  std::vector<std::string> texts;
  for (const auto& d : extra) texts.push_back(d.text);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Jan"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Kowalski"), 1);
  for (const auto& d : extra) EXPECT_EQ(d.source.which, SourceCase::PersonShortForm);
}

// A surname that an address holds too: left to the address for a name the model read, taken as the
// person's short form for a name on the must-redact list.
TEST(PersonShortForms, SurnameInsideAnAddressIsTakenOnlyForAListedName) {
  const std::vector<std::string> paras = {"Anna Falcon agreed. Ms Falcon signed.",
                                          "Office: 1 Falcon Street."};
  for (const SourceCase source : {SourceCase::Model, SourceCase::UserList, SourceCase::OverlayList}) {
    std::vector<FlatDetection> flat = {
        at(paras, 0, "Anna Falcon", "person", source),
        at(paras, 1, "1 Falcon Street", "EN_STREET_ADDR", SourceCase::RulePattern)};
    std::vector<detect::Detection> extra;
    pipeline::adopt_person_short_forms(flat, paras, extra);
    const auto* form = find(extra, "Falcon");
    EXPECT_EQ(form != nullptr, source != SourceCase::Model) << static_cast<int>(source);
    if (form) {
      EXPECT_EQ(form->label, "person");
    }
  }
}

}  // namespace
