// Opening an Office package into the text model, and the model's accessors.
//
// The opener lists the entries, checks the main part, reads the text and data parts in order-key
// order (one walk each), completes a workbook (birth-date columns, sheet names, comment owners, shared
// strings tied to cells), labels every paragraph, and merges the embedded Office packages opened by the
// same routine one level down. All inflation of one document, nested packages included, is charged to
// one ZIP budget. Last, the node texts of the whole document lose the characters a reader shows as
// nothing inside a word, judged per paragraph.

#include "engine/src/docx.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/src/eml.h"
#include "engine/src/escapes.h"
#include "engine/src/package.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"
#include "engine/src/zipfile.h"

namespace docx {

static_assert(zipfile::MAX_ENTRY_BYTES * 3 <= UINT32_MAX, "a part's offsets must fit a TextNode's fields");

std::string DocxError::message() const {
  switch (kind) {
    case Kind::Zip:
      return "zip error: " + detail;
    case Kind::Io:
      return "io error: " + detail;
    case Kind::Xml:
      return "xml error: " + detail;
    case Kind::XmlText:
      return "xml text decode error: " + detail;
    case Kind::MissingMainPart:
      return "main document part not found in package";
    case Kind::BadSpan:
      break;
    case Kind::EmbeddedTooDeep:
      return "embedded package nested too deep to be read: " + detail;
    case Kind::EmbeddedUnreadable:
      return "embedded package cannot be read: " + detail;
  }
  return "replacement span invalid or overlapping";
}

DocxError DocxError::embedded(Kind kind, std::string object) { return {kind, std::move(object), true}; }

namespace {

// The label head of a worksheet cell paragraph ("cell:Sheet1!B2").
constexpr std::string_view CELL_LABEL = "cell:";

// Whether the part's local paragraph is a worksheet cell that keeps only its reference as its label.
bool is_cell_ref(const Part& part, std::size_t local) {
  return part.cells_in_labels && local < part.cell_refs.size() && part.cell_refs[local] &&
         local < part.labels.size() && part.labels[local];
}

DocxError in_part(DocxError e, std::string_view part) {
  e.detail = std::string(part) + ": " + e.detail;
  return e;
}

DocxError zip_error(const error::Error& e, DocxError::Kind kind) {
  std::string detail = e.part.empty() ? e.message : e.part + ": " + e.message;
  return {kind, std::move(detail), e.code == error::ErrorCode::Limit};
}

// The qualified name of the first element, or none when the reader fails or finds none first.
std::optional<std::string_view> root_name(std::string_view xml) {
  xml::Reader reader(xml);
  for (;;) {
    auto e = reader.next();
    if (!e || !*e) return std::nullopt;
    if ((*e)->kind == xml::EventKind::StartTag || (*e)->kind == xml::EventKind::EmptyTag) return (*e)->name;
  }
}

// Main parts whose elements the walk matches by qualified name: a root in another prefix would read as
// empty, and its text would pass undetected into the output.
std::optional<std::string_view> refused_root(Format format, std::string_view part, std::string_view xml) {
  const auto root = root_name(xml);
  if (!root) return std::nullopt;
  switch (format) {
    case Format::Docx:
      if (is_text_part(part) && !root->starts_with("w:")) return root;
      break;
    case Format::Xlsx:
      if ((part == "xl/sharedStrings.xml" || part.starts_with("xl/worksheets/sheet")) &&
          root->find(':') != std::string_view::npos)
        return root;
      break;
    case Format::Pptx: {
      const std::string_view cls = part_class(format, part);
      if ((cls == "slide" || cls == "notes" || cls == "layout" || cls == "master") &&
          !root->starts_with("p:"))
        return root;
      break;
    }
  }
  return std::nullopt;
}

std::string number_label(std::string_view cls, std::string_view part) {
  return std::string(cls) + ":" + std::to_string(package::part_number(part));
}

std::optional<std::string> entry_text(const zipfile::Archive& archive, std::string_view name) {
  auto bytes = package::read_entry(archive, name);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::vector<std::pair<std::string, std::string>> relationships(const zipfile::Archive& archive,
                                                               std::string_view name) {
  const auto bytes = entry_text(archive, name);
  if (!bytes) return {};
  return attr_pairs(*bytes, "Relationship", "Id", "Target");
}

// The paragraphs of a custom XML item: every attribute, text and CDATA value that is not noise, one
// paragraph each. An unescaping failure or an XML error leaves the item without paragraphs.
void read_custom_xml(Part& part) {
  std::vector<TextNode> nodes;
  const auto add = [&](std::string text, NodeKind kind, std::size_t start, std::size_t end) {
    TextNode n;
    n.text = std::move(text);
    n.kind = kind;
    n.preserve = kind == NodeKind::ElementText;
    n.start = start;
    n.end = end;
    n.anchor = start;
    n.paragraph = nodes.size();
    nodes.push_back(std::move(n));
  };
  xml::Reader reader(part.xml);
  for (;;) {
    auto event = reader.next();
    if (!event) return;
    if (!*event) break;
    const xml::Event& e = **event;
    if (e.kind == xml::EventKind::StartTag || e.kind == xml::EventKind::EmptyTag) {
      for (const auto& a : e.attributes) {
        if (a.name == "xmlns" || a.name.starts_with("xmlns:") || a.name.starts_with("xsi:") ||
            a.name.starts_with("xml:"))
          continue;
        auto value = package::decode_attr(a.raw_value);
        if (value && !is_data_noise(*value))
          add(std::move(*value), NodeKind::Attribute, a.value_start, a.value_start + a.raw_value.size());
      }
    } else if (e.kind == xml::EventKind::Text) {
      auto value = xml::unescape(e.text);
      if (!value) return;
      if (!is_data_noise(*value)) add(std::move(*value), NodeKind::ElementText, e.start, e.end);
    } else if (e.kind == xml::EventKind::CData) {
      if (unicode::is_valid_utf8(e.text) && !is_data_noise(e.text))
        add(std::string(e.text), NodeKind::CData, e.start + 9, e.start + 9 + e.text.size());
    }
  }
  const std::size_t count = nodes.size();
  part.nodes = std::move(nodes);
  part.labels.assign(count, std::nullopt);
  part.sources.assign(count, {ParagraphSource::Kind::CustomXml, std::nullopt});
  part.containers.resize(count);
  for (std::size_t i = 0; i < count; ++i) part.containers[i] = i + 1;
  part.header_rows.assign(count, false);
}

// Sizes the per-paragraph lists of a part read from an embedded text file: no label, one container each.
void text_file_paragraphs(Part& part, std::size_t count) {
  part.labels.assign(count, std::nullopt);
  part.sources.assign(count, {});
  part.containers.resize(count);
  for (std::size_t i = 0; i < count; ++i) part.containers[i] = i + 1;
  part.header_rows.assign(count, false);
}

// An embedded HTML file as a browser shows it: its text units, character references decoded, and the
// link and text attribute values each a paragraph of their own.
void read_html_text(Part& part) {
  auto [nodes, units] = eml::html_nodes(part.xml);
  part.nodes.reserve(nodes.size());
  for (eml::HtmlNode& h : nodes) {
    TextNode n;
    n.text = std::move(h.text);
    n.kind = NodeKind::Html;
    n.preserve = true;
    n.bare = h.kind == eml::HtmlNode::Kind::Unquoted;
    n.start = n.anchor = static_cast<std::uint32_t>(h.start);
    n.end = static_cast<std::uint32_t>(h.end);
    n.paragraph = static_cast<std::uint32_t>(h.unit);
    part.nodes.push_back(std::move(n));
  }
  text_file_paragraphs(part, units);
}

// An embedded RTF file as a word processor shows it: one node per run of text, its paragraphs ended
// by "\par" and the like; what a reader does not show (font tables, field instructions) is no node.
void read_rtf_text(Part& part) {
  escapes::RtfText read = escapes::rtf_text(part.xml, true);
  part.nodes.reserve(read.runs.size());
  for (escapes::RtfRun& r : read.runs) {
    TextNode n;
    n.text = std::move(r.text);
    n.kind = NodeKind::Rtf;
    n.preserve = true;
    n.start = n.anchor = static_cast<std::uint32_t>(r.start);
    n.end = static_cast<std::uint32_t>(r.end);
    n.paragraph = static_cast<std::uint32_t>(r.paragraph);
    part.nodes.push_back(std::move(n));
  }
  text_file_paragraphs(part, read.paragraphs);
}

// The lines of an embedded plain-text file, one paragraph each, every character but the line breaks
// in a node.
void read_plain_text(Part& part) {
  const std::string_view text = part.xml;
  std::size_t line = 0;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (end == std::string_view::npos) end = text.size();
    const std::size_t stop = end > at && text[end - 1] == '\r' ? end - 1 : end;
    if (stop > at) {
      TextNode n;
      n.text = std::string(text.substr(at, stop - at));
      n.kind = NodeKind::Plain;
      n.preserve = true;
      n.start = n.anchor = at;
      n.end = stop;
      n.paragraph = line;
      part.nodes.push_back(std::move(n));
    }
    ++line;
    at = next;
  }
  text_file_paragraphs(part, line);
}

void take_walk(Part& part, Walked&& w) {
  part.nodes = std::move(w.nodes);
  part.labels = std::move(w.labels);
  part.sources = std::move(w.sources);
  part.containers = std::move(w.containers);
  part.header_rows = std::move(w.header_rows);
  part.table_cells = std::move(w.table_cells);
  // Every part is held until the document is written: their growth room is not.
  part.nodes.shrink_to_fit();
  part.labels.shrink_to_fit();
  part.sources.shrink_to_fit();
  part.containers.shrink_to_fit();
}

// Whether the text holds a character a reader shows as nothing (`surface::invisible`).
bool holds_invisible(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const unicode::Char c = unicode::decode_at(text, i);
    if (surface::invisible(c.cp)) return true;
    i += c.len;
  }
  return false;
}

// The node texts without the characters a reader shows as nothing inside a word (a zero-width space
// in a name, a word joiner between digits), judged on each paragraph's whole text as in a plain text
// (`escapes::invisible_ranges`): a value split by one is read whole, and a node a replacement
// rewrites is written without them. A link target keeps its text, which is its target as read.
void read_past_invisible(Part& part) {
  if (part.part_class == LINK_CLASS) return;
  std::map<std::uint32_t, std::vector<std::size_t>> paragraphs;  // those holding one: their nodes
  for (const TextNode& n : part.nodes)
    if (holds_invisible(n.text)) paragraphs.try_emplace(n.paragraph);
  if (paragraphs.empty()) return;
  for (std::size_t i = 0; i < part.nodes.size(); ++i) {
    if (const auto it = paragraphs.find(part.nodes[i].paragraph); it != paragraphs.end())
      it->second.push_back(i);
  }
  for (const auto& [paragraph, nodes] : paragraphs) {
    std::string joined;
    std::vector<std::size_t> starts;
    for (const std::size_t i : nodes) {
      starts.push_back(joined.size());
      joined += part.nodes[i].text;
    }
    const auto ranges = escapes::invisible_ranges(joined);
    if (ranges.empty()) continue;
    for (std::size_t k = nodes.size(); k-- > 0;) {
      std::string& text = part.nodes[nodes[k]].text;
      const std::size_t from = starts[k], to = from + text.size();
      for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
        const std::size_t a = std::max(r->first, from), b = std::min(r->second, to);
        if (a < b) text.erase(a - from, b - a);
      }
    }
  }
}

