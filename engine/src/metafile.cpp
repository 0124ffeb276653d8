#include "engine/src/metafile.h"

// Design: readers take little-endian fields through `Bytes`, whose getters answer 0 for a field that
// does not lie wholly inside the slice, and every position check adds in 64 bits, so a length near
// 2^32 cannot wrap past a bound. Record walks are flat loops over offsets (no recursion; EMF+ records
// are a second flat loop inside one comment). Writers append fields to a byte string and patch the
// header counts at the end. Float-to-integer conversions saturate (NaN gives 0).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/src/png.h"
#include "engine/src/text.h"
#include "engine/src/unicode.h"

namespace metafile {
namespace {

constexpr std::uint32_t EMF_SIGNATURE = 0x464D4520;  // " EMF"
constexpr std::uint32_t EMF_PLUS = 0x2B464D45;       // "EMF+"
constexpr std::uint32_t PLACEABLE_KEY = 0x9AC6CDD7;
constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1A\n", 8};

class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  std::uint64_t size() const { return b_.size(); }
  bool fits(std::uint64_t at, std::uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  std::uint32_t u8(std::uint64_t at) const { return fits(at, 1) ? static_cast<unsigned char>(b_[at]) : 0; }
  std::uint32_t u16(std::uint64_t at) const { return fits(at, 2) ? u8(at) | u8(at + 1) << 8 : 0; }
  std::uint32_t u32(std::uint64_t at) const { return fits(at, 4) ? u16(at) | u16(at + 2) << 16 : 0; }
  std::int32_t i32(std::uint64_t at) const { return static_cast<std::int32_t>(u32(at)); }
  std::int16_t i16(std::uint64_t at) const { return static_cast<std::int16_t>(u16(at)); }
  std::uint32_t be32(std::uint64_t at) const {
    return fits(at, 4) ? u8(at) << 24 | u8(at + 1) << 16 | u8(at + 2) << 8 | u8(at + 3) : 0;
  }
  float f32(std::uint64_t at) const {
    const std::uint32_t bits = u32(at);
    float f;
    static_assert(sizeof f == sizeof bits);
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  std::string_view slice(std::uint64_t at, std::uint64_t n) const {
    return fits(at, n) ? b_.substr(at, n) : std::string_view{};
  }

 private:
  std::string_view b_;
};

// Toward zero; NaN gives 0, values beyond the type give its limit.
std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

bool is_blank(std::string_view s) { return unicode::trim(s).empty(); }

// ---- reading

void read_emf_plus(Bytes comment, std::uint64_t data_size, std::vector<Run>& out) {
  const std::uint64_t list = 16, end = data_size - 4;  // records follow the identifier
  std::uint64_t f = 0;
  while (f + 8 <= end) {
    const std::uint64_t at = list + f;
    const std::uint32_t type = comment.u16(at);
    const std::uint64_t size = comment.u32(at + 4);
    if (size < 12 || f + size > end) return;
    const Bytes rec(comment.slice(at, size));
    if (type == 0x401C) {  // EmfPlusDrawString
      if (size >= 24) {
        const std::int32_t y = size >= 32 ? saturate_i32(rec.f32(28)) : 0;
        if (auto s = utf16(comment.slice(at, size), 40, rec.u32(20))) push(out, y, std::move(*s));
      }
    } else if (type == 0x4036) {  // EmfPlusDrawDriverString
      if (size < 28) return;
      if ((rec.u32(16) & 1) != 0) {
        if (auto s = utf16(comment.slice(at, size), 28, rec.u32(24))) push(out, NO_POSITION, std::move(*s));
      }
    }
    f += size;
    if (f + 2 > end) return;
  }
}

// EMRTEXT fields of a text record: 8-bit (ansi) or UTF-16 text at `off` of the record.
void take_text(std::string_view record, bool wide, std::int32_t y, std::uint64_t chars, std::uint64_t off,
               std::vector<Run>& out) {
  if (wide) {
    if (auto s = utf16(record, off, chars)) push(out, y, std::move(*s));
  } else if (off + chars <= record.size()) {
    ansi(record.substr(off, chars), y, out);
  }
}

std::vector<Run> read_emf(Bytes data) {
  std::vector<Run> out;
  std::uint64_t pos = 0;
  while (data.fits(pos, 8)) {
    const std::uint32_t type = data.u32(pos);
    const std::uint64_t size = data.u32(pos + 4);
    if (size < 8 || !data.fits(pos, size)) break;
    const std::string_view raw = data.slice(pos, size);
    const Bytes rec(raw);
    if (type == 14) break;  // EMR_EOF
    switch (type) {
      case 83:    // EMR_EXTTEXTOUTA
      case 84: {  // EMR_EXTTEXTOUTW
        if (size >= 56 && (rec.u32(52) & 0x10) == 0) {
          take_text(raw, type == 84, rec.i32(40), rec.u32(44), rec.u32(48), out);
        }
        break;
      }
      case 96:    // EMR_POLYTEXTOUTA
      case 97: {  // EMR_POLYTEXTOUTW
        const std::uint64_t strings = size < 40 ? 0 : rec.u32(36);
        const std::uint64_t count = std::min<std::uint64_t>(size / 40, strings);
        for (std::uint64_t i = 0; i < count; ++i) {
          const std::uint64_t e = 40 + 40 * i;
          if (!rec.fits(e + 16, 4) || (rec.u32(e + 16) & 0x10) != 0) continue;
          take_text(raw, type == 97, rec.i32(e + 4), rec.u32(e + 8), rec.u32(e + 12), out);
        }
        break;
      }
      case 108: {  // EMR_SMALLTEXTOUT
        if (size < 24) return out;
        const std::uint32_t options = rec.u32(20);
        if ((options & 0x10) != 0) break;
        const std::uint64_t off = (options & 0x100) != 0 ? 36 : 52;
        take_text(raw, (options & 0x200) == 0, rec.i32(12), rec.u32(16), off, out);
        break;
      }
      case 70: {  // EMR_COMMENT
        const std::uint64_t data_size = rec.u32(8);
        if (size >= 16 && data_size >= 6 && size >= data_size + 12 && rec.u32(12) == EMF_PLUS) {
          read_emf_plus(rec, data_size, out);
        }
        break;
      }
      default:
        break;
    }
    pos += size;
    if (!data.fits(pos, 4)) break;
  }
  return out;
}

std::vector<Run> read_wmf(Bytes data, std::uint64_t first) {
  std::vector<Run> out;
  std::uint64_t p = first;
  while (data.fits(p, 6)) {
    const std::uint64_t words = data.u32(p);
    const std::uint32_t function = data.u16(p + 4);
    if (words < 3 || !data.fits(p, 2 * words) || function == 0) break;
    const std::uint64_t size = 2 * words;
    const Bytes rec(data.slice(p, size));
    if (function == 0x0521 && size >= 8) {  // META_TEXTOUT
      const std::uint64_t length = rec.u16(6);
      if (rec.fits(8, length)) {
        const std::uint64_t after = 8 + length + (length & 1);
        const std::int32_t y = rec.fits(after, 2) ? rec.i16(after) : 0;
        ansi(rec.slice(8, length), y, out);
      }
    } else if (function == 0x0A32 && size >= 14) {  // META_EXTTEXTOUT
      const std::uint64_t length = rec.u16(10);
      const std::uint64_t at = (rec.u16(12) & 0x0006) != 0 ? 22 : 14;
      if (rec.fits(at, length)) ansi(rec.slice(at, length), rec.i16(6), out);
    }
    p += size;
    if (!data.fits(p, 4)) break;
  }
  return out;
}

// ---- writing

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void puti(std::string& out, std::int32_t v) { put32(out, static_cast<std::uint32_t>(v)); }
void patch32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
void record(std::string& out, std::uint32_t type, std::initializer_list<std::int64_t> fields) {
  put32(out, type);
  put32(out, static_cast<std::uint32_t>(8 + 4 * fields.size()));
  for (auto f : fields) put32(out, static_cast<std::uint32_t>(f));
}

struct Frame {
  std::int32_t l = 0, t = 0, r = 7619, b = 2539;
  std::int32_t w = 304, h = 101;  // device units of 0.25 mm
};

Frame frame_of(Bytes emf) {
  Frame f;
  const std::int64_t l = emf.i32(24), t = emf.i32(28), r = emf.i32(32), b = emf.i32(36);
  if (r - l >= 1 && r - l <= 1'000'000 && b - t >= 1 && b - t <= 1'000'000) {
    f.l = static_cast<std::int32_t>(l);
    f.t = static_cast<std::int32_t>(t);
    f.r = static_cast<std::int32_t>(r);
    f.b = static_cast<std::int32_t>(b);
  }
  const auto device = [](std::int64_t span) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>((span + 1) / 25, 1, 40000));
  };
  f.w = device(std::int64_t{f.r} - f.l);
  f.h = device(std::int64_t{f.b} - f.t);
  return f;
}

// The 108-byte header; Bytes and Records are patched by `finish_emf`.
std::string emf_header(const Frame& f, std::uint16_t handles) {
  std::string out;
  put32(out, 1);
  put32(out, 108);
  for (std::int32_t v : {0, 0, f.w - 1, f.h - 1, f.l, f.t, f.r, f.b}) puti(out, v);
  put32(out, EMF_SIGNATURE);
  put32(out, 0x00010000);
  put32(out, 0);  // Bytes
  put32(out, 0);  // Records
  put16(out, handles);
  put16(out, 0);
  for (std::uint32_t v : {0u, 0u, 0u, 4000u, 4000u, 1000u, 1000u, 0u, 0u, 0u, 1000000u, 1000000u})
    put32(out, v);
  return out;
}

void finish_emf(std::string& out, std::uint32_t records) {
  record(out, 14, {0, 16, 20});  // EMR_EOF
  patch32(out, 48, static_cast<std::uint32_t>(out.size()));
  patch32(out, 52, records);
}

std::string emf_placeholder(Bytes source) {
  const Frame f = frame_of(source);
  std::string out = emf_header(f, 3);
  record(out, 39, {1, 0, 0x00EEEEEE, 0});                                        // EMR_CREATEBRUSHINDIRECT
  record(out, 37, {1});                                                          // EMR_SELECTOBJECT
  record(out, 38, {2, 6, std::max(2, std::min(f.w, f.h) / 40), 0, 0x00A6A6A6});  // EMR_CREATEPEN
  record(out, 37, {2});
  record(out, 43, {0, 0, f.w, f.h});  // EMR_RECTANGLE
  finish_emf(out, 7);
  return out;
}

std::string wmf_placeholder(Bytes source, bool placeable) {
  std::int32_t l = 0, t = 0, r = 4320, b = 1440;
  std::uint32_t inch = 1440;
  if (placeable) {
    const std::int32_t sl = source.i16(6), st = source.i16(8), sr = source.i16(10), sb = source.i16(12);
    const std::uint32_t si = source.u16(14);
    if (si != 0 && sr > sl && sb > st) l = sl, t = st, r = sr, b = sb, inch = si;
  }
  std::string out;
  put32(out, PLACEABLE_KEY);
  put16(out, 0);
  for (std::int32_t v : {l, t, r, b}) put16(out, static_cast<std::uint32_t>(v) & 0xFFFF);
  put16(out, inch);
  put32(out, 0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 20; i += 2) sum ^= Bytes(out).u16(i);
  put16(out, sum);
  for (std::uint32_t v : {1u, 9u, 0x0300u}) put16(out, v);
  put32(out, 52);
  put16(out, 2);
  put32(out, 8);
  put16(out, 0);
  const auto rec = [&](std::uint32_t function, std::initializer_list<std::int32_t> params) {
    put32(out, static_cast<std::uint32_t>(3 + params.size()));
    put16(out, function);
    for (auto v : params) put16(out, static_cast<std::uint32_t>(v) & 0xFFFF);
  };
  rec(0x020B, {t, l});          // META_SETWINDOWORG
  rec(0x020C, {b - t, r - l});  // META_SETWINDOWEXT
  rec(0x02FC, {0, 0xEEEE, 0x00EE, 0});
  rec(0x012D, {0});
  rec(0x02FA, {6, std::max(1, std::min(b - t, r - l) / 40), 0, 0xA6A6, 0x00A6});
  rec(0x012D, {1});
  rec(0x041B, {b, r, t, l});  // META_RECTANGLE
  rec(0x0000, {});            // META_EOF
  return out;
}

std::optional<std::string> png_placeholder(Bytes source) {
  std::uint64_t w = 300, h = 100;
  if (source.size() >= 20) {
    w = std::max<std::uint32_t>(source.be32(16), 1);
    h = source.size() >= 24 ? std::max<std::uint32_t>(source.be32(20), 1) : 100;
  }
  const double s = 400.0 / static_cast<double>(std::max(w, h));
  if (s < 1) {
    w = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(s * static_cast<double>(w)));
    h = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(s * static_cast<double>(h)));
  }
  const std::uint64_t k = std::max<std::uint64_t>(1, std::min(w, h) / 40);
  std::string pixels;
  pixels.reserve(w * h * 3);
  for (std::uint64_t y = 0; y < h; ++y) {
    const bool edge_row = y < k || y + k >= h;
    for (std::uint64_t x = 0; x < w; ++x) {
      const char v = !edge_row && x >= k && x + k < w ? char(238) : char(166);
      pixels.append(3, v);
    }
  }
  auto png = png::encode_rgb(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), pixels);
  if (!png) return std::nullopt;
  return std::move(*png);
}

