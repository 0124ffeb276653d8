#include "engine/src/pdf/cjk_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>
#include <zlib.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tests/support/pdf_fixtures.h"

namespace {

namespace cjk = pdf::cjk_font;
using namespace std::string_literals;

// ---- independent readers: HarfBuzz for character maps and glyphs, FreeType for face metrics ----

struct Hb {
  explicit Hb(const std::string& font) {
    hb_blob_t* blob = hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    this->font = hb_font_create(face);
  }
  ~Hb() {
    hb_font_destroy(font);
    hb_face_destroy(face);
  }
  Hb(const Hb&) = delete;
  Hb& operator=(const Hb&) = delete;

  std::uint32_t glyph(char32_t c) const {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(font, c, &g) ? g : 0;
  }
  hb_glyph_extents_t extents(std::uint32_t g) const {
    hb_glyph_extents_t e{};
    hb_font_get_glyph_extents(font, g, &e);
    return e;
  }
  std::string table(const char* tag) const {
    hb_blob_t* blob = hb_face_reference_table(face, hb_tag_from_string(tag, 4));
    unsigned len = 0;
    const char* data = hb_blob_get_data(blob, &len);
    std::string out(data ? data : "", len);
    hb_blob_destroy(blob);
    return out;
  }
  std::vector<std::string> tags() const {
    std::vector<std::string> out;
    hb_tag_t tags[64];
    unsigned count = 64;
    hb_face_get_table_tags(face, 0, &count, tags);
    for (unsigned i = 0; i < count; ++i) {
      char t[5] = {};
      hb_tag_to_string(tags[i], t);
      out.emplace_back(t, 4);
    }
    return out;
  }

  hb_face_t* face;
  hb_font_t* font;
};

struct Ft {
  explicit Ft(const std::string& font) {
    FT_Init_FreeType(&lib);
    ok = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(font.data()),
                            static_cast<FT_Long>(font.size()), 0, &face) == 0;
  }
  ~Ft() {
    if (ok) FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  Ft(const Ft&) = delete;
  Ft& operator=(const Ft&) = delete;

  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool ok = false;
};

std::uint32_t be16(std::string_view s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 8) | std::uint8_t(s[at + 1]);
}
std::uint32_t be32(std::string_view s, std::size_t at) { return (be16(s, at) << 16) | be16(s, at + 2); }

std::uint32_t word_sum(const std::string& font) {
  std::string padded = font;
  padded.resize((font.size() + 3) / 4 * 4, '\0');
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < padded.size(); i += 4) sum += be32(padded, i);
  return sum;
}

std::string inflate(const std::string& z) {
  std::string out(1 << 22, '\0');
  uLongf size = out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()),
                       static_cast<uLong>(z.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// The first `count` characters from U+4E00 up that the face has glyphs for.
std::vector<char32_t> han_with_glyphs(std::size_t count) {
  std::vector<char32_t> out;
  for (char32_t c = 0x4E00; out.size() < count && c <= 0xFFFF; ++c) {
    if (cjk::face().gid(c) != 0) out.push_back(c);
  }
  return out;
}

// The first `count` characters from U+E000 up that the face has no glyph for.
std::vector<char32_t> without_glyphs(std::size_t count) {
  std::vector<char32_t> out;
  for (char32_t c = 0xE000; out.size() < count && c <= 0xFFFD; ++c) {
    if (cjk::face().gid(c) == 0) out.push_back(c);
  }
  return out;
}

std::map<std::uint16_t, std::uint16_t> gid_map(const std::vector<char32_t>& chars) {
  std::map<std::uint16_t, std::uint16_t> m;
  for (const char32_t c : chars) m[std::uint16_t(c)] = cjk::face().gid(c);
  return m;
}

const std::string& source_font() {
  static const std::string bytes(cjk::face().data);
  return bytes;
}

// ---- the built-in face ----

TEST(CjkFace, AgreesWithFreeTypeAndHarfBuzz) {
  const cjk::Face& f = cjk::face();
  Ft ft(source_font());
  ASSERT_TRUE(ft.ok);
  EXPECT_EQ(f.units_per_em, ft.face->units_per_EM);
  EXPECT_EQ(f.num_glyphs, ft.face->num_glyphs);
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_HHEA));
  ASSERT_NE(hhea, nullptr);
  EXPECT_EQ(f.num_h_metrics, hhea->number_Of_HMetrics);
  // The values pinned for this face, read by FreeType above.
  EXPECT_EQ(f.units_per_em, 2048);
  EXPECT_EQ(f.num_glyphs, 49531);
  EXPECT_EQ(f.num_h_metrics, 48634);

  Hb hb(source_font());
  const struct {
    char32_t c;
    std::uint16_t gid;  // 0xFFFF: not pinned, HarfBuzz decides
  } cases[] = {{U'中', 2012},   {U'A', 36},     {U' ', 3},        {0x1F600, 0},
               {U'é', 0xFFFF},  {U'€', 0xFFFF}, {U'あ', 0xFFFF},  {U'한', 0xFFFF},
               {U'。', 0xFFFF}, {0x7F, 0xFFFF}, {0xFFFF, 0xFFFF}, {0x20000, 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.c));
    EXPECT_EQ(f.gid(c.c), hb.glyph(c.c));
    if (c.gid != 0xFFFF) {
      EXPECT_EQ(f.gid(c.c), c.gid);
    }
  }
  for (char32_t c = 0; c < 0x30000; c += 97) ASSERT_EQ(f.gid(c), hb.glyph(c)) << std::uint32_t(c);
}