class Opener {
 public:
  Opener(Format format, unsigned depth, zipfile::Budget& budget, std::string prefix)
      : format_(format), depth_(depth), budget_(budget), prefix_(std::move(prefix)) {}

  Result<DocxDocument> open(std::string_view bytes) {
    auto archive = zipfile::Archive::open(bytes, &budget_);
    if (!archive) return std::unexpected(zip_error(archive.error(), DocxError::Kind::Zip));
    archive_ = &*archive;
    names_ = package::entry_names(*archive);
    if (std::ranges::find(names_, main_part(format_)) == names_.end())
      return std::unexpected(DocxError{DocxError::Kind::MissingMainPart, {}, false});

    std::vector<OrderKey> selected;
    for (const auto& n : names_) {
      if (is_text_part(format_, n) || data_kind(format_, n)) selected.push_back(order_key(format_, n));
    }
    std::ranges::stable_sort(selected);
    for (const auto& key : selected) {
      if (auto done = read_part(key.name); !done) return std::unexpected(done.error());
    }
    for (const auto& n : names_) {
      if (n.ends_with(".rels")) {
        if (auto done = read_links(n); !done) return std::unexpected(done.error());
      }
    }
    if (format_ == Format::Xlsx) complete_workbook();
    label_by_format();
    label_parts();
    for (auto& part : doc_.parts) {
      if (part.part_class == LINK_CLASS) std::ranges::fill(part.labels, std::string(LINK_CLASS));
    }
    if (auto done = read_text_files(); !done) return std::unexpected(done.error());
    if (depth_ < 2) {
      if (auto done = open_embedded(); !done) return std::unexpected(done.error());
    } else {
      // One level further is never read: its text would pass undetected into the output.
      for (const auto& n : names_) {
        if (embedded_format(n))
          return std::unexpected(DocxError::embedded(DocxError::Kind::EmbeddedTooDeep, prefix_ + n));
      }
    }
    doc_.bytes = std::string(bytes);
    doc_.format = format_;
    // Held as long as the document: its growth room is not.
    doc_.paragraph_index.shrink_to_fit();
    return std::move(doc_);
  }

