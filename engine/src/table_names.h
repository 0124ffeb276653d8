// Listed persons written over the cells of one table row: a register of parties kept as "Surname |
// Forename" ("Falcon" | "Anna"), either order, the two cells side by side or one column apart; and a
// listed surname alone in a column headed as surnames or names ("Surname", "Name", "Apellidos",
// "Nom", "姓", "姓名"). The same matcher serves detection and the leak re-scan.
//
// Rows come from two places. A table cell of an Office document is a paragraph of its own, whose
// place (table, row, column) the caller gives. A Markdown pipe row ("| Falcon | Anna |") is one
// paragraph, cut into cells here, and the HTML tables a text writes ("<tr><td>Falcon</td>...") are
// read from their tags, on one line or over several. A column's heading is the nearest cell above in
// the same table and column whose text names a kind of names (`columns::name_column`); a blank row
// of a sheet parts its tables.
//
// Ranges are byte offsets into the paragraph texts given, on character boundaries. A `SplitNames` is
// immutable once built and may be shared by threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/lexicon.h"

namespace table_names {

// Where a paragraph stands in a table of its document: ids equal exactly for the paragraphs of one
// table, rows and columns counted from 0. Table 0: the paragraph is no table cell.
struct CellPlace {
  std::uint64_t table = 0;
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  bool operator==(const CellPlace&) const = default;
};

// One listed person found in a cell: the paragraph and the range of the cell's text, and the index
// of the person's name in the list given; none for a surname that several listed persons share.
struct Found {
  std::size_t paragraph = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<std::size_t> person;
  bool operator==(const Found&) const = default;
};

class SplitNames {
 public:
  // The listed persons' names as listed ("Anna Falcon", "Piet van der Berg", "张伟明"): a Latin name of
  // two or more words is read as given names and a surname with its particles; a Chinese name of 2
  // to 4 characters as its surname (a compound one first) and given name. Other names are left out.
  explicit SplitNames(std::span<const std::string> persons);
  SplitNames(const SplitNames&) = delete;  // built once per document; share it by reference
  SplitNames& operator=(const SplitNames&) = delete;

  bool empty() const { return surnames_.empty(); }

  // Every cell of the paragraphs that writes a listed person: a surname cell and a given-name cell of
  // the same person in one row, the given name on either side, next to it or one column apart; and
  // a surname cell under a surname or name heading, unless the row holds another given name under a
  // given-name heading. `places` is by paragraph (shorter: the rest are no Office cells); a
  // paragraph that is no Office cell is read for rows of its own. By paragraph, then position.
  std::vector<Found> in(std::span<const std::string_view> paragraphs,
                        std::span<const CellPlace> places) const;

 private:
  struct Person {
    std::string surname;  // identity keys (`alias::normalize_identity`)
    std::string given;
    std::size_t index = 0;  // in the list given
  };
  struct Cell;
  void in_row(std::span<const Cell> row, std::vector<Found>& out) const;

  std::vector<Person> persons_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> surnames_;  // key -> persons
};

// The listed persons of a lexicon as `SplitNames` takes them: its deny terms of the person class, and
// the Chinese names (2 to 4 Han characters) listed without a kind; in the lexicon's order.
std::vector<std::string> persons_of(const lexicon::Lexicon& lexicon);

// The cells of the HTML tables of a source (a mail body): each cell's content from after its start
// tag to its end (the next cell or row of its table, or the table's end), with its place; tables
// numbered from 1 in order of their start tags, nested ones apart. By start, so an inner cell comes
// after the cell holding it.
struct HtmlCell {
  std::size_t start = 0;
  std::size_t end = 0;
  CellPlace place;
};
std::vector<HtmlCell> html_cells(std::string_view source);

}  // namespace table_names
