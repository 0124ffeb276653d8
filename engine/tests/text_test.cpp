#include "engine/src/text.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/unicode.h"

namespace {

using namespace std::string_literals;
using text::SourceEncoding;

// "我们的国家是一个大国，我们在这里生活和工作。他说这个时候要好好学习，也要把事情做好。" in GBK; every
// byte pair is also a mapped Big5 pair.
const std::string GBK_SIMPLIFIED =
    "\xCE\xD2\xC3\xC7\xB5\xC4\xB9\xFA\xBC\xD2\xCA\xC7\xD2\xBB\xB8\xF6\xB4\xF3\xB9\xFA\xA3\xAC\xCE\xD2"
    "\xC3\xC7\xD4\xDA\xD5\xE2\xC0\xEF\xC9\xFA\xBB\xEE\xBA\xCD\xB9\xA4\xD7\xF7\xA1\xA3\xCB\xFB\xCB\xB5"
    "\xD5\xE2\xB8\xF6\xCA\xB1\xBA\xF2\xD2\xAA\xBA\xC3\xBA\xC3\xD1\xA7\xCF\xB0\xA3\xAC\xD2\xB2\xD2\xAA"
    "\xB0\xD1\xCA\xC2\xC7\xE9\xD7\xF6\xBA\xC3\xA1\xA3";
const std::string SIMPLIFIED =
    "我们的国家是一个大国，我们在这里生活和工作。他说这个时候要好好学习，也要把事情做好。";

// "我們的國家是一個大國，人們在這裡生活和工作。他說當時會議證實了條約的內容，與實務相符。" in Big5.
const std::string BIG5_TRADITIONAL =
    "\xA7\xDA\xAD\xCC\xAA\xBA\xB0\xEA\xAE\x61\xAC\x4F\xA4\x40\xAD\xD3\xA4\x6A\xB0\xEA\xA1\x41\xA4\x48"
    "\xAD\xCC\xA6\x62\xB3\x6F\xB8\xCC\xA5\xCD\xAC\xA1\xA9\x4D\xA4\x75\xA7\x40\xA1\x43\xA5\x4C\xBB\xA1"
    "\xB7\xED\xAE\xC9\xB7\x7C\xC4\xB3\xC3\xD2\xB9\xEA\xA4\x46\xB1\xF8\xAC\xF9\xAA\xBA\xA4\xBA\xAE\x65"
    "\xA1\x41\xBB\x50\xB9\xEA\xB0\xC8\xAC\xDB\xB2\xC5\xA1\x43";
const std::string TRADITIONAL =
    "我們的國家是一個大國，人們在這裡生活和工作。他說當時會議證實了條約的內容，與實務相符。";

TEST(Decode, PicksTheEncodingByTheFirstRuleThatApplies) {
  const struct {
    std::string bytes;
    std::string text;
    SourceEncoding encoding;
  } cases[] = {
      {"", "", SourceEncoding::Utf8},
      {"plain ascii", "plain ascii", SourceEncoding::Utf8},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "A",
       "A", SourceEncoding::Utf8Bom},
      {"\xEF\xBB\xBF", "", SourceEncoding::Utf8Bom},
      // Malformed UTF-8 after the mark: one U+FFFD per maximal bad subpart, not an error.
      {"\xEF\xBB\xBF"
       "a\xE4\xB8"
       "b\xFF",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD",
       SourceEncoding::Utf8Bom},
      {"\xFF\xFE", "", SourceEncoding::Utf16Le},
      {"\xFF\xFE"
       "A\x00\x3D\xD8\x00\xDE"s,
       "A\xF0\x9F\x98\x80", SourceEncoding::Utf16Le},
      {"\xFE\xFF\x00"
       "A\xD8\x3D\xDE\x00"s,
       "A\xF0\x9F\x98\x80", SourceEncoding::Utf16Be},
      {"\xE4\xB8\xAD\xE6\x96\x87", "中文", SourceEncoding::Utf8},
      {GBK_SIMPLIFIED, SIMPLIFIED, SourceEncoding::Gbk},
      {BIG5_TRADITIONAL, TRADITIONAL, SourceEncoding::Big5},
      // Clean as GBK only (0x80 is the euro sign there, an error in Big5), but no Chinese text: the
      // same sign in windows-1252.
      {"\x80", "€", SourceEncoding::Windows1252},
      // Short texts clean both ways, too short for the frequent characters: the reading that is mostly
      // Han, Big5 where the GBK reading holds traditional characters.
      {"\xA5\xDF\xAC\xF9\xA4\x48\xA1\x47\xB3\xAF\xA4\x6A\xA4\xE5", "立約人：陳大文", SourceEncoding::Big5},
      {"\xA5\xD2\xA4\xE8\xB3\xAF\xA4\x6A\xA4\xE5\xA6\x50\xB7\x4E\xA1\x43", "甲方陳大文同意。",
       SourceEncoding::Big5},
      {"\xB1\xBE\xBA\xCF\xCD\xAC\xD3\xC9\xD5\xC5\xCE\xB0\xC7\xA9\xCA\xF0\xA1\xA3", "本合同由张伟签署。",
       SourceEncoding::Gbk},
      {"\xD5\xC5\xCE\xB0\xB5\xC4\xB5\xE7\xBB\xB0\xBA\xC5\xC2\xEB", "张伟的电话号码", SourceEncoding::Gbk},
      // A Western text whose accented letters pair with the next letter both ways stays Western.
      {"Se\xF1or Pe\xF1"
       "a",
       "Señor Peña", SourceEncoding::Windows1252},
      {"The Caf\xE9 on the corner serves good coffee.", "The Café on the corner serves good coffee.",
       SourceEncoding::Windows1252},
      {"\x93quoted\x94 \x96 5\x80", "“quoted” – 5€", SourceEncoding::Windows1252},
      {"The \x80 sign, \x99 mark\x85 and \x8Cuvre.", "The € sign, ™ mark… and Œuvre.",
       SourceEncoding::Windows1252},
  };
  for (const auto& c : cases) {
    const auto got = text::decode(c.bytes);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(got->encoding, c.encoding) << c.text;
  }
}