TEST(CjkFace, AdvanceIsTheScaledHorizontalMetric) {
  Hb hb(source_font());
  EXPECT_EQ(cjk::advance(U'A'), 608.0f);
  EXPECT_EQ(cjk::advance(U' '), 260.0f);
  EXPECT_EQ(cjk::advance(0x1F600), 1000.0f);  // glyph 0
  for (const char32_t c : {U'中', U'a', U'W', U'é', U'あ', U'·', U'\t'}) {
    const auto units = static_cast<std::uint32_t>(hb_font_get_glyph_h_advance(hb.font, hb.glyph(c)));
    EXPECT_EQ(cjk::advance(c), float((units * 1000 + 1024) / 2048)) << std::uint32_t(c);
  }
}

TEST(CjkFace, EmbeddedMetricsComeFromTheFace) {
  Ft ft(source_font());
  ASSERT_TRUE(ft.ok);
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_OS2));
  ASSERT_NE(os2, nullptr);
  const auto scale = [](long v) { return static_cast<std::int64_t>(std::lround(v * 1000.0 / 2048)); };
  const cjk::Embedded e = cjk::embed(std::vector<char32_t>{});
  EXPECT_EQ(e.bbox, (std::array<std::int64_t, 4>{scale(ft.face->bbox.xMin), scale(ft.face->bbox.yMin),
                                                 scale(ft.face->bbox.xMax), scale(ft.face->bbox.yMax)}));
  EXPECT_EQ(e.ascent, scale(ft.face->ascender));
  EXPECT_EQ(e.descent, scale(ft.face->descender));
  EXPECT_EQ(e.cap_height, scale(os2->sCapHeight));
  EXPECT_EQ(e.bbox, (std::array<std::int64_t, 4>{-558, -271, 1169, 1056}));
  EXPECT_EQ(e.ascent, 937);
  EXPECT_EQ(e.descent, -236);
  EXPECT_EQ(e.cap_height, 714);
}

// ---- subsets of the built-in face, read back by HarfBuzz and FreeType ----

TEST(CjkSubset, EveryCharacterKeepsItsGlyph) {
  const std::vector<std::vector<char32_t>> sets = {
      {U'中', U'A'},
      {U' ', U'a', U'z', U'0', U'é', U'€', U'—', U'あ', U'ア', U'한', U'。', U'，'},
      han_with_glyphs(600),
  };
  Hb source(source_font());
  for (const auto& chars : sets) {
    SCOPED_TRACE(chars.size());
    const cjk::Subset s = cjk::subset(gid_map(chars));
    EXPECT_EQ(word_sum(s.font), 0xB1B0AFBAu);
    Hb hb(s.font);
    Ft ft(s.font);
    ASSERT_TRUE(ft.ok);
    ASSERT_EQ(FT_Set_Char_Size(ft.face, 0, 16 * 64, 72, 72), 0);
    for (const char32_t c : chars) {
      const std::uint32_t old_id = source.glyph(c);
      const std::uint16_t new_id = s.new_ids.at(std::uint16_t(c));
      ASSERT_NE(new_id, 0) << std::uint32_t(c);
      EXPECT_EQ(hb.glyph(c), new_id) << std::uint32_t(c);
      const hb_glyph_extents_t a = source.extents(old_id), b = hb.extents(new_id);
      EXPECT_EQ(std::tie(a.x_bearing, a.y_bearing, a.width, a.height),
                std::tie(b.x_bearing, b.y_bearing, b.width, b.height))
          << std::uint32_t(c);
      EXPECT_EQ(hb_font_get_glyph_h_advance(hb.font, new_id),
                hb_font_get_glyph_h_advance(source.font, old_id));
      // Hinted loading runs the glyph's instructions, which call into fpgm and read cvt.
      EXPECT_EQ(FT_Load_Glyph(ft.face, new_id, FT_LOAD_DEFAULT), 0) << std::uint32_t(c);
    }
  }
}

