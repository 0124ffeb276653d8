#include "engine/src/mark.h"

// Design: the two package parts that must point at the custom properties are changed by inserting one
// element before their root's closing tag, never by re-serialising them; every other entry is copied
// raw through the ZIP module.

#include <algorithm>
#include <array>

#include "engine/src/docx.h"
#include "engine/src/package.h"
#include "engine/src/text.h"
#include "engine/src/unicode.h"
#include "engine/src/xml.h"
#include "engine/src/zipfile.h"

namespace mark {
namespace {

constexpr std::string_view CONTENT_TYPES = "[Content_Types].xml";
constexpr std::string_view PACKAGE_RELS = "_rels/.rels";

MarkError zip_error(const error::Error& e) {
  return {MarkError::Kind::Zip, e.part.empty() ? e.message : e.part + ": " + e.message};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> OutputMarker::properties() const {
  return {{"Zoreradi.MarkerSchema", "1"},   {"Zoreradi.Redacted", "1"},
          {"Zoreradi.RulePack", rule_pack}, {"Zoreradi.AppVersion", app_version},
          {"Zoreradi.Preset", preset},      {"Zoreradi.PlaceholderStyle", placeholder_style}};
}

std::string OutputMarker::custom_xml() const {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">";
  int pid = 2;
  for (const auto& [name, value] : properties()) {
    out += "<property fmtid=\"";
    out += PROPERTY_FMTID;
    out += "\" pid=\"" + std::to_string(pid++) + "\" name=\"" + xml_escape(name) + "\"><vt:lpwstr>" +
           xml_escape(value) + "</vt:lpwstr></property>";
  }
  return out + "</Properties>";
}

std::string MarkError::message() const {
  switch (kind) {
    case Kind::Xml:
      return "xml error: " + detail;
    case Kind::Zip:
      return "zip error: " + detail;
    case Kind::Io:
      return "io error: " + detail;
    case Kind::PartMissing:
      return "package part missing or malformed: " + detail;
  }
  return detail;
}

std::optional<std::string> read_entry(const zipfile::Archive& archive, std::string_view name) {
  auto bytes = package::read_entry(archive, name);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : docx::escape_text(text)) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> ensure_element(std::string_view bytes, std::string_view closing,
                                   std::initializer_list<std::string_view> needles, std::string_view element,
                                   std::string_view part) {
  std::string text =
      unicode::is_valid_utf8(bytes) ? std::string(bytes) : text::whatwg::decode_utf8(bytes).text;
  for (const auto needle : needles) {
    if (text.find(needle) != std::string::npos) return std::string(bytes);
  }
  const auto at = text.rfind(closing);
  if (at == std::string::npos)
    return std::unexpected(MarkError{MarkError::Kind::PartMissing, std::string(part)});
  text.insert(at, element);
  return text;
}

Result<void> stamp_into(std::string_view bytes, package::Edits& edits, const OutputMarker& marker) {
  auto archive = zipfile::Archive::open(bytes);
  if (!archive) return std::unexpected(zip_error(archive.error()));
  const auto names = package::entry_names(*archive);
  for (const auto required : {CONTENT_TYPES, PACKAGE_RELS}) {
    if (std::find(names.begin(), names.end(), required) == names.end()) {
      return std::unexpected(MarkError{MarkError::Kind::PartMissing, std::string(required)});
    }
  }
  const std::string relationship = "<Relationship Id=\"" + std::string(MARKER_REL_ID) + "\" Type=\"" +
                                   std::string(CUSTOM_PROPERTIES_REL) + "\" Target=\"" +
                                   std::string(CUSTOM_PART) + "\"/>";
  const std::string part_name = "/" + std::string(CUSTOM_PART);
  const std::string override_element = "<Override PartName=\"" + part_name + "\" ContentType=\"" +
                                       std::string(CUSTOM_PROPERTIES_TYPE) + "\"/>";
  // The override may be written with either quote; a second one would make the package invalid.
  const std::string needle_double = "PartName=\"" + part_name + "\"";
  const std::string needle_single = "PartName='" + part_name + "'";
  // The part as the edits leave it; an entry that does not inflate reads as empty.
  const auto current = [&](std::string_view name) {
    const auto it = edits.replaced.find(std::string(name));
    return it != edits.replaced.end() ? it->second : read_entry(*archive, name).value_or("");
  };
  auto rels = ensure_element(current(PACKAGE_RELS), "</Relationships>", {CUSTOM_PROPERTIES_REL}, relationship,
                             PACKAGE_RELS);
  auto types = ensure_element(current(CONTENT_TYPES), "</Types>", {needle_double, needle_single},
                              override_element, CONTENT_TYPES);
  // Of two failures, the one of the part that comes first in the archive.
  const bool rels_first = std::find(names.begin(), names.end(), PACKAGE_RELS) <
                          std::find(names.begin(), names.end(), CONTENT_TYPES);
  for (const auto* part : rels_first ? std::array{&rels, &types} : std::array{&types, &rels})
    if (!*part) return std::unexpected(part->error());
  edits.replaced[std::string(PACKAGE_RELS)] = std::move(*rels);
  edits.replaced[std::string(CONTENT_TYPES)] = std::move(*types);
  edits.removed.insert(std::string(CUSTOM_PART));
  std::erase_if(edits.added, [](const auto& entry) { return entry.first == CUSTOM_PART; });
  edits.added.emplace_back(CUSTOM_PART, marker.custom_xml());
  return {};
}

Result<std::string> stamp_docx(std::string_view bytes, const OutputMarker& marker) {
  package::Edits edits;
  if (auto done = stamp_into(bytes, edits, marker); !done) return std::unexpected(done.error());
  auto out = package::rebuild(bytes, edits);
  if (!out) {
    const auto kind =
        out.error().kind == package::HiddenError::Kind::Io ? MarkError::Kind::Io : MarkError::Kind::Zip;
    return std::unexpected(MarkError{kind, out.error().detail});
  }
  return std::move(*out);
}

namespace {

// `xml` without every element "<{tag} ... />" whose text holds `needle`.
std::string without_elements(std::string_view xml, std::string_view tag, std::string_view needle) {
  const std::string open = "<" + std::string(tag);
  std::string out;
  std::size_t at = 0;
  for (std::size_t start = xml.find(open); start != std::string_view::npos; start = xml.find(open, start + 1)) {
    if (start < at) continue;
    const std::size_t close = xml.find("/>", start);
    if (close == std::string_view::npos) break;
    const std::string_view element = xml.substr(start, close + 2 - start);
    if (element.find('>') != element.size() - 1) continue;  // not a self-closing element
    if (element.find(needle) == std::string_view::npos) continue;
    out.append(xml.substr(at, start - at));
    at = close + 2;
  }
  out.append(xml.substr(at));
  return out;
}

// The custom properties part without the marker's properties, when other properties remain; none when
// only the marker's remain or the part does not read as XML (the part then goes whole).
std::optional<std::string> without_marker_properties(std::string_view custom) {
  std::vector<std::string> ours;
  for (auto& [name, value] : OutputMarker{}.properties()) ours.push_back(std::move(name));
  xml::Reader reader(custom);
  std::vector<std::pair<std::size_t, std::size_t>> cut;  // the marker's property elements, ascending
  bool others = false;
  std::optional<std::pair<std::size_t, bool>> open;  // an open property element: its start, whether ours
  while (true) {
    auto event = reader.next();
    if (!event) return std::nullopt;
    if (!*event) break;
    const xml::Event& e = **event;
    const bool property = xml::local_name(e.name) == "property";
    if ((e.kind == xml::EventKind::StartTag || e.kind == xml::EventKind::EmptyTag) && property &&
        reader.depth() == (e.kind == xml::EventKind::StartTag ? 2u : 1u)) {
      const xml::Attribute* name = e.attribute("name");
      const auto unescaped = name ? xml::unescape(name->raw_value) : error::Result<std::string>("");
      const bool marker = unescaped && std::find(ours.begin(), ours.end(), *unescaped) != ours.end();
      if (e.kind == xml::EventKind::EmptyTag) {
        if (marker) cut.emplace_back(e.start, e.end);
        others = others || !marker;
      } else {
        open.emplace(e.start, marker);
      }
    } else if (e.kind == xml::EventKind::EndTag && property && open && reader.depth() == 1) {
      if (open->second) cut.emplace_back(open->first, e.end);
      others = others || !open->second;
      open.reset();
    }
  }
  if (!others) return std::nullopt;
  std::string out;
  std::size_t at = 0;
  for (const auto& [start, end] : cut) {
    out.append(custom.substr(at, start - at));
    at = end;
  }
  out.append(custom.substr(at));
  return out;
}

}  // namespace

Result<std::string> unstamp_docx(std::string_view bytes) {
  if (!is_stamped(bytes)) return std::string(bytes);
  auto archive = zipfile::Archive::open(bytes);
  if (!archive) return std::unexpected(zip_error(archive.error()));
  // Properties the file gained after it was written (a document-management system's reference) are
  // the file's own: only the marker's go, and the part with its relationship and override stay.
  const std::optional<std::string> kept = without_marker_properties(read_entry(*archive, CUSTOM_PART).value_or(""));
  zipfile::Writer writer;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto name = archive->name(i);
    if (!name) {
      return std::unexpected(
          MarkError{MarkError::Kind::Zip, "entry " + std::to_string(i) + " cannot be located"});
    }
    error::Result<void> done;
    if (kept) {
      done = *name == CUSTOM_PART ? writer.add_deflated(*name, *kept) : writer.copy_raw(*archive, i);
    } else if (*name == CUSTOM_PART) {
      continue;
    } else if (*name == PACKAGE_RELS) {
      done = writer.add_deflated(*name, without_elements(read_entry(*archive, *name).value_or(""),
                                                         "Relationship", CUSTOM_PROPERTIES_REL));
    } else if (*name == CONTENT_TYPES) {
      done = writer.add_deflated(*name, without_elements(read_entry(*archive, *name).value_or(""), "Override",
                                                         "/" + std::string(CUSTOM_PART)));
    } else {
      done = writer.copy_raw(*archive, i);
    }
    if (!done) return std::unexpected(zip_error(done.error()));
  }
  auto out = writer.finish();
  if (!out) return std::unexpected(zip_error(out.error()));
  return std::move(*out);
}

bool is_stamped(std::string_view bytes) {
  auto archive = zipfile::Archive::open(bytes);
  if (!archive) return false;
  const auto custom = read_entry(*archive, CUSTOM_PART);
  return custom && custom->find("name=\"Zoreradi.Redacted\"") != std::string::npos;
}

}  // namespace mark
