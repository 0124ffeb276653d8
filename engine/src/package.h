// The package layer of Office files: entries of the ZIP archive, the content-type table, part texts,
// raw attributes of start tags, relationship targets, place labels for leak reports, and the rebuild
// of a package with some entries replaced or removed.
//
// XML is never re-serialised: readers hand out byte ranges into the part's own bytes, writers splice
// into those ranges, and untouched entries are copied raw. Positions are byte offsets into the bytes
// given. Part names are compared byte for byte unless a function says it lower-cases (ASCII only, so
// offsets stay valid). Everything is a pure function of its arguments and thread-safe. Lookups that
// cannot be answered give an absent or empty result; only the reads that can hit an inflation cap and
// the rebuild fail, with a `HiddenError`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/src/error.h"
#include "engine/src/zipfile.h"

namespace package {

// The failure of the Office package operations: which facility failed, and its own text.
struct HiddenError {
  enum class Kind : std::uint8_t { Zip, Io, Xml };
  Kind kind = Kind::Zip;
  std::string detail;  // the ZIP, I/O or XML facility's text, the entry name in front where known
  bool limit = false;  // an inflation cap was hit (never to be read as a damaged entry)

  // "zip error: {}", "io error: {}" or "xml error: {}" with the detail.
  std::string message() const;

  static HiddenError zip(const error::Error& e);
  static HiddenError xml(const error::Error& e, std::string_view part);
  // The same error with `part` named in front of its detail.
  HiddenError in(std::string_view part) const;
};

template <typename T>
using Result = std::expected<T, HiddenError>;

// The entry stored under exactly `name`, inflated; none when there is no such entry or it cannot be
// read. An entry inflating past a cap of the archive's budget is a Zip error naming it.
Result<std::optional<std::string>> read_entry(const zipfile::Archive& archive, std::string_view name);

// The names of all entries in central-directory order; entries that cannot be located are left out.
std::vector<std::string> entry_names(const zipfile::Archive& archive);

// The parsed "[Content_Types].xml".
class ContentTypes {
 public:
  // Never fails: damage ends the parse with what was read before it.
  static ContentTypes parse(std::string_view bytes);
  // The part's content type: its override, else the default of its extension (names lower-cased).
  std::optional<std::string_view> of(std::string_view part) const;

  std::map<std::string, std::string> defaults;   // lower-cased extension -> content type as written
  std::map<std::string, std::string> overrides;  // part name without leading "/", lower-cased -> type
};

// Whether the part holds XML: by its extension (.xml, .rels, .vml) or by a content type ending in
// "+xml" or "/xml". Folder entries and the empty name are not XML.
bool is_xml_part(std::string_view part, const ContentTypes& types);

// `bytes` without a leading UTF-8 byte-order mark.
std::string strip_utf8_bom(std::string bytes);

// A part's text as UTF-8: a view of the given bytes when they already are UTF-8, or an owned
// conversion from UTF-16 (byte-order mark required) whose XML declaration then names "UTF-8".
class Utf8Xml {
 public:
  explicit Utf8Xml(std::string_view borrowed) : text_(borrowed) {}
  explicit Utf8Xml(std::string owned) : text_(std::move(owned)) {}
  std::string_view text() const {
    return std::holds_alternative<std::string>(text_) ? std::string_view(std::get<std::string>(text_))
                                                      : std::get<std::string_view>(text_);
  }
  bool owned() const { return std::holds_alternative<std::string>(text_); }

