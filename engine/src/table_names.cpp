#include "engine/src/table_names.h"

// Two passes. The first gathers the cells into rows by (table, row): an Office cell paragraph as its
// caller placed it; a pipe row's cells, its table running on over the pipe rows and delimiter rows
// that follow; an HTML table's cells from one stream of tags over all the other paragraphs, which
// needs no tree (nested tables are read as one). A cell takes the heading its column has so far
// (headings come from rows above; paragraphs come in reading order). The second pass matches each
// row. Cells are keyed by `alias::normalize_identity` only when they are short enough to be a name
// part or a heading, so a sheet of long texts costs a length test per cell.

#include <algorithm>
#include <set>
#include <tuple>

#include "engine/src/alias.h"
#include "engine/src/columns.h"
#include "engine/src/honorifics.h"
#include "engine/src/short_forms.h"
#include "engine/src/unicode.h"

namespace table_names {
namespace {

// Longer cells are neither a name part nor a heading.
constexpr std::size_t MAX_CELL_BYTES = 96;

using Range = std::pair<std::size_t, std::size_t>;

// The name of the tag opening at `lt` ("td", "/td"), lower case; empty when none stands there.
std::string tag_name(std::string_view text, std::size_t lt) {
  std::string out;
  for (std::size_t i = lt + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c == '/' && i == lt + 1) || unicode::is_ascii_alpha(c) ||
        (i > lt + 1 && unicode::is_ascii_digit(c))) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    if (c == '>' || c == ' ' || c == '\t' || c == '/') return out;
    return {};
  }
  return {};
}

// [start, end) without white space, "&nbsp;", tags and emphasis marks at either end.
Range trimmed(std::string_view text, std::size_t start, std::size_t end) {
  for (bool changed = true; changed && start < end;) {
    changed = false;
    const std::string_view s = text.substr(start, end - start);
    const unicode::Char first = unicode::decode_at(text, start);
    const unicode::Char last = unicode::decode_before(text, end);
    if (unicode::is_white_space(first.cp) || first.cp == U'*' || first.cp == U'_' || first.cp == U'~' ||
        first.cp == U'`') {
      start += first.len;
      changed = true;
    } else if (unicode::is_white_space(last.cp) || last.cp == U'*' || last.cp == U'_' || last.cp == U'~' ||
               last.cp == U'`') {
      end -= last.len;
      changed = true;
    } else if (s.starts_with("&nbsp;")) {
      start += 6;
      changed = true;
    } else if (s.ends_with("&nbsp;")) {
      end -= 6;
      changed = true;
    } else if (first.cp == U'<' && s.find('>') != std::string_view::npos) {
      start += s.find('>') + 1;
      changed = true;
    } else if (last.cp == U'>' && s.rfind('<') != std::string_view::npos && s.rfind('<') > 0) {
      end = start + s.rfind('<');
      changed = true;
    }
  }
  return {start, std::max(start, end)};
}

std::vector<Range> pipe_row(std::string_view p) {
  std::vector<Range> cells;
  std::size_t from = 0, to = p.size();
  while (from < to && (p[from] == ' ' || p[from] == '\t')) ++from;
  while (to > from && (p[to - 1] == ' ' || p[to - 1] == '\t')) --to;
  if (from < to && p[from] == '|') ++from;
  if (to > from && p[to - 1] == '|' && (to - 1 == from || p[to - 2] != '\\')) --to;
  std::size_t start = from;
  bool code = false;
  for (std::size_t i = from; i <= to; ++i) {
    if (i < to && p[i] == '`') code = !code;
    if (i < to && (p[i] != '|' || code || (i > from && p[i - 1] == '\\'))) continue;
    cells.push_back(trimmed(p, start, i));
    start = i + 1;
  }
  if (cells.size() < 2) return {};
  const bool delimiter = std::ranges::all_of(cells, [&](const Range& c) {
    const std::string_view s = p.substr(c.first, c.second - c.first);
    return !s.empty() && s.find_first_not_of(":-") == std::string_view::npos &&
           s.find('-') != std::string_view::npos;
  });
  if (delimiter) return {};
  return cells;
}

bool is_delimiter_row(std::string_view p) {
  const std::string_view t = unicode::trim(p);
  return t.find('-') != std::string_view::npos && t.find('|') != std::string_view::npos &&
         t.find_first_not_of("|:- \t") == std::string_view::npos;
}

