#include "engine/src/picture.h"

// Design: each format is cut into segments by a loop that takes one chunk, marker segment or block at
// a time off the front, checking that it fits before it is taken; nothing recurses and nothing is
// decoded. A segment knows whether it holds text metadata (dropped by `strip_metadata`) and where its
// compressed pixel data lies (left out by `text_ranges`). Whatever follows the end marker is a
// segment of its own that is always dropped.

#include <algorithm>
#include <cstdint>

namespace picture {
namespace {

struct Segment {
  std::size_t start = 0, end = 0;
  bool drop = false;
  std::size_t pixels_start = 0, pixels_end = 0;  // equal: no pixel data
};

struct Cut {
  std::vector<Segment> segments;
  std::size_t end = 0;  // just past the end marker; the rest is trailing
};

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

std::uint8_t byte_at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

error::Error damaged(std::string_view what, std::size_t offset) {
  return {error::ErrorCode::Invalid, {}, offset, std::string(what)};
}

error::Result<Cut> cut_png(std::string_view b) {
  Cut cut;
  cut.segments.push_back({0, PNG_SIGNATURE.size()});
  std::size_t at = PNG_SIGNATURE.size();
  for (;;) {
    if (b.size() - at < 12) return std::unexpected(damaged("PNG chunk cut short", at));
    const std::uint32_t length = (std::uint32_t{byte_at(b, at)} << 24) |
                                 (std::uint32_t{byte_at(b, at + 1)} << 16) |
                                 (std::uint32_t{byte_at(b, at + 2)} << 8) | std::uint32_t{byte_at(b, at + 3)};
    if (length > 0x7FFFFFFFu || b.size() - at - 12 < length)
      return std::unexpected(damaged("PNG chunk runs past the end", at));
    const std::string_view type = b.substr(at + 4, 4);
    Segment s{at, at + 12 + length};
    s.drop = type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "eXIf";
    if (type == "IDAT" || type == "fdAT") {
      s.pixels_start = at + 8;
      s.pixels_end = at + 8 + length;
    }
    cut.segments.push_back(s);
    at = s.end;
    if (type == "IEND") break;
  }
  cut.end = at;
  return cut;
}

// A comment, or an application segment other than those a decoder reads: JFIF (density, colour
// model), an ICC profile (colours) and Adobe's (colour transform). EXIF, XMP, Photoshop's, FlashPix,
// Ducky's comment and copyright, a JFXX thumbnail and every maker's own go.
bool jpeg_dropped(std::uint8_t marker, std::string_view payload) {
  if (marker == 0xFE) return true;
  if (marker < 0xE0 || marker > 0xEF) return false;
  if (marker == 0xE0) return !payload.starts_with(std::string_view("JFIF\0", 5));
  if (marker == 0xE2) return !payload.starts_with(std::string_view("ICC_PROFILE\0", 12));
  if (marker == 0xEE) return !payload.starts_with("Adobe");
  return true;
}
bool jpeg_standalone(std::uint8_t marker) {
  return (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xD8;
}

// Where the entropy-coded data that starts at `at` ends: the first marker other than a stuffed zero
// or a restart marker; none when the data reaches the end.
std::optional<std::size_t> scan_end(std::string_view b, std::size_t at) {
  while (at + 1 < b.size()) {
    if (byte_at(b, at) != 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t next = byte_at(b, at + 1);
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      at += 2;
    } else if (next == 0xFF) {
      ++at;  // fill byte
    } else {
      return at;
    }
  }
  return std::nullopt;
}

error::Result<Cut> cut_jpeg(std::string_view b) {
  Cut cut;
  cut.segments.push_back({0, 2});
  std::size_t at = 2;
  for (;;) {
    if (at >= b.size() || byte_at(b, at) != 0xFF) return std::unexpected(damaged("JPEG marker expected", at));
    std::size_t m = at;
    while (m < b.size() && byte_at(b, m) == 0xFF) ++m;  // fill bytes before the marker
    if (m >= b.size()) return std::unexpected(damaged("JPEG without an end marker", at));
    const std::uint8_t marker = byte_at(b, m);
    if (marker == 0x00) return std::unexpected(damaged("JPEG marker expected", at));
    if (marker == 0xD9) {
      cut.segments.push_back({at, m + 1});
      cut.end = m + 1;
      return cut;
    }
    if (jpeg_standalone(marker)) {
      cut.segments.push_back({at, m + 1});
      at = m + 1;
      continue;
    }
    if (b.size() - m < 3) return std::unexpected(damaged("JPEG segment cut short", at));
    const std::size_t length = (std::size_t{byte_at(b, m + 1)} << 8) | byte_at(b, m + 2);
    if (length < 2 || b.size() - m - 1 < length)
      return std::unexpected(damaged("JPEG segment runs past the end", at));
    Segment s{at, m + 1 + length};
    s.drop = jpeg_dropped(marker, b.substr(m + 3, length - 2));
    if (marker == 0xDA) {
      const auto data_end = scan_end(b, s.end);
      if (!data_end) return std::unexpected(damaged("JPEG without an end marker", s.end));
      s.pixels_start = s.end;
      s.pixels_end = *data_end;
      s.end = *data_end;
    }
    cut.segments.push_back(s);
    at = s.end;
  }
}

// The end of the data sub-blocks that start at `at` (just past the terminating empty block).
std::optional<std::size_t> sub_blocks_end(std::string_view b, std::size_t at) {
  for (;;) {
    if (at >= b.size()) return std::nullopt;
    const std::size_t n = byte_at(b, at);
    if (b.size() - at - 1 < n) return std::nullopt;
    at += 1 + n;
    if (n == 0) return at;
  }
}

std::size_t colour_table(std::uint8_t packed) { return (packed & 0x80) ? 3u * (2u << (packed & 7)) : 0; }

error::Result<Cut> cut_gif(std::string_view b) {
  Cut cut;
  if (b.size() < 13) return std::unexpected(damaged("GIF header cut short", 0));
  const std::size_t header = 13 + colour_table(byte_at(b, 10));
  if (b.size() < header) return std::unexpected(damaged("GIF colour table cut short", 13));
  cut.segments.push_back({0, header});
  std::size_t at = header;
  for (;;) {
    if (at >= b.size()) return std::unexpected(damaged("GIF without a trailer", at));
    const std::uint8_t introducer = byte_at(b, at);
    if (introducer == 0x3B) {
      cut.segments.push_back({at, at + 1});
      cut.end = at + 1;
      return cut;
    }
    if (introducer == 0x21) {
      if (b.size() - at < 3) return std::unexpected(damaged("GIF extension cut short", at));
      const std::uint8_t label = byte_at(b, at + 1);
      const auto end = sub_blocks_end(b, at + 2);
      if (!end) return std::unexpected(damaged("GIF extension runs past the end", at));
      Segment s{at, *end};
      if (label == 0xFE || label == 0x01) s.drop = true;
      if (label == 0xFF) {
        // Application data (XMP among it) goes; the looping extensions of animations stay.
        const std::string_view id = byte_at(b, at + 2) == 11 ? b.substr(at + 3, 11) : std::string_view{};
        s.drop = id != "NETSCAPE2.0" && id != "ANIMEXTS1.0";
      }
      cut.segments.push_back(s);
      at = s.end;
      continue;
    }
    if (introducer == 0x2C) {
      if (b.size() - at < 11) return std::unexpected(damaged("GIF image cut short", at));
      const std::size_t data = at + 10 + colour_table(byte_at(b, at + 9)) + 1;  // past the LZW code size
      if (b.size() < data) return std::unexpected(damaged("GIF image cut short", at));
      const auto end = sub_blocks_end(b, data);
      if (!end) return std::unexpected(damaged("GIF image runs past the end", at));
      cut.segments.push_back({at, *end, false, data, *end});
      at = *end;
      continue;
    }
    return std::unexpected(damaged("GIF block expected", at));
  }
}

error::Result<Cut> cut(std::string_view bytes) {
  const auto kind = kind_of(bytes);
  if (!kind) return std::unexpected(damaged("not a PNG, JPEG or GIF picture", 0));
  switch (*kind) {
    case Kind::Png:
      return cut_png(bytes);
    case Kind::Jpeg:
      return cut_jpeg(bytes);
    case Kind::Gif:
      break;
  }
  return cut_gif(bytes);
}

// ---- JPEG 2000: boxes of a JP2 file, marker segments of a codestream ----

constexpr std::string_view JP2_SIGNATURE{"\0\0\0\x0cjP  \r\n\x87\n", 12};

std::uint32_t u16_at(std::string_view b, std::size_t i) {
  return (std::uint32_t{byte_at(b, i)} << 8) | byte_at(b, i + 1);
}
std::uint32_t u32_at(std::string_view b, std::size_t i) { return (u16_at(b, i) << 16) | u16_at(b, i + 2); }

void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Boxes that hold text beside the picture: XML, UUID (XMP among them) and UUID info, rights, labels
// and associations, and free space.
bool jp2_dropped(std::string_view type) {
  static constexpr std::string_view DROPPED[] = {"xml ", "uuid", "uinf", "jp2i",
                                                 "lbl ", "asoc", "nlst", "free"};
  return std::find(std::begin(DROPPED), std::end(DROPPED), type) != std::end(DROPPED);
}

constexpr std::uint8_t J2K_COM = 0x64, J2K_SOT = 0x90, J2K_SOD = 0x93, J2K_EOC = 0xD9;

// The marker segments of a header from `at` up to the marker `stop` (not taken), without comments,
// appended to `out`; returns where `stop` stands. `end` bounds the header.
error::Result<std::size_t> take_j2k_header(std::string_view b, std::size_t at, std::size_t end,
                                           std::uint8_t stop, std::string& out) {
  for (;;) {
    if (end - at < 2 || byte_at(b, at) != 0xFF)
      return std::unexpected(damaged("JPEG 2000 marker expected", at));
    const std::uint8_t marker = byte_at(b, at + 1);
    if (marker == stop || (stop == J2K_SOT && marker == J2K_EOC)) return at;
    if (end - at < 4) return std::unexpected(damaged("JPEG 2000 segment cut short", at));
    const std::size_t length = u16_at(b, at + 2);
    if (length < 2 || end - at - 2 < length)
      return std::unexpected(damaged("JPEG 2000 segment runs past the end", at));
    if (marker != J2K_COM) out.append(b.substr(at, 2 + length));
    at += 2 + length;
  }
}

// A codestream without its comments (main and tile-part headers) and whatever follows its end marker.
error::Result<std::string> strip_codestream(std::string_view b) {
  if (!b.starts_with("\xFF\x4F")) return std::unexpected(damaged("JPEG 2000 codestream expected", 0));
  std::string out(b.substr(0, 2));
  auto main_end = take_j2k_header(b, 2, b.size(), J2K_SOT, out);
  if (!main_end) return std::unexpected(main_end.error());
  std::size_t at = *main_end;
  for (;;) {
    if (b.size() - at < 2) return std::unexpected(damaged("JPEG 2000 without an end marker", at));
    if (byte_at(b, at) != 0xFF || (byte_at(b, at + 1) != J2K_SOT && byte_at(b, at + 1) != J2K_EOC))
      return std::unexpected(damaged("JPEG 2000 marker expected", at));
    if (byte_at(b, at + 1) == J2K_EOC) break;
    // SOT: length 10, tile index, tile-part length Psot from this marker on (0: up to the end marker).
    if (b.size() - at < 12) return std::unexpected(damaged("JPEG 2000 segment cut short", at));
    const std::uint32_t psot = u32_at(b, at + 6);
    if (psot != 0 && (psot < 14 || b.size() - at < psot))
      return std::unexpected(damaged("JPEG 2000 tile-part runs past the end", at));
    const std::size_t end = psot == 0 ? b.size() : at + psot;
    std::string part(b.substr(at, 12));
    auto sod = take_j2k_header(b, at + 12, end, J2K_SOD, part);
    if (!sod) return std::unexpected(sod.error());
    if (psot == 0) {
      // The data run to the end marker, which closes the codestream.
      out += part;
      out.append(b.substr(*sod));
      return out;
    }
    part.append(b.substr(*sod, end - *sod));
    put_u32(part, 6, static_cast<std::uint32_t>(part.size()));
    out += part;
    at = end;
  }
  out.append(b.substr(at, 2));
  return out;
}

// A JP2 file without the boxes `jp2_dropped` names and with its codestream stripped.
error::Result<std::string> strip_jp2(std::string_view b) {
  std::string out;
  std::size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < 8) return std::unexpected(damaged("JPEG 2000 box cut short", at));
    std::uint64_t length = u32_at(b, at);
    std::size_t header = 8;
    if (length == 1) {
      if (b.size() - at < 16) return std::unexpected(damaged("JPEG 2000 box cut short", at));
      length = (std::uint64_t{u32_at(b, at + 8)} << 32) | u32_at(b, at + 12);
      header = 16;
    } else if (length == 0) {
      length = b.size() - at;
    }
    if (length < header || length > b.size() - at)
      return std::unexpected(damaged("JPEG 2000 box runs past the end", at));
    const std::string_view type = b.substr(at + 4, 4);
    if (type == "jp2c") {
      auto stream = strip_codestream(b.substr(at + header, length - header));
      if (!stream) {
        error::Error e = stream.error();
        e.offset += at + header;
        return std::unexpected(e);
      }
      const std::uint64_t size = stream->size() + 8;
      if (size > 0xFFFFFFFFu) return std::unexpected(damaged("JPEG 2000 codestream too long", at));
      const std::size_t from = out.size();
      out.append("\0\0\0\0jp2c", 8);
      put_u32(out, from, static_cast<std::uint32_t>(size));
      out += *stream;
    } else if (!jp2_dropped(type)) {
      out.append(b.substr(at, length));
    }
    at += length;
  }
  return out;
}

// ---- JBIG2: the segments of an embedded stream ----

constexpr std::uint8_t JBIG2_EXTENSION = 62;
// An extension a decoder must understand; any other (comments among them) it may skip.
constexpr std::uint32_t JBIG2_NECESSARY = 0x80000000u;
// The data length of a segment whose end is found only by decoding it.
constexpr std::uint32_t JBIG2_UNKNOWN_LENGTH = 0xFFFFFFFFu;

}  // namespace

