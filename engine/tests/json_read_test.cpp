#include "engine/src/json_read.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace jrtest {

struct Inner {
  bool a = false;
  std::uint64_t b = 0;
  std::vector<std::string> c;
};

struct Outer {
  std::vector<Inner> inner;
};

struct Mixed {
  std::int32_t i = 0;
  std::uint8_t small = 0;
  double f = 0;
  std::optional<std::string> note;
  std::map<std::string, std::uint32_t> counts;
  std::string tag = "default";
};

const json_read::Record<Inner>& json_record(const Inner*) {
  static const json_read::Record<Inner> r("Inner", {
                                                       json_read::field("a", &Inner::a),
                                                       json_read::field("b", &Inner::b),
                                                       json_read::field("c", &Inner::c),
                                                   });
  return r;
}

const json_read::Record<Outer>& json_record(const Outer*) {
  static const json_read::Record<Outer> r("Outer", {json_read::field("inner", &Outer::inner)});
  return r;
}

const json_read::Record<Mixed>& json_record(const Mixed*) {
  static const json_read::Record<Mixed> r("Mixed", {
                                                       json_read::field("i", &Mixed::i),
                                                       json_read::field("small", &Mixed::small),
                                                       json_read::field("f", &Mixed::f),
                                                       json_read::field("note", &Mixed::note),
                                                       json_read::field("counts", &Mixed::counts),
                                                       json_read::field_or_default("tag", &Mixed::tag),
                                                   });
  return r;
}

enum class Style : std::uint8_t { Judgment, Label, Mask };

const json_read::Variants<Style>& json_variants(const Style*) {
  static const json_read::Variants<Style> v({
      {"Judgment", Style::Judgment},
      {"Label", Style::Label},
      {"Mask", Style::Mask},
  });
  return v;
}

// A type that reads itself: a text kept in upper case.
struct Shout {
  std::string text;
};

class ShoutFrame final : public json_read::Frame {
 public:
  explicit ShoutFrame(Shout& target) : target_(target) {}
  Step on(json_read::Cursor& cursor, const json_read::Event& e) override {
    if (e.type != json_read::Event::Type::String)
      return json_read::detail::invalid_type(cursor, e, "a shout");
    for (char c : e.text) target_.text += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return {Next::Done, nullptr};
  }

 private:
  Shout& target_;
};

std::unique_ptr<json_read::Frame> json_frame(Shout& s) { return std::make_unique<ShoutFrame>(s); }

struct Styled {
  Style style = Style::Label;
  std::vector<Shout> shouts;
};

const json_read::Record<Styled>& json_record(const Styled*) {
  static const json_read::Record<Styled> r("Styled",
                                           {
                                               json_read::field("style", &Styled::style),
                                               json_read::field_or_default("shouts", &Styled::shouts),
                                           });
  return r;
}

// Refuses keys it does not declare; keeps its objects unread.
struct Strict {
  std::string id;
  std::vector<json_read::RawObject> items;
};

const json_read::Record<Strict>& json_record(const Strict*) {
  static const json_read::Record<Strict> r("Strict",
                                           {json_read::field("id", &Strict::id),
                                            json_read::field_or_default("items", &Strict::items)},
                                           json_read::UnknownKeys::Refuse);
  return r;
}

}  // namespace jrtest

namespace {

using jrtest::Inner;
using jrtest::Mixed;
using jrtest::Outer;

template <typename T>
std::string error_of(const std::string& text) {
  auto r = json_read::read<T>(text);
  return r ? "(read)" : r.error().text();
}

TEST(JsonRead, ReadsDeclaredRecordsAndSkipsUnknownKeys) {
  auto m = json_read::read<Mixed>(
      R"({"x": {"deep": [1, {"y": null}]}, "i": -7, "small": 255, "f": 2, "note": "n\u00e9",)"
      "\n"
      R"( "counts": {"a": 1, "b": 2, "a": 3}, "z": [], "tag": "t"} )");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->i, -7);
  EXPECT_EQ(m->small, 255);
  EXPECT_EQ(m->f, 2.0);
  EXPECT_EQ(m->note, "né");
  EXPECT_EQ(m->counts, (std::map<std::string, std::uint32_t>{{"a", 3}, {"b", 2}}));  // last value kept
  EXPECT_EQ(m->tag, "t");