std::optional<std::string> han_compact(std::string_view name) {
  std::string out;
  std::size_t n = 0;
  for (const auto c : unicode::chars(name)) {
    if (unicode::is_white_space(c.cp)) continue;
    if (!unicode::is_wide_han(c.cp)) return std::nullopt;
    out.append(name, c.at, c.len);
    ++n;
  }
  if (n < 2 || n > 4) return std::nullopt;
  return out;
}

}  // namespace

struct SplitNames::Cell {
  std::size_t paragraph = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t column = 0;
  std::optional<columns::NameColumn> heading;
  std::string key;  // empty for a cell too long to be a name part
};

SplitNames::SplitNames(std::span<const std::string> persons) {
  for (std::size_t index = 0; index < persons.size(); ++index) {
    const std::string& name = persons[index];
    Person p;
    p.index = index;
    if (const auto han = han_compact(name)) {
      std::string surname(*han, 0, unicode::decode_at(*han, 0).len);
      for (const std::string_view s : honorifics::COMPOUND_SURNAMES)
        if (han->size() > s.size() && han->starts_with(s)) surname = s;
      p.surname = alias::normalize_identity(surname);
      p.given = alias::normalize_identity(std::string_view(*han).substr(surname.size()));
    } else if (short_forms::is_latin_name(name)) {
      const auto surname = short_forms::surname_with_particles(name);
      if (!surname) continue;
      const std::string full = alias::normalize_identity(short_forms::without_titles(name));
      p.surname = alias::normalize_identity(*surname);
      if (p.surname.empty() || full.size() <= p.surname.size() + 1 || !full.ends_with(" " + p.surname))
        continue;
      p.given = full.substr(0, full.size() - p.surname.size() - 1);
    } else {
      continue;
    }
    if (p.surname.empty() || p.given.empty()) continue;
    surnames_[p.surname].push_back(persons_.size());
    persons_.push_back(std::move(p));
  }
}

void SplitNames::in_row(std::span<const Cell> row, std::vector<Found>& out) const {
  // The cells by column and text, so that a surname meets only the cells of the columns beside it,
  // and each given-name cell is recorded once however many surname cells pair with it (a Word cell
  // of many paragraphs beside another would otherwise pair each with each).
  std::map<std::pair<std::uint32_t, std::string_view>, std::vector<std::size_t>> by_place;
  for (std::size_t i = 0; i < row.size(); ++i)
    if (!row[i].key.empty()) by_place[{row[i].column, row[i].key}].push_back(i);
  std::set<std::tuple<std::uint32_t, std::string_view, std::size_t>> recorded;  // column, text, person
  std::map<std::string_view, bool> other_given;  // by surname: the row names another given name
  for (const Cell& s : row) {
    if (s.key.empty()) continue;
    const auto it = surnames_.find(s.key);
    if (it == surnames_.end()) continue;
    const std::vector<std::size_t>& owners = it->second;
    bool paired = false;
    const std::uint64_t first = s.column >= 2 ? s.column - 2 : 0;
    for (std::uint64_t column = first; column <= std::uint64_t{s.column} + 2; ++column) {
      if (column == s.column || column > UINT32_MAX) continue;
      const auto c = static_cast<std::uint32_t>(column);
      for (std::size_t o = 0; o < owners.size(); ++o) {
        const Person& person = persons_[owners[o]];
        // A given name two owners share pairs with the first of them.
        if (std::any_of(owners.begin(), owners.begin() + static_cast<std::ptrdiff_t>(o),
                        [&](std::size_t q) { return persons_[q].given == person.given; }))
          continue;
        const auto cells = by_place.find({c, person.given});
        if (cells == by_place.end()) continue;
        out.push_back({s.paragraph, s.start, s.end, person.index});
        paired = true;
        if (!recorded.insert({c, cells->first.second, person.index}).second) continue;
        for (const std::size_t g : cells->second)
          out.push_back({row[g].paragraph, row[g].start, row[g].end, person.index});
      }
    }
    if (paired || !s.heading || *s.heading == columns::NameColumn::GivenName) continue;
    // Another person of the same surname: the row names a given name that is none of the owners'
    // (nor its initial) under a given-name heading.
    const auto known = other_given.find(it->first);
    const bool other =
        known != other_given.end() ? known->second : std::ranges::any_of(row, [&](const Cell& g) {
          if (g.heading != columns::NameColumn::GivenName || g.start == g.end) return false;
          if (g.key.empty()) return true;
          return std::ranges::none_of(owners, [&](std::size_t p) {
            const std::string& given = persons_[p].given;
            return given == g.key || (unicode::char_count(g.key) == 1 && given.starts_with(g.key));
          });
        });
    other_given.emplace(it->first, other);
    if (other) continue;
    out.push_back(
        {s.paragraph, s.start, s.end,
         owners.size() == 1 ? std::optional<std::size_t>(persons_[owners.front()].index) : std::nullopt});
  }
}

