// The kind of a file told by its content, for the files this system does not read as text: Office
// packages and OpenDocument files (ZIP), the older binary Office formats and other compound files
// (OLE), PDFs and images. A caller that is about to read bytes as text asks first, so that such a file
// is refused naming what it is rather than as text of an unknown encoding.
//
// Only a file's first bytes and, for a ZIP or compound file, its entry or stream names are read; a
// file that matches none of the kinds is `Unknown` (it may well be text). Pure functions over bytes;
// thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace file_kind {

enum class Kind : std::uint8_t {
  Unknown,    // none of the kinds below: possibly text
  Docx,       // an Office Open XML package with a Word document
  Xlsx,       // ... with an Excel workbook
  Pptx,       // ... with a PowerPoint presentation
  Odt,        // an OpenDocument text
  Ods,        // an OpenDocument spreadsheet
  Odp,        // an OpenDocument presentation
  Odf,        // any other OpenDocument file (drawing, formula, template of another kind)
  Doc,        // a compound file holding a Word 97-2003 document
  Xls,        // ... an Excel 97-2003 workbook
  Ppt,        // ... a PowerPoint 97-2003 presentation
  Encrypted,  // ... an encrypted (password-protected) Office package
  Ole,        // any other compound file
  Zip,        // any other ZIP archive, or one whose directory cannot be read
  Pdf,
  Png,
  Jpeg,
  Gif,
  Tiff,
  Bmp,
  Webp,
};

// The kind of `bytes`. A ZIP archive is an Office package when it holds "[Content_Types].xml" and the
// main part of one format, an OpenDocument file when its "mimetype" entry names one; a compound file
// is told by the stream its format keeps ("WordDocument", "Workbook" or "Book", "PowerPoint Document",
// "EncryptedPackage").
Kind of(std::string_view bytes);

// The kind's short key ("docx", "odt", "doc", "encrypted", "ole", "zip", "pdf", "png", ...); "" for
// `Unknown`.
std::string_view key(Kind kind);

// Whether the kind is an Office Open XML package (the formats this system reads as packages).
constexpr bool is_package(Kind kind) {
  return kind == Kind::Docx || kind == Kind::Xlsx || kind == Kind::Pptx;
}

}  // namespace file_kind