  // Absent optional reads as none, absent defaulted key keeps the default; null is none.
  auto n = json_read::read<Mixed>(R"({"i": 0, "small": 0, "f": 0.5, "counts": {}, "note": null})");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(n->note, std::nullopt);
  EXPECT_EQ(n->tag, "default");

  // The array form: values in key order, trailing defaulted keys may be left out.
  auto a = json_read::read<Mixed>(R"([1, 2, 3.5, "n", {"k": 4}])");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->f, 3.5);
  EXPECT_EQ(a->counts.at("k"), 4u);
  EXPECT_EQ(a->tag, "default");
}

// Messages and places of syntax faults, as the reader words them.
TEST(JsonRead, SyntaxFaultsNameTheFaultAndPlace) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[ ", "EOF while parsing a list at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[]a", "trailing characters at line 1 column 3"},
      {"[] \n [", "trailing characters at line 2 column 2"},
      {"[}", "expected value at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"[\"a\\qb\"]", "invalid escape at line 1 column 5"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"ab", "EOF while parsing a string at line 1 column 4"},
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
      {"\xef\xbb\xbf[]", "expected value at line 1 column 1"},  // no byte-order mark skipped
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<std::vector<double>>(c.text), c.error) << c.text;

  const struct {
    const char* text;
    const char* error;
  } objects[] = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1", "key must be a string at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":]", "expected value at line 1 column 6"},
      {"{\n  \"a\": 1,\n  x}", "key must be a string at line 3 column 3"},
  };
  for (const auto& c : objects) EXPECT_EQ(error_of<Outer>(c.text), c.error) << c.text;
}

// The record's own faults: wrong kinds, missing and repeated keys, short and long arrays.
TEST(JsonRead, RecordFaultsNameTheFaultAndPlace) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected struct Outer at line 1 column 1"},
      {"\"hello\"", "invalid type: string \"hello\", expected struct Outer at line 1 column 7"},
      {"null", "invalid type: null, expected struct Outer at line 1 column 4"},
      {"{\"inner\": true}", "invalid type: boolean `true`, expected a sequence at line 1 column 14"},
      {"{\"inner\": {}}", "invalid type: map, expected a sequence at line 1 column 10"},
      {"{}", "missing field `inner` at line 1 column 2"},
      {R"({"inner": [{"b": 42, "c": []}]})", "missing field `a` at line 1 column 29"},
      {R"({"inner": [], "inner" : []})", "duplicate field `inner` at line 1 column 22"},
      {R"({"inner": null, "inner": []})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"inner": [[true, 1]]})",
       "invalid length 2, expected struct Inner with 3 elements at line 1 column 20"},
      {R"({"inner": [[true, 1, [], 5]]})", "trailing characters at line 1 column 26"},
      {R"({"inner": [{"a": 1}]})", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"({"inner": [{"a": true, "b": -1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {R"({"inner": [{"a": true, "b": "1"}]})",
       "invalid type: string \"1\", expected u64 at line 1 column 31"},
      {R"({"inner": [{"a": true, "b": 1, "c": [null]}]})",
       "invalid type: null, expected a string at line 1 column 41"},
      {"{\"inner\": [[true, \"a\\\"b\\n\\u200b\\u0301\"]]}",
       "invalid type: string \"a\\\"b\\n\\u{200b}\\u{301}\", expected u64 at line 1 column 38"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Outer>(c.text), c.error) << c.text;
}

