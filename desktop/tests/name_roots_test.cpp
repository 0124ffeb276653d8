#include "desktop/src/pipeline/name_roots.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Numbering, ApartByNumbering) {
  const struct {
    std::string_view a, b;
    bool apart;
  } CASES[] = {
      {"Annex", "Annex nr 3", true},
      {"Contract", "Contract draft", false},
      {"Agreement", "Agreement of Clause and Section", false},
      {"Agreement", "Agreement 12 March 2020", true},
      {"Schedule 2", "Schedule", true},
      {"Clause (4.2a)", "Clause", true},
      {"Annex", "Annex A-12", true},
      {"Annex", "Annex A12", false},
      {"", "Annex 3", false},
      {"Annex", "Appendix 3", false},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(pipeline::apart_by_numbering(c.a, c.b), c.apart) << c.a << " / " << c.b;
}

TEST(Numbering, NumberOrDate) {
  const struct {
    std::string_view text;
    bool yes;
  } CASES[] = {
      {"2020.", true}, {"A1", false},  {"12 March 2020", true}, {" 1.234,50: ", true},
      {"", false},     {"...", false}, {"March", false},        {"12 March 2020 Ltd", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(pipeline::number_or_date(c.text), c.yes) << c.text;
}

detect::Detection det(std::string text, std::string label, detect::SourceCase source) {
  detect::Detection d;
  d.text = std::move(text);
  d.label = std::move(label);
  d.source = source;
  return d;
}

TEST(ShortFormRoots, ShortFormGroupJoinsItsFullName) {
  const std::vector<detect::Detection> dets = {
      det("ACME Holdings Sp. z o.o.", "organization", detect::SourceCase::Model),
      det("ACME Holdings", "organization", detect::SourceCase::ShortForm),
      det("Jan Nowak", "person", detect::SourceCase::Model),
  };
  const alias::Grouping grouping = alias::group_entities(dets);
  ASSERT_EQ(grouping.groups.size(), 3u);
  EXPECT_EQ(pipeline::short_form_roots(dets, grouping.groups), (std::vector<std::size_t>{0, 0, 2}));

  // The same short form found by the model is no short-form group: it keeps its root.
  std::vector<detect::Detection> model = dets;
  model[1].source = detect::SourceCase::Model;
  EXPECT_EQ(pipeline::short_form_roots(model, alias::group_entities(model).groups),
            (std::vector<std::size_t>{0, 1, 2}));

  // One organisation alone: every group is its own root.
  const std::vector<detect::Detection> one = {dets[1], dets[2]};
  EXPECT_EQ(pipeline::short_form_roots(one, alias::group_entities(one).groups),
            (std::vector<std::size_t>{0, 1}));
}

TEST(DefinedForms, TermsOfTheNameButNotOfAPerson) {
  const std::vector<std::string> paras = {
      "Acme Global Holdings Ltd (the \u201cCompany\u201d or \u201cAGH\u201d) agrees.",
      "Acme Global Holdings Ltd (\u201cAGH\u201d) again.",
  };
  EXPECT_EQ(pipeline::document_defined_forms(paras, "Acme Global Holdings Ltd", {}),
            (std::vector<std::string>{"AGH"}));
  EXPECT_TRUE(pipeline::document_defined_forms(paras, "Nobody Ltd", {}).empty());
}

}  // namespace