// ---- redraw

double width_em(std::string_view cell) {
  double em = 0;
  for (auto c : unicode::chars(cell)) em += advance(c.cp);
  return em;
}

std::int32_t round_away(double v) { return saturate_i32(std::round(v)); }

void put_text_cell(std::string& out, std::string_view cell, std::int32_t left, std::int32_t top,
                   std::int32_t right, std::int32_t bottom, double x, double y, double rh, double f) {
  std::string units;  // UTF-16LE
  std::vector<std::int32_t> dx;
  for (auto c : unicode::chars(cell)) {
    const std::int32_t d = std::max(1, round_away(advance(c.cp) * f));
    if (c.cp >= 0x10000) {
      const char32_t v = c.cp - 0x10000;
      put16(units, 0xD800 + (v >> 10));
      put16(units, 0xDC00 + (v & 0x3FF));
      dx.push_back(d);
      dx.push_back(0);
    } else {
      put16(units, c.cp);
      dx.push_back(d);
    }
  }
  const std::uint32_t chars = static_cast<std::uint32_t>(dx.size());
  const std::size_t padded = (units.size() + 3) / 4 * 4;
  units.resize(padded, '\0');
  put32(out, 84);  // EMR_EXTTEXTOUTW
  put32(out, static_cast<std::uint32_t>(76 + padded + 4 * dx.size()));
  for (std::int32_t v : {left, top, right, bottom}) puti(out, v);
  put32(out, 1);  // iGraphicsMode
  put32(out, 0);  // exScale 0.0
  put32(out, 0);  // eyScale 0.0
  puti(out, saturate_i32(x + 0.4 * f));
  puti(out, saturate_i32(std::max(y + (rh - f) / 2, y)));
  put32(out, chars);
  put32(out, 76);  // offString
  put32(out, 4);   // ETO_CLIPPED
  for (std::int32_t v : {left, top, right, bottom}) puti(out, v);
  put32(out, static_cast<std::uint32_t>(76 + padded));
  out += units;
  for (std::int32_t d : dx) puti(out, d);
}