std::vector<Found> SplitNames::in(std::span<const std::string_view> paragraphs,
                                  std::span<const CellPlace> places) const {
  std::vector<Found> out;
  if (empty()) return out;
  // The rows by (table, row), their cells in reading order. A table's rows run in blocks: a sheet's
  // tables stand apart by blank rows. The headings so far by (table, column): the block and row they
  // stand in and what they name. Tables found in the text take ids from the top of the range.
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<Cell>> rows;
  struct Heading {
    std::uint64_t block = 0;
    std::uint32_t row = 0;
    columns::NameColumn kind = columns::NameColumn::FullName;
  };
  std::map<std::pair<std::uint64_t, std::uint32_t>, Heading> headings;
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint32_t>> blocks;  // table -> (block, last row)
  std::uint64_t next_block = 0;
  const auto add = [&](std::uint64_t table, std::uint32_t row, std::uint32_t column, std::size_t para,
                       Range range) {
    const std::string_view text = paragraphs[para].substr(range.first, range.second - range.first);
    const auto [b, added] = blocks.try_emplace(table, next_block, row);
    if (added || row > b->second.second + 1) b->second.first = next_block++;
    b->second.second = row;
    Cell cell{para, range.first, range.second, column, {}, {}};
    if (text.size() <= MAX_CELL_BYTES) cell.key = alias::normalize_identity(text);
    const auto h = headings.find({table, column});
    if (h != headings.end() && h->second.block == b->second.first && h->second.row < row)
      cell.heading = h->second.kind;
    if (const auto kind = text.size() <= MAX_CELL_BYTES ? columns::name_column(text) : std::nullopt)
      headings[{table, column}] = {b->second.first, row, *kind};
    rows[{table, row}].push_back(std::move(cell));
  };

  // Pipe tables: runs of pipe rows, a delimiter row among them.
  std::uint64_t pipe_tables = 0;
  std::uint32_t pipe_row_number = 0;
  bool in_pipe_table = false;
  // HTML tables, read as one stream of tags over the paragraphs: a row or a cell may begin in one
  // paragraph and end in another (one tag a line). A cell's text is its one paragraph's piece that
  // is not blank; a cell written over several lines is read as no name part.
  constexpr std::uint64_t HTML_TABLES = std::uint64_t{1} << 62;
  std::uint64_t html_tables = 0;
  std::optional<std::uint32_t> html_row;  // of the table open, once a row began
  std::uint32_t html_column = 0;
  struct Piece {
    std::size_t para;
    Range range;
  };
  std::optional<std::uint32_t> cell_column;  // of the cell open
  std::vector<Piece> cell_pieces;
  const auto finish_cell = [&] {
    if (!cell_column) return;
    std::optional<Piece> one;
    std::size_t filled = 0;
    for (const Piece& piece : cell_pieces) {
      const Range r = trimmed(paragraphs[piece.para], piece.range.first, piece.range.second);
      if (r.first == r.second) continue;
      one = Piece{piece.para, r};
      ++filled;
    }
    if (filled == 1)
      add(HTML_TABLES + html_tables, html_row.value_or(0), *cell_column, one->para, one->range);
    cell_column.reset();
    cell_pieces.clear();
  };

  for (std::size_t para = 0; para < paragraphs.size(); ++para) {
    const std::string_view p = paragraphs[para];
    if (para < places.size() && places[para].table != 0) {
      const CellPlace& at = places[para];
      add(at.table, at.row, at.column, para, trimmed(p, 0, p.size()));
      continue;
    }
    if (p.find('|') != std::string_view::npos) {
      if (const std::vector<Range> cells = pipe_row(p); !cells.empty()) {
        if (!in_pipe_table) {
          ++pipe_tables;
          pipe_row_number = 0;
          in_pipe_table = true;
        }
        for (std::uint32_t c = 0; c < cells.size(); ++c)
          add(~pipe_tables, pipe_row_number, c, para, cells[c]);
        ++pipe_row_number;
      } else if (!is_delimiter_row(p)) {
        in_pipe_table = false;
      }
    } else {
      in_pipe_table = false;
    }
    if (!cell_column && p.find('<') == std::string_view::npos) continue;
    std::size_t at = 0;
    for (std::size_t lt = p.find('<'); lt != std::string_view::npos; lt = p.find('<', lt + 1)) {
      const std::string name = tag_name(p, lt);
      if (name.empty()) continue;
      const std::size_t gt = p.find('>', lt);
      if (gt == std::string_view::npos) break;
      if (name == "table" || name == "/table" || name == "tr" || name == "/tr" || name == "td" ||
          name == "th" || name == "/td" || name == "/th") {
        if (cell_column) cell_pieces.push_back({para, {at, lt}});
        finish_cell();
        if (name == "table") {
          ++html_tables;
          html_row.reset();
        } else if (name == "tr") {
          html_row = html_row ? *html_row + 1 : 0;
          html_column = 0;
        } else if (name == "td" || name == "th") {
          if (!html_row) html_row = 0;
          cell_column = html_column++;
        }
        at = gt + 1;
      }
      lt = gt;
    }
    if (cell_column) cell_pieces.push_back({para, {at, p.size()}});
  }
  finish_cell();
  for (const auto& [key, row] : rows) in_row(row, out);
  std::ranges::sort(out, [](const Found& a, const Found& b) {
    return std::tie(a.paragraph, a.start, a.end) < std::tie(b.paragraph, b.start, b.end);
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Found& a, const Found& b) {
                          return a.paragraph == b.paragraph && a.start == b.start && a.end == b.end;
                        }),
            out.end());
  return out;
}

