#include "engine/src/metafile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/tests/support/metafile_fixture.h"

namespace {

using metafile::Run;
using namespace metafile_fixture;

std::string dump(const std::vector<Run>& runs) {
  std::string out;
  for (const auto& r : runs) out += "[" + r.text + "@" + std::to_string(r.y) + "]";
  return out;
}

TEST(MetafileName, ByExtension) {
  EXPECT_TRUE(metafile::is_metafile_name("word/media/image1.EMF"));
  EXPECT_TRUE(metafile::is_metafile_name("xl/media/a.wmf"));
  EXPECT_FALSE(metafile::is_metafile_name("x.emf.png"));
  EXPECT_FALSE(metafile::is_metafile_name("emf"));
}

TEST(MetafileRuns, EmfRecords) {
  const std::string hello = text_w(10, u"Hello");
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  } cases[] = {
      {"plain", emf({text_w(7, u"abc")}), "[abc@7]"},
      {"glyph indices", emf({text_w(7, u"abc", 0x10), hello}), "[Hello@10]"},
      {"string past its record", emf({ext_text_out(7, utf16le(u"ab"), 40), hello}), "[Hello@10]"},
      {"offString wraps in 32 bits",
       emf({ext_text_out(7, utf16le(u"ab"), 0x20, 0, true, 0xFFFFFFF0u), hello}), "[Hello@10]"},
      {"small text out of 20 bytes ends the walk", emf({emr(108, std::string(12, '\0')), hello}), ""},
      {"small text out, 8-bit, no rectangle",
       emf({emr(108, le32(0) + le32(33) + le32(2) + le32(0x300) + le32(0) + le32(0) + le32(0) + "Hi\0\0"),
            hello}),
       "[Hi@33][Hello@10]"},
      {"8-bit text, valid GBK", emf({ext_text_out(3, "\xC4\xE3\xBA\xC3", 4, 0, false)}),
       "[\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83@3][\xE4\xBD\xA0\xE5\xA5\xBD@3]"},
      {"nothing after EOF", emf({}) + hello, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(metafile::runs(c.data)), c.want) << c.name;
}

TEST(MetafileRuns, PolyTextOut) {
  // Two EMRTEXT entries (40 bytes each) after the 40-byte fixed part, strings after them.
  std::string body(28, '\0');
  body += le32(2);  // cStrings at 36
  const auto entry = [](std::int32_t y, std::uint32_t chars, std::uint32_t off, std::uint32_t options) {
    return le32(0) + le32(static_cast<std::uint32_t>(y)) + le32(chars) + le32(off) + le32(options) +
           std::string(16, '\0') + le32(0);
  };
  body += entry(1, 2, 120, 0) + entry(2, 2, 124, 0x10) + utf16le(u"ab") + utf16le(u"cd");
  EXPECT_EQ(dump(metafile::runs(emf({emr(97, body)}))), "[ab@1]");
}

TEST(MetafileRuns, EmfPlus) {
  const std::string nan_y = draw_string(std::numeric_limits<float>::quiet_NaN(), u"Ann");
  const std::string huge_y = draw_string(1e20f, u"Lee");
  EXPECT_EQ(dump(metafile::runs(emf({emf_plus({nan_y, huge_y, draw_string(-7.9f, u"x")})}))),
            "[Ann@0][Lee@2147483647][x@-7]");
  const std::string drivers = emf({emf_plus({driver_string(u"Total"), driver_string(u"12")})});
  EXPECT_EQ(dump(metafile::runs(drivers)), "[Total@-2147483648][12@-2147483648]");
  EXPECT_EQ(metafile::lines(drivers), std::vector<std::string>{"Total 12"});
  // A comment whose DataSize claims more than its record holds is not read.
  std::string bad = emf_plus({driver_string(u"x")});
  bad.replace(8, 4, le32(4000));
  EXPECT_TRUE(metafile::runs(emf({bad})).empty());
}

TEST(MetafileRuns, Wmf) {
  // META_TEXTOUT, odd length: y after one padding byte.
  const std::string odd = wmr(0x0521, le16(3) + "abc" + std::string(1, '\0') + le16(77) + le16(5));
  // META_EXTTEXTOUT clipped: rectangle before the string.
  const std::string ext = wmr(0x0A32, le16(9) + le16(0) + le16(2) + le16(4) + std::string(8, '\0') + "Hi");
  EXPECT_EQ(dump(metafile::runs(wmf({odd, ext}))), "[abc@77][Hi@9]");
  // A plain WMF: records at 18.
  std::string plain = le16(1) + le16(9) + le16(0x300) + std::string(12, '\0') + odd + le32(3) + le16(0);
  EXPECT_EQ(dump(metafile::runs(plain)), "[abc@77]");
  EXPECT_TRUE(metafile::runs("\xD7\xCD\xC6\x9A" + std::string(20, '\0')).empty());  // 24 bytes
}

TEST(MetafileText, AnsiReadings) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"abc", "[abc@0]"},
      {"\xC4\xE3\xBA\xC3", "[\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83@0][\xE4\xBD\xA0\xE5\xA5\xBD@0]"},
      {"\xC4", "[\xC3\x84@0]"},  // truncated GBK: malformed, Windows-1252 only
      {std::string("AB\0\0", 4), "[AB@0]"},
      {std::string("\0\0", 2), ""},
      {"\xEF\xBB\xBF\xC3\xA9", "[\xC3\xA9@0]"},  // a UTF-8 mark decides both readings, which agree
  };
  for (const auto& c : cases) {
    std::vector<metafile::Run> out;
    metafile::ansi(c.bytes, 0, out);
    EXPECT_EQ(dump(out), c.want) << c.bytes;
  }
}