// A record may not outgrow its 32-bit Size; cells beyond that cannot be drawn.
constexpr std::uint64_t MAX_CELL_BYTES = 64u << 20;

}  // namespace

std::optional<Kind> kind_of(std::string_view bytes) {
  const Bytes b(bytes);
  if (b.size() < 4) return std::nullopt;
  if (b.size() >= 44 && b.u32(0) == 1 && b.u32(40) == EMF_SIGNATURE) return Kind::Emf;
  if (b.u32(0) == PLACEABLE_KEY) return Kind::PlaceableWmf;
  if (b.size() >= 6 && (b.u16(0) == 1 || b.u16(0) == 2) && b.u16(2) == 9 &&
      (b.u16(4) == 0x0100 || b.u16(4) == 0x0300)) {
    return Kind::PlainWmf;
  }
  if (bytes.starts_with(PNG_SIGNATURE)) return Kind::Png;
  return std::nullopt;
}

bool is_metafile_name(std::string_view part) {
  if (part.size() < 4) return false;
  const std::string tail = unicode::ascii_lower(part.substr(part.size() - 4));
  return tail == ".emf" || tail == ".wmf";
}

std::vector<Run> runs(std::string_view bytes) {
  const Bytes b(bytes);
  switch (kind_of(bytes).value_or(Kind::Png)) {
    case Kind::Emf:
      return read_emf(b);
    case Kind::PlaceableWmf:
      if (b.size() <= 25) return {};
      return read_wmf(b, 22 + 2 * std::uint64_t{b.u16(24)});
    case Kind::PlainWmf:
      return read_wmf(b, 18);
    case Kind::Png:
      break;
  }
  return {};
}

