#include "engine/src/picture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string NAME = "Anna Lee";

std::string be32(std::size_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// A PNG chunk; the checksum is not read, so it is left zero.
std::string chunk(std::string_view type, std::string_view data) {
  return be32(data.size()) + std::string(type) + std::string(data) + std::string(4, '\0');
}

const std::string PNG_HEAD = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", std::string(13, '\1'));
// Pixel data that holds the name's bytes: only a parse by chunk keeps it out of the search.
const std::string IDAT = chunk("IDAT", "\x78\x9c" + NAME + std::string("\xff\x00\xd9", 3));
const std::string PNG_TAIL = chunk("IEND", "");

std::string segment(unsigned char marker, std::string_view payload) {
  const std::size_t n = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8), static_cast<char>(n)} +
         std::string(payload);
}

const std::string JPEG_HEAD = std::string("\xFF\xD8", 2) + segment(0xE0, std::string("JFIF\0\1\1", 7));
// A scan whose entropy-coded data holds stuffed zeros, a restart marker and the name's bytes.
const std::string JPEG_SCAN = segment(0xDA, std::string("\1\1\0\0\x3f\0", 6)) +
                              std::string("\x12\xFF\x00\x34\xFF\xD0", 6) + NAME + "\x56";
const std::string JPEG_TAIL = "\xFF\xD9";

std::string gif_extension(unsigned char label, std::vector<std::string> blocks) {
  std::string out{'\x21', static_cast<char>(label)};
  for (const std::string& b : blocks) out += static_cast<char>(b.size()) + b;
  return out + '\0';
}

const std::string GIF_HEAD =
    std::string("GIF89a\1\0\1\0\x80\0\0", 13) + std::string(6, '\0');  // 2-colour table
const std::string GIF_IMAGE = std::string("\x2C\0\0\0\0\1\0\1\0\0\2", 11) + static_cast<char>(NAME.size()) +
                              NAME + '\0';  // image data that holds the name's bytes
const std::string LOOP = gif_extension(0xFF, {"NETSCAPE2.0", std::string("\1\0\0", 3)});

struct Case {
  const char* what;
  std::string input;
  std::string kept;  // what stripping must give: the same bytes without the metadata
};