// Both fixtures decode cleanly both ways, so only the frequent characters can tell them apart.
TEST(Decode, FrequentCharactersChooseBetweenCleanChineseDecodings) {
  for (const auto* bytes : {&GBK_SIMPLIFIED, &BIG5_TRADITIONAL}) {
    EXPECT_FALSE(text::whatwg::decode_gb18030(*bytes).malformed);
    EXPECT_FALSE(text::whatwg::decode_big5(*bytes).malformed);
  }
  EXPECT_EQ(text::decode(GBK_SIMPLIFIED)->encoding, SourceEncoding::Gbk);
  EXPECT_EQ(text::decode(BIG5_TRADITIONAL)->encoding, SourceEncoding::Big5);
  // Two characters that read as 的 in neither: no majority; the Big5 reading alone is all Han.
  EXPECT_EQ(text::decode("\xB5\xC4\xAA\xBA")->encoding, SourceEncoding::Big5);
}

// Short texts as their authors' systems write them (bytes from Python's codecs), each read in its own
// encoding; where two readings stay equally plausible, refused.
TEST(Decode, ShortTextsAreReadInTheEncodingTheyWereWrittenIn) {
  const struct {
    std::string bytes;
    std::optional<SourceEncoding> encoding;  // none: refused
    std::string text;
  } cases[] = {
      // Chinese beside an identity number or a phone: mostly Han past ASCII, not windows-1252
      {"\xD5\xC5\xCE\xB0 \xC9\xED\xB7\xDD\xD6\xA4\xBA\xC5 110101199003071234", SourceEncoding::Gbk,
       "张伟 身份证号 110101199003071234"},
      {"\xC1\xAA\xCF\xB5\xC8\xCB\xCD\xF5\xB7\xBC\xA3\xAC\xB5\xE7\xBB\xB0"
       "13912345678",
       SourceEncoding::Gbk, "联系人王芳，电话13912345678"},
      {"\xB3\xAF\xA4j\xA4\xE5 \xA8\xAD\xA5\xF7\xC3\xD2\xB8\xB9\xBDX 110101199003071234", SourceEncoding::Big5,
       "陳大文 身份證號碼 110101199003071234"},
      {"\xB1i\xB0\xB6 \xB9q\xB8\xDC 13812345678", SourceEncoding::Big5, "張偉 電話 13812345678"},
      // a name alone: both readings known characters; the GBK one in simplified script
      {"\xC2\xED\xB3\xAC 13812345678", SourceEncoding::Gbk, "马超 13812345678"},
      // Polish: signs inside words (³ ¹ ¶) rule readings out; ś before a consonant reads as œ there
      {"Zofia Wrze\x9Cniewska, tel. 601 234 567", SourceEncoding::Windows1250,
       "Zofia Wrześniewska, tel. 601 234 567"},
      {"S\xB9"
       "d Rejonowy w \xA3odzi",
       SourceEncoding::Windows1250, "Sąd Rejonowy w Łodzi"},
      {"O\xB6wiadczam, \xBF"
       "e umow\xEA podpisa\xB3"
       "a Zofia Wrze\xB6niewska.",
       SourceEncoding::Iso8859_2, "Oświadczam, że umowę podpisała Zofia Wrześniewska."},
      {"\xA3ukasz Wi\xB6niewski, tel. 601 234 567", SourceEncoding::Iso8859_2,
       "Łukasz Wiśniewski, tel. 601 234 567"},
      // Czech, Slovak, Slovenian, Croatian and Hungarian: letters side by side that windows-1252's
      // reading puts together in no language ("Dvoøák", "Horvatiæ", "Gyõr"); Czech, Slovenian and
      // Hungarian use no byte where windows-1250 and ISO-8859-2 differ
      {"Objednatel: Anton\xEDn Dvo\xF8\xE1k, bytem P\xF8\xED\xE8n\xE1 12", SourceEncoding::Windows1250,
       "Objednatel: Antonín Dvořák, bytem Příčná 12"},
      {"Anton\xEDn Dvo\xF8\xE1k, tel. 602 123 456", SourceEncoding::Windows1250,
       "Antonín Dvořák, tel. 602 123 456"},
      {"Objedn\xE1vate\xBE: \xBCubom\xEDr \x8A\x9D"
       "astn\xFD, bytom Hlavn\xE1 5, Ko\x9Aice",
       SourceEncoding::Windows1250, "Objednávateľ: Ľubomír Šťastný, bytom Hlavná 5, Košice"},
      {"Objedn\xE1vate\xB5: \xA5ubom\xEDr \xA9\xBB"
       "astn\xFD, bytom Hlavn\xE1 5, Ko\xB9ice",
       SourceEncoding::Iso8859_2, "Objednávateľ: Ľubomír Šťastný, bytom Hlavná 5, Košice"},
      {"Naro\xE8nik: Matej Kova\xE8i\xE8, stanujo\xE8 Cesta 9, Ljubljana", SourceEncoding::Windows1250,
       "Naročnik: Matej Kovačič, stanujoč Cesta 9, Ljubljana"},
      {"Naru\xE8itelj: Ivan Horvati\xE6, \xD0"
       "akovo, ulica \x8Ertava 3",
       SourceEncoding::Windows1250, "Naručitelj: Ivan Horvatić, Đakovo, ulica Žrtava 3"},
      {"Naru\xE8itelj: Ivan Horvati\xE6, \xD0"
       "akovo, ulica \xAErtava 3",
       SourceEncoding::Iso8859_2, "Naručitelj: Ivan Horvatić, Đakovo, ulica Žrtava 3"},
      {"Megrendel\xF5: Kov\xE1"
       "cs \xD6"
       "d\xF6n, lakc\xEDm F\xF5 utca 12, Gy\xF5r",
       SourceEncoding::Windows1250, "Megrendelő: Kovács Ödön, lakcím Fő utca 12, Győr"},
      // short Western texts whose letters the other code pages read as Polish or Czech ones (ę, ń, č)
      {"Je r\xEAve d'une f\xEAte.", SourceEncoding::Windows1252, "Je rêve d'une fête."},
      {"El se\xF1or Mu\xF1oz vive en C\xE1"
       "diz.",
       SourceEncoding::Windows1252, "El señor Muñoz vive en Cádiz."},
      {"Herr J\xFCrgen M\xFCller, K\xF6nigstra\xDF"
       "e 12",
       SourceEncoding::Windows1252, "Herr Jürgen Müller, Königstraße 12"},
      {"Cr\xE8me br\xFBl\xE9"
       "e for dessert",
       SourceEncoding::Windows1252, "Crème brûlée for dessert"},
      // Western text stays windows-1252: œ and ñ before vowels, ¿ opening a question, m³
      {"Le c\x9Cur de Fran\xE7oise, tr\xE8s \xE9l\xE9gante.", SourceEncoding::Windows1252,
       "Le cœur de Françoise, très élégante."},
      {"\xBF"
       "D\xF3nde est\xE1 el se\xF1or Mu\xF1oz?",
       SourceEncoding::Windows1252, "¿Dónde está el señor Muñoz?"},
      {"Volume 25 m\xB3", SourceEncoding::Windows1252, "Volume 25 m³"},
      // a sign beside digits, a letter standing alone in the other code pages (Ł, Ą)
      {"Invoice \xA3"
       "250.00 due",
       SourceEncoding::Windows1252, "Invoice £250.00 due"},
      {"Total 100 \xA5", SourceEncoding::Windows1252, "Total 100 ¥"},
      // in doubt: ê or ę; a short Polish word as three known Han characters in Big5; Polish too dense
      {"f\xEAte, tel. 06 01 02 03 04", std::nullopt, ""},
      {"\xBCr\xF3"
       "d\xB3o",
       std::nullopt, ""},
      {"Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto got = text::decode(c.bytes);
    if (!c.encoding) {
      EXPECT_FALSE(got.has_value()) << testing::PrintToString(c.bytes) << " read as " << got->text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(text::encoding_name(got->encoding), text::encoding_name(*c.encoding)) << c.text;
    EXPECT_EQ(text::encode(got->text, got->encoding), c.bytes) << c.text;
  }
}

TEST(Decode, RefusesWhatNoRuleAccepts) {
  const std::string cases[] = {
      "\xFF",  // ÿ: one accented letter in one character
      "\x81",  // U+0081
      "Caf\xE9",
      "\x8C\x9C\x8A ab",  // three letters in six characters  // one accented letter in four characters
      "\xFF\xFE"
      "abc",  // odd UTF-16 length
      "\xFF\xFE\x00\xD8"
      "a\x00"s,             // lone high surrogate
      "\xFF\xFE\x00\xDC"s,  // lone low surrogate
      "\xFE\xFF\xD8\x00"s,  // high surrogate at the end
      "na\xEFve \x83",      // ƒ
      "text\x81",           // undefined in windows-1252 and windows-1250, a control in ISO-8859-2
      // UTF-16 without its byte-order mark: valid UTF-8, or windows-1252, with NULs between letters
      "a\x00"
      "b\x00"s,
      "\x00"
      "a\x00"
      "b"s,
      "C\x00"
      "a\x00"
      "f\x00\xE9\x00"s,
      // UTF-32: little-endian begins with the UTF-16 mark, and its NULs are characters there
      "\xFF\xFE\x00\x00J\x00\x00\x00o\x00\x00\x00"s,
      "\x00\x00\xFE\xFF\x00\x00\x00J"s,
      // a NUL after a UTF-8 or UTF-16 mark
      "\xEF\xBB\xBFJo\x00hn"s,
      "\xFE\xFF\x00J\x00\x00\x00o"s,
  };
  for (const auto& bytes : cases) {
    const auto got = text::decode(bytes);
    EXPECT_FALSE(got.has_value()) << testing::PrintToString(bytes);
  }
  EXPECT_EQ(text::TextError{}.message(),
            "unrecognized or ambiguous text encoding \xe2\x80\x94 ask the user to specify");
}

TEST(Decode, HugeMalformedInputIsRefusedWithoutCrash) {
  EXPECT_FALSE(text::decode(std::string(8 << 20, '\xFF')).has_value());
  std::string gbk;
  for (int i = 0; i < 100000; ++i) gbk += GBK_SIMPLIFIED;
  gbk += "\xD6";                                // truncated final character
  EXPECT_FALSE(text::decode(gbk).has_value());  // malformed in both, too many accents for windows-1252
  gbk.pop_back();
  const auto got = text::decode(gbk);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->encoding, SourceEncoding::Gbk);
  EXPECT_EQ(got->text.size(), 100000 * SIMPLIFIED.size());
}

TEST(Decode, RandomBytesNeverCrashAndStayBounded) {
  std::mt19937 rng(4);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(rng() % 24, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() % 2 ? 0x80 + rng() % 0x80 : rng() % 0x100);
    for (const auto& d : {text::whatwg::decode_gb18030(bytes), text::whatwg::decode_big5(bytes),
                          text::whatwg::decode_windows_1252(bytes), text::whatwg::decode_utf8(bytes)}) {
      EXPECT_TRUE(unicode::is_valid_utf8(d.text));
      EXPECT_LE(d.text.size(), 3 * bytes.size() + 3);
    }
    const auto got = text::decode(bytes);
    if (got) {
      EXPECT_TRUE(unicode::is_valid_utf8(got->text));
    }
  }
}

