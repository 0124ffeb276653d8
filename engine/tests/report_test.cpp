#include "engine/src/report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using report::RedactionReport;
using report::Verification;
using Status = report::Verification::Status;
using nlohmann::ordered_json;

report::Seed seed_of(unsigned char fill) {
  report::Seed seed;
  seed.fill(fill);
  return seed;
}

RedactionReport minimal() {
  RedactionReport r;
  r.created_unix = 1767259805;
  r.app_version = "0.4.2";
  r.rules_version = "2026.1";
  r.placeholder_style = "judgment";
  r.preset = "upload";
  r.input = report::FileDigest::of("合同.docx", "abc");
  r.output = report::FileDigest::of("合同.redacted.docx", "");
  return r;
}

RedactionReport full() {
  RedactionReport r = minimal();
  r.ner_active = true;
  r.replaced = 12;
  r.kept = 3;
  r.entities = 5;
  r.hidden_fixed = 1;
  r.categories = {{"PERSON", 7, 1}, {"PHONE", 5, 2}};
  r.hidden_risks = {
      report::HiddenRiskLine::from_risk({"批注 2 条", "word/comments.xml", true, 2}, seed_of(1)),
      report::HiddenRiskLine::from_risk({"", "docProps/core.xml", false, 0}, seed_of(1))};
  r.pdf = report::PdfPagesSummary{3, 1, {{2, "font", "字体无法编辑"}, {3, "", "页面"}}, {3}, {{1, 2}}};
  r.date_shift = true;
  r.review = report::ReviewLevels{{4, 4}, {6, 5}, {2, 0}};
  r.report_lang = "en";
  r.overlay_id = "";
  r.overlay_version = "1";
  return r;
}

std::vector<std::string> keys_of(const std::string& json) {
  std::vector<std::string> keys;
  const auto j = ordered_json::parse(json);
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST(ReportJson, MinimalRecordHasSixteenKeysInOrderEndingWithNullSignature) {
  const std::string expected =
      "{\n"
      "  \"schema\": 1,\n"
      "  \"created_unix\": 1767259805,\n"
      "  \"app_version\": \"0.4.2\",\n"
      "  \"rules_version\": \"2026.1\",\n"
      "  \"placeholder_style\": \"judgment\",\n"
      "  \"preset\": \"upload\",\n"
      "  \"ner_active\": false,\n"
      "  \"input\": {\n"
      "    \"name\": \"合同.docx\",\n"
      "    \"sha256\": \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\n"
      "    \"bytes\": 3\n"
      "  },\n"
      "  \"output\": {\n"
      "    \"name\": \"合同.redacted.docx\",\n"
      "    \"sha256\": \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\",\n"
      "    \"bytes\": 0\n"
      "  },\n"
      "  \"replaced\": 0,\n"
      "  \"kept\": 0,\n"
      "  \"entities\": 0,\n"
      "  \"hidden_fixed\": 0,\n"
      "  \"categories\": [],\n"
      "  \"hidden_risks\": [],\n"
      "  \"signature\": null\n"
      "}";
  EXPECT_EQ(minimal().to_json(), expected);
  EXPECT_EQ(keys_of(expected).size(), 16u);
  EXPECT_TRUE(minimal().canonical_bytes().ends_with(R"("hidden_risks":[],"signature":null})"));
}

// The layouts against an independent writer: nlohmann's two-space dump and compact dump.
TEST(ReportJson, LayoutsMatchAnIndependentWriter) {
  for (RedactionReport r : {minimal(), full()}) {
    const std::string pretty = r.to_json();
    EXPECT_EQ(ordered_json::parse(pretty).dump(2), pretty);
    EXPECT_EQ(ordered_json::parse(pretty).dump(), r.canonical_bytes());
    r.sign(seed_of(7));
    EXPECT_EQ(ordered_json::parse(r.to_json()).dump(2), r.to_json());
  }
  EXPECT_EQ(keys_of(full().to_json()), (std::vector<std::string>{"schema",
                                                                 "created_unix",
                                                                 "app_version",
                                                                 "rules_version",
                                                                 "placeholder_style",
                                                                 "preset",
                                                                 "ner_active",
                                                                 "input",
                                                                 "output",
                                                                 "replaced",
                                                                 "kept",
                                                                 "entities",
                                                                 "hidden_fixed",
                                                                 "categories",
                                                                 "hidden_risks",
                                                                 "pdf",
                                                                 "date_shift",
                                                                 "review",
                                                                 "report_lang",
                                                                 "overlay_id",
                                                                 "overlay_version",
                                                                 "signature"}));
}

TEST(ReportJson, OmitsOnlyWhatTheFormatLeavesOut) {
  const auto j = ordered_json::parse(full().to_json());
  EXPECT_EQ(j["pdf"]["fallbacks"][1].dump(), R"({"page":3,"detail":"页面"})");  // empty reason left out
  EXPECT_EQ(j["overlay_id"], "");                                               // present empty text kept

  RedactionReport r = full();
  r.date_shift = false;
  r.pdf->image_lines.clear();
  r.pdf->fallbacks.clear();
  r.pdf->ocr_pages.clear();
  const auto k = ordered_json::parse(r.to_json());
  EXPECT_FALSE(k.contains("date_shift"));
  EXPECT_EQ(k["pdf"].dump(), R"({"vector_pages":3,"raster_pages":1,"fallbacks":[],"ocr_pages":[]})");
}

TEST(ReportJson, EscapesOnlyQuoteBackslashAndControls) {
  RedactionReport r = minimal();
  r.app_version = "a\"b\\c\td\x01\b\f\n\r/\x7f张";
  const std::string escaped = R"("app_version":"a\"b\\c\td\u0001\b\f\n\r/)"
                              "\x7f"
                              R"(张")";
  EXPECT_NE(r.canonical_bytes().find(escaped), std::string::npos) << r.canonical_bytes();
  EXPECT_NE(r.to_json().find(R"("app_version": "a\"b\\c\td\u0001)"), std::string::npos);
}