namespace {
// Keeps the texts that are not blank after trimming, in order, reusing the list's storage.
void keep_non_blank(std::vector<std::string>& texts) {
  std::erase_if(texts, [](const std::string& s) { return is_blank(s); });
}
bool single_char(std::string_view s) { return !s.empty() && unicode::decode_at(s, 0).len == s.size(); }
}  // namespace

std::vector<std::string> lines(std::string_view bytes) {
  std::vector<std::string> out;
  std::int32_t line_y = 0;
  bool last_single = false;
  for (auto& run : runs(bytes)) {
    const bool single = single_char(run.text);
    if (!out.empty() && run.y == line_y) {
      if (!single && !last_single) out.back() += ' ';
      out.back() += run.text;
    } else {
      out.push_back(std::move(run.text));
      line_y = run.y;
    }
    last_single = single;
  }
  keep_non_blank(out);
  return out;
}

std::vector<std::string> text(std::string_view bytes) {
  std::vector<std::string> out;
  for (auto& run : runs(bytes)) out.push_back(std::move(run.text));
  keep_non_blank(out);
  return out;
}

std::optional<std::string> utf16(std::string_view record, std::uint64_t offset, std::uint64_t count) {
  if (offset > record.size() || count > (record.size() - offset) / 2) return std::nullopt;
  const Bytes b(record);
  std::string out;
  out.reserve(count * 3 / 2);
  for (std::uint64_t i = 0; i < count; ++i) {
    char32_t u = b.u16(offset + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const char32_t lo = b.u16(offset + 2 * i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        unicode::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = unicode::REPLACEMENT;
    unicode::append_utf8(out, u);
  }
  return out;
}

void ansi(std::string_view bytes, std::int32_t y, std::vector<Run>& out) {
  auto western = text::whatwg::decode_as(bytes, "windows-1252");
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    push(out, y, std::move(western.text));
    return;
  }
  auto chinese = text::whatwg::decode_as(bytes, "GBK");
  const bool second = !chinese.malformed && chinese.text != western.text;
  push(out, y, std::move(western.text));
  if (second) push(out, y, std::move(chinese.text));
}

void push(std::vector<Run>& out, std::int32_t y, std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (!text.empty()) out.push_back(Run{std::move(text), y});
}

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

double advance(char32_t c) {
  static constexpr std::u32string_view NARROW = U" .,:;'!|[]()ijlrtf";
  if (is_wide(c)) return 1.0;
  if (NARROW.find(c) != std::u32string_view::npos) return 0.32;
  if ((c >= U'A' && c <= U'Z') || c == U'@' || c == U'm' || c == U'w' || c == U'%') return 0.62;
  return 0.5;
}

std::optional<std::string> placeholder(std::string_view bytes) {
  const Bytes b(bytes);
  const auto kind = kind_of(bytes);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case Kind::Emf:
      return emf_placeholder(b);
    case Kind::PlaceableWmf:
      return wmf_placeholder(b, true);
    case Kind::PlainWmf:
      return wmf_placeholder(b, false);
    case Kind::Png:
      return png_placeholder(b);
  }
  return std::nullopt;
}

