// Cached previews of embedded Office objects: which picture parts of a host package display one
// embedded package, what a new picture of it shows, and the replacement of those pictures once the
// embedded package has been rebuilt (a redrawn EMF, else a blank picture of the same kind).
//
// Part names are ZIP entry names as stored, compared byte for byte. Element and attribute names are
// compared by local name (after the last ":"). Nothing here fails: an unreadable part, a missing
// attribute or an XML read error ends that reading with what was gathered, and a picture that cannot
// be replaced stays as it was. Pure functions over bytes; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/docx.h"
#include "engine/src/metafile.h"
#include "engine/src/xml.h"

namespace zipfile {
class Archive;
}

namespace ole_preview {

// One relationship, in document order; a missing or undecodable attribute reads as empty.
struct Rel {
  std::string id;
  std::string rel_type;
  std::string target;
  bool external = false;  // TargetMode is "External" in any ASCII case
};

// The identifiers gathered from one embedded-object block of a host part, in document order.
struct Pointers {
  std::vector<std::string> object_ids;  // relationships to the embedded object
  std::vector<std::string> image_ids;   // relationships to picture parts
  std::vector<std::string> shape_ids;   // VML shapes that draw the object
};

// Rows of cell texts, all of one length; at most 40 rows of 12 cells.
using Grid = std::vector<std::vector<std::string>>;

// The relationships of a relationships part, up to its end or first read error.
std::vector<Rel> relationships(std::string_view bytes);

// Whether an element of this local name opens an embedded-object block.
bool is_object_element(std::string_view local);

// Adds the identifiers the element carries to `into`.
void note(const xml::Event& element, Pointers& into);

// The attribute of exactly this qualified name, unescaped; none when absent, not UTF-8 or not
// unescapable.
std::optional<std::string> attr(const xml::Event& element, std::string_view qualified);
// Every attribute that decodes, as (local name, value), in document order.
std::vector<std::pair<std::string, std::string>> attrs(const xml::Event& element);

// The picture parts that display the embedded package part `embedded` of the host, found through
// the object blocks of the parts that relate to it (and their VML drawings); only names the host
// holds, never one ending in "/".
std::set<std::string> previews_of(const zipfile::Archive& host, std::span<const std::string> names,
                                  std::string_view embedded);

// What a new picture of the embedded package shows: the first worksheet's cells for a workbook, the
// body's (or the first slide's) non-blank lines otherwise; none when there is nothing to show.
std::optional<metafile::Content> content_of(std::string_view bytes, docx::Format format);

// The used range (or the "oleSize" range) of a workbook's first worksheet; none without a cell.
std::optional<Grid> sheet_cells(std::string_view bytes);

// (column, row), zero-based, of a reference such as "B7" or "$B$7"; none for anything else.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_ref(std::string_view reference);

// Replaces the previews of the rebuilt embedded package `embedded` (its new bytes are in `changed`,
// when it changed): each picture not yet redrawn gets new bytes in `changed`, joins `drawn_previews`
// and gets a swap; a picture redrawn earlier for another object only gets the swap. `host` and
// `names` are the host's original archive and entry names.
void replace_previews(const zipfile::Archive& host, std::span<const std::string> names,
                      std::string_view embedded, std::map<std::string, std::string>& changed,
                      std::set<std::string>& drawn_previews, std::vector<docx::PreviewSwap>& swaps);

}  // namespace ole_preview
