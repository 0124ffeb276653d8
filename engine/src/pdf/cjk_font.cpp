#include "engine/src/pdf/cjk_font.h"

// Design: the face is read in place; every read goes through `Bytes`, which answers 0 outside its
// range, so a hostile or damaged table can shorten results but never read out of bounds. The subset
// is one pass per table: kept glyphs are found with an explicit work list (components at any depth,
// no recursion), renumbered in ascending old id, and the file is assembled with its tables sorted by
// tag and its checksums computed last.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <openssl/evp.h>
#include <zlib.h>

#include "embedded/engine.h"

namespace pdf::cjk_font {
namespace {

// A bounded big-endian reader: reads that do not fit inside [begin, begin + size) give 0.
struct Bytes {
  std::string_view data;

  std::uint8_t u8(std::uint64_t at) const { return at < data.size() ? std::uint8_t(data[at]) : 0; }
  std::uint16_t u16(std::uint64_t at) const {
    if (at + 2 > data.size()) return 0;
    return std::uint16_t((std::uint8_t(data[at]) << 8) | std::uint8_t(data[at + 1]));
  }
  std::int16_t i16(std::uint64_t at) const { return std::bit_cast<std::int16_t>(u16(at)); }
  std::uint32_t u32(std::uint64_t at) const {
    if (at + 4 > data.size()) return 0;
    return (std::uint32_t(u16(at)) << 16) | u16(at + 2);
  }
};

constexpr std::uint32_t tag_of(std::string_view t) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// A tag as text for messages: printable ASCII as it is, anything else as U+FFFD.
std::string tag_text(std::uint32_t tag) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned char c = (tag >> shift) & 0xFF;
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(char(c));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

error::Error fail(std::string message) { return error::Error::invalid(std::move(message)); }

void put16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = char(v >> 8);
  out[at + 1] = char(v & 0xFF);
}
void put32(std::string& out, std::size_t at, std::uint32_t v) {
  put16(out, at, std::uint16_t(v >> 16));
  put16(out, at + 2, std::uint16_t(v & 0xFFFF));
}
void append16(std::string& out, std::uint16_t v) {
  out.push_back(char(v >> 8));
  out.push_back(char(v & 0xFF));
}
void append32(std::string& out, std::uint32_t v) {
  append16(out, std::uint16_t(v >> 16));
  append16(out, std::uint16_t(v & 0xFFFF));
}
void pad4(std::string& out) { out.append((4 - out.size() % 4) % 4, '\0'); }

// The sum modulo 2^32 of the big-endian 32-bit words of `bytes`, the last one padded with zeros.
std::uint32_t checksum(std::string_view bytes) {
  std::uint32_t sum = 0;
  const Bytes b{bytes};
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) sum += b.u32(i);
  if (i < bytes.size()) {
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < 4; ++k) last = (last << 8) | b.u8(i + k);
    sum += last;
  }
  return sum;
}

// The largest power of two not above n (n ≥ 1), and its log2.
std::pair<std::uint32_t, std::uint16_t> floor_pow2(std::uint32_t n) {
  const std::uint32_t p = std::bit_floor(n);
  return {p, std::uint16_t(std::countr_zero(p))};
}

// One cmap with a single format-4 subtable of one-code segments, or nothing when the subtable's
// length does not fit its 16-bit field.
std::optional<std::string> format4_cmap(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& pairs) {
  const std::size_t n = pairs.size();
  const std::size_t length = 8 * n + 24;
  if (length > 0xFFFF) return std::nullopt;
  const std::uint32_t segments = std::uint32_t(n + 1);
  const auto [power, selector] = floor_pow2(segments);
  std::string t;
  t.reserve(12 + length);
  append16(t, 0);   // version
  append16(t, 1);   // encoding records
  append16(t, 3);   // platform: Windows
  append16(t, 1);   // encoding: Unicode BMP
  append32(t, 12);  // subtable offset
  append16(t, 4);
  append16(t, std::uint16_t(length));
  append16(t, 0);  // language
  append16(t, std::uint16_t(2 * segments));
  append16(t, std::uint16_t(2 * power));
  append16(t, selector);
  append16(t, std::uint16_t(2 * segments - 2 * power));
  for (const auto& [code, id] : pairs) append16(t, code);  // endCode
  append16(t, 0xFFFF);
  append16(t, 0);                                          // reservedPad
  for (const auto& [code, id] : pairs) append16(t, code);  // startCode
  append16(t, 0xFFFF);
  for (const auto& [code, id] : pairs) append16(t, std::uint16_t(id - code));  // idDelta, modulo 2^16
  append16(t, 1);
  for (std::size_t i = 0; i <= n; ++i) append16(t, 0);  // idRangeOffset
  return t;
}