TEST(PictureStrip, TakesOutEveryTextSegmentAndKeepsTheRest) {
  const Case cases[] = {
      {"png tEXt", PNG_HEAD + chunk("tEXt", std::string("Author\0", 7) + NAME) + IDAT + PNG_TAIL,
       PNG_HEAD + IDAT + PNG_TAIL},
      {"png zTXt iTXt eXIf, gAMA kept",
       PNG_HEAD + chunk("gAMA", std::string("\0\0\xb1\x8f", 4)) + chunk("zTXt", std::string("c\0\0xx", 5)) +
           IDAT + chunk("iTXt", std::string("Author\0\0\0\0\0", 11) + NAME) + chunk("eXIf", "MM" + NAME) +
           PNG_TAIL,
       PNG_HEAD + chunk("gAMA", std::string("\0\0\xb1\x8f", 4)) + IDAT + PNG_TAIL},
      {"png trailing bytes", PNG_HEAD + IDAT + PNG_TAIL + NAME, PNG_HEAD + IDAT + PNG_TAIL},
      {"jpeg APP1 APP13 COM",
       JPEG_HEAD + segment(0xE1, std::string("Exif\0\0", 6) + NAME) + segment(0xED, "Photoshop 3.0 " + NAME) +
           segment(0xDB, std::string(65, '\2')) + segment(0xFE, NAME) + JPEG_SCAN + JPEG_TAIL,
       JPEG_HEAD + segment(0xDB, std::string(65, '\2')) + JPEG_SCAN + JPEG_TAIL},
      {"jpeg maker segments go; JFIF, ICC profile and Adobe stay",
       JPEG_HEAD + segment(0xE0, "JFXX\x13" + NAME) + segment(0xE2, std::string("ICC_PROFILE\0\1\1", 14)) +
           segment(0xE2, "FPXR " + NAME) + segment(0xEC, "Ducky " + NAME) + segment(0xE3, NAME) +
           segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\1", 12)) + segment(0xEF, NAME) + JPEG_SCAN +
           JPEG_TAIL,
       JPEG_HEAD + segment(0xE2, std::string("ICC_PROFILE\0\1\1", 14)) +
           segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\1", 12)) + JPEG_SCAN + JPEG_TAIL},
      {"jpeg XMP and trailing bytes",
       JPEG_HEAD + segment(0xE1, "http://ns.adobe.com/xap/1.0/ " + NAME) + JPEG_SCAN + JPEG_TAIL + NAME,
       JPEG_HEAD + JPEG_SCAN + JPEG_TAIL},
      {"gif comment, plain text, XMP; loop kept",
       GIF_HEAD + gif_extension(0xFE, {NAME}) + LOOP + gif_extension(0xFF, {"XMP DataXMP", NAME}) +
           gif_extension(0x01, {std::string(12, '\0'), NAME}) + GIF_IMAGE + ";" + NAME,
       GIF_HEAD + LOOP + GIF_IMAGE + ";"},
      {"nothing to take", PNG_HEAD + IDAT + PNG_TAIL, PNG_HEAD + IDAT + PNG_TAIL},
  };
  for (const Case& c : cases) {
    const auto out = picture::strip_metadata(c.input);
    ASSERT_TRUE(out) << c.what << ": " << out.error().message;
    EXPECT_EQ(*out, c.kept) << c.what;
  }
}

// The re-scan reads a picture outside its pixels: the name written in the pixel data is not in the
// ranges, the one in a comment is.
TEST(PictureStrip, TextRangesLeaveOutThePixels) {
  const Case cases[] = {
      {"png", PNG_HEAD + IDAT + chunk("tEXt", std::string("c\0", 2) + NAME) + PNG_TAIL, ""},
      {"jpeg", JPEG_HEAD + JPEG_SCAN + JPEG_TAIL + NAME, ""},
      {"gif", GIF_HEAD + GIF_IMAGE + gif_extension(0xFE, {NAME}) + ";", ""},
  };
  for (const Case& c : cases) {
    const auto ranges = picture::text_ranges(c.input);
    ASSERT_TRUE(ranges) << c.what << ": " << ranges.error().message;
    std::string read;
    for (const auto& [from, to] : *ranges) read += c.input.substr(from, to - from) + "|";
    EXPECT_EQ(read.find(NAME), read.rfind(NAME)) << c.what << ": the name once, outside the pixels";
    EXPECT_NE(read.find(NAME), std::string::npos) << c.what;
  }
}

TEST(PictureStrip, DamagedPicturesAreRefusedWithTheirPlace) {
  struct Bad {
    const char* what;
    std::string input;
    std::size_t offset;
  };
  const Bad cases[] = {
      {"not a picture", "BM" + NAME, 0},
      {"png chunk past the end", PNG_HEAD + be32(1000) + "IDAT" + "xx", PNG_HEAD.size()},
      {"png without IEND", PNG_HEAD + IDAT, PNG_HEAD.size() + IDAT.size()},
      {"png huge length", PNG_HEAD + be32(0xFFFFFFFF) + "IDAT" + std::string(8, '\0'), PNG_HEAD.size()},
      {"jpeg garbage for a marker", JPEG_HEAD + "x", JPEG_HEAD.size()},
      {"jpeg segment past the end", JPEG_HEAD + std::string("\xFF\xE1\x40\x00", 4), JPEG_HEAD.size()},
      {"jpeg scan without end", JPEG_HEAD + JPEG_SCAN, JPEG_HEAD.size() + 10},
      {"gif block past the end", GIF_HEAD + std::string("\x21\xFE\x40", 3) + "ab", GIF_HEAD.size()},
      {"gif without trailer", GIF_HEAD + GIF_IMAGE, GIF_HEAD.size() + GIF_IMAGE.size()},
      {"gif unknown block", GIF_HEAD + "?", GIF_HEAD.size()},
      {"gif header cut", "GIF89a\1\0", 0},
  };
  for (const Bad& c : cases) {
    for (const bool strip : {true, false}) {
      const auto stripped = picture::strip_metadata(c.input);
      const auto ranges = picture::text_ranges(c.input);
      ASSERT_FALSE(strip ? stripped.has_value() : ranges.has_value()) << c.what;
      const error::Error e = strip ? stripped.error() : ranges.error();
      EXPECT_EQ(e.code, error::ErrorCode::Invalid) << c.what;
      EXPECT_EQ(e.offset, c.offset) << c.what << ": " << e.message;
      EXPECT_EQ(e.message.find(NAME), std::string::npos) << c.what;
    }
  }
}

// JPEG 2000: a JP2 file's boxes around a codestream of marker segments. The codestream's data hold
// the name's bytes; only a parse by box and marker keeps them.
std::string box(std::string_view type, std::string_view data) {
  return be32(data.size() + 8) + std::string(type) + std::string(data);
}

const std::string JP2_HEAD = box("jP  ", "\r\n\x87\n") + box("ftyp", std::string("jp2 \0\0\0\0jp2 ", 12)) +
                             box("jp2h", box("ihdr", std::string(14, '\1')));
const std::string J2K_MAIN = std::string("\xFF\x4F", 2) + segment(0x51, std::string(39, '\0'));
const std::string J2K_COMMENT = segment(0x64, std::string("\0\1", 2) + "Scanned for " + NAME);
const std::string J2K_DATA = "\x12\x34" + NAME;

// A tile part: SOT with its length Psot (from its marker to the end of its data; 0 when `open`),
// `header` segments, SOD, the data.
std::string tile_part(std::string_view header, bool open = false) {
  const std::size_t size = 12 + header.size() + 2 + J2K_DATA.size();
  return std::string("\xFF\x90\x00\x0A\x00\x00", 6) + be32(open ? 0 : size) + std::string("\x00\x01", 2) +
         std::string(header) + std::string("\xFF\x93", 2) + J2K_DATA;
}

const std::string J2K_END = "\xFF\xD9";

TEST(PictureStripJpeg2000, TakesOutTextBoxesAndCommentsAndKeepsTheRest) {
  const std::string cod = segment(0x52, std::string(10, '\2'));
  const std::string stream = J2K_MAIN + cod + tile_part("") + J2K_END;
  const Case cases[] = {
      {"xml box", JP2_HEAD + box("xml ", "<creator>" + NAME + "</creator>") + box("jp2c", stream),
       JP2_HEAD + box("jp2c", stream)},
      {"uuid box (XMP) after the codestream", JP2_HEAD + box("jp2c", stream) + box("uuid", NAME),
       JP2_HEAD + box("jp2c", stream)},
      {"labels, associations, free space",
       JP2_HEAD + box("asoc", box("lbl ", NAME)) + box("free", NAME) + box("jp2c", stream),
       JP2_HEAD + box("jp2c", stream)},
      {"comment in the main header",
       JP2_HEAD + box("jp2c", J2K_MAIN + J2K_COMMENT + cod + tile_part("") + J2K_END),
       JP2_HEAD + box("jp2c", stream)},
      {"comment in a tile-part header (its length made shorter)",
       JP2_HEAD + box("jp2c", J2K_MAIN + cod + tile_part(J2K_COMMENT) + J2K_END),
       JP2_HEAD + box("jp2c", stream)},
      {"comment in the last tile part of open length",
       JP2_HEAD + box("jp2c", J2K_MAIN + cod + tile_part(J2K_COMMENT, true) + J2K_END),
       JP2_HEAD + box("jp2c", J2K_MAIN + cod + tile_part("", true) + J2K_END)},
      {"codestream box of open length",
       JP2_HEAD + std::string(4, '\0') + "jp2c" + J2K_MAIN + J2K_COMMENT + cod + tile_part("") + J2K_END,
       JP2_HEAD + box("jp2c", stream)},
      {"bytes after the end marker", JP2_HEAD + box("jp2c", stream + "Note: " + NAME),
       JP2_HEAD + box("jp2c", stream)},
      {"bare codestream", J2K_MAIN + J2K_COMMENT + cod + tile_part(J2K_COMMENT) + tile_part("") + J2K_END,
       J2K_MAIN + cod + tile_part("") + tile_part("") + J2K_END},
      {"nothing to take out", JP2_HEAD + box("jp2c", stream), JP2_HEAD + box("jp2c", stream)},
  };
  for (const Case& c : cases) {
    const auto stripped = picture::strip_jpeg2000_metadata(c.input);
    ASSERT_TRUE(stripped.has_value()) << c.what << ": " << stripped.error().message;
    EXPECT_EQ(*stripped, c.kept) << c.what;
  }
}

TEST(PictureStripJpeg2000, DamagedPicturesAreRefusedWithTheirPlace) {
  struct Bad {
    const char* what;
    std::string input;
    std::size_t offset;
  };
  const std::size_t stream_at = JP2_HEAD.size() + 8;
  const Bad cases[] = {
      {"not a picture", "BM" + NAME, 0},
      {"box past the end", JP2_HEAD + be32(1000) + "jp2c" + J2K_MAIN, JP2_HEAD.size()},
      {"box shorter than its header", JP2_HEAD + be32(4) + "xml ", JP2_HEAD.size()},
      {"garbage for a marker", JP2_HEAD + box("jp2c", J2K_MAIN + "xx"), stream_at + J2K_MAIN.size()},
      {"segment past the end", JP2_HEAD + box("jp2c", J2K_MAIN + std::string("\xFF\x64\x40\x00", 4)),
       stream_at + J2K_MAIN.size()},
      {"tile part past the end",
       J2K_MAIN + std::string("\xFF\x90\x00\x0A\x00\x00", 6) + be32(5000) + "\x00\x01", J2K_MAIN.size()},
      {"no end marker", J2K_MAIN + tile_part(""), J2K_MAIN.size() + tile_part("").size()},
  };
  for (const Bad& c : cases) {
    const auto stripped = picture::strip_jpeg2000_metadata(c.input);
    ASSERT_FALSE(stripped.has_value()) << c.what;
    EXPECT_EQ(stripped.error().code, error::ErrorCode::Invalid) << c.what;
    EXPECT_EQ(stripped.error().offset, c.offset) << c.what << ": " << stripped.error().message;
    EXPECT_EQ(stripped.error().message.find(NAME), std::string::npos) << c.what;
  }
}

// A JBIG2 segment: its number, type, referred-to field and page association as written, and data.
std::string jbig2_segment(std::uint32_t number, unsigned char type, std::string_view referred,
                          std::string_view data, std::string_view page = "\x01") {
  return be32(number) + static_cast<char>(type) + std::string(referred) + std::string(page) +
         be32(data.size()) + std::string(data);
}

const std::string JBIG2_PAGE =
    jbig2_segment(0, 48, std::string(1, '\0'), be32(8) + be32(8) + std::string(11, '\0'));
const std::string JBIG2_END = jbig2_segment(3, 49, std::string(1, '\0'), "");

TEST(PictureStripJbig2, TakesOutSkippableExtensionsAndKeepsTheRest) {
  const std::string comment = jbig2_segment(1, 62, std::string(1, '\0'), be32(0x20000000) + NAME + '\0');
  const std::string wide = jbig2_segment(2, 62, std::string(1, '\0'), be32(0x20000002) + "\0A\0n\0n\0a");
  const std::string needed = jbig2_segment(2, 62, std::string(1, '\0'), be32(0x80000001) + NAME);
  // A region segment that refers to segment 0 (one byte), and one numbered past 256 that refers to
  // six segments in the long form (count, a retention byte, two-byte numbers) on a four-byte page.
  const std::string region = jbig2_segment(4, 38, std::string(1, '\x20') + '\0', NAME);
  const std::string far = jbig2_segment(
      300, 62 | 0x40, be32(0xE0000006) + std::string(1, '\0') + std::string(12, '\0'),
      be32(0x20000000) + NAME, std::string(4, '\0'));
  const Case cases[] = {
      {"comments, ASCII and wide", JBIG2_PAGE + comment + wide + region + JBIG2_END,
       JBIG2_PAGE + region + JBIG2_END},
      {"an extension the decoder must read stays", JBIG2_PAGE + needed + JBIG2_END,
       JBIG2_PAGE + needed + JBIG2_END},
      {"long referred-to field, four-byte page", JBIG2_PAGE + far + JBIG2_END, JBIG2_PAGE + JBIG2_END},
      {"nothing to take out", JBIG2_PAGE + region, JBIG2_PAGE + region},
  };
  for (const Case& c : cases) {
    const auto stripped = picture::strip_jbig2_metadata(c.input);
    ASSERT_TRUE(stripped.has_value()) << c.what << ": " << stripped.error().message;
    EXPECT_EQ(*stripped, c.kept) << c.what;
  }
  struct Bad {
    const char* what;
    std::string input;
    std::size_t offset;
  };
  const Bad bad[] = {
      {"header cut short", JBIG2_PAGE + std::string("\0\0\0\1\x3E", 5), JBIG2_PAGE.size()},
      {"data past the end", JBIG2_PAGE + be32(1) + "\x3E" + std::string(2, '\0') + be32(1000) + NAME,
       JBIG2_PAGE.size()},
      {"referred-to count of five", JBIG2_PAGE + be32(1) + "\x3E\xA0" + std::string(20, '\0'),
       JBIG2_PAGE.size()},
      {"unknown length", JBIG2_PAGE + be32(1) + "\x26" + std::string(2, '\0') + be32(0xFFFFFFFF) + NAME,
       JBIG2_PAGE.size()},
  };
  for (const Bad& c : bad) {
    const auto stripped = picture::strip_jbig2_metadata(c.input);
    ASSERT_FALSE(stripped.has_value()) << c.what;
    EXPECT_EQ(stripped.error().offset, c.offset) << c.what << ": " << stripped.error().message;
  }
}

}  // namespace
