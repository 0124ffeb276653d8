#include "engine/src/ole_preview.h"

// Design: every XML part is read once with the shared pull reader in a flat loop; nesting is tracked
// with depth counters (the reader caps the depth), never with recursion. A read error ends the loop
// and what was gathered stands. Entries are read through the package layer; a read failure (a cap
// hit included) counts as a missing entry, and the picture concerned stays as it was.

#include <algorithm>
#include <limits>

#include "engine/src/package.h"
#include "engine/src/unicode.h"
#include "engine/src/zipfile.h"

namespace ole_preview {
namespace {

std::string_view local(std::string_view qualified) {
  const auto colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::optional<std::string> decoded(std::string_view raw) {
  if (!unicode::is_valid_utf8(raw)) return std::nullopt;
  auto value = xml::unescape(raw);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> entry(const zipfile::Archive& archive, std::string_view name) {
  auto bytes = package::read_entry(archive, name);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && unicode::ascii_lower(a) == unicode::ascii_lower(b);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Walks `bytes` event by event until the end or the first read error.
template <typename Each>
void walk(std::string_view bytes, Each&& each) {
  xml::Reader reader(bytes);
  for (;;) {
    auto event = reader.next();
    if (!event || !*event) return;
    each(**event);
  }
}

// The object blocks of a host part, closed ones only.
std::vector<Pointers> object_blocks(std::string_view xml_bytes) {
  std::vector<Pointers> blocks;
  std::optional<Pointers> open;
  std::size_t open_depth = 0, depth = 0;
  walk(xml_bytes, [&](const xml::Event& e) {
    switch (e.kind) {
      case xml::EventKind::StartTag:
        if (!open && is_object_element(local(e.name))) {
          open.emplace();
          open_depth = depth;
        }
        if (open) note(e, *open);
        ++depth;
        break;
      case xml::EventKind::EndTag:
        if (depth > 0) --depth;
        if (open && depth == open_depth) {
          blocks.push_back(std::move(*open));
          open.reset();
        }
        break;
      case xml::EventKind::EmptyTag:
        if (!open && is_object_element(local(e.name))) {
          Pointers p;
          note(e, p);
          blocks.push_back(std::move(p));
        } else if (open) {
          note(e, *open);
        }
        break;
      default:
        break;
    }
  });
  return blocks;
}

// The image relationship ids of the VML shapes whose id is one of `shape_ids`.
std::vector<std::string> shape_images(std::string_view vml, const std::vector<std::string>& shape_ids) {
  std::vector<std::string> ids;
  std::size_t depth = 0, inside_depth = 0;
  bool inside = false;
  walk(vml, [&](const xml::Event& e) {
    const auto name = local(e.name);
    if (e.kind == xml::EventKind::StartTag && name == "shape" && !inside) {
      for (const auto& [key, value] : attrs(e)) {
        if ((key == "spid" || key == "id") && contains(shape_ids, value)) {
          inside = true;
          inside_depth = depth;
          break;
        }
      }
    }
    if ((e.kind == xml::EventKind::StartTag || e.kind == xml::EventKind::EmptyTag) && name == "imagedata" &&
        inside) {
      for (auto& [key, value] : attrs(e)) {
        if (key == "id" || key == "relid") ids.push_back(std::move(value));
      }
    }
    if (e.kind == xml::EventKind::StartTag) ++depth;
    if (e.kind == xml::EventKind::EndTag) {
      if (depth > 0) --depth;
      if (inside && depth == inside_depth) inside = false;
    }
  });
  return ids;
}

const Rel* first_internal(const std::vector<Rel>& rels, std::string_view id) {
  for (const auto& r : rels) {
    if (r.id == id && !r.external) return &r;
  }
  return nullptr;
}

// The relationships part of a part: "{folder}/_rels/{file}.rels".
std::string rels_name_of(std::string_view part) {
  const auto slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

}  // namespace

std::vector<Rel> relationships(std::string_view bytes) {
  std::vector<Rel> rels;
  walk(bytes, [&](const xml::Event& e) {
    if ((e.kind != xml::EventKind::StartTag && e.kind != xml::EventKind::EmptyTag) ||
        local(e.name) != "Relationship") {
      return;
    }
    Rel r;
    r.id = attr(e, "Id").value_or("");
    r.rel_type = attr(e, "Type").value_or("");
    r.target = attr(e, "Target").value_or("");
    r.external = ascii_iequals(attr(e, "TargetMode").value_or(""), "External");
    rels.push_back(std::move(r));
  });
  return rels;
}

bool is_object_element(std::string_view name) {
  return name == "oleObj" || name == "object" || name == "oleObject" || name == "graphicFrame" ||
         name == "AlternateContent";
}

void note(const xml::Event& element, Pointers& into) {
  const auto el = local(element.name);
  for (auto& [key, value] : attrs(element)) {
    if ((el == "oleObject" || el == "OLEObject" || el == "oleObj") && key == "id") {
      into.object_ids.push_back(value);
    } else if ((el == "imagedata" || el == "objectPr") && key == "id") {
      into.image_ids.push_back(value);
    } else if (el == "imagedata" && key == "relid") {
      into.image_ids.push_back(value);
    } else if (el == "blip" && key == "embed") {
      into.image_ids.push_back(value);
    } else if ((el == "oleObj" && key == "spid") || (el == "OLEObject" && key == "ShapeID")) {
      into.shape_ids.push_back(value);
    } else if (el == "oleObject" && key == "shapeId") {
      into.shape_ids.push_back("_x0000_s" + value);
    }
  }
}

std::optional<std::string> attr(const xml::Event& element, std::string_view qualified) {
  for (const auto& a : element.attributes) {
    if (a.name == qualified) return decoded(a.raw_value);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> attrs(const xml::Event& element) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : element.attributes) {
    if (auto value = decoded(a.raw_value)) out.emplace_back(std::string(local(a.name)), std::move(*value));
  }
  return out;
}

std::set<std::string> previews_of(const zipfile::Archive& host, std::span<const std::string> names,
                                  std::string_view embedded) {
  std::set<std::string> found;
  for (const auto& n : names) {
    if (!n.ends_with(".rels")) continue;
    const auto owner = package::rels_owner(n);
    if (!owner) continue;
    const auto rels_bytes = entry(host, n);
    if (!rels_bytes) continue;
    const std::string base = package::rels_base_dir(n);
    const auto rels = relationships(*rels_bytes);
    std::vector<std::string> ids;
    for (const auto& r : rels) {
      if (!r.external && package::resolve_target(base, r.target) == embedded) ids.push_back(r.id);
    }
    if (ids.empty()) continue;
    const auto owner_bytes = entry(host, *owner);
    if (!owner_bytes) continue;
    for (const auto& block : object_blocks(*owner_bytes)) {
      if (std::none_of(block.object_ids.begin(), block.object_ids.end(),
                       [&](const std::string& id) { return contains(ids, id); })) {
        continue;
      }
      for (const auto& image : block.image_ids) {
        if (const Rel* r = first_internal(rels, image))
          found.insert(package::resolve_target(base, r->target));
      }
      if (block.shape_ids.empty()) continue;
      for (const auto& r : rels) {
        if (r.external || !r.rel_type.ends_with("/vmlDrawing")) continue;
        const std::string vml = package::resolve_target(base, r.target);
        const auto vml_bytes = entry(host, vml);
        if (!vml_bytes) continue;
        const std::string vml_rels_name = rels_name_of(vml);
        const auto vml_rels_bytes = entry(host, vml_rels_name);
        if (!vml_rels_bytes) continue;
        const auto vml_rels = relationships(*vml_rels_bytes);
        const std::string vml_base = package::rels_base_dir(vml_rels_name);
        for (const auto& image : shape_images(*vml_bytes, block.shape_ids)) {
          if (const Rel* vr = first_internal(vml_rels, image))
            found.insert(package::resolve_target(vml_base, vr->target));
        }
      }
    }
  }
  std::erase_if(found, [&](const std::string& name) {
    return name.ends_with('/') || std::find(names.begin(), names.end(), name) == names.end();
  });
  return found;
}

std::optional<metafile::Content> content_of(std::string_view bytes, docx::Format format) {
  if (format == docx::Format::Xlsx) {
    auto grid = sheet_cells(bytes);
    if (!grid) return std::nullopt;
    return metafile::Table{std::move(*grid)};
  }
  const auto doc = docx::DocxDocument::open_nested(bytes, format, 0);
  if (!doc) return std::nullopt;
  std::optional<std::size_t> chosen;
  if (format == docx::Format::Docx) {
    for (std::size_t i = 0; i < doc->parts.size(); ++i) {
      if (doc->parts[i].name == "word/document.xml") chosen = i;
    }
  } else {
    std::optional<std::pair<std::uint32_t, std::string_view>> best;
    std::vector<bool> has_paragraph(doc->parts.size(), false);
    for (const auto& [part, _] : doc->paragraph_index) has_paragraph[part] = true;
    for (std::size_t i = 0; i < doc->parts.size(); ++i) {
      const std::string_view name = doc->parts[i].name;
      if (!has_paragraph[i] || !name.starts_with("ppt/slides/slide")) continue;
      const std::pair<std::uint32_t, std::string_view> key{package::part_number(name), name};
      if (!best || key < *best) {
        best = key;
        chosen = i;
      }
    }
  }
  if (!chosen) return std::nullopt;
  metafile::Lines lines;
  for (std::size_t g = 0; g < doc->paragraph_index.size(); ++g) {
    if (doc->paragraph_index[g].first != *chosen) continue;
    std::string line = doc->paragraph_text(g);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
    if (!unicode::trim(line).empty()) lines.lines.push_back(std::move(line));
  }
  if (lines.lines.empty()) return std::nullopt;
  return lines;
}

std::optional<Grid> sheet_cells(std::string_view bytes) {
  auto archive = zipfile::Archive::open(bytes);
  if (!archive) return std::nullopt;
  const auto workbook = entry(*archive, "xl/workbook.xml");
  if (!workbook) return std::nullopt;
  std::optional<std::string> ole_size, sheet_id;
  walk(*workbook, [&](const xml::Event& e) {
    if (e.kind != xml::EventKind::StartTag && e.kind != xml::EventKind::EmptyTag) return;
    const auto name = local(e.name);
    if (name == "oleSize") {
      if (auto ref = attr(e, "ref")) ole_size = std::move(ref);
    } else if (name == "sheet" && !sheet_id) {
      for (auto& [key, value] : attrs(e)) {
        if (key == "id") {
          sheet_id = std::move(value);
          break;
        }
      }
    }
  });
  const auto wb_rels_bytes = entry(*archive, "xl/_rels/workbook.xml.rels");
  if (!wb_rels_bytes || !sheet_id) return std::nullopt;
  const auto wb_rels = relationships(*wb_rels_bytes);
  const auto sheet_rel =
      std::find_if(wb_rels.begin(), wb_rels.end(), [&](const Rel& r) { return r.id == *sheet_id; });
  if (sheet_rel == wb_rels.end()) return std::nullopt;
  const std::string sheet_part = package::resolve_target("xl/", sheet_rel->target);

  std::vector<std::string> shared;
  const auto sst_rel = std::find_if(wb_rels.begin(), wb_rels.end(),
                                    [](const Rel& r) { return r.rel_type.ends_with("/sharedStrings"); });
  if (sst_rel != wb_rels.end()) {
    if (const auto sst = entry(*archive, package::resolve_target("xl/", sst_rel->target))) {
      std::optional<std::string> current;
      bool in_text = false;
      std::size_t phonetic = 0;
      walk(*sst, [&](const xml::Event& e) {
        const auto name = local(e.name);
        switch (e.kind) {
          case xml::EventKind::StartTag:
            if (name == "si") current.emplace();
            if (name == "t") in_text = true;
            if (name == "rPh") ++phonetic;
            break;
          case xml::EventKind::EndTag:
            if (name == "si") {
              if (current) shared.push_back(std::move(*current));
              current.reset();
            }
            if (name == "t") in_text = false;
            if (name == "rPh" && phonetic > 0) --phonetic;
            break;
          case xml::EventKind::EmptyTag:
            if (name == "si") shared.emplace_back();
            break;
          case xml::EventKind::Text:
            if (in_text && phonetic == 0 && current) {
              if (auto t = xml::unescape(e.text)) *current += *t;
            }
            break;
          default:
            break;
        }
      });
    }
  }

  const auto sheet = entry(*archive, sheet_part);
  if (!sheet) return std::nullopt;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> cells;  // (row, column) -> value
  std::optional<std::pair<std::uint64_t, std::uint64_t>> ref;
  std::string type, buffer;
  bool collecting = false;
  walk(*sheet, [&](const xml::Event& e) {
    const auto name = local(e.name);
    switch (e.kind) {
      case xml::EventKind::StartTag:
        if (name == "c") {
          const auto r = attr(e, "r");
          ref = r ? cell_ref(*r) : std::nullopt;
          type = attr(e, "t").value_or("");
          buffer.clear();
        } else if (name == "t" || name == "v") {
          collecting = true;
        }
        break;
      case xml::EventKind::EndTag:
        if (name == "t" || name == "v") {
          collecting = false;
        } else if (name == "c") {
          std::string value;
          if (type == "b") {
            value = unicode::trim(buffer) == "1" ? "TRUE" : "FALSE";
          } else if (type == "s") {
            const std::string digits = trimmed(buffer);
            std::uint64_t index = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
              if (c < '0' || c > '9' || index > (UINT64_MAX - 9) / 10) {
                ok = false;
                break;
              }
              index = index * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (ok && index < shared.size()) value = shared[index];
          } else {
            value = buffer;
          }
          if (ref && !unicode::trim(value).empty()) cells[{ref->second, ref->first}] = std::move(value);
        }
        break;
      case xml::EventKind::Text:
        if (collecting) {
          if (auto t = xml::unescape(e.text)) buffer += *t;
        }
        break;
      default:
        break;
    }
  });

  std::uint64_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
  bool ranged = false;
  if (ole_size && ole_size->find(':') != std::string::npos) {
    const auto colon = ole_size->find(':');
    const auto a = cell_ref(std::string_view(*ole_size).substr(0, colon));
    const auto b = cell_ref(std::string_view(*ole_size).substr(colon + 1));
    if (a && b) {
      c0 = std::min(a->first, b->first), c1 = std::max(a->first, b->first);
      r0 = std::min(a->second, b->second), r1 = std::max(a->second, b->second);
      ranged = true;
    }
  }
  if (!ranged) {
    if (cells.empty()) return std::nullopt;
    r0 = cells.begin()->first.first, r1 = cells.rbegin()->first.first;
    c0 = UINT64_MAX, c1 = 0;
    for (const auto& [key, _] : cells) c0 = std::min(c0, key.second), c1 = std::max(c1, key.second);
  }
  Grid grid;
  const std::uint64_t last_row = r0 + std::min<std::uint64_t>(39, r1 - r0);  // r0 + 39 may wrap
  for (std::uint64_t r = r0; r <= last_row; ++r) {
    auto& row = grid.emplace_back();
    for (std::uint64_t c = c0; c <= std::min(c0 + 11, c1); ++c) {
      const auto it = cells.find({r, c});
      row.push_back(it == cells.end() ? std::string() : it->second);
    }
  }
  return grid;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_ref(std::string_view reference) {
  std::string s;
  for (char c : reference) {
    if (c != '$') s += c;
  }
  std::size_t letters = 0;
  std::uint64_t column = 0;
  while (letters < s.size() &&
         ((s[letters] >= 'A' && s[letters] <= 'Z') || (s[letters] >= 'a' && s[letters] <= 'z'))) {
    const char up = s[letters] >= 'a' ? static_cast<char>(s[letters] - 32) : s[letters];
    column = column * 26 + static_cast<std::uint64_t>(up - 'A' + 1);
    ++letters;
  }
  if (letters < 1 || letters > 3) return std::nullopt;
  std::string_view digits = std::string_view(s).substr(letters);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t row = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (row > (UINT64_MAX - d) / 10) return std::nullopt;
    row = row * 10 + d;
  }
  if (row < 1) return std::nullopt;
  return std::pair{column - 1, row - 1};
}

void replace_previews(const zipfile::Archive& host, std::span<const std::string> names,
                      std::string_view embedded, std::map<std::string, std::string>& changed,
                      std::set<std::string>& drawn_previews, std::vector<docx::PreviewSwap>& swaps) {
  for (const auto& picture : previews_of(host, names, embedded)) {
    if (drawn_previews.contains(picture)) {
      swaps.push_back({std::string(embedded), picture});
      continue;
    }
    if (changed.contains(picture)) continue;
    const auto original = entry(host, picture);
    if (!original) continue;
    std::optional<metafile::Content> content;
    const auto format = docx::embedded_format(embedded);
    const auto rebuilt = changed.find(std::string(embedded));
    if (format && rebuilt != changed.end()) content = content_of(rebuilt->second, *format);
    std::optional<std::string> fresh;
    if (content) fresh = metafile::drawn(*original, *content);
    if (!fresh) fresh = metafile::placeholder(*original);
    if (!fresh) continue;
    changed[picture] = std::move(*fresh);
    drawn_previews.insert(picture);
    swaps.push_back({std::string(embedded), picture});
  }
}

}  // namespace ole_preview