// The file of `tables` (tag → bytes), sorted by tag, with its checksums and head's adjustment.
std::string assemble(const std::map<std::uint32_t, std::string>& tables) {
  const auto count = std::uint16_t(tables.size());
  const auto [power, selector] = floor_pow2(std::max<std::uint32_t>(count, 1));
  std::string out;
  append32(out, 0x00010000);
  append16(out, count);
  append16(out, std::uint16_t(16 * power));
  append16(out, selector);
  append16(out, std::uint16_t(16 * count - 16 * power));
  std::size_t offset = 12 + 16 * std::size_t{count};
  for (const auto& [tag, bytes] : tables) {
    append32(out, tag);
    append32(out, checksum(bytes));
    append32(out, std::uint32_t(offset));
    append32(out, std::uint32_t(bytes.size()));
    offset += (bytes.size() + 3) / 4 * 4;
  }
  std::size_t head_at = 0;
  for (const auto& [tag, bytes] : tables) {
    if (tag == tag_of("head")) head_at = out.size();
    out += bytes;
    pad4(out);
  }
  if (tables.contains(tag_of("head")) && tables.at(tag_of("head")).size() >= 12)
    put32(out, head_at + 8, 0xB1B0AFBA - checksum(out));
  return out;
}

// round(v × 1000 / upem), halves away from zero.
std::int64_t scale(std::int64_t v, std::uint16_t upem) {
  return static_cast<std::int64_t>(std::round(static_cast<double>(v) * 1000.0 / upem));
}

// An advance width in thousandths of an em, halves up.
std::uint16_t scale_advance(std::uint16_t adv, std::uint16_t upem) {
  const std::uint64_t w = (std::uint64_t{adv} * 1000 + upem / 2) / upem;
  return std::uint16_t(std::min<std::uint64_t>(w, 0xFFFF));
}

std::string hex4(std::uint16_t v) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  return {DIGITS[v >> 12], DIGITS[(v >> 8) & 0xF], DIGITS[(v >> 4) & 0xF], DIGITS[v & 0xF]};
}

std::string to_unicode_text(const std::map<std::uint16_t, std::uint16_t>& codes) {
  std::string t =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 "
      "def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  auto it = codes.begin();
  while (it != codes.end()) {
    const std::size_t block = std::min<std::size_t>(100, std::size_t(std::distance(it, codes.end())));
    t += std::to_string(block) + " beginbfchar\n";
    for (std::size_t i = 0; i < block; ++i, ++it) {
      const std::string h = hex4(it->first);
      t += "<" + h + "> <" + h + ">\n";
    }
    t += "endbfchar\n";
  }
  t += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return t;
}

// Six capital letters from the SHA-256 of the codes, each 2 bytes big-endian, in ascending order.
std::string subset_tag(const std::map<std::uint16_t, std::uint16_t>& codes) {
  std::string bytes;
  for (const auto& [code, id] : codes) append16(bytes, code);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  std::string tag;
  for (int k = 0; k < 6; ++k) tag.push_back(char('A' + md[k] % 26));
  return tag;
}

std::string stream_body(std::string_view dict, std::string_view content) {
  std::string out(dict);
  out += "\nstream\n";
  out += content;
  out += "\nendstream\n";
  return out;
}

}  // namespace

// ---- Face ----