// Byte sequences with their WHATWG decodings; U+FFFD marks a reported error.
struct Vector {
  std::string bytes;
  std::u32string cps;
};

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (auto c : unicode::chars(s)) out.push_back(c.cp);
  return out;
}

TEST(Gb18030, DecodesOneTwoAndFourByteSequences) {
  const Vector cases[] = {
      {"\x80", U"\u20AC"},
      {"\xD6\xD0", U"中"},
      {"\xA1\xA1", U"\u3000"},
      {"\xA3\xA0", U"\u3000"},
      {"\x81\x30\x81\x30", U"\u0080"},
      {"\x81\x35\xF4\x37", U"\uE7C7"},
      {"\x84\x31\xA4\x39", U"\uFFFF"},
      {"\x90\x30\x81\x30", U"\U00010000"},
      {"\xE3\x32\x9A\x35", U"\U0010FFFF"},
      {"\xE3\x32\x9A\x36", U"\uFFFD"},  // past U+10FFFF
      {"\x84\x31\xA5\x30", U"\uFFFD"},  // gap after U+FFFF
      {"\xFF", U"\uFFFD"},
      {"\x81", U"\uFFFD"},      // lead byte at the end
      {"\x81\x30", U"\uFFFD"},  // truncated four-byte sequence: one error
      {"\x81\x30\x81", U"\uFFFD"},
      {"\x81\x20", U"\uFFFD "},  // the ASCII trail byte is kept
      {"\x81\x7F", U"\uFFFD\x7F"},
      {"\x81\x30\x20", U"\uFFFD0 "},            // second and third bytes read again
      {"\x81\x30\x81\x20", U"\uFFFD0\uFFFD "},  // 30 81 20 read again
  };
  for (const auto& c : cases) {
    const auto d = text::whatwg::decode_gb18030(c.bytes);
    EXPECT_EQ(code_points(d.text), c.cps) << testing::PrintToString(c.bytes);
  }
}