TEST(MetafileText, LinesAndText) {
  const std::string data = emf({text_w(5, u"Total"), text_w(5, u"12"), text_w(9, u"1"), text_w(9, u"2"),
                                text_w(9, u"3"), text_w(11, u"  "), text_w(12, u"T"), text_w(12, u"otal")});
  EXPECT_EQ(metafile::lines(data), (std::vector<std::string>{"Total 12", "123", "Total"}));
  EXPECT_EQ(metafile::text(data), (std::vector<std::string>{"Total", "12", "1", "2", "3", "T", "otal"}));
  EXPECT_TRUE(metafile::text("GIF89a").empty());
}

std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint16_t u16_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
}

TEST(MetafilePlaceholder, EmfFrame) {
  struct Case {
    std::int32_t l, t, r, b;
    std::int32_t want_r, want_b, w, h, pen;
  } cases[] = {
      {0, 0, 0, 0, 7619, 2539, 304, 101, 2},              // empty
      {500, 0, 100, 100, 7619, 2539, 304, 101, 2},        // inverted
      {0, 0, 2000000, 100, 7619, 2539, 304, 101, 2},      // wider than 10 m
      {0, 0, 9999, 4999, 9999, 4999, 400, 200, 5},        // kept
      {0, 0, 1000000, 2000000, 7619, 2539, 304, 101, 2},  // too tall
  };
  for (const auto& c : cases) {
    const auto p = metafile::placeholder(emf({}, c.l, c.t, c.r, c.b));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 228u);
    EXPECT_EQ(u32_at(*p, 32), static_cast<std::uint32_t>(c.want_r));
    EXPECT_EQ(u32_at(*p, 36), static_cast<std::uint32_t>(c.want_b));
    EXPECT_EQ(u32_at(*p, 16), static_cast<std::uint32_t>(c.w - 1));
    EXPECT_EQ(u32_at(*p, 48), 228u);
    EXPECT_EQ(u32_at(*p, 52), 7u);
    const auto recs = records_of(*p);
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_EQ(recs[2].type, 38u);
    EXPECT_EQ(u32_at(recs[2].bytes, 16), static_cast<std::uint32_t>(c.pen));
    EXPECT_EQ(recs[4].bytes, emr(43, le32(0) + le32(0) + le32(c.w) + le32(c.h)));
    EXPECT_EQ(recs[5].type, 14u);
  }
}