error::Result<std::string> strip_jbig2_metadata(std::string_view b) {
  std::string out;
  std::uint64_t at = 0;
  const auto fits = [&](std::uint64_t n) { return at <= b.size() && b.size() - at >= n; };
  while (at < b.size()) {
    const std::size_t start = static_cast<std::size_t>(at);
    if (!fits(6)) return std::unexpected(damaged("JBIG2 segment header cut short", start));
    const std::uint32_t number = u32_at(b, start);
    const std::uint8_t flags = byte_at(b, start + 4);
    at += 5;
    std::uint64_t referred = byte_at(b, static_cast<std::size_t>(at)) >> 5;
    if (referred == 7) {
      if (!fits(4)) return std::unexpected(damaged("JBIG2 segment header cut short", start));
      referred = u32_at(b, static_cast<std::size_t>(at)) & 0x1FFFFFFFu;
      at += 4 + (referred + 8) / 8;  // the count, then a retention bit for it and each referred one
    } else if (referred > 4) {
      return std::unexpected(damaged("JBIG2 referred-to segment count invalid", start));
    } else {
      at += 1;
    }
    at += referred * (number <= 256 ? 1 : number <= 65536 ? 2 : 4);
    at += (flags & 0x40) ? 4 : 1;  // page association
    if (!fits(4)) return std::unexpected(damaged("JBIG2 segment header cut short", start));
    const std::uint32_t length = u32_at(b, static_cast<std::size_t>(at));
    at += 4;
    if (length == JBIG2_UNKNOWN_LENGTH)
      return std::unexpected(damaged("JBIG2 segment of unknown length", start));
    if (!fits(length)) return std::unexpected(damaged("JBIG2 segment runs past the end", start));
    const auto data = static_cast<std::size_t>(at);
    at += length;
    const bool skippable = (flags & 0x3F) == JBIG2_EXTENSION && length >= 4 && !(u32_at(b, data) & JBIG2_NECESSARY);
    if (!skippable) out.append(b.substr(start, static_cast<std::size_t>(at) - start));
  }
  return out;
}

