#include "engine/src/places.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Views = std::vector<std::string_view>;

TEST(Place, FindsRowAfterTrimmingAndArticles) {
  const struct Case {
    std::string_view text;
    std::string_view row;  // empty: no place
  } cases[] = {
      {"the South West", "South West"},
      {"THE SOUTH WEST", "South West"},
      {"The South West", "South West"},
      {"south west", ""},  // lower case of a mixed-case name
      {"the south west", ""},
      {"U.S.", "U.S."},  // its own row, before full stops are dropped
      {"UK.", "UK"},
      {"UK...", "UK"},
      {"(London),", "London"},
      {"  “London”… ", "London"},
      {"[Scotland]?", "Scotland"},
      {"London-", ""},       // the hyphen is not trimmed
      {"\u2018London", ""},  // nor ‘
      {"Este", ""},
      {"Georgian", ""},
      {"the", ""},
      {"the ", ""},
      {"", ""},
      {"THE  GEORGIA ", "Georgia"},
      {"CÔTE D'IVOIRE", "Côte d'Ivoire"},
      {"Côte d'Ivoire", "Côte d'Ivoire"},
      {"'Côte d'Ivoire'", "Côte d'Ivoire"},
      {"Nisia Aigaiou, Kriti", "Nisia Aigaiou, Kriti"},
      {"TÜRKIYE", "Türkiye"},
      {"YORKSHIRE AND THE HUMBER", "Yorkshire and The Humber"},  // the first of two rows keeps the key
      {"Yorkshire and the Humber", "Yorkshire and the Humber"},
      {"\xff", ""},
  };
  for (const Case& c : cases) {
    const places::Place* p = places::place(c.text);
    if (c.row.empty()) {
      EXPECT_EQ(p, nullptr) << c.text << " -> " << (p ? p->name : "");
    } else {
      ASSERT_NE(p, nullptr) << c.text;
      EXPECT_EQ(p->name, c.row) << c.text;
    }
  }
}

TEST(Place, CarriesKindsSourcesAndNameFlag) {
  const struct Case {
    std::string_view text;
    Views kinds, sources;
    bool also_a_name;
  } cases[] = {
      {"Georgia", {"country", "us_state"}, {"iso3166", "census_states"}, true},
      {"Malta", {"country", "eu_nuts1"}, {"iso3166", "eurostat_nuts"}, false},
      {"Wales", {"uk_nation", "uk_region"}, {"ons_itl1"}, true},
      {"Midlands", {"uk_region"}, {"usage"}, false},
      {"Washington", {"us_state"}, {"census_states"}, true},
      {"Bavaria", {"eu_nuts1"}, {"eurostat_nuts"}, false},
      {"France", {"country"}, {"iso3166"}, false},
  };
  for (const Case& c : cases) {
    const places::Place* p = places::place(c.text);
    ASSERT_NE(p, nullptr) << c.text;
    EXPECT_EQ(p->kinds, c.kinds) << c.text;
    EXPECT_EQ(p->sources, c.sources) << c.text;
    EXPECT_EQ(p->also_a_name, c.also_a_name) << c.text;
  }
}

// The embedded file against the lists it is drawn from: rows per kind and per source.
TEST(PlacesTable, HoldsEveryListWhole) {
  const places::Table& t = places::table();
  EXPECT_EQ(t.places.size(), 396u);
  std::map<std::string_view, int> kinds, sources;
  int named = 0;
  for (const places::Place& p : t.places) {
    for (auto k : p.kinds) ++kinds[k];
    for (auto s : p.sources) ++sources[s];
    named += p.also_a_name;
  }
  EXPECT_EQ(kinds,
            (std::map<std::string_view, int>{
                {"country", 212}, {"eu_nuts1", 110}, {"uk_nation", 6}, {"uk_region", 24}, {"us_state", 51}}));
  EXPECT_EQ(
      sources,
      (std::map<std::string_view, int>{
          {"census_states", 51}, {"eurostat_nuts", 110}, {"iso3166", 212}, {"ons_itl1", 16}, {"usage", 11}}));
  EXPECT_EQ(named, 15);
  for (const places::Place& p : t.places) EXPECT_NE(places::place(p.name), nullptr) << p.name;
}

TEST(PlaceEdge, TrimsPunctuationButNotStopsOrHyphens) {
  for (char32_t c : {U' ', U'\u3000', U'\u0085', U'!', U'"', U'\'', U'(', U')', U',', U':', U';', U'?', U'[',
                     U']', U'\u2019', U'\u201C', U'\u201D', U'\u2026'})
    EXPECT_TRUE(places::edge(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'.', U'-', U'\u2018', U'{', U'a', U'\u00AB'})
    EXPECT_FALSE(places::edge(c)) << static_cast<unsigned>(c);
}

}  // namespace
