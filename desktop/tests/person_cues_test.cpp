#include "desktop/src/pipeline/person_cues.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/inflections.h"
#include "engine/src/unicode.h"

namespace {

using pipeline::ByteSpan;
using pipeline::FlatDetection;
using pipeline::PersonCue;

std::optional<PersonCue> cue(const std::vector<std::string>& paras, std::string_view name,
                             const std::vector<std::vector<ByteSpan>>& spans = {},
                             const std::vector<std::string>& others = {}) {
  return pipeline::person_cue(paras, spans, name, others);
}

TEST(PersonCue, TitledWinsOverEarlierContext) {
  EXPECT_EQ(
      cue({"Jan Kowalski, director of the company, signed.", "Then Mr Jan Kowalski left."}, "Jan Kowalski"),
      PersonCue::Titled);
  EXPECT_EQ(cue({"Jan Kowalski, director of the company, signed."}, "Jan Kowalski"), PersonCue::Context);
  EXPECT_EQ(cue({"Jan Kowalski signed."}, "Jan Kowalski"), std::nullopt);
  EXPECT_EQ(cue({}, "Jan Kowalski"), std::nullopt);
  EXPECT_EQ(cue({"Mr Jan Kowalski"}, "  "), std::nullopt);
}

TEST(PersonCue, SurnameAfterTitleElsewhere) {
  EXPECT_EQ(cue({"John Smith signed the lease.", "Later Mr Smith agreed."}, "John Smith"),
            PersonCue::Context);
  // "John Smith" itself right after the title is Titled, not a surname cue.
  EXPECT_EQ(cue({"John Smith signed.", "Dear Mr John Smith"}, "John Smith"), PersonCue::Titled);
}

TEST(PersonCue, OccurrenceInsideALongerSpanIsIgnored) {
  const std::vector<std::string> paras = {"Dear Mr John Smith"};
  EXPECT_EQ(cue(paras, "John Smith", {{{0, 18}}}), std::nullopt);
  EXPECT_EQ(cue(paras, "John Smith", {{{8, 18}}}), PersonCue::Titled);
}

TEST(PersonCue, MemberOfficeBeforeALongerName) {
  // A member word (shareholder) is a cue only with a longer name in reach: it relates a person
  // to a company named after them; an office word alone is a cue at once.
  EXPECT_EQ(cue({"Jan Nowak, shareholder of Jan Nowak Trading"}, "Jan Nowak", {}, {"Jan Nowak Trading"}),
            PersonCue::Context);
  EXPECT_EQ(cue({"Jan Nowak, shareholder."}, "Jan Nowak", {}, {"Jan Nowak Trading"}), std::nullopt);
  EXPECT_EQ(cue({"Jan Nowak, director"}, "Jan Nowak", {}, {"Jan Nowak Trading"}), PersonCue::Context);
  EXPECT_EQ(cue({"prezes zarządu Jan Nowak"}, "Jan Nowak"), PersonCue::Context);
}

TEST(PersonBase, PolishEndings) {
  const struct {
    std::string_view written, base;
    bool ok;
  } CASES[] = {
      {"Nowakowi", "Nowak", true},
      {"Nowakiem", "Nowak", true},
      {"Nowakem", "Nowak", true},
      {"Nowakie", "Nowak", true},
      {"Nowaka", "Nowak", true},
      {"Nowaku", "Nowak", true},
      {"Nowakom", "Nowak", false},
      {"Nowakx", "Nowak", false},
      {"Jana Nowaka", "Jan Nowak", true},
      // The given name must be declined too.
      {"Jan Nowaka", "Jan Nowak", false},
      {"Nowak", "Jan Nowak", false},
      {"Pawła Gila", "Paweł Gil", true},
      {"Pawełu Gila", "Paweł Gil", true},
      {"Pawłx Gila", "Paweł Gil", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(pipeline::person_base(c.written, c.base), c.ok) << c.written;
}

TEST(DeclinedBase, PersonAndOrganisation) {
  EXPECT_EQ(pipeline::declined_base("Jana Kowalskiego", "person"), "Jan Kowalski");
  EXPECT_EQ(pipeline::declined_base("Kowalski", "person"), std::nullopt);
  EXPECT_EQ(pipeline::declined_base("Pawła Gila", "person"), "Paweł Gil");
  // Locative of Jan Nowak or of Jana Nowaka: two bases of equal top score give none.
  EXPECT_EQ(pipeline::declined_base("Janie Nowakie", "person"), std::nullopt);
  EXPECT_EQ(pipeline::declined_base("Adamie Gilie", "person"), std::nullopt);
}

TEST(Initials, FirstCharacters) {
  EXPECT_EQ(pipeline::initials("Jan  Nowak"), "jn");
  EXPECT_EQ(pipeline::initials("Łukasz Ćwik"), "łć");
  EXPECT_EQ(pipeline::initials(""), "");
}

// Every form of a name keeps its shape: the filter that spares the declension tests never refuses a
// pair those tests accept, and refuses pairs of other word counts, initials or stems.
TEST(FormShape, NeverRefusesAForm) {
  const std::vector<std::string> names = {"Jan Nowak",       "Anna Nowak",     "Paweł Gil",     "Jan Kowalski",
                                          "Maria Lis",       "Ala Kot",        "Kowalex Sp. z o.o.", "Acme Holdings",
                                          "Großmann",        "Jan de Vries",   "John Smith",    "Łukasz Ćwik",
                                          "Ewa Nowakowska",  "Zofia Kowalska", "Nowak",         "Piotr Gołąb",
                                          "Jan Nowak "};
  // Candidate forms of each name: every word replaced by one of its declined forms, all in capitals,
  // English endings.
  std::size_t tried = 0;
  std::size_t accepted = 0;
  for (const std::string& name : names) {
    const std::vector<std::string_view> words = unicode::split_white_space(name);
    std::vector<std::string> forms = {""};
    for (std::string_view w : words) {
      std::vector<std::string> options = inflections::word_forms(w);
      options.emplace_back(w);
      std::vector<std::string> next;
      for (const std::string& head : forms)
        for (const std::string& o : options) next.push_back(head.empty() ? o : head + " " + o);
      forms = std::move(next);
    }
    for (std::size_t i = 0, n = forms.size(); i < n; ++i) forms.push_back(unicode::to_upper(forms[i]));
    for (std::string_view e : {"'s", "s", "es", "s'", "’s"}) {
      forms.push_back(name + std::string(e));
      forms.push_back(unicode::to_upper(name) + unicode::to_upper(e));
    }
    const pipeline::FormShape name_shape = pipeline::form_shape(name);
    for (const std::string& form : forms) {
      ++tried;
      const bool may = pipeline::may_be_form_of(pipeline::form_shape(form), name_shape);
      for (const bool polish : {false, true}) {
        for (const std::string_view label : {"person", "organization"}) {
          if (pipeline::form_level(form, name, label, {{}, polish}) == 0) continue;
          ++accepted;
          EXPECT_TRUE(may) << form << " / " << name << " / " << label;
        }
      }
    }
  }
  EXPECT_GT(accepted, tried);  // the table holds real forms

  const struct {
    std::string_view form, name;
    bool may;
  } CASES[] = {
      {"GROSSMANNA", "Großmann", true},  // capitals that fold to more letters
      {"Pawła Gila", "Paweł Gil", true},
      {"Jana Nowaka", "Jan Nowak", true},
      {"Jana  Nowaka", "Jan Nowak", true},
      {"Jana Nowaka", "Jan Kowalski", false},  // other initials
      {"Jana Norka", "Jan Nowak", false},      // the surname's stem differs
      {"Nowaka", "Jan Nowak", false},          // other word count
      {"Kowalexu Sp. z o.o.", "Kowalex Sp. z o.o.", true},
      {"Jan Nowak 's", "Jan Nowak ", true},  // an ending after white space is one word more
      {"", "", true},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(pipeline::may_be_form_of(pipeline::form_shape(c.form), pipeline::form_shape(c.name)), c.may)
        << c.form << " / " << c.name;
}

detect::Detection det(std::string text, std::string label) {
  detect::Detection d;
  d.text = std::move(text);
  d.label = std::move(label);
  return d;
}

TEST(DeclineLink, Levels) {
  const pipeline::NameContext ctx{{}, true};
  const std::vector<detect::Detection> dets = {det("AB123456", "PASSPORT"), det("CD999999", "PASSPORT"),
                                               det("Jan Nowak", "person"), det("Nowakowi", "person"),
                                               det("Maria Lis", "person")};
  const auto groups = alias::group_entities(dets).groups;
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(pipeline::decline_link(dets, groups[0], groups[1], ctx), 0);
  EXPECT_GT(pipeline::decline_link(dets, groups[3], groups[2], ctx), 0);
  EXPECT_EQ(pipeline::decline_link(dets, groups[3], groups[4], ctx), 0);
  alias::EntityGroup empty = groups[4];
  empty.members.clear();
  EXPECT_EQ(pipeline::decline_link(dets, empty, groups[4], ctx), 0);
}

vault::MatterState matter_holding(std::initializer_list<std::tuple<alias::EntityClass, std::string, std::string>> names) {
  vault::MatterState state;
  state.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
  for (const auto& [cls, identity, surface] : names)
    state.allocator.assign_in(mapping::PlaceholderStyle::Label, cls, identity, surface);
  return state;
}

TEST(HeldName, WrittenRebuiltOrMerged) {
  const alias::EntityClass person = alias::EntityClass::person();
  const alias::EntityClass org = alias::EntityClass::org();
  const std::vector<pipeline::MergeDecision> merges = {{"org|other holdings", "org|acme holdings"}};
  const struct {
    alias::EntityClass cls;
    std::string_view key, written;
    std::optional<std::string> held;
  } CASES[] = {
      {person, "jan nowak", "Jan Nowak", "Jan Nowak"},
      // The key is the nominative, the surface a declined form: the key rebuilt in the surface's case.
      {person, "jan nowak", "Jana Nowaka", "Jan Nowak"},
      {person, "jan nowak", "JANA NOWAKA", "JAN NOWAK"},
      {person, "jan nowak", "Maria Lis", std::nullopt},
      {person, "jan nowak", "Jana", std::nullopt},
      // Through the merge decisions.
      {org, "acme holdings", "Other Holdings", "Other Holdings"},
      {org, "beta holdings", "Other Holdings", std::nullopt},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(pipeline::held_name(merges, c.cls, c.key, c.written), c.held) << c.key << " / " << c.written;
}

TEST(HeldByInitials, IndexAndForms) {
  const alias::EntityClass person = alias::EntityClass::person();
  const alias::EntityClass org = alias::EntityClass::org();
  vault::MatterState state = matter_holding({{person, "jana nowaka", "Jana Nowaka"},
                                             {person, "maria lis", "Maria Lis"},
                                             {org, "acme holdings", "Acme Holdings"},
                                             {alias::EntityClass::value("EMAIL"), "a@b.pl", "a@b.pl"}});
  state.allocator.surfaces["no bar"] = "Jan Nowak";
  const pipeline::HeldIndex index = pipeline::held_by_initials(state);
  // Values and entries without a class are left out.
  ASSERT_EQ(index.size(), 3u);
  EXPECT_TRUE(index.contains("ah"));
  EXPECT_TRUE(index.contains("ml"));
  ASSERT_TRUE(index.contains("jn"));
  ASSERT_EQ(index.at("jn").size(), 1u);
  const pipeline::Held& jana = index.at("jn").front();
  EXPECT_EQ(jana.text, "Jana Nowaka");
  EXPECT_EQ(jana.canon, "person|jana nowaka");
  EXPECT_EQ(jana.declined, "Jan Nowak");
  EXPECT_EQ(jana.cls, person);

  const pipeline::NameContext ctx{{}, true};
  using Forms = std::vector<std::pair<std::string, std::string>>;
  // The document's nominative is the held declined name's base.
  EXPECT_EQ(pipeline::held_forms_of(index, person, "Jan Nowak", ctx), (Forms{{"person|jana nowaka", "jan nowak"}}));
  // Another declined form reaches the held name through its base.
  EXPECT_EQ(pipeline::held_forms_of(index, person, "Janowi Nowakowi", ctx),
            (Forms{{"person|jana nowaka", "jan nowak"}}));
  EXPECT_EQ(pipeline::held_forms_of(index, org, "Jan Nowak", ctx), Forms{});
  EXPECT_EQ(pipeline::held_forms_of(index, person, "Jan Kowalski", ctx), Forms{});
}

TEST(HeldFirmNames, DeclinedOrganisationsOnly) {
  const vault::MatterState state =
      matter_holding({{alias::EntityClass::org(), "kowalski trading", "Kowalski Trading"},
                      {alias::EntityClass::org(), "华为", "华为"},
                      {alias::EntityClass::person(), "jan nowak", "Jan Nowak"}});
  EXPECT_EQ(pipeline::held_firm_names(state), std::vector<std::string>{"Kowalski Trading"});
}

// A flat detection of `text` at its first occurrence in paragraph `para`.
FlatDetection flat_at(const std::vector<std::string>& paras, std::size_t para, std::string_view text,
                      std::string label, detect::SourceCase source = detect::SourceCase::Model,
                      detect::DetectionKind kind = detect::DetectionKind::ModelReading, bool weak = false) {
  FlatDetection f;
  f.detection.text = std::string(text);
  f.detection.label = std::move(label);
  f.detection.start = paras.at(para).find(text);
  EXPECT_NE(f.detection.start, std::string::npos) << text;
  f.detection.end = f.detection.start + text.size();
  f.detection.score = 0.5f;
  f.detection.source = source;
  f.detection.kind = kind;
  f.detection.weak = weak;
  f.para = para;
  return f;
}

TEST(AdoptInflections, DeclinedAndEnglishFormsTakeTheirBase) {
  using detect::SourceCase;
  const std::vector<std::string> paras = {
      "Umowę zawarł Jan Kowalski z Acme Corp.",
      "Pełnomocnictwo Jana Kowalskiego oraz udziały Acme Corp's zostały przekazane.",
      "Kowalskiego nie było."};
  std::vector<FlatDetection> flat = {
      flat_at(paras, 0, "Jan Kowalski", "person"),
      flat_at(paras, 0, "Acme Corp", "organization", SourceCase::RulePattern, detect::DetectionKind::RuleMatch),
      // A sure reading of a declined form is itself a name, but derived: it takes its base.
      flat_at(paras, 1, "Jana Kowalskiego", "person"),
      flat_at(paras, 1, "Acme Corp's", "location", SourceCase::Model, detect::DetectionKind::ModelReading, true),
      flat_at(paras, 2, "Kowalskiego", "person", SourceCase::UserList, detect::DetectionKind::MustRedact, true),
  };
  std::vector<detect::Detection> extra;
  pipeline::adopt_inflections(flat, paras, extra);
  EXPECT_EQ(flat[0].detection.source, SourceCase::Model);
  EXPECT_EQ(flat[2].detection.source, SourceCase::Inflection);
  EXPECT_EQ(flat[2].detection.label, "person");
  EXPECT_FLOAT_EQ(flat[2].detection.score, 0.7f);
  EXPECT_EQ(flat[3].detection.label, "organization");
  EXPECT_EQ(flat[3].detection.source, SourceCase::Inflection);
  EXPECT_FALSE(flat[3].detection.weak);
  // The user's own list is never relabelled.
  EXPECT_EQ(flat[4].detection.source, SourceCase::UserList);
  EXPECT_TRUE(flat[4].detection.weak);
  EXPECT_TRUE(extra.empty());
}

TEST(AdoptInflections, IdentifierTokenEchoes) {
  using detect::SourceCase;
  using detect::DetectionKind;
  const std::vector<std::string> paras = {"KRS: 0000123456 wpisano.", "Numer 0000123456 podano.",
                                          "Numer 0000123456 jeszcze raz.", "NIP: 1234567890."};
  std::vector<FlatDetection> flat = {
      flat_at(paras, 0, "KRS: 0000123456", "PL_KRS", SourceCase::RulePattern, DetectionKind::RuleMatch),
      // A model reading of the bare token: the rule hit's label and source "echo".
      flat_at(paras, 1, "0000123456", "person", SourceCase::Model, DetectionKind::ModelReading, true),
      // The user's list keeps its own.
      flat_at(paras, 2, "0000123456", "custom", SourceCase::UserList, DetectionKind::MustRedact),
      flat_at(paras, 3, "NIP: 1234567890", "PL_NIP", SourceCase::RulePattern, DetectionKind::RuleMatch),
  };
  flat[0].detection.score = 0.95f;
  flat[3].detection.score = 0.95f;
  std::vector<detect::Detection> extra;
  pipeline::adopt_inflections(flat, paras, extra);
  EXPECT_EQ(flat[1].detection.label, "PL_KRS");
  EXPECT_EQ(flat[1].detection.source, SourceCase::Echo);
  EXPECT_FALSE(flat[1].detection.weak);
  EXPECT_FLOAT_EQ(flat[1].detection.score, 0.95f);
  EXPECT_EQ(flat[2].detection.label, "custom");
  // A token no detection is written as becomes an extra form for the echo step to place.
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_EQ(extra[0].text, "1234567890");
  EXPECT_EQ(extra[0].label, "PL_NIP");
  EXPECT_EQ(extra[0].source, SourceCase::Echo);
  EXPECT_EQ(extra[0].start, 0u);
  EXPECT_EQ(extra[0].end, 0u);
}

}  // namespace
