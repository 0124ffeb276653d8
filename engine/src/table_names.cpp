#include "engine/src/table_names.h"

// Two passes over the paragraphs. The first gathers the cells: an Office cell paragraph joins the
// row of its (table, row) and takes the heading its column has so far (headings come from rows
// above, and paragraphs come in reading order); a paragraph that is no Office cell is cut into its
// own rows, its table running on over the paragraphs that hold rows or markup alone. The second
// matches each row. Cells are keyed by `alias::normalize_identity` only when they are short enough to
// be a name part or a heading, so a sheet of long texts costs a length test per cell.

#include <algorithm>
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
    if ((c == '/' && i == lt + 1) || unicode::is_ascii_alpha(c) || (i > lt + 1 && unicode::is_ascii_digit(c))) {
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

std::vector<std::vector<Range>> html_rows(std::string_view p) {
  std::vector<std::vector<Range>> rows;
  std::vector<Range> row;
  std::optional<std::size_t> open;  // where the content of the cell being read starts
  const auto close = [&](std::size_t at) {
    if (open) row.push_back(trimmed(p, *open, at));
    open.reset();
  };
  for (std::size_t lt = p.find('<'); lt != std::string_view::npos; lt = p.find('<', lt + 1)) {
    const std::string name = tag_name(p, lt);
    if (name.empty()) continue;
    const std::size_t gt = p.find('>', lt);
    if (gt == std::string_view::npos) break;
    if (name == "td" || name == "th") {
      close(lt);
      open = gt + 1;
    } else if (name == "/td" || name == "/th") {
      close(lt);
    } else if (name == "tr" || name == "/tr" || name == "table" || name == "/table") {
      close(lt);
      if (!row.empty()) rows.push_back(std::move(row));
      row.clear();
    }
    lt = gt;
  }
  close(p.size());
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

bool holds_html_cell(std::string_view p) {
  for (std::size_t lt = p.find('<'); lt != std::string_view::npos; lt = p.find('<', lt + 1)) {
    const std::string name = tag_name(p, lt);
    if (name == "td" || name == "th") return true;
  }
  return false;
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
    return !s.empty() && s.find_first_not_of(":-") == std::string_view::npos && s.find('-') != std::string_view::npos;
  });
  if (delimiter) return {};
  return cells;
}

// Text that is markup alone: a table's lines between its rows ("<table>", "</tr>").
bool markup_alone(std::string_view p) {
  const std::string_view t = unicode::trim(p);
  return t.starts_with('<') && t.ends_with('>');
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
      if (p.surname.empty() || full.size() <= p.surname.size() + 1 || !full.ends_with(" " + p.surname)) continue;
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
  for (const Cell& s : row) {
    if (s.key.empty()) continue;
    const auto it = surnames_.find(s.key);
    if (it == surnames_.end()) continue;
    const std::vector<std::size_t>& owners = it->second;
    bool paired = false;
    for (const Cell& g : row) {
      const std::uint32_t apart = g.column > s.column ? g.column - s.column : s.column - g.column;
      if (&g == &s || apart < 1 || apart > 2 || g.key.empty()) continue;
      for (const std::size_t p : owners) {
        if (persons_[p].given != g.key) continue;
        out.push_back({s.paragraph, s.start, s.end, persons_[p].index});
        out.push_back({g.paragraph, g.start, g.end, persons_[p].index});
        paired = true;
        break;
      }
    }
    if (paired || !s.heading || *s.heading == columns::NameColumn::GivenName) continue;
    // Another person of the same surname: the row names a given name that is none of the owners'
    // (nor its initial) under a given-name heading.
    const bool other = std::ranges::any_of(row, [&](const Cell& g) {
      if (g.heading != columns::NameColumn::GivenName || g.start == g.end) return false;
      if (g.key.empty()) return true;
      return std::ranges::none_of(owners, [&](std::size_t p) {
        const std::string& given = persons_[p].given;
        return given == g.key ||
               (unicode::char_count(g.key) == 1 && given.starts_with(g.key));
      });
    });
    if (other) continue;
    out.push_back({s.paragraph, s.start, s.end,
                   owners.size() == 1 ? std::optional<std::size_t>(persons_[owners.front()].index) : std::nullopt});
  }
}

