// Places gazetteer: countries, UK nations and regions, US states and EU NUTS 1 regions.
//
// Tells whether a text (such as an entity-model finding) names a known place, and whether that place
// is also a common given name or surname (Jordan, Georgia, West). The table is parsed once, on first
// use, from the embedded file places.tsv; it is read-only afterwards and safe to share between
// threads. Every text of a row is a view into the embedded file and lives as long as the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace places {

struct Place {
  std::string_view name;                  // as the file writes it
  std::vector<std::string_view> kinds;    // "country", "uk_nation", "uk_region", "us_state", "eu_nuts1"
  std::vector<std::string_view> sources;  // "iso3166", "ons_itl1", "census_states", "eurostat_nuts", "usage"
  bool also_a_name = false;               // also a common given name or surname
};

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Table {
  std::vector<Place> places;  // file order
  // Each row's name as written and in capitals, to its position in `places`; the first row keeps a
  // key that two rows share.
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index;

  Table() = default;
  Table(const Table&) = delete;  // one table per process, shared by reference
  Table& operator=(const Table&) = delete;
  Table(Table&&) = default;
};

// The gazetteer, built on first use.
const Table& table();

// The row that `text` names after trimming `edge` characters: as written or in capitals, optionally
// after "the ", "The " or "THE ", and failing that without its trailing full stops. Lower-case
// spellings of a mixed-case name are not found. nullptr when the text names no place.
const Place* place(std::string_view text);

// A character trimmed from both ends before the lookup: white space, ! " ' ( ) , : ; ? [ ] and
// ’ “ ” …; not the full stop, the hyphen or ‘.
bool edge(char32_t ch);

}  // namespace places