TEST(ReportJson, MalformedTextIsWrittenAsReplacementAndStillVerifies) {
  RedactionReport r = minimal();
  r.hidden_risks = {report::HiddenRiskLine::from_risk({"x", "word/\xff\xc3.xml", false, 0}, seed_of(4))};
  r.sign(seed_of(4));
  const auto back = RedactionReport::parse(r.to_json());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->hidden_risks[0].part, "word/\uFFFD\uFFFD.xml");
  EXPECT_EQ(back->verify().status, Status::Valid);
}

// The detail's digest is keyed by the seed (HMAC-SHA-256 under HMAC-SHA-256(seed, "report hidden
// detail"), values from Python's hmac): a plain SHA-256 of a short detail such as "dc:creator: <name>"
// would confirm a guessed name that the output no longer holds.
TEST(ReportDigests, HiddenRiskLineKeepsOnlyKeyedDigestAndLength) {
  const auto line = report::HiddenRiskLine::from_risk({"张三丰", "word/document.xml", true, 7}, seed_of(7));
  EXPECT_EQ(line,
            (report::HiddenRiskLine{"hidden_sheet", "word/document.xml", true,
                                    "9843817708f01ef665daaadcc14c0675ddf52443ef092eeb2943c8c14e2434da", 3}));
  EXPECT_NE(line.detail_sha256, report::sha256_hex("张三丰"));
  EXPECT_EQ(
      report::HiddenRiskLine::from_risk({"张三丰", "word/document.xml", true, 7}, seed_of(8)).detail_sha256,
      "eb4617e3d738eae3133b25ba9c9db82541874447508e8bba3c97d972895788c3");
  const auto empty = report::HiddenRiskLine::from_risk({"", "docProps/app.xml", false, 0}, seed_of(7));
  EXPECT_EQ(empty.kind, "metadata");
  EXPECT_EQ(empty.detail_sha256, "9f33f4b661b90e5d36f5bedd7d9ab941fd1fbdb6fb3a1c08e4396d66e2cbfae6");
  EXPECT_EQ(empty.detail_chars, 0u);
}