 private:
  // The external targets of a relationship part, each a paragraph of its own: the target as a reader
  // of the link sees it (percent-escapes decoded when that gives UTF-8), so that detection reads the
  // values it holds. A part that does not read gives no paragraphs; the re-scan still reads it.
  Result<void> read_links(const std::string& name) {
    auto bytes = package::read_entry(*archive_, name);
    if (!bytes) return std::unexpected(DocxError{DocxError::Kind::Zip, bytes.error().detail, true});
    if (!*bytes) return {};
    const auto text = package::utf8_xml(**bytes);
    if (!text) return {};
    Part part;
    part.name = name;
    part.part_class = LINK_CLASS;
    part.xml = std::string(text->text());
    xml::Reader reader(part.xml);
    for (;;) {
      auto event = reader.next();
      if (!event || !*event) break;
      const xml::Event& e = **event;
      if ((e.kind != xml::EventKind::StartTag && e.kind != xml::EventKind::EmptyTag) ||
          xml::local_name(e.name) != "Relationship")
        continue;
      const xml::Attribute* target = nullptr;
      bool external = false;
      bool alt_chunk = false;
      for (const auto& a : e.attributes) {
        const std::string_view local = xml::local_name(a.name);
        if (local == "Target" && target == nullptr) target = &a;
        if (local == "TargetMode") {
          const auto mode = package::decode_attr(a.raw_value);
          external = external || (mode && unicode::ascii_lower(*mode) == "external");
        }
        if (local == "Type") {
          const auto type = package::decode_attr(a.raw_value);
          alt_chunk = type && type->ends_with("/aFChunk");
        }
      }
      if (alt_chunk && !external && target != nullptr) {
        if (const auto value = package::decode_attr(target->raw_value))
          alt_chunks_.insert(package::resolve_target(package::rels_base_dir(name), *value));
      }
      if (!external || target == nullptr) continue;
      auto value = package::decode_attr(target->raw_value);
      if (!value || unicode::trim(*value).empty()) continue;
      TextNode node;
      node.text = link_text(*value);
      node.kind = NodeKind::Attribute;
      node.start = target->value_start;
      node.end = target->value_start + target->raw_value.size();
      node.paragraph = part.labels.size();
      part.nodes.push_back(std::move(node));
      part.labels.emplace_back();
      part.sources.push_back({ParagraphSource::Kind::AttributeText, LINK_CLASS});
      part.containers.push_back(part.labels.size());
      part.header_rows.push_back(false);
    }
    if (part.nodes.empty()) return {};
    const std::size_t part_index = doc_.parts.size();
    for (std::size_t p = 0; p < part.labels.size(); ++p) doc_.paragraph_index.emplace_back(part_index, p);
    doc_.parts.push_back(std::move(part));
    return {};
  }

