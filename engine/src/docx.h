// Office formats and the part-name tests that the package layer shares with the Word, Excel and
// PowerPoint text model. Pure functions of names; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace docx {

// The Office format of a package; also the format of an embedded package.
enum class Format : std::uint8_t { Docx = 0, Xlsx = 1, Pptx = 2 };

// "docx", "xlsx" or "pptx" in any ASCII case; none for every other extension.
std::optional<Format> from_extension(std::string_view extension);

// True for the Word parts that hold running text: the body, footnotes, endnotes, comments, and the
// headers and footers ("word/header*.xml", "word/footer*.xml").
bool is_text_part(std::string_view part);

// The format of an Office package embedded under "embeddings/", by its extension (ASCII case
// ignored); none for any other part.
std::optional<Format> embedded_format(std::string_view part);

// An embedded object whose preview picture the writer redrew: the object's part and the picture's
// part (both prefixed "outer!" for packages nested in an embedded package).
struct PreviewSwap {
  std::string object_part;
  std::string preview_part;
};

}  // namespace docx
