// The output marker: six named text properties that say an output was redacted and with which rule
// pack, application version, preset and placeholder style. Office packages carry them as custom
// document properties ("docProps/custom.xml", a package relationship to it and a content-type
// override); e-mail and PDF writers take the pairs from `OutputMarker::properties`.
//
// Stamping copies every other entry of the package as stored and writes the three parts as new
// Deflate entries dated 1980-01-01 00:00. Pure functions over bytes; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/error.h"

namespace package {
struct Edits;
}
namespace zipfile {
class Archive;
}

namespace mark {

inline constexpr std::string_view CUSTOM_PART = "docProps/custom.xml";
inline constexpr std::string_view MARKER_REL_ID = "rIdZoreradiMarker";
inline constexpr std::string_view CUSTOM_PROPERTIES_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
inline constexpr std::string_view CUSTOM_PROPERTIES_TYPE =
    "application/vnd.openxmlformats-officedocument.custom-properties+xml";
inline constexpr std::string_view PROPERTY_FMTID = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";

// What a redacted output says about how it was made.
struct OutputMarker {
  std::string rule_pack;
  std::string app_version;
  std::string preset;
  std::string placeholder_style;

  // The six properties in order: "Zoreradi.MarkerSchema" "1", "Zoreradi.Redacted" "1",
  // "Zoreradi.RulePack", "Zoreradi.AppVersion", "Zoreradi.Preset", "Zoreradi.PlaceholderStyle".
  std::vector<std::pair<std::string, std::string>> properties() const;
  // The whole "docProps/custom.xml" text holding the six properties (pid 2 to 7).
  std::string custom_xml() const;
};

struct MarkError {
  enum class Kind : std::uint8_t { Xml, Zip, Io, PartMissing };
  Kind kind = Kind::Zip;
  std::string detail;  // the facility's text, or the missing part's name

  // "xml error: {}", "zip error: {}", "io error: {}" or "package part missing or malformed: {}".
  std::string message() const;
};

template <typename T>
using Result = std::expected<T, MarkError>;

// The package with the marker stamped in: "_rels/.rels" and "[Content_Types].xml" gain their element
// when missing, an earlier "docProps/custom.xml" is dropped and a new one is the last entry. Errors:
// Zip (not an archive, an entry that cannot be copied), PartMissing naming "[Content_Types].xml" or
// "_rels/.rels" when absent or without its closing tag.
Result<std::string> stamp_docx(std::string_view bytes, const OutputMarker& marker);
// The same stamp as edits of the package as `edits` leave it (the two parts read from their
// replacements where they have one), for a caller that writes the package once with
// `package::rebuild`. Errors as `stamp_docx`'s, nothing written.
Result<void> stamp_into(std::string_view bytes, package::Edits& edits, const OutputMarker& marker);

// The package without the marker: when "docProps/custom.xml" carries it, the marker's six properties
// are taken out of that part and every other entry is copied as stored; when no other property
// remains (or the part does not read as XML), the part is dropped with every custom-properties
// relationship of "_rels/.rels" and its content-type override. Any other package is returned
// unchanged. Errors: Zip.
Result<std::string> unstamp_docx(std::string_view bytes);

// Whether the package carries the marker: a "docProps/custom.xml" holding the property
// "Zoreradi.Redacted". False for anything that is not a readable package.
bool is_stamped(std::string_view bytes);

// The entry's bytes; none when absent or unreadable.
std::optional<std::string> read_entry(const zipfile::Archive& archive, std::string_view name);

// `text` with " & < > escaped (the apostrophe stays) and the characters XML 1.0 forbids dropped.
std::string xml_escape(std::string_view text);

// The part's bytes unchanged when its text contains any of the needles, else its text (invalid UTF-8
// read as U+FFFD) with `element` put right before the last occurrence of `closing`. No closing tag:
// PartMissing naming `part`.
Result<std::string> ensure_element(std::string_view bytes, std::string_view closing,
                                   std::initializer_list<std::string_view> needles, std::string_view element,
                                   std::string_view part);

}  // namespace mark