  Result<void> read_part(const std::string& name) {
    const auto index = archive_->find(name);
    if (!index) return std::unexpected(DocxError{DocxError::Kind::Zip, name + ": entry not found", false});
    auto bytes = archive_->read(*index);
    if (!bytes) return std::unexpected(zip_error(bytes.error(), DocxError::Kind::Io));
    Part part;
    part.name = name;
    part.part_class = part_class(format_, name);
    const auto kind = data_kind(format_, name);
    if (!kind) {
      part.xml = package::strip_utf8_bom(std::move(*bytes));
      if (const auto root = refused_root(format_, name, part.xml)) {
        return std::unexpected(DocxError{DocxError::Kind::Xml,
                                         "part " + prefix_ + name + ": root element " + std::string(*root) +
                                             " uses a namespace prefix this reader does not read",
                                         true});
      }
      auto walked = index_cells(part.xml, schema_for(format_, name), ordinary_attr_rules(), nullptr);
      if (!walked) return std::unexpected(in_part(std::move(walked.error()), prefix_ + name));
      if (format_ == Format::Xlsx) sheet_refs_.push_back({name, walked->shared_refs});
      take_walk(part, std::move(*walked));
    } else {
      auto text = package::utf8_xml(*bytes);
      if (!text) {
        part.xml = std::move(*bytes);
      } else {
        part.xml = text->owned() ? std::string(text->text()) : std::move(*bytes);
        if (*kind == DataKind::CustomXmlItem) {
          read_custom_xml(part);
        } else if (auto walked = index_cells(part.xml, data_schema(*kind), data_attr_rules(*kind), nullptr)) {
          take_walk(part, std::move(*walked));
        }
      }
    }
    const std::size_t part_index = doc_.parts.size();
    for (std::size_t p = 0; p < part.labels.size(); ++p) doc_.paragraph_index.emplace_back(part_index, p);
    doc_.parts.push_back(std::move(part));
    return {};
  }

  std::string sheet_name(std::string_view part) const {
    if (const auto it = sheet_names_.find(part); it != sheet_names_.end()) return it->second;
    return std::string(stem_of(part));
  }

  void complete_workbook() {
    const auto columns = birth_date_columns(doc_.parts, sheet_refs_);
    if (!columns.empty()) {
      sheet_dates::BirthDateCells cells;
      if (const auto styles = entry_text(*archive_, "xl/styles.xml"))
        cells.date_styles = sheet_dates::date_styles(*styles);
      if (const auto wb = entry_text(*archive_, "xl/workbook.xml"))
        cells.uses_1904 = sheet_dates::uses_1904(*wb);
      for (auto& part : doc_.parts) {
        const auto it = columns.find(part.name);
        if (it == columns.end()) continue;
        cells.columns = it->second;
        // The same bytes walked well the first time; a failure here keeps the first walk.
        if (auto walked =
                index_cells(part.xml, schema_for(format_, part.name), ordinary_attr_rules(), &cells))
          take_walk(part, std::move(*walked));
      }
      doc_.paragraph_index.clear();
      for (std::size_t i = 0; i < doc_.parts.size(); ++i) {
        for (std::size_t p = 0; p < doc_.parts[i].labels.size(); ++p) doc_.paragraph_index.emplace_back(i, p);
      }
    }
    std::map<std::string, std::string> sheet_by_rel;
    if (const auto wb = entry_text(*archive_, "xl/workbook.xml")) {
      for (auto& [id, name] : attr_pairs(*wb, "sheet", "r:id", "name")) sheet_by_rel[id] = name;
    }
    for (const auto& [id, target] : relationships(*archive_, "xl/_rels/workbook.xml.rels")) {
      if (const auto it = sheet_by_rel.find(id); it != sheet_by_rel.end())
        sheet_names_[package::resolve_target("xl/", target)] = it->second;
    }
    static constexpr std::string_view RELS = "xl/worksheets/_rels/";
    for (const auto& n : names_) {
      if (!n.starts_with(RELS) || !n.ends_with(".xml.rels")) continue;
      const std::string sheet =
          "xl/worksheets/" + n.substr(RELS.size(), n.size() - RELS.size() - std::string_view(".rels").size());
      for (const auto& [id, target] : relationships(*archive_, n)) {
        std::string resolved = package::resolve_target("xl/worksheets/", target);
        if (resolved.starts_with("xl/comments") || resolved.starts_with("xl/threadedComments/"))
          comment_sheets_[std::move(resolved)] = sheet;
      }
    }
    for (const auto& sheet : sheet_refs_) {
      const std::string name = sheet_name(sheet.part);
      for (const auto& r : sheet.refs) shared_cells_[r.index].push_back(name + "!" + r.cell);
    }
  }