TEST(MetafilePlaceholder, Wmf) {
  const auto p = metafile::placeholder(wmf({}, 1000, 500, 0));  // Inch 0: default box
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 126u);
  EXPECT_EQ(u16_at(*p, 10), 4320);
  EXPECT_EQ(u16_at(*p, 12), 1440);
  EXPECT_EQ(u16_at(*p, 14), 1440);
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 20; i += 2) sum ^= u16_at(*p, i);
  EXPECT_EQ(u16_at(*p, 20), sum);
  EXPECT_EQ(u16_at(*p, 54), 0x020C);  // META_SETWINDOWEXT: (y, x)
  EXPECT_EQ(u16_at(*p, 56), 1440);
  EXPECT_EQ(u16_at(*p, 58), 4320);
  EXPECT_EQ(u16_at(*p, 86), 0x02FA);  // pen width
  EXPECT_EQ(u16_at(*p, 90), 36);
  EXPECT_EQ(p->substr(120), le32(3) + le16(0));

  const auto kept = metafile::placeholder(wmf({}, 800, 400, 96));
  ASSERT_TRUE(kept);
  EXPECT_EQ(u16_at(*kept, 10), 800);
  EXPECT_EQ(u16_at(*kept, 14), 96);
  EXPECT_EQ(u16_at(*kept, 90), 10);
}

std::string png_of(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1A\n", 8) + le32(13) + "IHDR" +
         std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)} +
         std::string{char(h >> 24), char(h >> 16), char(h >> 8), char(h)} + std::string(9, '\0');
}

TEST(MetafilePlaceholder, Png) {
  struct Case {
    std::string source;
    std::uint32_t w, h, border;
  } cases[] = {
      {png_of(1000, 500), 400, 200, 5},
      {png_of(20, 10), 20, 10, 1},
      {png_of(20, 10).substr(0, 16), 300, 100, 2},
      {png_of(0, 7), 1, 7, 1},
      {png_of(4000, 2), 400, 1, 1},
  };
  for (const auto& c : cases) {
    const auto p = metafile::placeholder(c.source);
    ASSERT_TRUE(p);
    const auto image = read_png(*p);
    EXPECT_EQ(image.colour_type, 0);
    ASSERT_EQ(image.width, c.w);
    ASSERT_EQ(image.height, c.h);
    ASSERT_EQ(image.grey.size(), std::size_t{c.w} * c.h);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      return static_cast<unsigned char>(image.grey[y * c.w + x]);
    };
    EXPECT_EQ(at(0, 0), 166);
    if (c.w > 2 * c.border && c.h > 2 * c.border) {
      EXPECT_EQ(at(c.border, c.border), 238) << c.w;
      EXPECT_EQ(at(c.border - 1, c.border), 166);
      EXPECT_EQ(at(c.w - c.border - 1, c.h - c.border - 1), 238);
      EXPECT_EQ(at(c.w - c.border, c.h / 2), 166);
    }
  }
}

TEST(MetafilePlaceholder, OtherKindsGiveNone) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(60, '\0');
  const std::string gif = "GIF89a" + std::string(60, '\0');
  const metafile::Content lines = metafile::Lines{{"x"}};
  for (const auto& d : {jpeg, gif, std::string("\x01\x00", 2)}) {
    EXPECT_FALSE(metafile::placeholder(d));
    EXPECT_FALSE(metafile::drawn(d, lines));
  }
  EXPECT_FALSE(metafile::drawn(wmf({}), lines));
  EXPECT_FALSE(metafile::drawn(png_of(10, 10), lines));
}

// The text records of a drawn EMF: (Chars, text, Dx list).
struct DrawnText {
  std::uint32_t chars;
  std::string text;
  std::vector<std::int32_t> dx;
};
std::vector<DrawnText> texts_of(const std::string& emf_bytes) {
  std::vector<DrawnText> out;
  for (const auto& r : records_of(emf_bytes)) {
    if (r.type != 84) continue;
    DrawnText t{u32_at(r.bytes, 44), {}, {}};
    const auto runs = metafile::runs(emf({r.bytes}));
    if (!runs.empty()) t.text = runs[0].text;
    for (std::uint32_t i = 0; i < t.chars; ++i)
      t.dx.push_back(static_cast<std::int32_t>(u32_at(r.bytes, u32_at(r.bytes, 72) + 4 * i)));
    out.push_back(std::move(t));
  }
  return out;
}