std::vector<Found> SplitNames::in(std::span<const std::string_view> paragraphs,
                                  std::span<const CellPlace> places) const {
  std::vector<Found> out;
  if (empty()) return out;
  const auto key_of = [](std::string_view text) {
    return text.size() > MAX_CELL_BYTES ? std::string() : alias::normalize_identity(text);
  };
  const auto heading_of = [](std::string_view text) -> std::optional<columns::NameColumn> {
    if (text.size() > MAX_CELL_BYTES) return std::nullopt;
    return columns::name_column(text);
  };
  // Office rows by (table, row), their cells in reading order; the headings so far by (table,
  // column): the row they stand in and what they name.
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<Cell>> office_rows;
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::pair<std::uint32_t, columns::NameColumn>> headings;
  // Rows written inside paragraphs; their tables are numbered from the top of the id range.
  std::vector<std::vector<Cell>> own_rows;
  std::uint64_t own_table = 0;
  std::uint32_t own_row = 0;
  bool in_own_table = false;
  const auto add = [&](std::vector<Cell>& row, std::uint64_t table, std::uint32_t row_number, Cell cell,
                       std::string_view text) {
    cell.key = key_of(text);
    const auto h = headings.find({table, cell.column});
    if (h != headings.end() && h->second.first < row_number) cell.heading = h->second.second;
    if (const auto kind = heading_of(text)) headings[{table, cell.column}] = {row_number, *kind};
    row.push_back(std::move(cell));
  };
  for (std::size_t para = 0; para < paragraphs.size(); ++para) {
    const std::string_view p = paragraphs[para];
    if (para < places.size() && places[para].table != 0) {
      const CellPlace& at = places[para];
      const Range r = trimmed(p, 0, p.size());
      add(office_rows[{at.table, at.row}], at.table, at.row, Cell{para, r.first, r.second, at.column, {}, {}},
          p.substr(r.first, r.second - r.first));
      continue;
    }
    std::vector<std::vector<Range>> rows;
    if (p.find('<') != std::string_view::npos && holds_html_cell(p)) {
      rows = html_rows(p);
    } else if (p.find('|') != std::string_view::npos) {
      if (std::vector<Range> row = pipe_row(p); !row.empty()) rows.push_back(std::move(row));
    }
    if (rows.empty()) {
      // A pipe table's delimiter row, or a table's markup between rows, keeps its table going.
      if (!(in_own_table && (is_delimiter_row(p) || markup_alone(p) || unicode::trim(p).empty())))
        in_own_table = false;
      continue;
    }
    if (!in_own_table) {
      ++own_table;
      own_row = 0;
      in_own_table = true;
    }
    const std::uint64_t table = ~own_table;  // apart from the caller's ids
    for (const std::vector<Range>& ranges : rows) {
      std::vector<Cell>& row = own_rows.emplace_back();
      for (std::size_t c = 0; c < ranges.size(); ++c) {
        const auto [start, end] = ranges[c];
        add(row, table, own_row, Cell{para, start, end, static_cast<std::uint32_t>(c), {}, {}},
            p.substr(start, end - start));
      }
      ++own_row;
    }
  }
  for (const auto& [key, row] : office_rows) in_row(row, out);
  for (const std::vector<Cell>& row : own_rows) in_row(row, out);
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

std::vector<std::vector<std::pair<std::size_t, std::size_t>>> inline_rows(std::string_view paragraph) {
  if (paragraph.find('<') != std::string_view::npos && holds_html_cell(paragraph)) return html_rows(paragraph);
  std::vector<std::vector<Range>> out;
  if (paragraph.find('|') != std::string_view::npos)
    if (std::vector<Range> row = pipe_row(paragraph); !row.empty()) out.push_back(std::move(row));
  return out;
}

}  // namespace table_names