TEST(ReportDigests, HexRoundTripsAndRefusesMalformedText) {
  EXPECT_EQ(report::hex(std::string("\x00\x0f\xff", 3)), "000fff");
  EXPECT_EQ(report::hex(""), "");
  EXPECT_EQ(report::unhex(""), "");
  EXPECT_EQ(report::unhex("FF00"), std::string("\xff\x00", 2));
  EXPECT_EQ(report::unhex("aBcD"), "\xab\xcd");
  for (const char* bad : {"0", "0g", "+f", " f", "abc", "é0"})
    EXPECT_EQ(report::unhex(bad), std::nullopt) << bad;
  EXPECT_EQ(report::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ReportSign, SeedGivesTheRfc8032PublicKeyAndDeterministicSignatures) {
  const auto seed_bytes = *report::unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  report::Seed seed;
  std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
  RedactionReport a = full();
  a.sign(seed);
  ASSERT_TRUE(a.signature);
  EXPECT_EQ(a.signature->alg, "ed25519");
  EXPECT_EQ(a.signature->public_key_hex, "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(a.signature->signature_hex.size(), 128u);
  EXPECT_EQ(a.verify(), (Verification{Status::Valid, a.signature->public_key_hex}));

  RedactionReport again = a;
  again.sign(seed);  // re-signing a signed report gives the same block
  EXPECT_EQ(again.signature, a.signature);
  RedactionReport other = full();
  other.sign(seed_of(1));
  EXPECT_NE(other.signature->public_key_hex, a.signature->public_key_hex);
  EXPECT_NE(other.signature->signature_hex, a.signature->signature_hex);
  EXPECT_EQ(other.verify().status, Status::Valid);
}

TEST(ReportVerify, ReportsEachFaultWithItsMessage) {
  RedactionReport signed_report = full();
  signed_report.sign(seed_of(42));
  const std::string key = signed_report.signature->public_key_hex;
  const std::string sig = signed_report.signature->signature_hex;
  const std::string mismatch(report::SIGNATURE_MISMATCH);

  const struct {
    const char* name;
    void (*change)(RedactionReport&);
    Verification expected;
  } cases[] = {
      {"count changed", [](RedactionReport& r) { ++r.kept; }, {Status::Invalid, mismatch}},
      {"digest digit changed",
       [](RedactionReport& r) { r.hidden_risks[0].detail_sha256[0] ^= 1; },
       {Status::Invalid, mismatch}},
      {"date shift cleared", [](RedactionReport& r) { r.date_shift = false; }, {Status::Invalid, mismatch}},
      {"capital E",
       [](RedactionReport& r) { r.signature->alg = "Ed25519"; },
       {Status::Invalid, "未知签名算法: Ed25519"}},
      {"key of 63 digits",
       [](RedactionReport& r) { r.signature->public_key_hex.pop_back(); },
       {Status::Invalid, "公钥格式无效"}},
      {"key of 66 digits",
       [](RedactionReport& r) { r.signature->public_key_hex += "00"; },
       {Status::Invalid, "公钥格式无效"}},
      {"key with g",
       [](RedactionReport& r) { r.signature->public_key_hex[10] = 'g'; },
       {Status::Invalid, "公钥格式无效"}},
      {"key off the curve",  // y = 2 has no x
       [](RedactionReport& r) { r.signature->public_key_hex = "02" + std::string(62, '0'); },
       {Status::Invalid, "公钥无效"}},
      {"key with y = p",
       [](RedactionReport& r) { r.signature->public_key_hex = "ed" + std::string(60, 'f') + "7f"; },
       {Status::Invalid, "公钥无效"}},
      {"x = 0 with sign bit",
       [](RedactionReport& r) { r.signature->public_key_hex = "01" + std::string(60, '0') + "80"; },
       {Status::Invalid, "公钥无效"}},
      {"another valid key",
       [](RedactionReport& r) { r.signature->public_key_hex = "01" + std::string(62, '0'); },
       {Status::Invalid, mismatch}},
      {"signature of 126 digits",
       [](RedactionReport& r) { r.signature->signature_hex.resize(126); },
       {Status::Invalid, "签名格式无效"}},
      {"signature changed",
       [](RedactionReport& r) { r.signature->signature_hex[0] ^= 1; },
       {Status::Invalid, mismatch}},
      {"no signature block", [](RedactionReport& r) { r.signature.reset(); }, {Status::Unsigned, ""}},
  };
  for (const auto& c : cases) {
    RedactionReport r = signed_report;
    c.change(r);
    EXPECT_EQ(r.verify(), c.expected) << c.name;
  }

  RedactionReport upper = signed_report;
  for (auto* text : {&upper.signature->public_key_hex, &upper.signature->signature_hex}) {
    for (char& ch : *text) {
      if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    }
  }
  EXPECT_EQ(upper.verify(), (Verification{Status::Valid, upper.signature->public_key_hex}));
  EXPECT_NE(upper.signature->public_key_hex, key);
  EXPECT_NE(upper.signature->signature_hex, sig);
}

TEST(ReportRead, ReadsBackWhatWasWrittenAndStillVerifies) {
  for (RedactionReport r : {minimal(), full()}) {
    r.sign(seed_of(3));
    auto back = RedactionReport::from_json(r.to_json());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, r);

    // Re-indented, keys reversed, unknown keys added anywhere: the same record, still valid.
    auto j = ordered_json::parse(r.to_json());
    ordered_json reversed = ordered_json::object();
    reversed["zz_unknown"] = {{"a", {1, nullptr, "x"}}};
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) reversed[*k] = j[*k];
    reversed["input"]["extra"] = 1.5;
    reversed["signature"]["note"] = nullptr;
    auto moved = RedactionReport::parse(reversed.dump(4));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, r);
    EXPECT_EQ(moved->verify().status, Status::Valid);
  }
}