  void label_workbook_part(Part& part) {
    if (part.name == "xl/sharedStrings.xml") {
      const std::size_t count = part.labels.size();
      part.cells.assign(count, {});
      for (std::size_t p = 0; p < count; ++p) {
        const auto it = shared_cells_.find(p);
        if (it == shared_cells_.end() || it->second.empty()) {
          part.labels[p].reset();
          part.header_rows[p] = false;
          continue;
        }
        const auto& cells = it->second;
        part.header_rows[p] =
            std::ranges::all_of(cells, [](const std::string& c) { return in_first_row(c); });
        part.labels[p] = cells.size() == 1 ? "cell:" + cells[0]
                                           : "cell:" + cells[0] + "+" + std::to_string(cells.size() - 1);
        part.cells[p] = std::move(it->second);  // read for this part only
      }
      shared_cells_.clear();
    } else if (part.part_class == "sheet") {
      const std::string sheet = sheet_name(part.name);
      // A sheet has a paragraph per cell: each keeps only its reference, the sheet is the part's.
      part.cells_in_labels = true;
      part.cell_refs.assign(part.labels.size(), false);
      part.cell_prefix = sheet + "!";
      part.cell_label_head = std::string(CELL_LABEL) + part.cell_prefix;
      for (std::size_t p = 0; p < part.labels.size(); ++p) {
        auto& label = part.labels[p];
        const bool cell = label && !label->empty() && *label != "header";
        part.header_rows[p] = cell && in_first_row(*label);
        if (cell) {
          part.cell_refs[p] = true;
        } else if (label && *label == "header") {
          label = "header:" + sheet;
        }
      }
    } else if (part.part_class == "comment") {
      const auto owner = comment_sheets_.find(part.name);
      const std::string sheet =
          owner != comment_sheets_.end() ? sheet_name(owner->second) : std::string(stem_of(part.name));
      for (auto& label : part.labels) {
        label = label && !label->empty() ? "comment:" + sheet + "!" + *label : "comment:" + sheet;
      }
    } else {
      const std::string label = number_label(part.part_class, part.name);
      for (auto& l : part.labels) l = label;
    }
  }

  void label_by_format() {
    for (auto& part : doc_.parts) {
      switch (format_) {
        case Format::Pptx: {
          const std::string label = number_label(part.part_class, part.name);
          for (auto& l : part.labels) l = label;
          break;
        }
        case Format::Docx: {
          const bool numbered =
              part.name.ends_with(".xml") &&
              (part.name.starts_with("word/charts/chart") || part.name.starts_with("word/drawings/drawing") ||
               part.name.starts_with("word/diagrams/data") || part.name.starts_with("word/diagrams/drawing"));
          std::optional<std::string> label;
          if (numbered) label = number_label(part.part_class, part.name);
          for (auto& l : part.labels) l = label;
          break;
        }
        case Format::Xlsx:
          label_workbook_part(part);
          break;
      }
    }
  }

  void label_parts() {
    std::map<std::string, std::string> tag_owners, comment_owners;
    if (format_ == Format::Pptx) {
      tag_owners = deck_owners(*archive_, names_, "ppt/tags/");
      comment_owners = deck_owners(*archive_, names_, "ppt/comments/");
    }
    for (auto& part : doc_.parts) {
      std::optional<std::string> label;
      const auto kind = data_kind(format_, part.name);
      if (kind == DataKind::WordSettings || kind == DataKind::CustomXmlItem || kind == DataKind::NamedTexts) {
        label = "document";
      } else if (kind == DataKind::DeckTags) {
        const auto it = tag_owners.find(part.name);
        label = it != tag_owners.end() ? it->second : "presentation";
      } else if (kind == DataKind::Presentation) {
        label = "presentation";
      } else if (const auto it = comment_owners.find(part.name); it != comment_owners.end()) {
        label = it->second;
      }
      for (std::size_t p = 0; p < part.labels.size(); ++p) {
        if (label) {
          part.labels[p] = label;
        } else if (part.sources[p].kind == ParagraphSource::Kind::AttributeText &&
                   (!part.labels[p] || part.labels[p]->empty())) {
          part.labels[p] = std::string(part.part_class);
        }
      }
    }
  }

