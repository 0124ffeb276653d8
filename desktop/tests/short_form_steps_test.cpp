#include "desktop/src/pipeline/short_form_steps.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/pipeline/suggestions.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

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

// A listed organisation written only in capitals, or in lower case under a style's capitals, gives the
// short form of its mixed-case writing: the listed term's (McKinley), else each word capitalised. A
// name the model read in capitals gives only its capitals form.
TEST(ShortForms, ListedNameInOneLetterCaseGivesTheMixedCaseForm) {
  struct Case {
    std::string listed;
    std::string written;
    SourceCase source;
    bool with_lexicon;
    std::string form;  // the mixed-case form wanted, or "" for none
  };
  const Case cases[] = {
      {"Brightwater Trading Limited", "BRIGHTWATER TRADING LIMITED", SourceCase::UserList, true, "Brightwater"},
      {"Brightwater Trading Limited", "brightwater trading limited", SourceCase::UserList, true, "Brightwater"},
      {"McKinley Holdings Ltd", "MCKINLEY HOLDINGS LTD", SourceCase::UserList, true, "McKinley"},
      {"BRIGHTWATER TRADING LIMITED", "BRIGHTWATER TRADING LIMITED", SourceCase::UserList, true, "Brightwater"},
      {"Brightwater Trading Limited", "BRIGHTWATER TRADING LIMITED", SourceCase::UserList, false, "Brightwater"},
      {"Brightwater Trading Limited", "BRIGHTWATER TRADING LIMITED", SourceCase::Model, true, ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> paras = {"BETWEEN " + c.written + " Claimant", "The price is due."};
    std::vector<FlatDetection> flat = {at(paras, 0, c.written, "organization", c.source)};
    const lexicon::Lexicon lexicon = lexicon::Lexicon::with_kinds({{c.listed, "organization"}}, {});
    std::vector<detect::Detection> extra;
    pipeline::adopt_short_forms(flat, paras, {}, extra, c.with_lexicon ? &lexicon : nullptr);
    std::vector<std::string> mixed;
    for (const detect::Detection& d : extra)
      if (d.text != unicode::to_upper(d.text)) mixed.push_back(d.text);
    if (c.form.empty()) {
      EXPECT_EQ(mixed, std::vector<std::string>{}) << c.listed << " / " << c.written;
    } else {
      EXPECT_NE(std::find(mixed.begin(), mixed.end(), c.form), mixed.end()) << c.listed << " / " << c.written;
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

// The paragraphs with every detection in braces, "{text=identity}" when its piece names a person.
std::string marked(const std::vector<std::string>& paras, const std::vector<FlatDetection>& flat) {
  std::string out;
  for (std::size_t p = 0; p < paras.size(); ++p) {
    std::size_t at = 0;
    for (const FlatDetection& f : flat) {
      if (f.para != p) continue;
      out += paras[p].substr(at, f.detection.start - at) + "{" + f.detection.text;
      if (f.piece) out += "=" + f.piece->text;
      out += "}";
      at = f.detection.end;
    }
    out += paras[p].substr(at) + (p + 1 < paras.size() ? "\n" : "");
  }
  return out;
}

// A listed person's surname (its particles with it) after a title, in the possessive, as spouses and
// in capitals, with the listed person as its identity, whatever else the text holds: the same word as
// an ordinary word, a lower-case writing of the name, no full name at all. A Chinese surname before a
// form of address and a Chinese name spaced out likewise. Ordinary words, a surname in a heading of
// capitals that also writes the word as prose, a term listed without a person kind and a never-redact
// term stay.
TEST(ListedPersons, SurnamesAndSpacedNamesTakeTheListedPerson) {
  using Kind = std::optional<std::string>;
  const Kind person = "person";
  struct Case {
    std::vector<lexicon::DenyEntry> listed;
    std::string text;
    std::string want;
    std::vector<std::string> allow = {};
  };
  const Case cases[] = {
      {{{"Anna Falcon", person}}, "Dear Ms Falcon, thank you.", "Dear Ms {Falcon=Anna Falcon}, thank you."},
      {{{"Anna Falcon", person}},
       "Mr and Mrs Falcon came. The Falcons' house. Mme FALCON a signé. Falcon's car.",
       "Mr and Mrs {Falcon=Anna Falcon} came. The {Falcons=Anna Falcon}' house. Mme {FALCON=Anna Falcon} a "
       "signé. {Falcon=Anna Falcon}'s car."},
      {{{"Anna Falcon", person}},
       "FALCON AGREED. cc: anna falcon.",
       "{FALCON=Anna Falcon} AGREED. cc: anna falcon."},
      {{{"Anna Falcon", person}},
       "Falcon said no. Ms Falcon left. the falcon flew.",
       "Falcon said no. Ms {Falcon=Anna Falcon} left. the falcon flew."},
      {{{"Anna Green", person}},
       "Ms Green signed. The green areas stay. Green left. GREEN AREAS.",
       "Ms {Green=Anna Green} signed. The green areas stay. Green left. GREEN AREAS."},
      {{{"Tom Law", person}},
       "Mr Law signed under English law. Law's own view.",
       "Mr {Law=Tom Law} signed under English law. {Law=Tom Law}'s own view."},
      {{{"Piet van der Berg", person}},
       "Dear Mr van der Berg, Mr Berger and Mr Van der Berg came.",
       "Dear Mr {van der Berg=Piet van der Berg}, Mr Berger and Mr {Van der Berg=Piet van der Berg} came."},
      {{{"Se\u00e1n O\u2019Brien", person}},
       "Mr O'Brien said. O\u2019Brien's car.",
       "Mr {O'Brien=Se\u00e1n O\u2019Brien} said. {O\u2019Brien=Se\u00e1n O\u2019Brien}'s car."},
      {{{"Anna Falcon", person}, {"John Falcon", person}}, "Mr Falcon said.", "Mr {Falcon} said."},
      {{{"Anna Falcon", std::nullopt}}, "Ms Falcon said.", "Ms Falcon said."},
      {{{"Anna Falcon", person}},
       "Mrs Falcon lives on Falcon Street.",
       "Mrs {Falcon=Anna Falcon} lives on Falcon Street.",
       {"Falcon Street"}},
      {{{"\u5f20\u4f1f\u660e", std::nullopt}},
       "\u5f20\u5148\u751f\u540c\u610f\u3002\u5f35\u5148\u751f\u4e5f\u662f\u3002\u4e0e\u5f20\u5f8b\u5e08"
       "\u8bf4\u3002"
       "\u5f20 \u4f1f \u660e\u3001\u5f20\u3000\u4f1f\u3000\u660e\u3002\u63d0\u9ad8\u5f8b\u5e08\u8d39\u3002",
       "{\u5f20=\u5f20\u4f1f\u660e}\u5148\u751f\u540c\u610f\u3002{\u5f35=\u5f20\u4f1f\u660e}"
       "\u5148\u751f\u4e5f"
       "\u662f\u3002\u4e0e{\u5f20=\u5f20\u4f1f\u660e}\u5f8b\u5e08\u8bf4\u3002{\u5f20 \u4f1f "
       "\u660e=\u5f20\u4f1f"
       "\u660e}\u3001{\u5f20\u3000\u4f1f\u3000\u660e=\u5f20\u4f1f\u660e}"
       "\u3002\u63d0\u9ad8\u5f8b\u5e08\u8d39\u3002"},
      // Markup between the words of the listed name: each word, the markup left.
      {{{"Anna Falcon", person}},
       "<b>Anna</b> <i>FALCON</i> and Anna<br>Falcon; Anna <b>Falk</b>; <b>Anna</b>",
       "<b>{Anna=Anna Falcon}</b> <i>{FALCON=Anna Falcon}</i> and "
       "{Anna=Anna Falcon}<br>{Falcon=Anna Falcon}; Anna <b>Falk</b>; <b>Anna</b>"},
      {{{"\u5f20\u4f1f\u660e", person}, {"\u5f20\u4e09\u4e30", person}},
       "\u5f20\u5148\u751f\u3002",
       "{\u5f20}\u5148\u751f\u3002"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> paras = {c.text};
    std::vector<FlatDetection> flat;
    pipeline::place_listed_persons(flat, paras, lexicon::Lexicon::with_kinds(c.listed, c.allow));
    EXPECT_EQ(marked(paras, flat), c.want);
    for (std::size_t i = 0; i < flat.size(); ++i) {
      EXPECT_EQ(flat[i].index, i);
      EXPECT_EQ(flat[i].detection.label, "person");
      EXPECT_FALSE(flat[i].detection.weak);
    }
  }
}

// What already stands is kept: a name or an address that holds the surname, and a listed writing; a
// shorter detection inside the placed surname (the last word without its particles) gives way. With
// the person named, the surname alone is taken too, though a lower-case writing of the name stands.
TEST(ListedPersons, CoveringDetectionsStayAndInnerOnesGiveWay) {
  const std::vector<std::string> paras = {
      "Anna van der Berg lives at 1 Van der Berg Street. Ms van der Berg signed. Van der Berg left. cc: anna "
      "van der berg"};
  std::vector<FlatDetection> flat = {
      at(paras, 0, "Anna van der Berg", "person", SourceCase::UserList),
      at(paras, 0, "1 Van der Berg Street", "EN_STREET_ADDR", SourceCase::RulePattern)};
  FlatDetection inner = at(paras, 0, "Berg signed", "person");
  inner.detection.end = inner.detection.start + 4;
  inner.detection.text = "Berg";
  flat.push_back(inner);
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i].index = i;
  pipeline::place_listed_persons(flat, paras,
                                 lexicon::Lexicon::with_kinds({{"Anna van der Berg", "person"}}, {}));
  EXPECT_EQ(
      marked(paras, flat),
      "{Anna van der Berg} lives at {1 Van der Berg Street}. Ms {van der Berg=Anna van der Berg} signed. "
      "{Van der Berg=Anna van der Berg} left. cc: anna van der berg");
}

// Over the lines of one part and container: the given name on the line above a surname in capitals
// that opens a line, and a surname broken at its own hyphen at a line's end (one group, read as the
// unbroken one, or with the hyphen a reader took out). A surname full-width or before a Chinese title,
// a Han character before it. Another surname under the given name, an ordinary word broken at its
// hyphen, lines of two table cells, a longer full-width word and a full-width name not listed stay.
TEST(ListedPersons, OverLinesFullWidthAndBeforeChineseTitles) {
  struct Case {
    std::vector<std::string> paras;
    std::string want;
    std::vector<pipeline::Container> containers = {};
  };
  const Case cases[] = {
      {{"Regards,", "Anna", "FALCON", "Partner"}, "Regards,\n{Anna=Anna Falcon}\n{FALCON=Anna Falcon}\nPartner"},
      {{"Yours, Anna Maria", "FALCON"}, "Yours, Anna Maria\n{FALCON=Anna Falcon}"},
      {{"Anna", "KARENINA", "Anna", "Falcon said"}, "Anna\nKARENINA\nAnna\nFalcon said"},
      {{"Anna", "FALCON"}, "Anna\n{FALCON=Anna Falcon}", {1, 2}},
      {{"The guarantee of Ms Whitmore-", "  Hayes's guarantor stands."},
       "The guarantee of Ms {Whitmore-=Clara Whitmore-Hayes}\n  {Hayes=Clara Whitmore-Hayes}'s guarantor stands."},
      {{"Ms Whitmore-", "Smith agreed to the long-", "term loan."}, "Ms Whitmore-\nSmith agreed to the long-\nterm loan."},
      {{"Ms WhitmoreHayes's guarantor. Ms Whitmore-\nHayes agreed."},
       "Ms {WhitmoreHayes=Clara Whitmore-Hayes}'s guarantor. Ms {Whitmore-\nHayes=Clara Whitmore-Hayes} agreed."},
      {{"\uff26\uff21\uff2c\uff23\uff2f\uff2e\u5973\u58eb\u540c\u610f\u3002\u7531\uff26\uff41\uff4c\uff43\uff4f\uff4e "
        "\u5148\u751f\u7b7e\u7f72\uff0cFALCON\u5f8b\u5e2b\u89c1\u8bc1\u3002"},
       "{\uff26\uff21\uff2c\uff23\uff2f\uff2e=Anna Falcon}\u5973\u58eb\u540c\u610f\u3002\u7531{\uff26\uff41\uff4c"
       "\uff43\uff4f\uff4e=Anna Falcon} \u5148\u751f\u7b7e\u7f72\uff0c{FALCON=Anna Falcon}\u5f8b\u5e2b\u89c1\u8bc1\u3002"},
      {{"\uff26\uff21\uff2c\uff23\uff2f\uff2e\uff25\uff32\u5973\u58eb\u3001\uff33\uff2d\uff29\uff34\uff28\u5148\u751f"
        "\u3001Falcon\u540c\u610f\u3002"},
       "\uff26\uff21\uff2c\uff23\uff2f\uff2e\uff25\uff32\u5973\u58eb\u3001\uff33\uff2d\uff29\uff34\uff28\u5148\u751f"
       "\u3001Falcon\u540c\u610f\u3002"},
  };
  const lexicon::Lexicon listed =
      lexicon::Lexicon::with_kinds({{"Anna Falcon", "person"}, {"Clara Whitmore-Hayes", "person"}}, {});
  for (const Case& c : cases) {
    std::vector<FlatDetection> flat;
    pipeline::place_listed_persons(flat, c.paras, listed, c.containers);
    EXPECT_EQ(marked(c.paras, flat), c.want);
  }
  // The two parts of a broken surname are one group: the placeholder stands once.
  const std::vector<std::string> paras = {"Ms Whitmore-", "Hayes's guarantor."};
  std::vector<FlatDetection> flat;
  pipeline::place_listed_persons(flat, paras, listed);
  ASSERT_EQ(flat.size(), 2u);
  ASSERT_TRUE(flat[0].piece && flat[1].piece);
  EXPECT_EQ(flat[0].piece->group, flat[1].piece->group);
  EXPECT_TRUE(flat[0].piece->first);
  EXPECT_FALSE(flat[1].piece->first);
}

// A listed person over two cells of a table row: both cells take the person, a model's reading of a
// cell as a person of its own included; a row naming another given name, and a cell holding more
// than the given name, stay.
TEST(ListedPersons, APersonOverTwoCellsOfARowTakesBothCells) {
  const std::vector<std::string> paras = {"Falcon", "Anna", "Falcon", "Peter", "Falcon", "Bay Anna"};
  const std::vector<table_names::CellPlace> cells = {{1, 0, 0}, {1, 0, 1}, {1, 1, 0},
                                                     {1, 1, 1}, {2, 0, 0}, {2, 0, 1}};
  std::vector<FlatDetection> flat = {at(paras, 1, "Anna", "person"), at(paras, 2, "Falcon", "LOCATION")};
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i].index = i;
  pipeline::place_listed_persons(flat, paras, lexicon::Lexicon::with_kinds({{"Anna Falcon", "person"}}, {}),
                                 {}, {}, cells);
  EXPECT_EQ(marked(paras, flat),
            "{Falcon=Anna Falcon}\n{Anna=Anna Falcon}\n{Falcon}\nPeter\nFalcon\nBay Anna");
  for (const FlatDetection& f : flat)
    if (f.piece) EXPECT_EQ(f.detection.label, "person");
}

}  // namespace

// More listed persons than one pattern of all their surnames can hold: every titled surname and every
// spaced Chinese name is still placed, each with its own person.
TEST(ListedPersons, ManyListedPersonsAreAllPlaced) {
  constexpr std::size_t N = 4000, HAN = 1000;
  std::vector<lexicon::DenyEntry> listed;
  std::vector<std::string> paras;
  std::vector<std::pair<std::string, std::string>> want;  // (placed text, listed person)
  char32_t next_han = 0x4E00;
  for (std::size_t i = 0; i < N; ++i) {
    // Long distinct surnames, letters beyond ASCII among them, some the start of another: "...ab" and
    // "...abb".
    std::string surname = "Wrze\u015bniewska-Brz\u0119czyszczykiewicz-Szczebrzeszy\u0144ska-\u017b\u00f3\u0142kiewicz";
    for (std::size_t n = i + 26; n > 0; n /= 26) surname += static_cast<char>('a' + n % 26);
    const std::string person = "Zofia " + surname;
    listed.emplace_back(person, "person");
    if (paras.empty() || paras.back().size() > 2000) paras.emplace_back();
    paras.back() += "Dear Ms " + surname + ". ";
    want.emplace_back(surname, person);
    if (i >= HAN) continue;
    // Chinese names of distinct surnames that are simplified already, each before 伟明.
    std::string han;
    while (true) {
      han.clear();
      unicode::append_utf8(han, next_han++);
      const zhconv::Simplified simple = zhconv::t2s_normalize(han);
      if (simple.view() == han) break;
    }
    const std::string compact = han + "\u4f1f\u660e";
    listed.emplace_back(compact, "person");
    paras.back() += "\uff0c" + han + "\u5148\u751f\uff0c" + han + " \u4f1f \u660e\uff0c";
    want.emplace_back(han, compact);
    want.emplace_back(han + " \u4f1f \u660e", compact);
  }
  std::vector<FlatDetection> flat;
  pipeline::place_listed_persons(flat, paras, lexicon::Lexicon::with_kinds(listed, {}));
  std::vector<std::pair<std::string, std::string>> got;
  for (const FlatDetection& f : flat) got.emplace_back(f.detection.text, f.piece ? f.piece->text : "");
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "placed " << i;
    if (got[i] != want[i]) break;  // the rest would repeat it
  }
}