TEST(JsonRead, NumbersAreCheckedAgainstTheMemberType) {
  const struct {
    const char* value;  // for Inner.b (u64), unless `mixed`
    const char* error;
  } cases[] = {
      {"18446744073709551615", "(read)"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"1.0", "invalid type: floating point `1.0`, expected u64"},
      {"-0", "invalid type: floating point `-0.0`, expected u64"},
      {"1e30", "invalid type: floating point `1e30`, expected u64"},
      {"1e15", "invalid type: floating point `1000000000000000.0`, expected u64"},
      {"1e16", "invalid type: floating point `1e16`, expected u64"},
      {"123.456", "invalid type: floating point `123.456`, expected u64"},
      {"0.00001", "invalid type: floating point `0.00001`, expected u64"},
      {"0.000001", "invalid type: floating point `1e-6`, expected u64"},
      {"-1.5E-7", "invalid type: floating point `-1.5e-7`, expected u64"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"a": true, "c": [], "b": )") + c.value + "}";
    std::string got = error_of<Inner>(text);
    if (got != "(read)") got = got.substr(0, got.find(" at line"));
    EXPECT_EQ(got, c.error) << c.value;
  }
  EXPECT_EQ(error_of<Mixed>(R"({"i": -2147483649})"),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 17");
  EXPECT_EQ(error_of<Mixed>(R"({"i": 1, "small": 256})"),
            "invalid value: integer `256`, expected u8 at line 1 column 21");
}

TEST(JsonRead, EnumerationsAndCustomFramesReadThroughTheirDeclarations) {
  const auto a = json_read::read<jrtest::Styled>(R"({"style": "Mask", "shouts": ["hi", "Ok"]})");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->style, jrtest::Style::Mask);
  ASSERT_EQ(a->shouts.size(), 2u);
  EXPECT_EQ(a->shouts[1].text, "OK");
  const auto b = json_read::read<jrtest::Styled>(R"({"style": {"Judgment": null}})");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->style, jrtest::Style::Judgment);

  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"style": "Other"})",
       "unknown variant `Other`, expected one of `Judgment`, `Label`, `Mask` at line 1 column 17"},
      {R"({"style": {"Other": null}})",
       "unknown variant `Other`, expected one of `Judgment`, `Label`, `Mask` at line 1 column 18"},
      {R"({"style": 5})", "expected value at line 1 column 11"},
      {R"({"style": {"Label": 1}})", "invalid type: integer `1`, expected unit at line 1 column 21"},
      {R"({"style": "Label", "shouts": [1]})",
       "invalid type: integer `1`, expected a shout at line 1 column 31"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<jrtest::Styled>(c.text), c.error) << c.text;
}

TEST(JsonRead, NestingIsCappedOnlyByDepth) {
  const auto nested = [](std::size_t arrays) {
    return "{\"z\": " + std::string(arrays, '[') + std::string(arrays, ']') + ", \"inner\": []}";
  };
  EXPECT_TRUE(json_read::read<Outer>(nested(json_read::MAX_DEPTH - 1)));
  EXPECT_EQ(error_of<Outer>(nested(json_read::MAX_DEPTH)), "recursion limit exceeded at line 1 column 134");
  // Far past the cap: no stack growth, a clear error.
  EXPECT_EQ(error_of<Outer>(nested(100000)), "recursion limit exceeded at line 1 column 134");
}

TEST(JsonRead, RefusedUnknownKeysAndRawObjects) {
  const std::string text = R"({"id": "x", "items": [{"a": [1, {"b": {}}]}, {} ]})";
  const auto a = json_read::read<jrtest::Strict>(text);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_EQ(a->items.size(), 2u);
  EXPECT_EQ(a->items[0].in(text), R"({"a": [1, {"b": {}}]})");
  EXPECT_EQ(a->items[1].in(text), "{}");
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"id": "x", "extra": 1})", "unknown field `extra`, expected `id` or `items` at line 1 column 19"},
      {R"({"items": [{"a": 1}, 2], "id": "x"})", "invalid type: integer `2`, expected a map at line 1 column 22"},
      {R"({"items": [{"a": ]}], "id": "x"})", "expected value at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<jrtest::Strict>(c.text), c.error) << c.text;
}

}  // namespace