std::vector<std::string> persons_of(const lexicon::Lexicon& lexicon) {
  std::vector<std::string> out;
  for (const auto& [term, kind] : lexicon.deny_entries())
    if (kind ? alias::label_class(*kind) == alias::EntityClass::person() : han_compact(term).has_value())
      out.push_back(term);
  return out;
}

std::vector<HtmlCell> html_cells(std::string_view source) {
  std::vector<HtmlCell> out;
  struct Open {
    std::uint64_t id = 0;
    std::optional<std::uint32_t> row;
    std::uint32_t column = 0;
    std::optional<std::size_t> cell;  // index into out
  };
  std::vector<Open> tables;  // cells out of any table stand in a table of their own
  std::uint64_t count = 0;
  const auto close = [&](std::size_t at) {
    if (!tables.empty() && tables.back().cell) out[*tables.back().cell].end = at;
    if (!tables.empty()) tables.back().cell.reset();
  };
  for (std::size_t lt = source.find('<'); lt != std::string_view::npos; lt = source.find('<', lt + 1)) {
    const std::string name = tag_name(source, lt);
    if (name.empty()) continue;
    const std::size_t gt = source.find('>', lt);
    if (gt == std::string_view::npos) break;
    if (name == "table") {
      tables.push_back({++count, std::nullopt, 0, std::nullopt});
    } else if (name == "/table") {
      close(lt);
      if (!tables.empty()) tables.pop_back();
    } else if (name == "tr" || name == "/tr" || name == "td" || name == "th" || name == "/td" ||
               name == "/th") {
      if (tables.empty()) tables.push_back({++count, std::nullopt, 0, std::nullopt});
      close(lt);
      Open& t = tables.back();
      if (name == "tr") {
        t.row = t.row ? *t.row + 1 : 0;
        t.column = 0;
      } else if (name == "td" || name == "th") {
        if (!t.row) t.row = 0;
        t.cell = out.size();
        out.push_back({gt + 1, source.size(), {t.id, *t.row, t.column++}});
      }
    }
    lt = gt;
  }
  while (!tables.empty()) {
    close(source.size());
    tables.pop_back();
  }
  return out;
}

}  // namespace table_names