TEST(ReportRead, ArrayFormNeedsAllTwentyTwoValues) {
  RedactionReport r = full();
  r.sign(seed_of(9));
  const auto j = ordered_json::parse(r.to_json());
  ordered_json values = ordered_json::array();
  for (const auto& [k, v] : j.items()) values.push_back(v);
  ASSERT_EQ(values.size(), 22u);
  auto back = RedactionReport::from_json(values.dump());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, r);

  values.erase(values.size() - 1);
  const auto short_array = RedactionReport::from_json(values.dump());
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message,
            "invalid length 21, expected struct RedactionReport with 22 elements");

  values.push_back(nullptr);
  values.push_back(1);
  EXPECT_EQ(RedactionReport::from_json(values.dump()).error().message, "trailing characters");
}

// Faults of a report file, worded as `parse` returns them.
TEST(ReportRead, RefusesMalformedReportsWithMessageAndPlace) {
  const std::string base = minimal().to_json();  // 26 lines; "signature" on line 25
  const auto with = [&](const std::string& replace, const std::string& by) {
    std::string text = base;
    text.replace(text.find(replace), replace.size(), by);
    return text;
  };
  const auto without_input = [&] {
    std::string text = base;
    const auto from = text.find("  \"input\"");
    text.erase(from, text.find("  \"output\"") - from);
    return text;
  };
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"%PD", "expected value at line 1 column 1"},
      {" %PDF-1.5", "expected value at line 1 column 2"},
      {without_input(), "missing field `input` at line 21 column 1"},
      {with("\"signature\": null", "\"review\": null, \"review\": {}"),
       "duplicate field `review` at line 25 column 26"},
      {with("\"signature\": null", "\"date_shift\": null"),
       "invalid type: null, expected a boolean at line 25 column 20"},
      {with("\"schema\": 1", "\"schema\": 4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 2 column 22"},
      {with("\"schema\": 1", "\"schema\": 4294967295"), "(read)"},
      {with("\"replaced\": 0", "\"replaced\": -1"),
       "invalid value: integer `-1`, expected u64 at line 19 column 16"},
      {with("\"replaced\": 0", "\"replaced\": 1.0"),
       "invalid type: floating point `1.0`, expected u64 at line 19 column 17"},
      {with("\"replaced\": 0", "\"replaced\": \"0\""),
       "invalid type: string \"0\", expected u64 at line 19 column 17"},
      {with("\"categories\": []", "\"categories\": {}"),
       "invalid type: map, expected a sequence at line 23 column 16"},
      {with("\"categories\": []", "\"categories\": [null]"),
       "invalid type: null, expected struct CategoryCount at line 23 column 21"},
      {with("\"signature\": null",
            "\"pdf\": {\"vector_pages\": 0, \"raster_pages\": 0, \"fallbacks\": [{\"page\": 1}]}"),
       "missing field `detail` at line 25 column 73"},
      {with("\"signature\": null",
            "\"pdf\": {\"vector_pages\": 0, \"raster_pages\": 0, \"fallbacks\": [[1]]}"),
       "invalid length 2, expected struct PdfPageFallback with 3 elements at line 25 column 65"},
      {with("\"signature\": null",
            "\"pdf\": {\"vector_pages\": 0, \"raster_pages\": 0, \"fallbacks\": [], \"ocr_pages\": null}"),
       "invalid type: null, expected a sequence at line 25 column 82"},
      {base + " x", "trailing characters at line 26 column 3"},
      {"true", "invalid type: boolean `true`, expected struct RedactionReport at line 1 column 4"},
      {"\"r\"", "invalid type: string \"r\", expected struct RedactionReport at line 1 column 3"},
  };
  for (const auto& c : cases) {
    const auto r = RedactionReport::parse(c.text);
    EXPECT_EQ(r ? std::string("(read)") : r.error(), c.error) << c.text;
  }
}