TEST(MetafileDrawn, TableAndLines) {
  metafile::Table table;
  for (int i = 0; i < 50; ++i) table.rows.push_back({"r" + std::to_string(i), "Acme", std::string(20, 'x')});
  table.rows[0].resize(15, "c");
  const auto t = metafile::drawn(emf({}), table);
  ASSERT_TRUE(t);
  EXPECT_EQ(u32_at(*t, 48), t->size());
  const auto recs = records_of(*t);
  EXPECT_EQ(u32_at(*t, 52), recs.size() + 1);
  EXPECT_EQ(u16_at(*t, 56), 4);
  std::size_t boxes = 0;
  for (const auto& r : recs) boxes += r.type == 43;
  EXPECT_EQ(boxes, 1 + 40 * 3 + 9);  // frame, 40 rows of 3 cells, 9 more cells in row 0 (cut to 12)
  const auto texts = texts_of(*t);
  ASSERT_EQ(texts.size(), boxes - 1);
  EXPECT_EQ(texts[0].text, "r0");
  EXPECT_EQ(texts.back().text, std::string(20, 'x'));

  metafile::Lines many;
  for (int i = 0; i < 80; ++i) many.lines.push_back("line " + std::to_string(i));
  const auto l = metafile::drawn(emf({}), many);
  ASSERT_TRUE(l);
  const auto lt = texts_of(*l);
  EXPECT_LE(lt.size(), 60u);
  EXPECT_GT(lt.size(), 0u);
  EXPECT_EQ(metafile::lines(*l).front(), "line 0");  // reads back
}

TEST(MetafileDrawn, BlankFaceAndSurrogates) {
  EXPECT_FALSE(metafile::drawn(emf({}), metafile::Table{{{" ", ""}, {"\t"}}}));
  EXPECT_FALSE(metafile::drawn(emf({}), metafile::Lines{}));

  const auto face_of = [](const std::string& bytes) {
    for (const auto& r : records_of(bytes)) {
      if (r.type == 82) return *metafile::utf16(r.bytes, 40, 32);
    }
    return std::string("none");
  };
  const auto cjk = metafile::drawn(emf({}), metafile::Table{{{"Ann", "\xE4\xB8\xAD"}}});
  ASSERT_TRUE(cjk);
  EXPECT_EQ(face_of(*cjk).c_str(), std::string("Microsoft YaHei"));
  const auto latin = metafile::drawn(emf({}), metafile::Lines{{"Ann"}});
  ASSERT_TRUE(latin);
  EXPECT_EQ(face_of(*latin).c_str(), std::string("Calibri"));

  const auto emoji = metafile::drawn(emf({}), metafile::Lines{{"\xF0\x9F\x98\x80"}});
  ASSERT_TRUE(emoji);
  const auto texts = texts_of(*emoji);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].chars, 2u);
  ASSERT_EQ(texts[0].dx.size(), 2u);
  EXPECT_GE(texts[0].dx[0], 1);
  EXPECT_EQ(texts[0].dx[1], 0);
  EXPECT_EQ(texts[0].text, "\xF0\x9F\x98\x80");
}

TEST(MetafileAdvance, Classes) {
  EXPECT_EQ(metafile::advance(U'\u4E2D'), 1.0);
  EXPECT_EQ(metafile::advance(U'i'), 0.32);
  EXPECT_EQ(metafile::advance(U' '), 0.32);
  EXPECT_EQ(metafile::advance(U'W'), 0.62);
  EXPECT_EQ(metafile::advance(U'%'), 0.62);
  EXPECT_EQ(metafile::advance(U'a'), 0.5);
}

}  // namespace