error::Result<std::string> strip_jpeg2000_metadata(std::string_view bytes) {
  if (bytes.starts_with(JP2_SIGNATURE)) return strip_jp2(bytes);
  return strip_codestream(bytes);
}

std::optional<Kind> kind_of(std::string_view bytes) {
  if (bytes.starts_with(PNG_SIGNATURE)) return Kind::Png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return Kind::Jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Kind::Gif;
  return std::nullopt;
}

error::Result<std::string> strip_metadata(std::string_view bytes) {
  auto c = cut(bytes);
  if (!c) return std::unexpected(c.error());
  std::string out;
  out.reserve(c->end);
  for (const Segment& s : c->segments)
    if (!s.drop) out.append(bytes.substr(s.start, s.end - s.start));
  return out;
}

error::Result<std::vector<std::pair<std::size_t, std::size_t>>> text_ranges(std::string_view bytes) {
  auto c = cut(bytes);
  if (!c) return std::unexpected(c.error());
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto add = [&](std::size_t from, std::size_t to) {
    if (from >= to) return;
    if (!out.empty() && out.back().second == from) {
      out.back().second = to;
    } else {
      out.emplace_back(from, to);
    }
  };
  for (const Segment& s : c->segments) {
    if (s.pixels_start == s.pixels_end) {
      add(s.start, s.end);
    } else {
      add(s.start, s.pixels_start);
      add(s.pixels_end, s.end);
    }
  }
  add(c->end, bytes.size());
  return out;
}

}  // namespace picture