TEST(CjkSubset, HoldsTheTablesInTagOrderWithPostThree) {
  const cjk::Subset s = cjk::subset(gid_map({U'中', U'A'}));
  Hb hb(s.font);
  EXPECT_EQ(hb.tags(), (std::vector<std::string>{"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head", "hhea",
                                                 "hmtx", "loca", "maxp", "name", "post", "prep"}));
  Hb source(source_font());
  for (const char* tag : {"cvt ", "fpgm", "prep", "OS/2", "name"})
    EXPECT_EQ(hb.table(tag), source.table(tag)) << tag;
  const std::string post = hb.table("post");
  ASSERT_EQ(post.size(), 32u);
  EXPECT_EQ(be32(post, 0), 0x00030000u);
  EXPECT_EQ(post.substr(4), source.table("post").substr(4, 28));
  const std::string head = hb.table("head");
  EXPECT_EQ(be16(head, 50), 1u);  // long loca
  EXPECT_EQ(be16(hb.table("maxp"), 4), 3u);
  EXPECT_EQ(be16(hb.table("hhea"), 34), 3u);
  EXPECT_EQ(hb.table("loca").size(), 16u);
  EXPECT_EQ(hb.table("hmtx").size(), 12u);
}

TEST(CjkSubset, EmptyMapAndGlyphlessCharactersGiveOnlyNotdef) {
  const cjk::Subset empty = cjk::subset({});
  Hb hb(empty.font);
  EXPECT_EQ(hb.table("loca").size(), 8u);
  EXPECT_EQ(hb.table("hmtx").size(), 4u);
  EXPECT_EQ(be16(hb.table("maxp"), 4), 1u);
  EXPECT_EQ(be16(hb.table("hhea"), 34), 1u);
  const std::string cmap = hb.table("cmap");
  ASSERT_EQ(cmap.size(), 12u + 24u);
  EXPECT_EQ(be16(cmap, 12 + 2), 24u);
  EXPECT_EQ(word_sum(empty.font), 0xB1B0AFBAu);

  const std::vector<char32_t> glyphless = without_glyphs(3);
  ASSERT_EQ(glyphless.size(), 3u);
  const cjk::Subset none = cjk::subset(gid_map(glyphless));
  EXPECT_EQ(none.font, empty.font);
  ASSERT_EQ(none.new_ids.size(), 3u);
  for (const auto& [code, id] : none.new_ids) EXPECT_EQ(id, 0) << code;
}

TEST(CjkSubset, CmapStopsAtItsSixteenBitLength) {
  const std::vector<char32_t> chars = han_with_glyphs(8189);
  ASSERT_EQ(chars.size(), 8189u);
  const cjk::Subset big = cjk::subset(gid_map(chars));
  EXPECT_EQ(Hb(big.font).table("cmap"), "");
  EXPECT_EQ(word_sum(big.font), 0xB1B0AFBAu);

  const cjk::Subset fits = cjk::subset(gid_map({chars.begin(), chars.end() - 1}));
  Hb hb(fits.font);
  EXPECT_EQ(be16(hb.table("cmap"), 12 + 2), 65528u);
  EXPECT_EQ(hb.glyph(chars[8187]), fits.new_ids.at(std::uint16_t(chars[8187])));
}

// ---- a small face built here: parse errors, both character maps, composite glyphs ----

void put16(std::string& s, std::uint32_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}

using Tables = std::vector<std::pair<std::string, std::string>>;

std::string build(const Tables& tables, std::uint32_t version = 0x00010000) {
  std::string out;
  put32(out, version);
  put16(out, std::uint32_t(tables.size()));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  std::size_t offset = 12 + 16 * tables.size();
  for (const auto& [tag, bytes] : tables) {
    out += tag;
    put32(out, 0);
    put32(out, std::uint32_t(offset));
    put32(out, std::uint32_t(bytes.size()));
    offset += (bytes.size() + 3) / 4 * 4;
  }
  for (const auto& [tag, bytes] : tables) {
    out += bytes;
    out.append((4 - out.size() % 4) % 4, '\0');
  }
  return out;
}