  // Embedded files that hold plain text are read as lines, so that their values are found and
  // replaced like the document's own; anything else embedded is left to the re-scan.
  // Plain-text files among the embedded objects, and the imported chunks Word shows as body text
  // ("w:altChunk": HTML, RTF, plain text), each read as its own reader shows it (`text_file_kind`). A
  // chunk that does not read as text (a package, an encoded message) is refused: its text would go
  // out unread.
  Result<void> read_text_files() {
    std::optional<package::ContentTypes> types;
    for (const auto& n : names_) {
      const bool alt_chunk = alt_chunks_.contains(n);
      if (n.ends_with("/") || embedded_format(n) ||
          (!alt_chunk && !unicode::ascii_lower(n).contains("embeddings/")))
        continue;
      auto bytes = package::read_entry(*archive_, n);
      if (!bytes) return std::unexpected(DocxError{DocxError::Kind::Zip, bytes.error().detail, true});
      if (!*bytes) continue;
      auto decoded = plain_text(**bytes);
      if (!decoded && alt_chunk)
        return std::unexpected(DocxError::embedded(DocxError::Kind::EmbeddedUnreadable, prefix_ + n));
      if (!decoded) continue;
      Part part;
      part.name = n;
      part.part_class = EMBEDDED_TEXT_CLASS;
      part.xml = std::move(decoded->text);
      part.encoding = decoded->encoding;
      if (!types) {
        auto listed = package::read_entry(*archive_, "[Content_Types].xml");
        types = listed && *listed ? package::ContentTypes::parse(**listed) : package::ContentTypes{};
      }
      part.text_kind = text_file_kind(n, types->of(n), part.xml);
      switch (part.text_kind) {
        case TextFileKind::Plain:
          read_plain_text(part);
          break;
        case TextFileKind::Html:
          read_html_text(part);
          break;
        case TextFileKind::Rtf:
          read_rtf_text(part);
          break;
      }
      const auto slash = n.rfind('/');
      std::ranges::fill(part.labels, "object:" + n.substr(slash + 1));
      const std::size_t index = doc_.parts.size();
      for (std::size_t p = 0; p < part.labels.size(); ++p) doc_.paragraph_index.emplace_back(index, p);
      doc_.parts.push_back(std::move(part));
    }
    return {};
  }

  Result<void> open_embedded() {
    std::vector<std::pair<std::string, Format>> embedded;
    for (const auto& n : names_) {
      if (const auto f = embedded_format(n)) embedded.emplace_back(n, *f);
    }
    std::ranges::stable_sort(embedded, [](const auto& a, const auto& b) {
      return std::pair(package::part_number(a.first), std::string_view(a.first)) <
             std::pair(package::part_number(b.first), std::string_view(b.first));
    });
    for (const auto& [entry, format] : embedded) {
      // A package that cannot be read or opened is refused, never skipped: its text would go out unread.
      auto bytes = package::read_entry(*archive_, entry);
      if (!bytes) return std::unexpected(DocxError{DocxError::Kind::Zip, bytes.error().detail, true});
      if (!*bytes) {
        return std::unexpected(DocxError::embedded(DocxError::Kind::EmbeddedUnreadable, prefix_ + entry));
      }
      auto inner = Opener(format, depth_ + 1, budget_, prefix_ + entry + "!").open(**bytes);
      if (!inner) {
        if (inner.error().fatal) return std::unexpected(std::move(inner.error()));
        return std::unexpected(DocxError::embedded(DocxError::Kind::EmbeddedUnreadable, prefix_ + entry));
      }
      const auto slash = entry.rfind('/');
      const std::string object = slash == std::string::npos ? entry : entry.substr(slash + 1);
      const std::size_t offset = doc_.parts.size();
      for (const auto& [part, local] : inner->paragraph_index)
        doc_.paragraph_index.emplace_back(part + offset, local);
      for (auto& part : inner->parts) {
        part.name = entry + "!" + part.name;
        for (auto& list : part.cells) {
          for (auto& c : list) c = entry + "!" + c;
        }
        const std::string label_head = "object:" + object + " \u203A ";
        if (part.cells_in_labels) {
          part.cell_prefix = entry + "!" + part.cell_prefix;
          part.cell_label_head = label_head + part.cell_label_head;
        }
        for (std::size_t p = 0; p < part.labels.size(); ++p) {
          if (is_cell_ref(part, p)) continue;  // its head has the object in front
          auto& l = part.labels[p];
          l = l ? label_head + *l : "object:" + object;
        }
        doc_.parts.push_back(std::move(part));
      }
    }
    return {};
  }

