#include "engine/src/table_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using table_names::CellPlace;

// The paragraphs joined by " / ", each found cell in brackets with its person's index ("-" for a
// surname several persons share).
std::string dump(const std::vector<std::string>& paragraphs, const std::vector<table_names::Found>& found) {
  std::string out;
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    std::string text = paragraphs[p];
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      if (it->paragraph != p) continue;
      const std::string who = it->person ? std::to_string(*it->person) : "-";
      text.insert(it->end, "]" + who);
      text.insert(it->start, "[");
    }
    out += (p ? " / " : "") + text;
  }
  return out;
}

// A table of the rows given, as Office cells with their places; an empty row stands blank.
struct Office {
  std::vector<std::string> paragraphs;
  std::vector<CellPlace> places;
};
Office office(const std::vector<std::vector<std::string>>& rows) {
  Office out;
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < rows[r].size(); ++c) {
      out.paragraphs.push_back(rows[r][c]);
      out.places.push_back({7, r, c});
    }
  return out;
}

const std::vector<std::string> LISTED = {"Anna Falcon", "Mark Falcon", "Piet van der Berg", "Seán O'Brien",
                                         "张伟明"};

TEST(SplitNames, OfficeRowsFindAPersonOverTwoCellsOrASurnameUnderANamesHeading) {
  const struct {
    std::vector<std::vector<std::string>> rows;
    std::string want;
  } cases[] = {
      {{{"Falcon", "Anna", "Partner"}}, "[Falcon]0 / [Anna]0 / Partner"},
      {{{"anna", "12 May 2020", "FALCON"}}, "[anna]0 / 12 May 2020 / [FALCON]0"},
      {{{"Anna", "a", "b", "Falcon"}}, "Anna / a / b / Falcon"},  // two columns between
      {{{"Falcon", "Peter"}}, "Falcon / Peter"},                  // another given name
      {{{"Falcon", "Mark"}}, "[Falcon]1 / [Mark]1"},
      {{{"van der Berg", " Piet "}}, "[van der Berg]2 /  [Piet]2 "},
      {{{"O’BRIEN", "Sean"}}, "[O’BRIEN]3 / [Sean]3"},
      {{{"张", "伟明"}}, "[张]4 / [伟明]4"},
      // A heading row names the columns.
      {{{"Surname", "Reference"}, {"Falcon", "R-1"}}, "Surname / Reference / [Falcon]- / R-1"},
      {{{"Last name", "First name"}, {"Falcon", "Peter"}}, "Last name / First name / Falcon / Peter"},
      {{{"Apellidos", "Nombre"}, {"Falcon", "A."}}, "Apellidos / Nombre / [Falcon]- / A."},
      {{{"Nom", "Prénom"}, {"van der Berg", ""}}, "Nom / Prénom / [van der Berg]2 / "},
      {{{"姓", "编号"}, {"张", "7"}}, "姓 / 编号 / [张]4 / 7"},
      {{{"Name", "Role"}, {"Falcon", "Seller"}}, "Name / Role / [Falcon]- / Seller"},
      {{{"Product", "Colour"}, {"Falcon", "Blue"}}, "Product / Colour / Falcon / Blue"},
      {{{"First name", "Code"}, {"Falcon", "7"}}, "First name / Code / Falcon / 7"},
      // The same heading text in a row below is no heading of its own row.
      {{{"Falcon", "Surname"}}, "Falcon / Surname"},
      // Cells of two rows are no pair.
      {{{"Falcon", "x"}, {"y", "Anna"}}, "Falcon / x / y / Anna"},
      // A blank row parts two tables of a sheet: the heading stays with its own.
      {{{"Name", "Ref"}, {"Mark", "1"}, {}, {"Falcon", "Blue"}}, "Name / Ref / Mark / 1 / Falcon / Blue"},
  };
  const table_names::SplitNames names(LISTED);
  for (const auto& c : cases) {
    const Office o = office(c.rows);
    const std::vector<std::string_view> views(o.paragraphs.begin(), o.paragraphs.end());
    EXPECT_EQ(dump(o.paragraphs, names.in(views, o.places)), c.want) << c.want;
  }
  // Word cells of several paragraphs side by side: each paragraph that pairs is found, once.
  const std::vector<std::string> paragraphs = {"Falcon", "Falcon", "Anna", "Peter", "Anna"};
  const std::vector<CellPlace> places = {{9, 0, 0}, {9, 0, 0}, {9, 0, 1}, {9, 0, 1}, {9, 0, 1}};
  const std::vector<std::string_view> views(paragraphs.begin(), paragraphs.end());
  EXPECT_EQ(dump(paragraphs, names.in(views, places)), "[Falcon]0 / [Falcon]0 / [Anna]0 / Peter / [Anna]0");
}

