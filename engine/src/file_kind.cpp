#include "engine/src/file_kind.h"

// Signatures first: each kind begins with bytes no text begins with. A ZIP archive is then opened to
// read its entry names (and the OpenDocument "mimetype" entry, a few bytes); a compound file's
// directory entries are found by their fixed layout at every 128-byte slot after the header, without
// following its allocation chains, since only the names of its streams are wanted.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "engine/src/zipfile.h"

namespace file_kind {
namespace {

constexpr std::string_view OLE_SIGNATURE("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::size_t OLE_HEADER = 512;
constexpr std::size_t OLE_ENTRY = 128;
constexpr std::size_t OLE_NAME_BYTES = 64;  // UTF-16LE name with its terminating zero
// The "mimetype" entry of an OpenDocument file is a short text; anything longer is not one.
constexpr std::uint64_t MAX_MIMETYPE_BYTES = 256;

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Whether the directory entry at `at` is a stream or storage named exactly `name` (ASCII).
bool ole_entry_named(std::string_view bytes, std::size_t at, std::string_view name) {
  const std::size_t length = le16(bytes, at + OLE_NAME_BYTES);
  const auto type = static_cast<unsigned char>(bytes[at + OLE_NAME_BYTES + 2]);
  if (length != (name.size() + 1) * 2 || (type != 1 && type != 2)) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (bytes[at + 2 * i] != name[i] || bytes[at + 2 * i + 1] != '\0') return false;
  return le16(bytes, at + 2 * name.size()) == 0;
}

Kind ole_kind(std::string_view bytes) {
  struct Stream {
    std::string_view name;
    Kind kind;
  };
  // In this order: an encrypted package also holds streams of its own that are no document.
  constexpr std::array<Stream, 5> STREAMS = {{{"EncryptedPackage", Kind::Encrypted},
                                              {"WordDocument", Kind::Doc},
                                              {"Workbook", Kind::Xls},
                                              {"Book", Kind::Xls},
                                              {"PowerPoint Document", Kind::Ppt}}};
  std::optional<std::size_t> found;  // index into STREAMS
  for (std::size_t at = OLE_HEADER; at + OLE_ENTRY <= bytes.size(); at += OLE_ENTRY) {
    for (std::size_t i = 0; i < (found ? *found : STREAMS.size()); ++i) {
      if (ole_entry_named(bytes, at, STREAMS[i].name)) {
        found = i;
        break;
      }
    }
    if (found == 0) break;
  }
  return found ? STREAMS[*found].kind : Kind::Ole;
}

Kind zip_kind(std::string_view bytes) {
  auto archive = zipfile::Archive::open(bytes);
  if (!archive) return Kind::Zip;
  if (const auto mimetype = archive->find("mimetype")) {
    const auto size = archive->compressed_size(*mimetype);
    if (size && *size <= MAX_MIMETYPE_BYTES) {
      if (const auto text = archive->read(*mimetype); text && text->size() <= MAX_MIMETYPE_BYTES) {
        constexpr std::string_view ODF = "application/vnd.oasis.opendocument.";
        if (text->starts_with(ODF)) {
          const std::string_view rest = std::string_view(*text).substr(ODF.size());
          if (rest == "text" || rest == "text-template" || rest == "text-master") return Kind::Odt;
          if (rest == "spreadsheet" || rest == "spreadsheet-template") return Kind::Ods;
          if (rest == "presentation" || rest == "presentation-template") return Kind::Odp;
          return Kind::Odf;
        }
      }
    }
  }
  if (archive->find("[Content_Types].xml")) {
    bool word = false, excel = false, powerpoint = false;
    for (std::size_t i = 0; i < archive->size(); ++i) {
      const auto name = archive->name(i);
      if (!name) continue;
      word = word || name->starts_with("word/");
      excel = excel || name->starts_with("xl/");
      powerpoint = powerpoint || name->starts_with("ppt/");
    }
    if (word + excel + powerpoint == 1) return word ? Kind::Docx : excel ? Kind::Xlsx : Kind::Pptx;
  }
  return Kind::Zip;
}

}  // namespace

Kind of(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("PK\x03\x04", 4))) return zip_kind(bytes);
  if (bytes.starts_with(OLE_SIGNATURE)) return ole_kind(bytes);
  if (bytes.starts_with("%PDF-")) return Kind::Pdf;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return Kind::Png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return Kind::Jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Kind::Gif;
  if (bytes.starts_with(std::string_view("II*\0", 4)) || bytes.starts_with(std::string_view("MM\0*", 4)))
    return Kind::Tiff;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return Kind::Webp;
  // "BM" alone begins words; a bitmap's header also gives the file's size and two reserved zero words.
  if (bytes.size() >= 14 && bytes.starts_with("BM") &&
      (le16(bytes, 2) | (std::uint32_t{le16(bytes, 4)} << 16)) == bytes.size() && le16(bytes, 6) == 0 &&
      le16(bytes, 8) == 0)
    return Kind::Bmp;
  return Kind::Unknown;
}

std::string_view key(Kind kind) {
  constexpr std::array<std::string_view, 21> KEYS = {
      "",          "docx", "xlsx", "pptx", "odt", "ods",  "odp", "odf",  "doc", "xls", "ppt",
      "encrypted", "ole",  "zip",  "pdf",  "png", "jpeg", "gif", "tiff", "bmp", "webp"};
  const auto i = static_cast<std::size_t>(kind);
  return i < KEYS.size() ? KEYS[i] : "";
}

}  // namespace file_kind