error::Result<Face> Face::parse(std::string_view data) {
  const Bytes d{data};
  if (data.size() < 4 || d.u32(0) != 0x00010000) return std::unexpected(fail("not a TrueType font"));
  Face f;
  f.data = data;
  const std::uint16_t count = data.size() > 5 ? d.u16(4) : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i == data.size() / 16) return std::unexpected(fail("truncated table directory"));
    const std::uint64_t record = 12 + 16 * std::uint64_t{i};
    const std::uint32_t tag = d.u32(record), offset = d.u32(record + 8), length = d.u32(record + 12);
    if (std::uint64_t{offset} + length > data.size())
      return std::unexpected(fail("table " + tag_text(tag) + " out of range"));
    f.tables[tag] = {offset, length};
  }
  for (const std::string_view tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap"}) {
    if (!f.tables.contains(tag_of(tag))) return std::unexpected(fail("no " + std::string(tag) + " table"));
  }
  const Bytes head{f.table("head")};
  f.units_per_em = head.u16(18);
  f.long_loca = head.u16(50) == 1;
  f.num_glyphs = Bytes{f.table("maxp")}.u16(4);
  f.num_h_metrics = Bytes{f.table("hhea")}.u16(34);

  const Range cmap = f.tables.at(tag_of("cmap"));
  const Bytes c{f.table("cmap")};
  const std::uint16_t records = c.u16(2);
  for (std::uint32_t k = 0; k < records; ++k) {
    const std::uint64_t at = 4 + 8 * std::uint64_t{k};
    const std::uint16_t platform = c.u16(at), encoding = c.u16(at + 2);
    const bool usable = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    const std::uint64_t sub = std::uint64_t{cmap.offset} + c.u32(at + 4);
    if (!usable || sub + 2 > data.size()) continue;
    const std::uint16_t format = d.u16(sub);
    if (format == 4 && !f.cmap4) f.cmap4 = std::uint32_t(sub);
    if (format == 12 && !f.cmap12) f.cmap12 = std::uint32_t(sub);
  }
  if (f.units_per_em == 0 || f.num_glyphs == 0 || f.num_h_metrics == 0)
    return std::unexpected(fail("empty face"));
  if (!f.cmap12 && !f.cmap4) return std::unexpected(fail("no Unicode cmap"));
  return f;
}

std::string_view Face::table(std::string_view tag) const {
  if (tag.size() != 4) return {};
  const auto it = tables.find(tag_of(tag));
  if (it == tables.end()) return {};
  return data.substr(it->second.offset, it->second.length);
}

std::uint16_t Face::gid(char32_t c) const {
  const Bytes d{data};
  std::uint64_t id = 0;
  if (cmap12) {
    const std::uint64_t sub = *cmap12;
    std::uint64_t lo = 0, hi = d.u32(sub + 12);
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      const std::uint64_t group = sub + 16 + 12 * mid;
      const std::uint32_t start = d.u32(group), end = d.u32(group + 4);
      if (end < c) {
        lo = mid + 1;
      } else if (start > c) {
        hi = mid;
      } else {
        id = std::uint64_t{d.u32(group + 8)} + (c - start);
        break;
      }
    }
  } else if (cmap4 && c <= 0xFFFF) {
    const std::uint64_t sub = *cmap4;
    const std::uint64_t segments = d.u16(sub + 6) / 2;
    const std::uint64_t ends = sub + 14;
    std::uint64_t lo = 0, hi = segments;  // first segment whose endCode ≥ c
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (d.u16(ends + 2 * mid) < c) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < segments) {
      const std::uint16_t start = d.u16(ends + 2 + 2 * segments + 2 * lo);
      const std::uint16_t delta = d.u16(ends + 2 + 4 * segments + 2 * lo);
      const std::uint64_t range_at = ends + 2 + 6 * segments + 2 * lo;
      const std::uint16_t range = d.u16(range_at);
      if (c >= start) {
        if (range == 0) {
          id = (c + delta) & 0xFFFF;
        } else {
          const std::uint16_t value = d.u16(range_at + range + 2 * (c - start));
          id = value == 0 ? 0 : (value + delta) & 0xFFFF;
        }
      }
    }
  }
  return id < num_glyphs ? std::uint16_t(id) : 0;
}

