// Test helpers for metafiles: EMF, EMF+ and WMF records written byte by byte from the published record
// layouts, a record walker for checking written EMFs, and a PNG reader over libpng's own decoder.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace metafile_fixture {

inline std::string le16(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string f32(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return le32(bits);
}
inline std::string utf16le(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += le16(c);
  return out;
}

// An EMF record: Type, Size (8 + body) and the body.
inline std::string emr(std::uint32_t type, const std::string& body) {
  return le32(type) + le32(8 + body.size()) + body;
}

// An EMF with the frame (l, t, r, b), the records given and EMR_EOF.
inline std::string emf(const std::vector<std::string>& records, std::int32_t l = 0, std::int32_t t = 0,
                       std::int32_t r = 2000, std::int32_t b = 1000) {
  std::string h = le32(1) + le32(108);
  for (std::int32_t v : {0, 0, 80, 40, l, t, r, b}) h += le32(static_cast<std::uint32_t>(v));
  h += le32(0x464D4520) + le32(0x10000) + le32(0) + le32(0) + le32(0);
  h.resize(108, '\0');
  for (const auto& rec : records) h += rec;
  return h + emr(14, le32(0) + le32(16) + le32(20));
}

// EMR_EXTTEXTOUTW (A when `wide` is false) with its string right after the fixed part (offString 76).
inline std::string ext_text_out(std::int32_t y, const std::string& string_bytes, std::uint32_t chars,
                                std::uint32_t options = 0, bool wide = true, std::uint32_t off = 76) {
  std::string body(16, '\0');                             // Bounds
  body += le32(1) + le32(0) + le32(0);                    // iGraphicsMode, exScale, eyScale
  body += le32(0) + le32(static_cast<std::uint32_t>(y));  // Reference
  body += le32(chars) + le32(off) + le32(options);
  body += std::string(16, '\0') + le32(0);  // Rectangle, offDx
  body += string_bytes;
  while (body.size() % 4 != 0) body += '\0';
  return emr(wide ? 84 : 83, body);
}
inline std::string text_w(std::int32_t y, std::u16string_view s, std::uint32_t options = 0) {
  return ext_text_out(y, utf16le(s), static_cast<std::uint32_t>(s.size()), options);
}

// An EMR_COMMENT holding the EMF+ records given.
inline std::string emf_plus(const std::vector<std::string>& records) {
  std::string data = le32(0x2B464D45);
  for (const auto& r : records) data += r;
  return emr(70, le32(data.size()) + data);
}
// An EMF+ record: Type, Flags, Size (12 + body), DataSize and the body.
inline std::string plus_record(std::uint16_t type, const std::string& body) {
  return le16(type) + le16(0) + le32(12 + body.size()) + le32(body.size()) + body;
}
inline std::string draw_string(float y, std::u16string_view s) {
  // brush, format, length, layout rect (x, y, w, h), string
  std::string body = le32(0) + le32(0) + le32(s.size()) + f32(0) + f32(y) + f32(100) + f32(20) + utf16le(s);
  while (body.size() % 4 != 0) body += '\0';
  return plus_record(0x401C, body);
}
inline std::string driver_string(std::u16string_view s) {
  std::string body =
      le32(0) + le32(1) + le32(0) + le32(s.size()) + utf16le(s) + std::string(8 * s.size(), '\0');
  return plus_record(0x4036, body);
}

// A placeable WMF: header with the box and inch, META_HEADER, the records (already sized) and META_EOF.
inline std::string wmf(const std::vector<std::string>& records, std::int16_t right = 1000,
                       std::int16_t bottom = 500, std::uint16_t inch = 1440) {
  std::string out = le32(0x9AC6CDD7) + le16(0) + le16(0) + le16(0) + le16(static_cast<std::uint16_t>(right)) +
                    le16(static_cast<std::uint16_t>(bottom)) + le16(inch) + le32(0) + le16(0);
  out += le16(1) + le16(9) + le16(0x300) + le32(0) + le16(0) + le32(0) + le16(0);
  for (const auto& r : records) out += r;
  return out + le32(3) + le16(0);
}
inline std::string wmr(std::uint16_t function, const std::string& params) {
  std::string p = params;
  if (p.size() % 2) p += '\0';
  return le32(static_cast<std::uint32_t>(3 + p.size() / 2)) + le16(function) + p;
}

struct Record {
  std::uint32_t type;
  std::string bytes;  // the whole record
};
// The records of an EMF after its header, header counts checked by the caller.
inline std::vector<Record> records_of(const std::string& emf_bytes) {
  std::vector<Record> out;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, emf_bytes.data() + at, 4);
    return v;
  };
  for (std::size_t at = u32(4); at + 8 <= emf_bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    if (size < 8 || at + size > emf_bytes.size()) break;
    out.push_back({u32(at), emf_bytes.substr(at, size)});
    at += size;
  }
  return out;
}

struct Image {
  std::uint32_t width = 0, height = 0;
  int colour_type = -1;
  std::string grey;  // one byte per pixel
};
// Decodes a PNG with libpng's simplified reader; colour type from the IHDR chunk.
inline Image read_png(const std::string& bytes) {
  Image out;
  if (bytes.size() < 33) return out;
  out.colour_type = static_cast<unsigned char>(bytes[25]);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  image.format = PNG_FORMAT_GRAY;
  out.width = image.width;
  out.height = image.height;
  out.grey.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.grey.data(), 0, nullptr)) out.grey.clear();
  return out;
}

}  // namespace metafile_fixture