std::optional<std::string> drawn(std::string_view bytes, const Content& content) {
  if (kind_of(bytes) != Kind::Emf) return std::nullopt;
  const bool table = std::holds_alternative<Table>(content);
  std::vector<std::vector<std::string_view>> rows;
  if (table) {
    const auto& t = std::get<Table>(content).rows;
    for (std::size_t i = 0; i < t.size() && i < 40; ++i) {
      auto& row = rows.emplace_back();
      for (std::size_t c = 0; c < t[i].size() && c < 12; ++c) row.push_back(t[i][c]);
    }
  } else {
    const auto& l = std::get<Lines>(content).lines;
    for (std::size_t i = 0; i < l.size() && i < 60; ++i) rows.push_back({l[i]});
  }
  bool any = false, wide = false;
  std::uint64_t cell_bytes = 0;
  std::size_t m = 1;
  for (const auto& row : rows) {
    m = std::max(m, row.size());
    for (auto cell : row) {
      any = any || !is_blank(cell);
      cell_bytes += cell.size();
      for (auto c : unicode::chars(cell)) wide = wide || is_wide(c.cp);
    }
  }
  if (!any || cell_bytes > MAX_CELL_BYTES) return std::nullopt;

  const Frame fr = frame_of(Bytes(bytes));
  const double W = fr.w, H = fr.h, n = static_cast<double>(rows.size());
  std::vector<double> weight(m, 0.0);
  for (std::size_t c = 0; c < m; ++c) {
    double widest = 2.0;
    for (const auto& row : rows) {
      if (c < row.size()) widest = std::max(widest, width_em(row[c]));
    }
    weight[c] = 0.8 + widest;
  }
  double sum = 0;
  for (double w : weight) sum += w;
  double f, rh;
  if (table) {
    rh = H / n;
    f = std::max(1.0, std::min(0.62 * rh, W / sum));
  } else {
    f = std::max(1.0, std::min(0.75 * std::min(H / n, 0.25 * H), W / sum));
    rh = 1.3 * f;
  }

  std::string out = emf_header(fr, 4);
  std::uint32_t records = 0;
  const auto counted = [&](std::uint32_t type, std::initializer_list<std::int64_t> fields) {
    record(out, type, fields);
    ++records;
  };
  counted(18, {1});                       // EMR_SETBKMODE transparent
  counted(39, {1, 0, 0x00FFFFFF, 0});     // EMR_CREATEBRUSHINDIRECT
  counted(37, {1});                       // EMR_SELECTOBJECT
  counted(38, {2, 0, 1, 0, 0x00D0D0D0});  // EMR_CREATEPEN
  counted(37, {2});
  counted(43, {0, 0, fr.w, fr.h});  // EMR_RECTANGLE
  const std::u16string_view face =
      wide ? std::u16string_view(u"Microsoft YaHei") : std::u16string_view(u"Calibri");
  put32(out, 82);  // EMR_EXTCREATEFONTINDIRECTW
  put32(out, 104);
  put32(out, 3);
  puti(out, -std::max(1, round_away(f)));
  for (int i = 0; i < 4; ++i) put32(out, i == 3 ? 400 : 0);  // Width, Escapement, Orientation, Weight
  for (std::uint32_t v : {0u, 0u, 0u, 1u, 0u, 0u, 0u, 0u}) out += static_cast<char>(v);
  for (std::size_t i = 0; i < 32; ++i) put16(out, i < face.size() ? face[i] : 0);
  ++records;
  counted(37, {3});
  counted(24, {0});                      // EMR_SETTEXTCOLOR black
  if (table) counted(37, {0x80000005});  // stock NULL_BRUSH: cell boxes are outlines

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double y = rh * static_cast<double>(i);
    if (y >= H) break;
    const std::int32_t top = saturate_i32(y), bottom = saturate_i32(std::min(y + rh, H));
    double x = 0.0;
    for (std::size_t c = 0; c < rows[i].size(); ++c) {
      const double cw = table ? weight[c] * W / sum : W;
      const std::int32_t left = saturate_i32(x), right = saturate_i32(x + cw);
      if (table) {
        counted(43, {left, top, std::int64_t{right} + 1, std::int64_t{bottom} + 1});
      }
      if (!is_blank(rows[i][c])) {
        put_text_cell(out, rows[i][c], left, top, right, bottom, x, y, rh, f);
        ++records;
      }
      x += cw;
    }
  }
  finish_emf(out, records + 2);
  return out;
}

}  // namespace metafile