std::string_view Face::glyph(std::uint16_t id) const {
  const Bytes loca{table("loca")};
  std::uint64_t start = 0, end = 0;
  if (long_loca) {
    start = loca.u32(4 * std::uint64_t{id});
    end = loca.u32(4 * std::uint64_t{id} + 4);
  } else {
    start = 2 * std::uint64_t{loca.u16(2 * std::uint64_t{id})};
    end = 2 * std::uint64_t{loca.u16(2 * std::uint64_t{id} + 2)};
  }
  const std::string_view glyf = table("glyf");
  if (start > end || end > glyf.size()) return {};
  return glyf.substr(start, end - start);
}

std::uint16_t Face::advance_units(std::uint16_t id) const {
  if (num_h_metrics == 0) return 0;
  return Bytes{table("hmtx")}.u16(4 * std::uint64_t{std::min<std::uint16_t>(id, num_h_metrics - 1)});
}

const Face& face() {
  static const Face parsed = [] {
    auto f = Face::parse(embedded::engine::cjk_face_ttf());
    if (!f) {
      std::fprintf(stderr, "internal error: the built-in CJK face does not parse: %s\n",
                   f.error().message.c_str());
      std::abort();
    }
    return *std::move(f);
  }();
  return parsed;
}

std::vector<std::size_t> component_slots(std::string_view glyph) {
  std::vector<std::size_t> slots;
  const Bytes g{glyph};
  if (glyph.size() <= 9 || g.i16(0) >= 0) return slots;
  std::size_t p = 10;
  while (p + 4 <= glyph.size()) {
    const std::uint8_t flags = g.u8(p + 1);
    slots.push_back(p + 2);
    p += (flags & 0x01) ? 8 : 6;
    if (flags & 0x08) {
      p += 2;
    } else if (flags & 0x40) {
      p += 4;
    } else if (flags & 0x80) {
      p += 8;
    }
    if (!(flags & 0x20)) break;
  }
  return slots;
}

// ---- Subset ----