TEST(Big5, DecodesPairsAndCombiningSequences) {
  const Vector cases[] = {
      {"\xA4\xA4", U"中"},           {"\xA4\x61", U"兀"},           {"\x88\x62", U"\u00CA\u0304"},
      {"\x88\x64", U"\u00CA\u030C"}, {"\x88\xA3", U"\u00EA\u0304"}, {"\x88\xA5", U"\u00EA\u030C"},
      {"\x80", U"\uFFFD"},           {"\xFF", U"\uFFFD"},           {"\xA4", U"\uFFFD"},
      {"\xA4\x20", U"\uFFFD "},      {"\xA4\x80", U"\uFFFD"},  // non-ASCII bad trail is taken with the lead
      {"\x81\x40", U"\uFFFD@"},                                // below the index; the ASCII trail is kept
  };
  for (const auto& c : cases) {
    const auto d = text::whatwg::decode_big5(c.bytes);
    EXPECT_EQ(code_points(d.text), c.cps) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.malformed, c.cps.find(U'\uFFFD') != std::u32string::npos);
  }
}

TEST(Whatwg, LabelsNameTheirEncodings) {
  const struct {
    std::string_view label;
    std::optional<std::string_view> encoding;
  } cases[] = {
      {"latin1", "windows-1252"},       {" UTF8\t", "UTF-8"},
      {"X-SJIS", "Shift_JIS"},          {"gb2312", "GBK"},
      {"iso-2022-kr", "replacement"},   {"utf-16", "UTF-16LE"},
      {"iso-8859-8-i", "ISO-8859-8-I"}, {"koi8-ru", "KOI8-U"},
      {"bogus", std::nullopt},          {"", std::nullopt},
      {"utf-8 x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::whatwg::encoding_for_label(c.label), c.encoding) << c.label;
}

TEST(Whatwg, CharsetsMailProgramsWrite) {
  const struct {
    std::string_view label;
    std::optional<std::string_view> encoding;
  } cases[] = {
      {"big5_tw", "Big5"},
      {"BIG5HKSCS", "Big5"},
      {"cp936", "GBK"},
      {"ms936", "GBK"},
      {"gb2312-80", "GBK"},
      {"euc_cn", "GBK"},
      {"cp1252", "windows-1252"},
      {"latin_1", "windows-1252"},
      {"utf_8", "UTF-8"},
      {" UTF_8 ", "UTF-8"},
      {"iso8859_15", "ISO-8859-15"},
      {"euc_jp", "EUC-JP"},
      {"cp949", "EUC-KR"},
      {"cp932", "Shift_JIS"},
      {"iso2022_jp", "ISO-2022-JP"},
      {"mac_roman", "macintosh"},
      {"hz-gb-2312", "replacement"},
      {"iso-2022-kr", "replacement"},
      {"x-unknown", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::whatwg::encoding_for_charset(c.label), c.encoding) << c.label;
}

TEST(Whatwg, DecodesEveryFamilyOfEncodings) {
  const struct {
    std::string_view encoding;
    Vector v;
  } cases[] = {
      {"ISO-8859-2", {"\xB1", U"ą"}},
      {"KOI8-R", {"\xC1", U"\u0430"}},
      {"windows-874", {"\xDB", U"\uFFFD"}},  // unassigned byte
      {"ISO-8859-8-I", {"\xE0", U"\u05D0"}},
      {"x-user-defined", {"a\x80", U"a\uF780"}},
      {"replacement", {"abc", U"\uFFFD"}},
      {"replacement", {"", U""}},
      {"UTF-16LE", {std::string("a\0\x3D\xD8\x00\xDE", 6), U"a\U0001F600"}},
      {"UTF-16LE",
       {std::string("\x00\xD8"
                    "a\0",
                    4),
        U"\uFFFDa"}},  // unpaired lead surrogate
      {"UTF-16LE",
       {std::string("\x3D\xD8"
                    "a",
                    3),
        U"\uFFFD"}},  // lead at the end, odd byte: one error
      {"UTF-16LE", {"a", U"\uFFFD"}},
      {"UTF-16BE", {std::string("\xD8\x3D\xDE\x00\xDC\x00", 6), U"\U0001F600\uFFFD"}},
      {"Shift_JIS", {"\x82\xA0\xB1\x80", U"あ\uFF71\u0080"}},
      {"Shift_JIS", {"\xF0\x40", U"\uE000"}},
      {"Shift_JIS", {"\x82\x20\xA0", U"\uFFFD \uFFFD"}},
      {"EUC-JP", {"\xA4\xA2\x8E\xB1\x8F\xB0\xA1", U"あ\uFF71丂"}},
      {"EUC-JP", {"\xA4\x20\x8F\xB0", U"\uFFFD \uFFFD"}},
      {"ISO-2022-JP", {"\x1B$B\x24\x22\x1B(B a", U"あ a"}},
      {"ISO-2022-JP", {"\x1B(J\x5C\x7E\x1B(I\x31", U"\u00A5\u203E\uFF71"}},
      {"ISO-2022-JP", {"\x1B$B\x1B(Bx", U"\uFFFDx"}},  // two escapes in a row
      {"ISO-2022-JP", {"\x1BX\x0E", U"\uFFFDX\uFFFD"}},
      {"ISO-2022-JP", {"\x1B$B\x24", U"\uFFFD"}},
      {"EUC-KR", {"\xB0\xA1\x81\x41\xB0\x20", U"가갂\uFFFD "}},
      {"GBK", {"\xD6\xD0", U"中"}},
  };
  for (const auto& c : cases) {
    const auto d = text::whatwg::decode_without_bom(c.v.bytes, c.encoding);
    EXPECT_EQ(code_points(d.text), c.v.cps) << c.encoding << " " << testing::PrintToString(c.v.bytes);
  }
  EXPECT_EQ(text::whatwg::decode_as(std::string("\xFE\xFF\x00"
                                                "a",
                                                4),
                                    "windows-1252")
                .text,
            "a");
  EXPECT_EQ(text::whatwg::decode_as("\xEF\xBB\xBF\xC3\xA9", "Shift_JIS").text, "é");
}

TEST(Encode, WritesUnrepresentableCharactersAsReferences) {
  const struct {
    std::string text;
    SourceEncoding encoding;
    std::string bytes;
  } cases[] = {
      {"😀", SourceEncoding::Gbk, "&#128512;"},
      {"中", SourceEncoding::Windows1252, "&#20013;"},
      {"€", SourceEncoding::Gbk, "\x80"},
      {"a中b", SourceEncoding::Gbk,
       "a\xD6\xD0"
       "b"},
      {"\u3000", SourceEncoding::Gbk, "\xA1\xA1"},  // first of its two pointers
      {"\uE5E5", SourceEncoding::Gbk, "&#58853;"},
      {"\uE78D\uE864", SourceEncoding::Gbk, "\xA6\xD9\xFE\xA0"},
      {"\u0080", SourceEncoding::Gbk, "&#128;"},  // four-byte only
      {"中", SourceEncoding::Big5, "\xA4\xA4"},
      {"\u2550", SourceEncoding::Big5, "\xF9\xF9"},  // last of its two pointers
      {"\u5140", SourceEncoding::Big5, "\xA4\x61"},
      {"\u43F0", SourceEncoding::Big5, "&#17392;"},  // only in the area never written
      {"Café €", SourceEncoding::Windows1252, "Caf\xE9 \x80"},
      {"\u0081", SourceEncoding::Windows1252, "\x81"},
      {"😀", SourceEncoding::Utf16Le, "\xFF\xFE\x3D\xD8\x00\xDE"s},
      {"😀", SourceEncoding::Utf16Be, "\xFE\xFF\xD8\x3D\xDE\x00"s},
      {"a", SourceEncoding::Utf8Bom,
       "\xEF\xBB\xBF"
       "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::encode(c.text, c.encoding), c.bytes) << c.text << " as " << int(c.encoding);
  }
  EXPECT_EQ(text::whatwg::encode_gb18030("\u0080\U0010FFFF\uE7C7", false),
            "\x81\x30\x81\x30\xE3\x32\x9A\x35\x81\x35\xF4\x37");
}

TEST(Encode, UnicodeEncodingsRoundTrip) {
  const std::string texts[] = {"hello", "Zażółć gęślą jaźń", "中文 😀 text\r\nline"};
  const SourceEncoding encodings[] = {SourceEncoding::Utf8, SourceEncoding::Utf8Bom, SourceEncoding::Utf16Le,
                                      SourceEncoding::Utf16Be};
  for (const auto& t : texts) {
    for (auto e : encodings) {
      const auto back = text::decode(text::encode(t, e));
      ASSERT_TRUE(back.has_value()) << t;
      EXPECT_EQ(*back, (text::Decoded{t, e})) << t << " as " << int(e);
    }
  }
}

// Every mapped two-byte sequence decodes to a character that encodes back to it, apart from the
// code points that the index holds twice.
TEST(Encode, LegacyTwoByteAreasRoundTrip) {
  int gbk_pairs = 0, big5_pairs = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const auto g = text::whatwg::decode_gb18030(bytes);
      if (!g.malformed && bytes != "\xA3\xA0" && g.text != "€") {
        ++gbk_pairs;
        EXPECT_EQ(text::whatwg::encode_gb18030(g.text, true), bytes) << lead << " " << trail;
      }
      const auto b = text::whatwg::decode_big5(bytes);
      if (!b.malformed && lead >= 0xA1 && code_points(b.text).size() == 1) {
        const auto again = text::whatwg::encode_big5(b.text);
        if (again != bytes) {
          // Duplicates encode to their other pointer, which must decode to the same character.
          EXPECT_EQ(text::whatwg::decode_big5(again).text, b.text) << lead << " " << trail;
        } else {
          ++big5_pairs;
        }
      }
    }
  }
  EXPECT_EQ(gbk_pairs, 23940 - 2);
  EXPECT_GT(big5_pairs, 13000);
}

// Every byte a code page maps comes back from its encoder; a character it lacks becomes a reference.
TEST(Encode, CodePagesRoundTripEveryMappedByte) {
  for (const SourceEncoding encoding :
       {SourceEncoding::Windows1252, SourceEncoding::Windows1250, SourceEncoding::Iso8859_2}) {
    const std::string name(text::encoding_name(encoding));
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::string bytes(1, static_cast<char>(b));
      const auto d = text::whatwg::decode_without_bom(bytes, name);
      if (d.malformed) continue;
      EXPECT_EQ(text::encode(d.text, encoding), bytes) << name << " " << b;
    }
    EXPECT_EQ(text::encode("\u5F20", encoding), "&#24352;") << name;
  }
}

// Output records keep the encoding as its number: each number goes on meaning the same encoding.
TEST(Encode, StoredEncodingNumbersKeepTheirEncodings) {
  const std::string bytes[] = {
      "\xE2\x82\xAC\xC5\x9B\xE5\xBC\xA0",              // 0 UTF-8
      "\xEF\xBB\xBF\xE2\x82\xAC\xC5\x9B\xE5\xBC\xA0",  // 1 UTF-8 with byte-order mark
      "\xFF\xFE\xAC\x20\x5B\x01\x20\x5F",              // 2 UTF-16LE
      "\xFE\xFF\x20\xAC\x01\x5B\x5F\x20",              // 3 UTF-16BE
      "\x80&#347;\xD5\xC5",                            // 4 GBK
      "\xA3\xE1&#347;&#24352;",                        // 5 Big5
      "\x80&#347;&#24352;",                            // 6 windows-1252
      "\x80\x9C&#24352;",                              // 7 windows-1250
      "&#8364;\xB6&#24352;",                           // 8 ISO-8859-2
  };
  for (std::uint8_t n = 0; n < std::size(bytes); ++n)
    EXPECT_EQ(text::encode("€ś张", static_cast<SourceEncoding>(n)), bytes[n]) << int(n);
}

// Apart from the 18 private-use characters whose bytes now decode as standard characters.
TEST(Encode, Gb18030FourByteAreaRoundTrips) {
  int lossy = 0;
  for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string t = unicode::to_utf8(cp);
    const std::string bytes = text::whatwg::encode_gb18030(t, false);
    if (bytes.starts_with("&#")) {
      EXPECT_EQ(cp, 0xE5E5u);
      continue;
    }
    const auto back = text::whatwg::decode_gb18030(bytes);
    ASSERT_FALSE(back.malformed) << std::hex << std::uint32_t(cp);
    if (back.text != t) {
      ++lossy;
      EXPECT_TRUE(cp >= 0xE78D && cp <= 0xE864) << std::hex << std::uint32_t(cp);
    }
  }
  EXPECT_EQ(lossy, 18);
}

TEST(CommonHits, CountsEveryListedCharacter) {
  const std::string list =
      "的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能"
      "对小多然于心学么之都好看起发当没成只如事把还用第样道想作种开條約當時國會為說證與實務屬於";
  ASSERT_EQ(list.size(), 279u);
  EXPECT_EQ(text::common_hits(list), 93u);
  EXPECT_EQ(text::common_hits("ab的的c國x"), 3u);
  EXPECT_EQ(text::common_hits("中文abc"), 1u);
}

TEST(RejoinLines, FollowsTheSourceLineEndings) {
  const struct {
    std::string source;
    std::vector<std::string> lines;
    std::string want;
  } cases[] = {
      {"a\r\nb\nc", {"x", "y", "z"}, "x\r\ny\nz"},
      {"a\nb\n", {"x", "y", "z"}, "x\ny\nz\n"},
      {"", {"x"}, "x\n"},
      {"a", {"x", "y"}, "xy\n"},  // after the unterminated line every line gets LF
      {"a\r\nb\r\n", {"x"}, "x\r\n"},
      {"a\nb", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::rejoin_lines(c.source, c.lines), c.want) << testing::PrintToString(c.source);
  }
}

}  // namespace