TEST(SplitNames, RowsWrittenInTheTextFindThePersonToo) {
  const struct {
    std::vector<std::string> paragraphs;
    std::string want;
  } cases[] = {
      {{"| Falcon | Anna |"}, "| [Falcon]0 | [Anna]0 |"},
      {{"Anna | **Falcon** | x"}, "[Anna]0 | **[Falcon]0** | x"},
      {{"| Surname | Ref |", "|---|:--:|", "| Falcon | 12 |"},
       "| Surname | Ref | / |---|:--:| / | [Falcon]- | 12 |"},
      {{"| Product | Ref |", "|---|---|", "| Falcon | 12 |"},
       "| Product | Ref | / |---|---| / | Falcon | 12 |"},
      // A heading does not reach over a paragraph that ends its table.
      {{"| Surname | Ref |", "Text.", "| Falcon | 12 |"}, "| Surname | Ref | / Text. / | Falcon | 12 |"},
      {{"<tr><td>Falcon</td><td> <b>Anna</b></td></tr>"},
       "<tr><td>[Falcon]0</td><td> <b>[Anna]0</b></td></tr>"},
      {{"<TR><TD>Falcon<TD>Peter<TR><TD>Anna<TD>x"}, "<TR><TD>Falcon<TD>Peter<TR><TD>Anna<TD>x"},
      {{"<table>", "<tr><th>Surname</th><th>Ref</th></tr>", "<tr><td>Falcon</td><td>1</td></tr>", "</table>"},
       "<table> / <tr><th>Surname</th><th>Ref</th></tr> / <tr><td>[Falcon]-</td><td>1</td></tr> / </table>"},
      {{"a `x|y` b", "Falcon | Anna"}, "a `x|y` b / [Falcon]0 | [Anna]0"},
      {{"Anna Falcon wrote | to us"}, "Anna Falcon wrote | to us"},
      // A table ends at a blank line and at its closing tag; the next one has headings of its own.
      {{"| Name | Ref |", "|---|---|", "| x | 1 |", "", "<table>", "<tr><td>Falcon</td><td>1</td></tr>",
        "</table>"},
       "| Name | Ref | / |---|---| / | x | 1 | /  / <table> / <tr><td>Falcon</td><td>1</td></tr> / </table>"},
      {{"<table><tr><th>Name</th></tr>", "</table>", "<table>", "<tr><td>Falcon</td></tr>"},
       "<table><tr><th>Name</th></tr> / </table> / <table> / <tr><td>Falcon</td></tr>"},
      // One tag a line, a cell's text on a line of its own.
      {{"<tr>", "  <td>Anna</td>", "  <td>", "    Falcon", "  </td>", "</tr>"},
       "<tr> /   <td>[Anna]0</td> /   <td> /     [Falcon]0 /   </td> / </tr>"},
      {{"<tr><td>Anna", "Maria</td><td>Falcon</td></tr>"}, "<tr><td>Anna / Maria</td><td>Falcon</td></tr>"},
  };
  const table_names::SplitNames names(LISTED);
  for (const auto& c : cases) {
    const std::vector<std::string_view> views(c.paragraphs.begin(), c.paragraphs.end());
    EXPECT_EQ(dump(c.paragraphs, names.in(views, {})), c.want) << c.want;
  }
}

}  // namespace