TEST(ReportRead, AbsentOptionalKeysReadAtTheirAbsentValues) {
  const std::string base = minimal().to_json();
  const auto with = [&](const std::string& by) {
    std::string text = base;
    text.replace(text.find("\"signature\": null"), 17, by);
    return text;
  };
  const auto unsigned_report = RedactionReport::from_json(with("\"hidden\": 1"));  // no signature key
  ASSERT_TRUE(unsigned_report);
  EXPECT_EQ(*unsigned_report, minimal());
  EXPECT_EQ(unsigned_report->verify().status, Status::Unsigned);

  const auto nulls = RedactionReport::from_json(with(
      "\"pdf\": null, \"review\": null, \"report_lang\": null, \"overlay_id\": null, \"signature\": null"));
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_EQ(*nulls, minimal());

  const auto pdf =
      RedactionReport::from_json(with("\"pdf\": {\"vector_pages\": 1, \"raster_pages\": 0, \"fallbacks\": "
                                      "[{\"page\": 2, \"detail\": \"d\"}]}, "
                                      "\"date_shift\": false"));
  ASSERT_TRUE(pdf) << pdf.error().text();
  EXPECT_EQ(pdf->pdf, (report::PdfPagesSummary{1, 0, {{2, "", "d"}}, {}, {}}));
  EXPECT_FALSE(pdf->date_shift);
}

TEST(ReportRead, PdfBytesAreNotReadAsJson) {
  const auto r = RedactionReport::parse("%PDF-1.5\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("line"), std::string::npos);
}

}  // namespace
