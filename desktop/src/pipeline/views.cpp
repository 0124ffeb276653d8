#include "desktop/src/pipeline/views.h"

// Each view is one visit of the document's form. A message's view is its units' values followed by
// the views of its loaded attachments, mapped (labels prefixed, cells renamed, paths extended); the
// recursion follows the attachment tree, which loading keeps at most nine levels deep.

#include <algorithm>
#include <map>
#include <type_traits>
#include <variant>

#include "engine/src/calendar.h"
#include "engine/src/columns.h"

namespace pipeline {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Spelled out for compilers without deduction from aggregate initialisation (clang-16, the fuzz build).
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::size_t text_line_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

using UnitKind = eml::Unit::Kind;

UnitKind unit_kind(const eml::EmlDocument& doc, std::size_t paragraph) {
  return doc.units()[doc.index()[paragraph].first].kind;
}

std::size_t unit_count(const Eml& e) { return e.doc.index().size(); }

// For each loaded attachment (k counted from 1) and each of its paragraphs i, appends
// map(attachment, k, i, inner[i]) where inner is the attachment's own view.
template <typename T, typename View, typename Map>
void append_attachments(const Eml& e, std::vector<T>& out, View view, Map map) {
  std::size_t k = 0;
  for (const EmlAttachment& a : e.attachments) {
    ++k;
    if (!a.doc) continue;
    auto inner = view(*a.doc);
    for (std::size_t i = 0; i < inner.size(); ++i) out.push_back(map(a, k, i, std::move(inner[i])));
  }
}

// The attachment's own flags, appended unchanged.
template <typename View>
std::vector<bool> flags(const Eml& e, std::vector<bool> out, View view) {
  append_attachments(e, out, view, [](const EmlAttachment&, std::size_t, std::size_t, bool b) { return b; });
  return out;
}

// The paragraphs of a message's HTML bodies that stand in table cells: each text unit where its first
// run stands in the body's source. Tables of each unit numbered apart.
void html_table_cells(const Eml& e, std::vector<table_names::CellPlace>& out) {
  std::map<std::size_t, std::vector<table_names::HtmlCell>> cells;  // by unit, read once
  const auto& index = e.doc.index();
  for (std::size_t p = 0; p < index.size() && p < out.size(); ++p) {
    const auto [u, sub] = index[p];
    const eml::Unit& unit = e.doc.units()[u];
    if (unit.kind != UnitKind::Html || unit.markup != eml::Unit::Markup::Html) continue;
    const auto node = std::ranges::lower_bound(unit.nodes, sub, {}, &eml::HtmlNode::unit);
    if (node == unit.nodes.end() || node->unit != sub) continue;
    const auto [it, added] = cells.try_emplace(u);
    if (added) it->second = table_names::html_cells(unit.text);
    const std::vector<table_names::HtmlCell>& list = it->second;
    // The innermost cell holding the run: the last one begun before it that has not ended.
    for (auto c = std::ranges::upper_bound(list, node->start, {}, &table_names::HtmlCell::start);
         c != list.begin();) {
      --c;
      if (node->start >= c->end) continue;
      out[p] = c->place;
      out[p].table += static_cast<std::uint64_t>(u + 1) << 24;
      break;
    }
  }
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string> doc_paragraphs(const LoadedDoc& doc) {
  return std::visit(Overloaded{
                        [](const Ooxml& o) { return o.doc.paragraphs(); },
                        [](const Text& t) {
                          std::vector<std::string> out;
                          for (std::string_view line : text_lines(t.text)) out.emplace_back(line);
                          return out;
                        },
                        [](const Pdf& p) {
                          std::vector<std::string> out;
                          out.reserve(p.blocks.size());
                          for (const pdf::PdfBlock& b : p.blocks) out.push_back(b.text);
                          return out;
                        },
                        [](const Eml& e) {
                          std::vector<std::string> out = e.doc.paragraphs();
                          append_attachments(e, out, doc_paragraphs,
                                             [](const EmlAttachment&, std::size_t, std::size_t,
                                                std::string s) { return s; });
                          return out;
                        },
                    },
                    doc.form);
}

std::size_t doc_paragraph_count(const LoadedDoc& doc) {
  return std::visit(Overloaded{
                        [](const Ooxml& o) { return o.doc.paragraph_index.size(); },
                        [](const Text& t) { return text_line_count(t.text); },
                        [](const Pdf& p) { return p.blocks.size(); },
                        [](const Eml& e) {
                          std::size_t n = unit_count(e);
                          for (const EmlAttachment& a : e.attachments) {
                            if (a.doc) n += doc_paragraph_count(*a.doc);
                          }
                          return n;
                        },
                    },
                    doc.form);
}

std::vector<std::string_view> paragraph_parts(const LoadedDoc& doc) {
  using Out = std::vector<std::string_view>;
  return std::visit(
      Overloaded{
          [](const Ooxml& o) {
            Out out;
            out.reserve(o.doc.paragraph_index.size());
            for (std::size_t i = 0; i < o.doc.paragraph_index.size(); ++i) {
              out.push_back(o.doc.part_kind(i));
            }
            return out;
          },
          [&](const Text&) { return Out(doc_paragraph_count(doc), "body"); },
          [](const Pdf& p) { return Out(p.blocks.size(), "body"); },
          [](const Eml& e) {
            Out out;
            for (std::size_t i = 0; i < unit_count(e); ++i) {
              const UnitKind k = unit_kind(e.doc, i);
              out.push_back(k == UnitKind::Plain ? "body" : k == UnitKind::Html ? "html" : "header");
            }
            for (const EmlAttachment& a : e.attachments) {
              if (a.doc) out.insert(out.end(), doc_paragraph_count(*a.doc), "attachment");
            }
            return out;
          },
      },
      doc.form);
}

std::vector<std::optional<std::string>> paragraph_labels(const LoadedDoc& doc) {
  using Out = std::vector<std::optional<std::string>>;
  return std::visit(Overloaded{
                        [](const Ooxml& o) { return o.doc.paragraph_labels(); },
                        [](const Text&) { return Out{}; },
                        [](const Pdf&) { return Out{}; },
                        [](const Eml& e) {
                          Out out;
                          for (std::size_t i = 0; i < unit_count(e); ++i)
                            out.push_back(e.doc.paragraph_label(i));
                          for (const EmlAttachment& a : e.attachments) {
                            if (!a.doc) continue;
                            const Out inner = paragraph_labels(*a.doc);
                            const std::size_t n = doc_paragraph_count(*a.doc);
                            for (std::size_t i = 0; i < n; ++i) {
                              std::string label = "attach:" + a.name;
                              if (i < inner.size() && inner[i]) label += " \xE2\x80\xBA " + *inner[i];
                              out.push_back(std::move(label));
                            }
                          }
                          return out;
                        },
                    },
                    doc.form);
}

std::vector<std::vector<std::string>> paragraph_cells(const LoadedDoc& doc) {
  using Out = std::vector<std::vector<std::string>>;
  return std::visit(Overloaded{
                        [](const Ooxml& o) {
                          Out out;
                          out.reserve(o.doc.paragraph_index.size());
                          for (std::size_t i = 0; i < o.doc.paragraph_index.size(); ++i)
                            out.push_back(o.doc.paragraph_cells(i));
                          return out;
                        },
                        [&](const Text&) { return Out(doc_paragraph_count(doc)); },
                        [](const Pdf& p) { return Out(p.blocks.size()); },
                        [](const Eml& e) {
                          Out out(unit_count(e));
                          append_attachments(e, out, paragraph_cells,
                                             [](const EmlAttachment&, std::size_t k, std::size_t,
                                                std::vector<std::string> cells) {
                                               for (std::string& c : cells)
                                                 c = "attachment " + std::to_string(k - 1) + "!" + c;
                                               return cells;
                                             });
                          return out;
                        },
                    },
                    doc.form);
}

std::vector<std::optional<std::vector<std::uint64_t>>> paragraph_containers(const LoadedDoc& doc) {
  using Path = std::optional<std::vector<std::uint64_t>>;
  using Out = std::vector<Path>;
  return std::visit(Overloaded{
                        [](const Ooxml& o) {
                          Out out;
                          for (std::size_t i = 0; i < o.doc.paragraph_index.size(); ++i) {
                            const auto key = o.doc.container_key(i);
                            out.push_back(std::vector<std::uint64_t>{
                                key ? key->first : o.doc.paragraph_index[i].first, key ? key->second : 0});
                          }
                          return out;
                        },
                        [&](const Text&) { return Out(doc_paragraph_count(doc)); },
                        [](const Pdf& p) { return Out(p.blocks.size()); },
                        [](const Eml& e) {
                          Out out(unit_count(e));
                          append_attachments(e, out, paragraph_containers,
                                             [](const EmlAttachment&, std::size_t k, std::size_t, Path path) {
                                               if (path) path->insert(path->begin(), k);
                                               return path;
                                             });
                          return out;
                        },
                    },
                    doc.form);
}

std::vector<std::uint64_t> paragraph_container_ids(const LoadedDoc& doc) {
  using Out = std::vector<std::uint64_t>;
  if (const Ooxml* o = std::get_if<Ooxml>(&doc.form)) {
    // A part's container numbers count up from 0: each part takes a run of ids of its own, so
    // (part, container) needs no table.
    const docx::DocxDocument& d = o->doc;
    Out base(d.parts.size() + 1, 1);
    for (std::size_t p = 0; p < d.parts.size(); ++p) {
      const std::vector<std::uint64_t>& numbers = d.parts[p].containers;
      const std::uint64_t top = numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end());
      base[p + 1] = base[p] + top + 1;
    }
    Out out;
    out.reserve(d.paragraph_index.size());
    for (std::size_t i = 0; i < d.paragraph_index.size(); ++i) {
      const auto key = d.container_key(i);
      out.push_back(key ? base[key->first] + key->second : base[d.paragraph_index[i].first]);
    }
    return out;
  }
  if (!std::holds_alternative<Eml>(doc.form)) return Out(doc_paragraph_count(doc), 0);
  // A message: its paths interned (they are few and of any depth).
  std::map<std::vector<std::uint64_t>, std::uint64_t> ids;
  Out out;
  for (const auto& path : paragraph_containers(doc))
    out.push_back(path ? ids.try_emplace(*path, ids.size() + 1).first->second : 0);
  return out;
}

std::vector<table_names::CellPlace> paragraph_table_cells(const LoadedDoc& doc) {
  using Out = std::vector<table_names::CellPlace>;
  return std::visit(
      Overloaded{
          [](const Ooxml& o) {
            const docx::DocxDocument& d = o.doc;
            Out out(d.paragraph_index.size());
            std::map<std::pair<std::size_t, std::uint32_t>, std::uint64_t> tables;  // (part, table) -> id
            std::map<std::string, std::uint64_t, std::less<>> sheets;
            const auto id_of = [&](auto& ids, auto key) {
              return ids.try_emplace(std::move(key), tables.size() + sheets.size() + 1).first->second;
            };
            for (std::size_t i = 0; i < d.paragraph_index.size(); ++i) {
              if (const auto cell = d.table_cell(i)) {
                out[i] = {id_of(tables, std::pair(cell->first, cell->second.table)), cell->second.row,
                          cell->second.column};
                continue;
              }
              if (d.format != docx::Format::Xlsx) continue;
              for (const std::string& ref : d.paragraph_cells(i)) {
                const auto place = columns::split_cell(ref);
                if (!place) continue;
                std::uint64_t column = 0;
                for (const char c : place->column)
                  column = std::min<std::uint64_t>(column * 26 + ((c | 0x20) - 'a' + 1), UINT32_MAX);
                out[i] = {id_of(sheets, std::string(place->sheet)), place->row,
                          static_cast<std::uint32_t>(column - 1)};
                break;
              }
            }
            return out;
          },
          [&](const Text&) { return Out(doc_paragraph_count(doc)); },
          [](const Pdf& p) { return Out(p.blocks.size()); },
          [](const Eml& e) {
            Out out(unit_count(e));
            html_table_cells(e, out);
            append_attachments(
                e, out, paragraph_table_cells,
                [](const EmlAttachment&, std::size_t k, std::size_t, table_names::CellPlace c) {
                  if (c.table != 0) c.table += static_cast<std::uint64_t>(k) << 40;
                  return c;
                });
            return out;
          },
      },
      doc.form);
}

std::vector<bool> paragraph_file_names(const LoadedDoc& doc) {
  return std::visit(Overloaded{
                        [&](const Eml& e) {
                          std::vector<bool> own;
                          for (std::size_t i = 0; i < unit_count(e); ++i) {
                            own.push_back(unit_kind(e.doc, i) == UnitKind::AttachmentName);
                          }
                          return flags(e, std::move(own), paragraph_file_names);
                        },
                        [&](const auto&) { return std::vector<bool>(doc_paragraph_count(doc), false); },
                    },
                    doc.form);
}

std::vector<bool> paragraph_markdown(const LoadedDoc& doc) {
  return std::visit(
      Overloaded{
          [&](const Text& t) { return std::vector<bool>(doc_paragraph_count(doc), t.markdown); },
          [](const Eml& e) { return flags(e, std::vector<bool>(unit_count(e), false), paragraph_markdown); },
          [&](const auto&) { return std::vector<bool>(doc_paragraph_count(doc), false); },
      },
      doc.form);
}

std::vector<bool> paragraph_json(const LoadedDoc& doc) {
  return std::visit(
      Overloaded{
          [&](const Text& t) { return std::vector<bool>(doc_paragraph_count(doc), t.json); },
          [](const Eml& e) { return flags(e, std::vector<bool>(unit_count(e), false), paragraph_json); },
          [&](const auto&) { return std::vector<bool>(doc_paragraph_count(doc), false); },
      },
      doc.form);
}

std::vector<bool> paragraph_calendar(const LoadedDoc& doc) {
  return std::visit(
      Overloaded{
          [&](const Text& t) { return std::vector<bool>(doc_paragraph_count(doc), t.calendar); },
          [](const Eml& e) {
            std::vector<bool> own;
            own.reserve(unit_count(e));
            for (const auto& [unit, line] : e.doc.index()) {
              const eml::Unit& u = e.doc.units()[unit];
              own.push_back(u.kind == UnitKind::Plain &&
                            calendar::is_calendar_type(e.doc.parts()[u.index].content_type));
            }
            return flags(e, std::move(own), paragraph_calendar);
          },
          [&](const auto&) { return std::vector<bool>(doc_paragraph_count(doc), false); },
      },
      doc.form);
}

std::vector<bool> paragraph_header_rows(const LoadedDoc& doc) {
  return std::visit(Overloaded{
                        [](const Ooxml& o) {
                          std::vector<bool> out;
                          for (std::size_t i = 0; i < o.doc.paragraph_index.size(); ++i) {
                            out.push_back(o.doc.paragraph_in_header_row(i));
                          }
                          return out;
                        },
                        [](const Eml& e) {
                          return flags(e, std::vector<bool>(unit_count(e), false), paragraph_header_rows);
                        },
                        [&](const auto&) { return std::vector<bool>(doc_paragraph_count(doc), false); },
                    },
                    doc.form);
}

std::vector<bool> paragraph_ocr(const LoadedDoc& doc) {
  std::vector<bool> out;
  if (const Pdf* p = std::get_if<Pdf>(&doc.form)) {
    for (const pdf::PdfBlock& b : p->blocks) out.push_back(b.ocr);
  }
  return out;
}

std::vector<std::uint64_t> paragraph_pages(const LoadedDoc& doc) {
  std::vector<std::uint64_t> out;
  if (const Pdf* p = std::get_if<Pdf>(&doc.form)) {
    for (const pdf::PdfBlock& b : p->blocks) out.push_back(b.page + 1);
  }
  return out;
}

std::vector<std::pair<float, float>> page_sizes(const LoadedDoc& doc) {
  std::vector<std::pair<float, float>> out;
  if (const Pdf* p = std::get_if<Pdf>(&doc.form)) {
    for (const pdf::PageInfo& page : p->text.pages) out.emplace_back(page.width, page.height);
  }
  return out;
}

std::vector<std::uint64_t> ocr_pages(const LoadedDoc& doc) {
  std::vector<std::uint64_t> out;
  if (const Pdf* p = std::get_if<Pdf>(&doc.form)) {
    for (std::size_t page : p->text.ocr_pages) out.push_back(page + 1);
  }
  return out;
}

std::vector<std::string> paragraph_model_passes(const LoadedDoc& doc) {
  using Out = std::vector<std::string>;
  return std::visit(
      Overloaded{
          [&](const Ooxml&) {
            Out out;
            for (std::string_view part : paragraph_parts(doc)) {
              out.emplace_back(part == "sheet" || part == "slide" ? std::string_view("body") : part);
            }
            return out;
          },
          [&](const Eml& e) {
            Out out;
            for (std::size_t i = 0; i < unit_count(e); ++i) {
              const UnitKind k = unit_kind(e.doc, i);
              out.emplace_back(k == UnitKind::Plain  ? "mail:body"
                               : k == UnitKind::Html ? "mail:html"
                                                     : "mail:header");
            }
            append_attachments(e, out, paragraph_model_passes,
                               [](const EmlAttachment&, std::size_t k, std::size_t, std::string pass) {
                                 return "attachment " + std::to_string(k) + ":" + pass;
                               });
            return out;
          },
          [&](const auto&) { return Out(doc_paragraph_count(doc), "body"); },
      },
      doc.form);
}

}  // namespace pipeline
