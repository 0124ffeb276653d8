#include "engine/src/file_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/tests/support/zip_fixture.h"

namespace {

using file_kind::Kind;

// A compound file's header page and one directory page holding entries of these names and types (1
// storage, 2 stream, 5 root), laid out as the format stores them: UTF-16LE names, their byte length
// with the terminator at 64, the type at 66.
std::string compound(const std::vector<std::pair<std::u16string, int>>& entries) {
  std::string out("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  out.resize(512, '\0');
  for (const auto& [name, type] : entries) {
    std::string entry(128, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) {
      entry[2 * i] = static_cast<char>(name[i] & 0xFF);
      entry[2 * i + 1] = static_cast<char>(name[i] >> 8);
    }
    entry[64] = static_cast<char>((name.size() + 1) * 2);
    entry[66] = static_cast<char>(type);
    out += entry;
  }
  return out;
}

std::string zip_of(const std::vector<zip_fixture::Entry>& entries) { return zip_fixture::build(entries); }

TEST(FileKind, ToldByContent) {
  const std::string odf = "application/vnd.oasis.opendocument.";
  std::string bmp = "BM";
  bmp += std::string("\x10\0\0\0\0\0\0\0", 8) + "abcdef";  // 16 bytes, as its header says
  std::string bmp_wrong_size = bmp + "x";
  struct Case {
    const char* name;
    std::string bytes;
    Kind want;
  } cases[] = {
      {"plain text", "Dear [Person A], thank you.", Kind::Unknown},
      {"empty", "", Kind::Unknown},
      {"odt", zip_of({{"mimetype", odf + "text", false}, {"content.xml", "<x/>"}}), Kind::Odt},
      {"ods", zip_of({{"mimetype", odf + "spreadsheet", false}}), Kind::Ods},
      {"odp", zip_of({{"mimetype", odf + "presentation", false}}), Kind::Odp},
      {"odg", zip_of({{"mimetype", odf + "graphics", false}}), Kind::Odf},
      {"docx", zip_of({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w/>"}}), Kind::Docx},
      {"xlsx", zip_of({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<w/>"}}), Kind::Xlsx},
      {"pptx", zip_of({{"[Content_Types].xml", "<Types/>"}, {"ppt/presentation.xml", "<p/>"}}), Kind::Pptx},
      {"other zip", zip_of({{"notes.txt", "hello"}}), Kind::Zip},
      {"epub", zip_of({{"mimetype", "application/epub+zip", false}}), Kind::Zip},
      {"torn zip", std::string("PK\x03\x04", 4) + "garbage", Kind::Zip},
      {"doc", compound({{u"Root Entry", 5}, {u"1Table", 2}, {u"WordDocument", 2}}), Kind::Doc},
      {"xls", compound({{u"Root Entry", 5}, {u"Workbook", 2}}), Kind::Xls},
      {"xls 5", compound({{u"Root Entry", 5}, {u"Book", 2}}), Kind::Xls},
      {"ppt", compound({{u"Root Entry", 5}, {u"PowerPoint Document", 2}}), Kind::Ppt},
      {"encrypted", compound({{u"Root Entry", 5}, {u"EncryptionInfo", 2}, {u"EncryptedPackage", 2}}),
       Kind::Encrypted},
      {"other compound", compound({{u"Root Entry", 5}, {u"__properties_version1.0", 2}}), Kind::Ole},
      {"name longer than a stream's", compound({{u"Root Entry", 5}, {u"WordDocuments", 2}}), Kind::Ole},
      {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", Kind::Pdf},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR", Kind::Png},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF", Kind::Jpeg},
      {"gif", "GIF89a\x01\0\x01\0", Kind::Gif},
      {"tiff", std::string("II*\0\x08\0\0\0", 8), Kind::Tiff},
      {"webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), Kind::Webp},
      {"bmp", bmp, Kind::Bmp},
      {"text starting BM", "BMW owners club", Kind::Unknown},
      {"bmp size not the file's", bmp_wrong_size, Kind::Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(file_kind::key(file_kind::of(c.bytes)), file_kind::key(c.want)) << c.name;
}

}  // namespace