std::string composite(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& parts) {
  std::string g;
  put16(g, 0xFFFF);  // numberOfContours -1
  g.append(8, '\0');
  for (const auto& [flags, id] : parts) {
    put16(g, flags);
    put16(g, id);
    g.append((flags & 0x01) ? 4 : 2, '\x01');                                            // arguments
    g.append((flags & 0x08) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0, '\x02');  // scale
  }
  return g;
}

std::string simple(char fill, std::size_t size) {
  std::string g;
  put16(g, 1);
  g.append(size - 2, fill);
  return g;
}

// Seven glyphs: 2 and 4 simple; 3 → [2]; 5 → [3 (word arguments, one scale), 60000]; 6 → [4 (x and y
// scale)]. Four long metrics. cmap format 12 maps a → 5, b → 6, c → 7 (beyond the glyphs);
// format 4 maps A → 2, B → 3 by delta and a → 5, b → nothing through the glyph array.
std::vector<std::string> synthetic_glyphs() {
  return {simple('\0', 12),        simple('\1', 12),
          simple('\2', 14),        composite({{0x0000, 2}}),
          simple('\4', 12),        composite({{0x0001 | 0x0008 | 0x0020, 3}, {0x0000, 60000}}),
          composite({{0x0040, 4}})};
}

Tables synthetic(int cmap_format, bool with_post = false) {
  const std::vector<std::string> glyphs = synthetic_glyphs();
  std::string glyf, loca;
  for (const std::string& g : glyphs) {
    put16(loca, std::uint32_t(glyf.size() / 2));
    glyf += g;
  }
  put16(loca, std::uint32_t(glyf.size() / 2));
  std::string head(54, '\0');
  head[18] = char(1000 >> 8);
  head[19] = char(1000 & 0xFF);
  std::string hhea(36, '\0');
  hhea[35] = 4;
  std::string maxp;
  put32(maxp, 0x00005000);
  put16(maxp, std::uint32_t(glyphs.size()));
  std::string hmtx;
  for (std::uint32_t i = 0; i < 4; ++i) {
    put16(hmtx, 500 + 100 * i);
    put16(hmtx, i);
  }
  for (std::uint32_t lsb : {40, 50, 60}) put16(hmtx, lsb);
  std::string cmap;
  put16(cmap, 0);
  put16(cmap, 2);
  put16(cmap, 1);  // a Macintosh record comes first and is not usable
  put16(cmap, 0);
  put32(cmap, 20);
  put16(cmap, 3);
  put16(cmap, cmap_format == 12 ? 10 : 1);
  put32(cmap, 20);
  if (cmap_format == 12) {
    put16(cmap, 12);
    put16(cmap, 0);
    put32(cmap, 28);
    put32(cmap, 0);
    put32(cmap, 1);
    for (std::uint32_t v : {0x61u, 0x63u, 5u}) put32(cmap, v);
  } else {
    put16(cmap, 4);
    put16(cmap, 16 + 8 * 3 + 4);
    put16(cmap, 0);
    put16(cmap, 6);                                                  // segCountX2
    put16(cmap, 4), put16(cmap, 1), put16(cmap, 2);                  // search fields
    for (std::uint32_t v : {0x42u, 0x62u, 0xFFFFu}) put16(cmap, v);  // endCode
    put16(cmap, 0);
    for (std::uint32_t v : {0x41u, 0x61u, 0xFFFFu}) put16(cmap, v);          // startCode
    for (std::uint32_t v : {(2u - 0x41u) & 0xFFFF, 0u, 1u}) put16(cmap, v);  // idDelta
    for (std::uint32_t v : {0u, 4u, 0u}) put16(cmap, v);                     // idRangeOffset
    for (std::uint32_t v : {5u, 0u}) put16(cmap, v);                         // glyphIdArray
  }
  Tables t = {{"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea},
              {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}};
  if (with_post) t.emplace_back("post", std::string(32, '\7'));
  return t;
}

TEST(CjkFaceParse, RefusesWhatIsNotAUsableTrueTypeFace) {
  const auto without = [](std::string tag) {
    Tables t = synthetic(12);
    std::erase_if(t, [&](const auto& e) { return e.first == tag; });
    return build(t);
  };
  const auto with = [](std::string tag, std::string bytes) {
    Tables t = synthetic(12);
    for (auto& e : t) {
      if (e.first == tag) e.second = std::move(bytes);
    }
    return build(t);
  };
  std::string no_unicode = "\0\0\0\1\0\1\0\0\0\0\0\14\0\0\0\0"s;  // one Macintosh record
  std::string truncated = build(synthetic(12)).substr(0, 12);
  truncated[5] = 2;
  truncated += std::string(8, '\0');  // 20 bytes: entry 1 would start past byte 16
  std::string out_of_range = build(synthetic(12));
  out_of_range[12 + 8] = '\x7F';  // cmap's offset far beyond the data

  const struct {
    std::string name, data, message;
  } cases[] = {
      {"empty", "", "not a TrueType font"},
      {"OTTO", "OTTO" + build(synthetic(12)).substr(4), "not a TrueType font"},
      {"true", "true" + build(synthetic(12)).substr(4), "not a TrueType font"},
      {"version only", "\0\1\0\0"s, "no head table"},
      {"truncated", truncated, "truncated table directory"},
      {"out of range", out_of_range, "table cmap out of range"},
      {"no loca", without("loca"), "no loca table"},
      {"no cmap", without("cmap"), "no cmap table"},
      {"no units per em", with("head", std::string(54, '\0')), "empty face"},
      {"short maxp", with("maxp", "\0\0\x50\0"s), "empty face"},
      {"no unicode map", with("cmap", no_unicode), "no Unicode cmap"},
  };
  for (const auto& c : cases) {
    const auto f = cjk::Face::parse(c.data);
    ASSERT_FALSE(f.has_value()) << c.name;
    EXPECT_EQ(f.error().message, c.message) << c.name;
    EXPECT_EQ(f.error().code, error::ErrorCode::Invalid) << c.name;
  }
}

TEST(CjkFaceParse, LooksUpBothCharacterMaps) {
  const std::string f12 = build(synthetic(12)), f4 = build(synthetic(4));
  const auto a = cjk::Face::parse(f12), b = cjk::Face::parse(f4);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(b.has_value()) << b.error().message;
  EXPECT_TRUE(a->cmap12 && !a->cmap4);
  EXPECT_TRUE(b->cmap4 && !b->cmap12);
  const struct {
    char32_t c;
    std::uint16_t by12, by4;
  } cases[] = {{U'a', 5, 5},   {U'b', 6, 0}, {U'c', 0, 0} /* 7 is beyond the glyphs */,
               {U'A', 0, 2},   {U'B', 0, 3}, {U'C', 0, 0},
               {0x10061, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(a->gid(c.c), c.by12) << std::uint32_t(c.c);
    EXPECT_EQ(b->gid(c.c), c.by4) << std::uint32_t(c.c);
  }
  EXPECT_EQ(a->glyph(2), synthetic_glyphs()[2]);
  EXPECT_EQ(a->glyph(7), "");
  EXPECT_EQ(a->advance_units(1), 600);
  EXPECT_EQ(a->advance_units(6), 800);  // beyond the long metrics: the last one
}

TEST(CjkComponentSlots, WalksEveryComponentRecord) {
  const std::vector<std::string> g = synthetic_glyphs();
  EXPECT_EQ(cjk::component_slots(g[2]), std::vector<std::size_t>{});
  EXPECT_EQ(cjk::component_slots(g[3]), std::vector<std::size_t>{12});
  EXPECT_EQ(cjk::component_slots(g[5]), (std::vector<std::size_t>{12, 22}));  // 2 + 2 + 4 + 2 bytes
  EXPECT_EQ(cjk::component_slots(g[6]), std::vector<std::size_t>{12});
  EXPECT_EQ(cjk::component_slots(""), std::vector<std::size_t>{});
  EXPECT_EQ(cjk::component_slots(g[3].substr(0, 9)), std::vector<std::size_t>{});
  EXPECT_EQ(cjk::component_slots(g[3].substr(0, 13)), std::vector<std::size_t>{});  // fewer than 4 bytes left
}

TEST(CjkSubset, BringsComponentsAtAnyDepthAndRenumbersThem) {
  const std::string bytes = build(synthetic(12));
  const auto f = cjk::Face::parse(bytes);
  ASSERT_TRUE(f.has_value());
  const cjk::Subset s = cjk::subset(*f, {{0x61, 5}, {0x63, 6}});
  EXPECT_EQ(s.new_ids, (std::map<std::uint16_t, std::uint16_t>{{0x61, 4}, {0x63, 5}}));
  EXPECT_EQ(word_sum(s.font), 0xB1B0AFBAu);

  const auto sub = cjk::Face::parse(s.font);  // kept: 0, 2, 3, 4, 5, 6
  ASSERT_TRUE(sub.has_value()) << sub.error().message;
  EXPECT_EQ(sub->num_glyphs, 6);
  EXPECT_EQ(sub->num_h_metrics, 6);
  EXPECT_TRUE(sub->long_loca);
  EXPECT_EQ(sub->gid(U'a'), 4);
  EXPECT_EQ(sub->gid(U'c'), 5);
  EXPECT_EQ(sub->table("post"), "");  // the face has none
  const std::vector<std::string> old = synthetic_glyphs();
  const auto component = [&](std::uint16_t id, std::size_t k) {
    return be16(sub->glyph(id), cjk::component_slots(sub->glyph(id))[k]);
  };
  EXPECT_EQ(sub->glyph(1).substr(0, old[2].size()), old[2]);
  EXPECT_EQ(component(2, 0), 1u);  // old 3 → [old 2]
  EXPECT_EQ(component(4, 0), 2u);  // old 5 → [old 3, ...]
  EXPECT_EQ(component(4, 1), 0u);  // ... 60000, beyond the glyphs
  EXPECT_EQ(component(5, 0), 3u);  // old 6 → [old 4]
  const std::string hmtx(sub->table("hmtx"));
  std::string want;
  for (std::uint32_t v : {500, 0, 700, 2, 800, 3, 800, 40, 800, 50, 800, 60}) put16(want, v);
  EXPECT_EQ(hmtx, want);
}

TEST(CjkSubset, WithPostWritesVersionThree) {
  const std::string bytes = build(synthetic(4, true));
  const auto f = cjk::Face::parse(bytes);
  ASSERT_TRUE(f.has_value());
  const std::string font = cjk::subset(*f, {{0x41, 2}}).font;
  const auto sub = cjk::Face::parse(font);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->table("post"), "\0\3\0\0"s + std::string(28, '\7'));
  EXPECT_EQ(sub->gid(U'A'), 1);
}

// ---- embedding ----

std::string w_text(const cjk::Embedded& e) {
  const std::string body = e.objects({1, 2, 3, 4, 5, 6})[1];
  const std::size_t at = body.find("/W ") + 3;
  return body.substr(at, body.find(" /CIDToGIDMap") - at);
}

const std::string TO_UNICODE_HEAD =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 "
    "begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
const std::string TO_UNICODE_TAIL = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

TEST(CjkEmbed, EmptySet) {
  const cjk::Embedded e = cjk::embed(std::set<char32_t>{});
  EXPECT_EQ(e.name, "TUOOWS+WenQuanYiMicroHei");  // from the SHA-256 of no bytes
  EXPECT_EQ(w_text(e), "[]");
  EXPECT_EQ(TO_UNICODE_HEAD.size(), 238u);
  EXPECT_EQ(inflate(e.to_unicode), TO_UNICODE_HEAD + TO_UNICODE_TAIL);
  EXPECT_EQ(inflate(e.cid_to_gid), std::string(131072, '\0'));
  const std::string font = inflate(e.font_file);
  EXPECT_EQ(font.size(), e.length1);
  EXPECT_EQ(font, cjk::subset({}).font);
}

TEST(CjkEmbed, OrderAndRepeatsDoNotMatter) {
  const std::vector<char32_t> a = {U'中', U'A', U' ', U'文', 0x1F600},
                              b = {U'文', U' ', U'中', U'A', U'中', U'A'};
  EXPECT_EQ(cjk::embed(a).objects({1, 2, 3, 4, 5, 6}), cjk::embed(b).objects({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cjk::embed(std::set<char32_t>(a.begin(), a.end())).objects({1, 2, 3, 4, 5, 6}),
            cjk::embed(a).objects({1, 2, 3, 4, 5, 6}));
}

TEST(CjkEmbed, WidthRuns) {
  const struct {
    std::vector<char32_t> chars;
    std::string w;
  } cases[] = {
      {{U'中'}, "[]"},
      {{U' ', U'A', U'中'}, "[32 [260] 65 [608]]"},
      {{U'A', U'B'}, "[65 [608 " + std::to_string(int(cjk::advance(U'B'))) + "]]"},
      {{U'A', 0x1F600}, "[65 [608]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(w_text(cjk::embed(c.chars)), c.w) << c.w;
}

TEST(CjkEmbed, ToUnicodeAndCidToGidMap) {
  std::vector<char32_t> chars = han_with_glyphs(100);
  const char32_t none = without_glyphs(1).at(0);
  chars.push_back(none);  // no glyph: still listed, mapped to glyph 0
  const cjk::Embedded e = cjk::embed(chars);
  const std::string text = inflate(e.to_unicode);
  ASSERT_TRUE(text.starts_with(TO_UNICODE_HEAD));
  ASSERT_TRUE(text.ends_with(TO_UNICODE_TAIL));
  EXPECT_NE(text.find("\n100 beginbfchar\n<4E00> <4E00>\n"), std::string::npos);
  char line[32];
  std::snprintf(line, sizeof line, "<%04X> <%04X>", unsigned(none), unsigned(none));
  EXPECT_NE(text.find("endbfchar\n1 beginbfchar\n" + std::string(line) + "\nendbfchar\n"), std::string::npos);

  const std::string map = inflate(e.cid_to_gid);
  ASSERT_EQ(map.size(), 131072u);
  const cjk::Subset s = cjk::subset(gid_map(chars));
  EXPECT_EQ(inflate(e.font_file), s.font);
  std::size_t mapped = 0;
  for (std::uint32_t code = 0; code < 0x10000; ++code) {
    const std::uint32_t id = be16(map, 2 * code);
    const auto it = s.new_ids.find(std::uint16_t(code));
    ASSERT_EQ(id, it == s.new_ids.end() ? 0 : it->second) << code;
    mapped += id != 0;
  }
  EXPECT_EQ(mapped, 100u);
}

TEST(CjkEmbed, CharactersAboveTheBmpAreLeftOut) {
  EXPECT_EQ(cjk::embed(std::vector<char32_t>{U'中', 0x1F600, 0x20000}).objects({1, 2, 3, 4, 5, 6}),
            cjk::embed(std::vector<char32_t>{U'中'}).objects({1, 2, 3, 4, 5, 6}));
}

TEST(CjkEmbed, ObjectBodiesReferToTheGivenNumbers) {
  const cjk::Embedded e = cjk::embed(std::vector<char32_t>{U'中', U'A'});
  EXPECT_TRUE(e.name.ends_with("+WenQuanYiMicroHei"));
  EXPECT_EQ(e.name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 6u);
  const auto o = e.objects({10, 11, 12, 13, 14, 15});
  EXPECT_EQ(o[0], "<< /Type /Font /Subtype /Type0 /BaseFont /" + e.name +
                      " /Encoding /Identity-H /DescendantFonts [11 0 R] /ToUnicode 14 0 R >>\n");
  EXPECT_TRUE(o[1].starts_with("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + e.name +
                               " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                               "/FontDescriptor 12 0 R /DW 1000 /W [65 [608]]"));
  EXPECT_TRUE(o[1].ends_with("/CIDToGIDMap 15 0 R >>\n"));
  EXPECT_EQ(o[2], "<< /Type /FontDescriptor /FontName /" + e.name +
                      " /Flags 4 /FontBBox [-558 -271 1169 1056] /ItalicAngle 0 /Ascent 937 /Descent -236 "
                      "/CapHeight 714 /StemV 80 /FontFile2 13 0 R >>\n");
  EXPECT_EQ(o[3], "<< /Length " + std::to_string(e.font_file.size()) + " /Length1 " +
                      std::to_string(e.length1) + " /Filter /FlateDecode >>\nstream\n" + e.font_file +
                      "\nendstream\n");
  EXPECT_EQ(o[4], "<< /Length " + std::to_string(e.to_unicode.size()) + " /Filter /FlateDecode >>\nstream\n" +
                      e.to_unicode + "\nendstream\n");
  EXPECT_EQ(o[5], "<< /Length " + std::to_string(e.cid_to_gid.size()) + " /Filter /FlateDecode >>\nstream\n" +
                      e.cid_to_gid + "\nendstream\n");
}

TEST(CjkDeflate, IsAZlibStreamOfLevelSix) {
  for (const std::string& data : {std::string(), std::string("abc"), std::string(200000, 'x') + "tail"}) {
    const std::string z = cjk::deflate(data);
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(std::uint8_t(z[0]), 0x78);
    EXPECT_EQ(std::uint8_t(z[1]), 0x9C);  // default level
    EXPECT_EQ(inflate(z), data);
  }
}

// ---- adding to a document ----

std::string write_pdf(QPDF& q) {
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setStaticID(true);
  w.setObjectStreamMode(qpdf_o_disable);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

TEST(CjkAddTo, AddsSixObjectsAtTheNextNumbers) {
  QPDF q;
  q.emptyPDF();
  q.setSuppressWarnings(true);
  while (q.getObjectCount() < 41) q.makeIndirectObject(QPDFObjectHandle::newInteger(0));
  ASSERT_EQ(q.getObjectCount(), 41u);
  const cjk::Embedded e = cjk::embed(std::vector<char32_t>{U'中', U'A'});
  const auto id = e.add_to(q);
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ(id->getObj(), 47);
  EXPECT_EQ(id->getGen(), 0);

  const auto obj = [&](int n) { return q.getObjectByID(n, 0); };
  EXPECT_EQ(obj(42).getDict().getKey("/Length1").getIntValue(), static_cast<long long>(e.length1));
  EXPECT_EQ(obj(42).getRawStreamData()->getSize(), e.font_file.size());
  EXPECT_EQ(obj(43).getStreamData(qpdf_dl_generalized)->getSize(), inflate(e.to_unicode).size());
  EXPECT_EQ(obj(44).getDict().getKey("/Filter").getName(), "/FlateDecode");
  EXPECT_EQ(obj(45).getKey("/FontFile2").getObjGen(), QPDFObjGen(42, 0));
  EXPECT_EQ(obj(45).getKey("/FontBBox").unparse(), "[ -558 -271 1169 1056 ]");
  EXPECT_EQ(obj(46).getKey("/FontDescriptor").getObjGen(), QPDFObjGen(45, 0));
  EXPECT_EQ(obj(46).getKey("/CIDToGIDMap").getObjGen(), QPDFObjGen(44, 0));
  EXPECT_EQ(obj(46).getKey("/W").unparse(), "[ 65 [ 608 ] ]");
  EXPECT_EQ(obj(46).getKey("/CIDSystemInfo").unparse(),
            "<< /Ordering (Identity) /Registry (Adobe) /Supplement 0 >>");
  EXPECT_EQ(obj(47).getKey("/DescendantFonts").getArrayItem(0).getObjGen(), QPDFObjGen(46, 0));
  EXPECT_EQ(obj(47).getKey("/ToUnicode").getObjGen(), QPDFObjGen(43, 0));
  EXPECT_EQ(obj(47).getKey("/BaseFont").getName(), "/" + e.name);

  // Written out, the three streams keep their compressed bytes exactly.
  q.getRoot().replaceKey("/Font", obj(47));
  const std::string pdf = write_pdf(q);
  for (const std::string* s : {&e.font_file, &e.to_unicode, &e.cid_to_gid})
    EXPECT_NE(pdf.find("stream\n" + *s + "endstream"), std::string::npos);
}

// The font drawn on a page reads back through poppler: text extraction goes through ToUnicode, and
// the page renders with the glyphs of the subset.
TEST(CjkAddTo, PopplerReadsTheFontBack) {
  QPDF q;
  q.emptyPDF();
  q.setSuppressWarnings(true);
  const std::u32string text = U"中文A b";
  const cjk::Embedded e = cjk::embed(std::vector<char32_t>(text.begin(), text.end()));
  const auto id = e.add_to(q);
  ASSERT_TRUE(id.has_value());
  std::string hex;
  for (const char32_t c : text) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", unsigned(c));
    hex += buf;
  }
  QPDFObjectHandle content = q.newStream("BT /F 40 Tf 10 30 Td <" + hex + "> Tj ET");
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 100] >>");
  page.replaceKey("/Contents", content);
  page.replaceKey("/Resources", QPDFObjectHandle::parse(
                                    &q, "<< /Font << /F " + std::to_string(id->getObj()) + " 0 R >> >>"));
  q.addPage(q.makeIndirectObject(page), false);

  pdf_fixtures::TempDir dir;
  pdf_fixtures::write_file(dir.path() / "f.pdf", write_pdf(q));
  ASSERT_EQ(pdf_fixtures::run({"qpdf", "--check", (dir.path() / "f.pdf").string()}), 0);
  ASSERT_EQ(pdf_fixtures::run(
                {"pdftotext", "-q", (dir.path() / "f.pdf").string(), (dir.path() / "f.txt").string()}),
            0);
  const std::string got = pdf_fixtures::read_text(dir.path() / "f.txt");
  EXPECT_EQ(got.substr(0, got.find_first_of("\n\f")), "中文A b");
  ASSERT_EQ(pdf_fixtures::run({"pdftoppm", "-q", "-r", "36", "-gray", "-singlefile",
                               (dir.path() / "f.pdf").string(), (dir.path() / "f").string()}),
            0);
  const std::string pgm = pdf_fixtures::read_text(dir.path() / "f.pgm");
  EXPECT_GT(std::count_if(pgm.begin() + 15, pgm.end(), [](char c) { return std::uint8_t(c) < 128; }), 20);
}

}  // namespace