 private:
  std::variant<std::string_view, std::string> text_;
};

// None when the bytes are not valid UTF-8 (after a UTF-8 mark, or without a mark) or not valid UTF-16
// (after a UTF-16 mark; an unpaired surrogate or an odd length).
std::optional<Utf8Xml> utf8_xml(std::string_view bytes);

// A raw attribute value decoded: tab, line feed and carriage return read as spaces, then the five
// entities and character references resolved. None for invalid UTF-8 or an unresolvable reference.
std::optional<std::string> decode_attr(std::string_view raw);

// `text` escaped for a quoted attribute value: & ' < > " and tab, line feed, carriage return.
std::string escape_attr(std::string_view text);

struct RawAttribute {
  std::string_view name;        // qualified name as written
  std::size_t value_start = 0;  // first byte after the opening quote
  std::size_t value_end = 0;    // the closing quote
};

// The attributes of the start tag whose "<" is at `start` and which ends before `end` (clipped to the
// bytes), in order; reading stops at the first malformed attribute. Values stay escaped.
std::vector<RawAttribute> raw_attributes(std::string_view bytes, std::size_t start, std::size_t end);

// The part that owns a relationship part ("word/_rels/document.xml.rels" -> "word/document.xml");
// none for "_rels/.rels" and any name that is not a relationship part.
std::optional<std::string> rels_owner(std::string_view rels);
// The owner's folder with its trailing "/", or empty when the owner is at the root or absent.
std::string rels_base_dir(std::string_view rels);
// The part a relationship target points at, resolved against `base` ("/" targets are absolute).
std::string resolve_target(std::string_view base, std::string_view target);

// The trailing number of the part's file name before its first "."; 0 when none or past 32 bits.
std::uint32_t part_number(std::string_view part);

// Where a part stands, for leak reports: a label code and, for numbered labels, its number (never 0).
struct Place {
  std::string_view label;
  std::optional<std::uint32_t> number;
};
Place part_place(std::string_view part);

// ---- link targets

// Percent-escapes decoded: one byte per "%" and two hexadecimal digits, "+" as a space when asked;
// every output byte with the range of the source text it came from.
struct PercentView {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // per byte of `bytes`: [start, end) in the source
};
PercentView percent_view(std::string_view text, bool plus_is_space);
// The bytes of `percent_view` alone.
std::string percent_decoded(std::string_view text, bool plus_is_space);

// Every byte but ASCII letters, digits and "-._~" written as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view bytes);
// `bytes` as they may stand in a link target: ASCII letters, digits, "-._~" and the marks that give a
// URI its parts (":/?#@!$&'()*+,;=") kept; every other byte ("%", space, "[", "]", quotes, controls,
// non-ASCII) written as "%XX", as `percent_encode` does.
std::string percent_encode_link(std::string_view bytes);

// Whether the target, as written or percent-decoded (with and without "+" as space), contains the
// needle, ASCII case ignored. An empty needle is never contained.
bool link_contains(std::string_view target, std::string_view needle);

// A link target with every original of `pairs` (longest first, in any spelling `rescan::Spellings`
// finds: case folded, percent-escapes and "+", entities, a number without its separators) replaced by
// its percent-encoded replacement, at most 64 times per pair; with the ranges of the new text where
// replacements stand, sorted. Empty originals are ignored.
struct MarkedTarget {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> marks;
  friend bool operator==(const MarkedTarget&, const MarkedTarget&) = default;
};
MarkedTarget rewrite_link_target_marked(std::string_view target,
                                        std::span<const std::pair<std::string, std::string>> pairs);

// The rewritten link targets of a package: per relationship part, in document order. Keys are part
// names; a part of an embedded package is keyed by the embedding entry's name, "!" and its own key.
using LinkMarks = std::map<std::string, std::vector<MarkedTarget>>;

struct RewrittenLinks {
  std::string bytes;
  LinkMarks marks;
};

// Every external relationship target of the package (and of Office packages embedded in it, two
// levels deep) rewritten with `rewrite_link_target_marked`. Pairs without a non-empty original give
// the input back unread. Errors: Zip (not an archive, the rebuild), Xml (a relationship part of the
// top-level package that does not read), a cap hit reading a relationship part; an embedded package
// that fails is left as it was.
Result<RewrittenLinks> rewrite_external_links_marked(
    std::string_view bytes, std::span<const std::pair<std::string, std::string>> pairs);
// The same at nesting `depth` (0 at the top); embedded packages are entered while it is below 2.
Result<RewrittenLinks> rewrite_links_nested(std::string_view bytes,
                                            std::span<const std::pair<std::string, std::string>> pairs,
                                            unsigned depth);

// Edits of a package not yet written: entries given new bytes, entries left out, new entries
// appended in order, and entries written under a new name (keyed by their stored name).
struct Edits {
  std::map<std::string, std::string> replaced;
  std::set<std::string> removed;
  std::vector<std::pair<std::string, std::string>> added;
  std::map<std::string, std::string> renamed;
};

// As `rewrite_external_links_marked`, over the package as `edits` leave it (a replaced entry is read
// from its replacement), the rewritten entries put into `edits.replaced`; nothing is written.
Result<LinkMarks> rewrite_external_links_into(std::string_view bytes, Edits& edits,
                                              std::span<const std::pair<std::string, std::string>> pairs);

// Writes the package anew: entries in their order, `removed` names left out, `replaced` names given
// new bytes as Deflate entries dated 1980-01-01 00:00, every other entry copied raw (data, method,
// time, CRC unchanged). A removed name wins over a replacement; replacements of names the archive
// does not hold are ignored. Failures are Zip (archive unreadable, an entry that cannot be located or
// copied, the archive cannot be finished) or Io (replacement bytes cannot be written).
Result<std::string> rebuild(std::string_view bytes, const std::map<std::string, std::string>& replaced,
                            const std::set<std::string>& removed);
// The same with `edits.added` appended after the archive's own entries, as new Deflate entries, and
// `edits.renamed` entries written in their place under their new names (copied raw unless replaced).
Result<std::string> rebuild(std::string_view bytes, const Edits& edits);

// ---- renaming parts

// One part renamed: its key before and after. A part inside an embedded package is keyed by the
// embedding entry's name (as it stood when the inner part was renamed), "!" and its own key.
struct Renamed {
  std::string from;
  std::string to;
  friend bool operator==(const Renamed&, const Renamed&) = default;
};

// Given an entry's file name (the text after the last "/", percent-escapes decoded), the new stem of
// that name (the entry keeps its extension, the text from its last "."); none keeps the name.
using FileNamer = std::function<std::optional<std::string>(std::string_view file_name)>;

// Renames the entries of the package, and of the Office packages embedded in it two levels deep, to
// which `namer` gives a new stem, over the package as `edits` leave it (nothing is written). Only
// entries that hold no XML are offered (pictures, media, embedded objects and packages); folders,
// relationship parts and the content types never are. A renamed entry keeps its bytes, its folder and
// its extension; its relationships part follows it; every internal relationship target that resolves
// to it (ASCII case ignored) and its content-type override are rewritten. A new name taken at its
// level (ASCII case ignored) gets "-2", "-3", ... before its extension; a stem that is empty, ".",
// "..", the entry's own, holds a "/", a backslash or a control character or is not UTF-8 keeps the
// entry as it is. Returns the renames, those inside an embedded package before the embedding entry's
// own.
// Errors: Zip (not an archive, a cap hit), Io (an entry that cannot be read), Xml (a relationship part
// or the content types of a level that renames, unreadable).
Result<std::vector<Renamed>> rename_parts_into(std::string_view bytes, Edits& edits, const FileNamer& namer);

// `key` as the renames leave it, applied in order: a key equal to a rename's `from`, or inside it
// (`from` and "!"), takes its `to`.
std::string renamed_key(std::string_view key, std::span<const Renamed> renamed);

}  // namespace package
