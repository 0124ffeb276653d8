// The object-model side of vector editing: reference counts, page attributes through the page tree,
// resource registration, the overlay of white boxes and the new page content, and the document
// scrub.
//
// Every function works on one working copy of a document (qpdf object model) on the thread that owns
// it. Objects are named by `ObjectId`; new objects take the document's next object number. Error texts
// are English and never quote document text. qpdf may throw while it resolves objects of a damaged
// file: `Session::edit_page` and `Session::assemble` catch that around their use of these functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/src/error.h"
#include "engine/src/pdf/vector.h"

namespace pdf::vector {

// Levels of the page tree searched for an inherited attribute.
constexpr int MAX_TREE_LEVELS = 64;

// The identifier of an indirect object (number and generation saturated into their widths).
ObjectId id_of(QPDFObjectHandle obj);
// The object `id` of `doc`; null when it is missing.
QPDFObjectHandle object_at(QPDF& doc, ObjectId id);

// Adds the values directly inside `value` (a stream's dictionary values, a dictionary's values, an
// array's items) to `stack`.
void push_children(QPDFObjectHandle value, std::vector<QPDFObjectHandle>& stack);

// For every object, how many references point at it: over every object of `doc` in object-number
// order (unreachable ones included; a stream counts the values of its dictionary) and the trailer's
// values. A reference to a missing object is counted too.
// With `release`, each object is replaced by null once read and the walk never holds the whole document.
std::map<ObjectId, std::uint64_t> count_references(QPDF& doc, bool release = false);

// The page attribute `key` (without "/"), looked up through /Parent links, at most MAX_TREE_LEVELS
// levels; nothing when absent, null, or a node on the way is not a dictionary.
std::optional<QPDFObjectHandle> inherited(QPDF& doc, ObjectId page, std::string_view key);

// The page's dictionary, or "page {n} is not a dictionary" (also when the object is missing).
error::Result<QPDFObjectHandle> page_dict_mut(QPDF& doc, ObjectId page);

// Where a page's resources live: its own direct /Resources (none) or an indirect dictionary.
using ResourcesAt = std::optional<ObjectId>;

// The resources dictionary at `at` for change; "/Resources reference is not a dictionary" when an
// indirect one is not a dictionary.
error::Result<QPDFObjectHandle> resources_dict_mut(QPDF& doc, ObjectId page, ResourcesAt at);

// Registers `object` under `category` ("Font", "ExtGState") of the page's resources, giving the page
// its own copy of inherited resources first, and returns the name used: `name`, or `name` with 2, 3,
// ... appended when another object holds it (a name already holding `object` is reused).
error::Result<std::string> ensure_resource(QPDF& doc, ObjectId page, std::string_view category,
                                           std::string_view name, ObjectId object);

// The overlay content: the graphics state `gstate`, then per box a white rectangle in a frame turned
// by the box's rotation (`rotations[i]`, 0, 90, 180 or 270; unset or missing: the default that
// undoes the page's /Rotate) with its placeholder drawn in `latin_font` or `cjk_font`. Cannot fail.
std::string overlay_ops(QPDF& doc, ObjectId page, std::span<const PdfRedaction> boxes,
                        std::span<const std::optional<int>> rotations, std::string_view latin_font,
                        std::string_view cjk_font, std::string_view gstate);

// Sets `stream`'s data to `bytes` without filters, Flate-compressed (zlib, level 6) only when that
// saves more than 19 bytes.
void store_compressed(QPDFObjectHandle stream, const std::string& bytes);

// Sets the page's /Contents to four new streams: "q\n", `body`, "\nQ\n", `overlay` (the second and
// fourth compressed as `store_compressed` does). The old content streams are left as they are.
error::Result<void> set_page_contents(QPDF& doc, ObjectId page, const std::string& body,
                                      const std::string& overlay);

// Removes /Metadata, /PieceInfo, /ActualText, /Alt and /Alternates from every dictionary and stream
// dictionary reachable from the trailer's values, embedded and associated files (/EF, /RF, /AF), and /E from
// the property lists of every /Properties resource dictionary met on the way; optional-content
// groups get the names "Layer 1", "Layer 2", … in the order met and lose their /Usage. The catalog,
// the page tree's nodes and pages, and resource dictionaries lose every key drawing does not read,
// with all it holds. String values are removed from dictionaries (except a /Lang language tag, a CID
// system info's /Registry and /Ordering, a font descriptor's /CharSet and a /Style's /Panose) and
// emptied in arrays (except an indexed colour space's lookup). Stream data are not touched, except that
// without `release` a JPEG or JPEG 2000 image loses the text its file holds beside the pixels (under
// its last filter alone, the coded pixels byte for byte). Returns the number of strings removed or
// emptied, files removed and streams gone with a removed key. With `release`, each object is replaced
// by null once it was read (for a copy that is only counted and then thrown away), so that the walk
// does not hold the whole document. `first`, when given, is called on each indirect object as the walk
// first meets it, before it is read. `pictures`, when given, counts the images that lose a /Metadata
// stream, their /Alternates or text of their file (with `release`, those that would).
std::size_t scrub_document(QPDF& doc, bool release = false,
                           const std::function<void(QPDFObjectHandle)>& first = {},
                           std::size_t* pictures = nullptr);

// What scrubs of one document's parts, in fresh working copies one after the other, share: each
// indirect layer keeps the number it was first given.
struct ScrubParts {
  std::map<QPDFObjGen, std::size_t> layers;
  std::size_t next_layer = 0;
};

// As `scrub_document`, from `roots` instead of the trailer's values, numbering layers through `parts`.
// An indirect object for which `skip` holds is neither changed nor walked through.
std::size_t scrub_reachable(QPDF& doc, std::vector<QPDFObjectHandle> roots,
                            const std::function<bool(QPDFObjectHandle)>& skip, ScrubParts& parts);

// Removes the keys of a page that drawing does not read (those `scrub_document` removes from a page).
void remove_private_page_keys(QPDFObjectHandle page);

// Whether page `page` shows text in a Type3 font whose glyph procedures show text of their own (see
// `DocumentScan::glyph_pages`) and codes whose characters cannot be read (`DocumentScan::unread_pages`);
// `known` keeps each indirect font's answer across pages.
PageGlyphs page_glyphs(QPDF& doc, ObjectId page, std::map<QPDFObjGen, PageGlyphs>& known);

// Whether page `page`'s content, forms included, shows glyphs under an /ActualText that reads as other
// characters (`interp::Analysis::actual_text_hides`); true when the content cannot be run.
bool actual_text_hides(QPDF& doc, ObjectId page);

// Whether a pattern that page `page`'s resources reach draws an image XObject, at any depth: a
// picture drawn as a fill, which PDFium does not list among the page's objects. True when the object
// model cannot tell.
bool fills_with_image(QPDF& doc, ObjectId page);

// The refusal of page `page` (0-based `index`) when its content streams together, or a form or tiling
// pattern its resources reach, decode past `fonts::MAX_DECODED_STREAM`: PDFium would hold all of it
// at once. `sizes` keeps the decoded size of each indirect stream across pages, so each is decoded
// once.
std::optional<std::string> oversized_content(QPDF& doc, ObjectId page, std::size_t index,
                                             std::map<QPDFObjGen, std::size_t>& sizes);

// The pages of `doc` in page-tree order, each passed to `visit(index, page)` and then replaced by null
// in `doc`, so that the walk never holds every page; the tree's inner nodes stay. Only for a tree the
// object model takes as it stands (every node and page indirect, a dictionary typed /Pages with a
// /Kids array or /Page, listed once, at most MAX_TREE_LEVELS deep, the catalog's /Pages without a
// /Parent): on any other it stops and gives nothing, and `doc` is of no further use.
std::optional<std::vector<ObjectId>> visit_pages_once(
    QPDF& doc, const std::function<void(std::size_t, ObjectId)>& visit);

}  // namespace pdf::vector
