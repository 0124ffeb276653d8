#include "engine/src/picture.h"

// Design: each format is cut into segments by a loop that takes one chunk, marker segment or block at
// a time off the front, checking that it fits before it is taken; nothing recurses and nothing is
// decoded. A segment knows whether it holds text metadata (dropped by `strip_metadata`) and where its
// compressed pixel data lies (left out by `text_ranges`). Whatever follows the end marker is a
// segment of its own that is always dropped.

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

bool jpeg_dropped(std::uint8_t marker) { return marker == 0xE1 || marker == 0xED || marker == 0xFE; }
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
    s.drop = jpeg_dropped(marker);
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

}  // namespace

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