  Format format_;
  unsigned depth_;
  zipfile::Budget& budget_;
  std::string prefix_;  // "outer!" names of the enclosing packages, for messages
  const zipfile::Archive* archive_ = nullptr;
  std::vector<std::string> names_;
  DocxDocument doc_;
  std::vector<SheetRefs> sheet_refs_;
  std::set<std::string, std::less<>> alt_chunks_;  // parts imported by "w:altChunk"
  std::map<std::string, std::string, std::less<>> sheet_names_;
  std::map<std::string, std::string> comment_sheets_;
  std::map<std::uint64_t, std::vector<std::string>> shared_cells_;
};

}  // namespace

TextFileKind text_file_kind(std::string_view name, std::optional<std::string_view> content_type,
                            std::string_view text) {
  if (content_type) {
    std::string type = unicode::ascii_lower(unicode::trim(content_type->substr(0, content_type->find(';'))));
    if (type == "text/html" || type == "application/xhtml+xml") return TextFileKind::Html;
    if (type == "application/rtf" || type == "text/rtf" || type == "application/x-rtf")
      return TextFileKind::Rtf;
    if (type == "text/plain") return TextFileKind::Plain;
  }
  const std::string lower = unicode::ascii_lower(name);
  for (const std::string_view ext : {".htm", ".html", ".xhtml", ".xht"})
    if (lower.ends_with(ext)) return TextFileKind::Html;
  if (lower.ends_with(".rtf")) return TextFileKind::Rtf;
  if (lower.ends_with(".txt")) return TextFileKind::Plain;
  const std::size_t first = std::min(text.find_first_not_of(" \t\r\n\f"), text.size());
  const std::string_view head = text.substr(first);
  if (head.starts_with("{\\rtf")) return TextFileKind::Rtf;
  if (head.starts_with("<")) return TextFileKind::Html;
  return TextFileKind::Plain;
}

std::optional<text::Decoded> plain_text(std::string_view bytes) {
  auto decoded = text::decode(bytes);
  if (!decoded) return std::nullopt;
  const std::string_view t = decoded->text;
  if (std::ranges::any_of(t, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || u == 0x7F;
      }))
    return std::nullopt;
  // A mail message whose bodies or headers are encoded would keep its values out of sight.
  const std::string lower = unicode::ascii_lower(t);
  if (lower.contains("content-transfer-encoding:") &&
      (lower.contains("base64") || lower.contains("quoted-printable") || lower.contains("uuencode")))
    return std::nullopt;
  if (lower.contains("mime-version:") && lower.contains("=?")) return std::nullopt;
  return std::move(*decoded);
}

Result<DocxDocument> DocxDocument::open_as(std::string_view bytes, Format format) {
  return open_nested(bytes, format, 0);
}

Result<DocxDocument> DocxDocument::open_nested(std::string_view bytes, Format format, unsigned depth) {
  zipfile::Budget budget;
  auto doc = Opener(format, depth, budget, {}).open(bytes);
  if (doc) std::ranges::for_each(doc->parts, read_past_invisible);
  return doc;
}

std::vector<std::pair<std::string, std::string>> attr_pairs(std::string_view xml, std::string_view element,
                                                            std::string_view first, std::string_view second) {
  std::vector<std::pair<std::string, std::string>> out;
  xml::Reader reader(xml);
  for (;;) {
    auto event = reader.next();
    if (!event || !*event) break;
    const xml::Event& e = **event;
    if ((e.kind != xml::EventKind::StartTag && e.kind != xml::EventKind::EmptyTag) || e.name != element)
      continue;
    const xml::Attribute* a = nullptr;
    const xml::Attribute* b = nullptr;
    for (const auto& attr : e.attributes) {
      if (attr.name == first && a == nullptr) a = &attr;
      if (attr.name == second && b == nullptr) b = &attr;
    }
    if (a == nullptr || b == nullptr) continue;
    auto va = xml::unescape(a->raw_value);
    auto vb = xml::unescape(b->raw_value);
    if (va && vb) out.emplace_back(std::move(*va), std::move(*vb));
  }
  return out;
}

std::map<std::string, std::string> deck_owners(const zipfile::Archive& archive,
                                               std::span<const std::string> names, std::string_view prefix) {
  std::map<std::string, std::pair<int, std::string>> best;
  for (const auto& n : names) {
    if (!n.starts_with("ppt/") || !n.ends_with(".xml.rels")) continue;
    const auto owner = package::rels_owner(n);
    if (!owner) continue;
    const auto number = std::to_string(package::part_number(*owner));
    std::pair<int, std::string> rank{4, "presentation"};
    if (owner->starts_with("ppt/slides/"))
      rank = {0, "slide:" + number};
    else if (owner->starts_with("ppt/notesSlides/"))
      rank = {1, "notes:" + number};
    else if (owner->starts_with("ppt/slideLayouts/"))
      rank = {2, "layout:" + number};
    else if (owner->starts_with("ppt/slideMasters/"))
      rank = {3, "master:" + number};
    const std::string base = package::rels_base_dir(n);
    for (const auto& [id, target] : relationships(archive, n)) {
      std::string resolved = package::resolve_target(base, target);
      if (!resolved.starts_with(prefix)) continue;
      const auto it = best.find(resolved);
      if (it == best.end() || rank < it->second) best[std::move(resolved)] = rank;
    }
  }
  std::map<std::string, std::string> out;
  for (auto& [target, rank] : best) out.emplace(target, std::move(rank.second));
  return out;
}