Subset subset(const Face& face, const std::map<std::uint16_t, std::uint16_t>& glyphs) {
  // Kept glyphs: .notdef, the mapped glyphs, and their components at any depth.
  std::vector<bool> kept(0x10000, false);
  std::vector<std::uint16_t> work;
  kept[0] = true;
  for (const auto& [code, id] : glyphs) {
    if (!kept[id]) {
      kept[id] = true;
      work.push_back(id);
    }
  }
  while (!work.empty()) {
    const std::uint16_t id = work.back();
    work.pop_back();
    const std::string_view g = face.glyph(id);
    for (const std::size_t slot : component_slots(g)) {
      const std::uint16_t component = Bytes{g}.u16(slot);
      if (component < face.num_glyphs && !kept[component]) {
        kept[component] = true;
        work.push_back(component);
      }
    }
  }
  std::vector<std::uint16_t> order;
  std::vector<std::uint16_t> new_id(0x10000, 0);
  for (std::uint32_t id = 0; id < 0x10000; ++id) {
    if (kept[id]) {
      new_id[id] = std::uint16_t(order.size());
      order.push_back(std::uint16_t(id));
    }
  }
  const auto count = std::uint16_t(order.size());

  std::string glyf, loca, hmtx;
  loca.reserve(4 * (order.size() + 1));
  hmtx.reserve(4 * order.size());
  const Bytes old_hmtx{face.table("hmtx")};
  for (const std::uint16_t id : order) {
    append32(loca, std::uint32_t(glyf.size()));
    std::string g(face.glyph(id));
    for (const std::size_t slot : component_slots(g)) {
      const std::uint16_t component = Bytes{g}.u16(slot);
      put16(g, slot, component < face.num_glyphs ? new_id[component] : 0);
    }
    glyf += g;
    pad4(glyf);
    append16(hmtx, face.advance_units(id));
    const std::uint64_t lsb_at = id < face.num_h_metrics
                                     ? 4 * std::uint64_t{id} + 2
                                     : 4 * std::uint64_t{face.num_h_metrics} + 2 * (id - face.num_h_metrics);
    append16(hmtx, old_hmtx.u16(lsb_at));
  }
  append32(loca, std::uint32_t(glyf.size()));

  std::map<std::uint32_t, std::string> tables;
  std::string head(face.table("head"));
  if (head.size() >= 12) put32(head, 8, 0);
  if (head.size() >= 52) put16(head, 50, 1);
  std::string hhea(face.table("hhea"));
  if (hhea.size() >= 36) put16(hhea, 34, count);
  std::string maxp(face.table("maxp"));
  if (maxp.size() >= 6) put16(maxp, 4, count);
  tables[tag_of("head")] = std::move(head);
  tables[tag_of("hhea")] = std::move(hhea);
  tables[tag_of("maxp")] = std::move(maxp);
  tables[tag_of("glyf")] = std::move(glyf);
  tables[tag_of("loca")] = std::move(loca);
  tables[tag_of("hmtx")] = std::move(hmtx);
  // The hinting tables go along: the glyphs' instructions call into them.
  for (const std::string_view tag : {"OS/2", "name", "cvt ", "fpgm", "prep"}) {
    if (const std::string_view t = face.table(tag); !t.empty()) tables[tag_of(tag)] = std::string(t);
  }
  // post as version 3.0 (no glyph names): the face's names would no longer match the subset.
  if (const std::string_view post = face.table("post"); !post.empty()) {
    std::string header(post.substr(0, 32));
    header.resize(32, '\0');
    put32(header, 0, 0x00030000);
    tables[tag_of("post")] = std::move(header);
  }

  Subset out;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  for (const auto& [code, id] : glyphs) {
    const std::uint16_t n = new_id[id];
    out.new_ids[code] = n;
    if (n != 0 && code != 0xFFFF) pairs.emplace_back(code, n);
  }
  if (auto cmap = format4_cmap(pairs)) tables[tag_of("cmap")] = *std::move(cmap);
  out.font = assemble(tables);
  return out;
}

Subset subset(const std::map<std::uint16_t, std::uint16_t>& glyphs) { return subset(face(), glyphs); }

// ---- Embedding ----

Embedded embed(const Face& face, std::span<const char32_t> chars) {
  std::map<std::uint16_t, std::uint16_t> m;
  for (const char32_t c : chars) {
    if (c <= 0xFFFF) m.emplace(std::uint16_t(c), 0);
  }
  for (auto& [code, id] : m) id = face.gid(code);

  Embedded e;
  e.name = subset_tag(m) + "+" + std::string(FACE_NAME);
  const Subset s = subset(face, m);

  for (const auto& [code, id] : m) {
    const std::uint16_t w = scale_advance(face.advance_units(id), face.units_per_em);
    if (w == 1000) continue;
    if (!e.widths.empty() && code == e.widths.back().first + e.widths.back().widths.size()) {
      e.widths.back().widths.push_back(w);
    } else {
      e.widths.push_back({code, {w}});
    }
  }

  std::string map(0x20000, '\0');
  for (const auto& [code, id] : s.new_ids) put16(map, 2 * std::size_t{code}, id);

  const Bytes hhea{face.table("hhea")}, head{face.table("head")}, os2{face.table("OS/2")};
  const std::uint16_t upem = face.units_per_em;
  e.ascent = scale(hhea.i16(4), upem);
  e.descent = scale(hhea.i16(6), upem);
  for (std::size_t k = 0; k < 4; ++k) e.bbox[k] = scale(head.i16(36 + 2 * k), upem);
  const bool has_cap = os2.data.size() > 89 && os2.u16(0) != 0 && os2.u16(0) != 1;
  e.cap_height = has_cap ? scale(os2.i16(88), upem) : e.ascent;

  e.length1 = s.font.size();
  e.font_file = deflate(s.font);
  e.to_unicode = deflate(to_unicode_text(m));
  e.cid_to_gid = deflate(map);
  return e;
}