std::string link_text(std::string_view target) {
  package::PercentView view = package::percent_view(target, false);
  return unicode::is_valid_utf8(view.bytes) ? std::move(view.bytes) : std::string(target);
}

// ---- accessors

std::string DocxDocument::paragraph_text(std::size_t index) const {
  if (index >= paragraph_index.size()) return {};
  const auto [part, local] = paragraph_index[index];
  std::string out;
  for (const auto& n : parts[part].nodes) {
    if (n.paragraph == local) out += n.text;
  }
  return out;
}

std::vector<std::string> DocxDocument::paragraphs() const {
  // One pass per part rather than one per paragraph: a part's nodes are in paragraph order only mostly
  // (attribute paragraphs and cell paragraphs interleave), so texts are gathered by local index.
  std::vector<std::string> out;
  out.reserve(paragraph_index.size());
  std::size_t next = 0;
  while (next < paragraph_index.size()) {
    const std::size_t part = paragraph_index[next].first;
    std::size_t last = next;
    std::size_t count = 0;
    while (last < paragraph_index.size() && paragraph_index[last].first == part) {
      count = std::max(count, paragraph_index[last].second + 1);
      ++last;
    }
    std::vector<std::string> texts(count);
    for (const auto& n : parts[part].nodes) {
      if (n.paragraph < count) texts[n.paragraph] += n.text;
    }
    for (std::size_t i = next; i < last; ++i) out.push_back(std::move(texts[paragraph_index[i].second]));
    next = last;
  }
  return out;
}

std::vector<std::string> DocxDocument::paragraph_cells(std::size_t index) const {
  if (index >= paragraph_index.size()) return {};
  const auto [part, local] = paragraph_index[index];
  const Part& p = parts[part];
  if (p.cells_in_labels) {
    if (!is_cell_ref(p, local)) return {};
    return {p.cell_prefix + *p.labels[local]};
  }
  if (local >= p.cells.size()) return {};
  return p.cells[local];
}

std::vector<std::optional<std::string>> DocxDocument::paragraph_labels() const {
  std::vector<std::optional<std::string>> out;
  out.reserve(paragraph_index.size());
  for (const auto& [part, local] : paragraph_index) {
    const Part& p = parts[part];
    if (is_cell_ref(p, local)) {
      out.push_back(p.cell_label_head + *p.labels[local]);
    } else {
      out.push_back(local < p.labels.size() ? p.labels[local] : std::nullopt);
    }
  }
  return out;
}

bool DocxDocument::paragraph_in_header_row(std::size_t index) const {
  if (index >= paragraph_index.size()) return false;
  const auto [part, local] = paragraph_index[index];
  const auto& rows = parts[part].header_rows;
  return local < rows.size() && rows[local];
}

std::optional<std::pair<std::size_t, TableCell>> DocxDocument::table_cell(std::size_t index) const {
  if (index >= paragraph_index.size()) return std::nullopt;
  const auto [part, local] = paragraph_index[index];
  const auto& cells = parts[part].table_cells;
  const auto it =
      std::ranges::lower_bound(cells, local, {}, [](const auto& c) { return std::size_t{c.first}; });
  if (it == cells.end() || it->first != local) return std::nullopt;
  return std::pair(part, it->second);
}

std::string_view DocxDocument::part_kind(std::size_t index) const {
  if (index >= paragraph_index.size()) return "body";
  const auto [part, local] = paragraph_index[index];
  const Part& p = parts[part];
  if (local < p.sources.size() && p.sources[local].kind == ParagraphSource::Kind::AttributeText &&
      p.sources[local].attr_kind)
    return *p.sources[local].attr_kind;
  return p.part_class;
}

std::optional<std::pair<std::size_t, std::uint64_t>> DocxDocument::container_key(std::size_t index) const {
  if (index >= paragraph_index.size()) return std::nullopt;
  const auto [part, local] = paragraph_index[index];
  const auto& containers = parts[part].containers;
  return std::pair(part, local < containers.size() ? containers[local] : 0);
}

std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> DocxDocument::mapped_ranges() const {
  std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> out;
  for (const auto& part : parts) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& n : part.nodes) {
      const bool field =
          n.paragraph < part.sources.size() && part.sources[n.paragraph].attr_kind == FIELD_CODE_KIND;
      if (n.kind != NodeKind::Synthetic && !field) ranges.emplace_back(n.start, n.end);
    }
    std::ranges::sort(ranges);
    out[part.name] = std::move(ranges);
  }
  return out;
}

}  // namespace docx