Embedded embed(std::span<const char32_t> chars) { return embed(face(), chars); }

Embedded embed(const std::set<char32_t>& chars) {
  const std::vector<char32_t> v(chars.begin(), chars.end());
  return embed(face(), v);
}

std::array<std::string, 6> Embedded::objects(const std::array<std::uint32_t, 6>& n) const {
  std::string w = "[";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) w += ' ';
    w += std::to_string(widths[i].first) + " [";
    for (std::size_t k = 0; k < widths[i].widths.size(); ++k) {
      if (k > 0) w += ' ';
      w += std::to_string(widths[i].widths[k]);
    }
    w += ']';
  }
  w += ']';
  using std::to_string;
  const std::string base = "/BaseFont /" + name;
  return {
      "<< /Type /Font /Subtype /Type0 " + base + " /Encoding /Identity-H /DescendantFonts [" +
          to_string(n[1]) + " 0 R] /ToUnicode " + to_string(n[4]) + " 0 R >>\n",
      "<< /Type /Font /Subtype /CIDFontType2 " + base +
          " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
          to_string(n[2]) + " 0 R /DW 1000 /W " + w + " /CIDToGIDMap " + to_string(n[5]) + " 0 R >>\n",
      "<< /Type /FontDescriptor /FontName /" + name + " /Flags 4 /FontBBox [" + to_string(bbox[0]) + " " +
          to_string(bbox[1]) + " " + to_string(bbox[2]) + " " + to_string(bbox[3]) +
          "] /ItalicAngle 0 /Ascent " + to_string(ascent) + " /Descent " + to_string(descent) +
          " /CapHeight " + to_string(cap_height) + " /StemV 80 /FontFile2 " + to_string(n[3]) + " 0 R >>\n",
      stream_body("<< /Length " + to_string(font_file.size()) + " /Length1 " + to_string(length1) +
                      " /Filter /FlateDecode >>",
                  font_file),
      stream_body("<< /Length " + to_string(to_unicode.size()) + " /Filter /FlateDecode >>", to_unicode),
      stream_body("<< /Length " + to_string(cid_to_gid.size()) + " /Filter /FlateDecode >>", cid_to_gid),
  };
}

float advance(char32_t c) {
  const Face& f = face();
  const std::uint16_t id = c <= 0xFFFF ? f.gid(c) : 0;
  return float(scale_advance(f.advance_units(id), f.units_per_em));
}

namespace {

// One compressor per thread, reset between uses: setting zlib's state up and tearing it down costs
// more than compressing a short content stream. A reset stream writes what a fresh one would.
struct Compressor {
  z_stream z{};
  Compressor() {
    if (deflateInit(&z, 6) != Z_OK) {
      std::fputs("writing to memory\n", stderr);
      std::abort();
    }
  }
  ~Compressor() { deflateEnd(&z); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

}  // namespace

std::string deflate(std::string_view bytes) {
  constexpr std::size_t BUFFER = 32 * 1024;
  thread_local Compressor compressor;
  z_stream& z = compressor.z;
  deflateReset(&z);
  std::string out;
  unsigned char buffer[BUFFER];
  std::string_view rest = bytes;
  int flush = Z_NO_FLUSH;
  int rc = Z_OK;
  do {
    if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
      const std::size_t take = std::min<std::size_t>(rest.size(), 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      z.avail_in = static_cast<uInt>(take);
      rest.remove_prefix(take);
      if (rest.empty()) flush = Z_FINISH;
    }
    z.next_out = buffer;
    z.avail_out = BUFFER;
    rc = ::deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) {
      std::fputs("writing to memory\n", stderr);
      std::abort();
    }
    out.append(reinterpret_cast<const char*>(buffer), BUFFER - z.avail_out);
  } while (rc != Z_STREAM_END);
  return out;
}

}  // namespace pdf::cjk_font
