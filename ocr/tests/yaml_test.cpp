#include "ocr/src/yaml.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* text;
  const char* debug;  // the parsed value's debug form
};

TEST(YamlParse, ReadsTheSubset) {
  const Case CASES[] = {
      {"", "Null"},
      {"\n  # only a comment\n\n", "Null"},
      {"---", "Null"},
      {"---\na: 1", "Map([(\"a\", Str(\"1\"))])"},
      {"\xEF\xBB\xBFk: v\r\n", "Map([(\"k\", Str(\"v\"))])"},
      {"key:\n- a\n- b", "Map([(\"key\", Seq([Str(\"a\"), Str(\"b\")]))])"},
      {"key:\nnext: 1", "Map([(\"key\", Null), (\"next\", Str(\"1\"))])"},
      {"- DecodeImage:\n    img_mode: BGR",
       "Seq([Map([(\"DecodeImage\", Map([(\"img_mode\", Str(\"BGR\"))]))])])"},
      {"- name: a\n  size: 2", "Seq([Map([(\"name\", Str(\"a\")), (\"size\", Str(\"2\"))])])"},
      {"- - a\n  - b\n- c", "Seq([Seq([Str(\"a\"), Str(\"b\")]), Str(\"c\")])"},
      {"-\n  x: 1\n-", "Seq([Map([(\"x\", Str(\"1\"))]), Null])"},
      {"k: [1, 2, 3]", "Map([(\"k\", Seq([Str(\"1\"), Str(\"2\"), Str(\"3\")]))])"},
      {"k: [ ]", "Map([(\"k\", Seq([Null]))])"},
      {"k: [a,]", "Map([(\"k\", Seq([Str(\"a\"), Null]))])"},
      {"k: [3, 48, 320] # note", "Map([(\"k\", Seq([Str(\"3\"), Str(\"48\"), Str(\"320\")]))])"},
      {"k: []\nm: {}", "Map([(\"k\", Seq([])), (\"m\", Map([]))])"},
      {"k: ~\nl: NULL\nm: null", "Map([(\"k\", Null), (\"l\", Null), (\"m\", Null)])"},
      {"k: 'it''s'", "Map([(\"k\", Str(\"it's\"))])"},
      {"k: \"a\\tb\\x41\\u00e9\\U0001F600\\_\"", "Map([(\"k\", Str(\"a\\tbAé😀\u00a0\"))])"},
      {"k: value # note", "Map([(\"k\", Str(\"value\"))])"},
      {"k: a#b", "Map([(\"k\", Str(\"a#b\"))])"},
      {"k: 'x' # note", "Map([(\"k\", Str(\"x\"))])"},
      {"k: #x", "Map([(\"k\", Str(\"#x\"))])"},
      {"url: http://x:80", "Map([(\"url\", Str(\"http://x:80\"))])"},
      {"\"a: b\": 1\n'c': 2", "Map([(\"a: b\", Str(\"1\")), (\"c\", Str(\"2\"))])"},
      {"a: &base 1\nb: *base", "Map([(\"a\", Str(\"1\")), (\"b\", Str(\"1\"))])"},
      {"a: &s\n  - x\nb: *s", "Map([(\"a\", Seq([Str(\"x\")])), (\"b\", Seq([Str(\"x\")]))])"},
      {"a: &x 1\na2: &x 2\nb: *x", "Map([(\"a\", Str(\"1\")), (\"a2\", Str(\"2\")), (\"b\", Str(\"2\"))])"},
      {"m:\n  a: 1\nn:\n  a: 1",
       "Map([(\"m\", Map([(\"a\", Str(\"1\"))])), (\"n\", Map([(\"a\", Str(\"1\"))]))])"},
      {"plain text", "Str(\"plain text\")"},
  };
  for (const Case& c : CASES) {
    const auto y = yaml::parse(c.text);
    ASSERT_TRUE(y.has_value()) << c.text << " -> " << y.error();
    EXPECT_EQ(y->debug(), c.debug) << c.text;
  }
}

struct Bad {
  const char* text;
  const char* message;
};

TEST(YamlParse, RefusesWithTheLine) {
  const Bad CASES[] = {
      {"a: 1\n---", "line 2: document markers and directives are not supported"},
      {"---\n---", "line 2: document markers and directives are not supported"},
      {"--- a", "line 1: document markers and directives are not supported"},
      {"%YAML 1.2", "line 1: document markers and directives are not supported"},
      {"a: 1\n...", "line 2: document markers and directives are not supported"},
      {"a:\n\tb: 1", "line 2: tab indentation"},
      {"- a\n  \t- b", "line 2: tab indentation"},
      {"  x: 1\ny: 2", "line 2: unexpected content at this indentation"},
      {"a: 1\n  b: 2", "line 2: unexpected indentation inside a mapping"},
      {"- a\n  - b", "line 2: unexpected indentation inside a sequence"},
      {"a: 1\nplain", "line 2: expected `key: value`"},
      {"a: 1\n\n# c\na: 2", "line 4: duplicate key \"a\""},
      {"k: [1, [2]]", "line 1: nested or quoted flow sequences are not supported"},
      {"k: ['a']", "line 1: nested or quoted flow sequences are not supported"},
      {"k: {a: 1}", "line 1: unsupported scalar \"{a: 1}\""},
      {"k: |", "line 1: unsupported scalar \"|\""},
      {"k: !!str x", "line 1: unsupported scalar \"!!str x\""},
      {"k: \"\\u41\"", "line 1: short \\x/\\u/\\U escape"},
      {"k: \"\\xé1\"", "line 1: short \\x/\\u/\\U escape"},
      {"k: \"\\uD800\"", "line 1: bad escape \\D800"},
      {"k: \"\\x4g\"", "line 1: bad escape \\4g"},
      {"k: \"\\U00110000\"", "line 1: bad escape \\00110000"},
      {"k: \"\\q\"", "line 1: unsupported escape \\q"},
      {"k: 'open", "line 1: unterminated quoted scalar (multi-line scalars are not supported)"},
      {"k: 'a' b", "line 1: content after a quoted scalar: \"b\""},
      {"b: *missing", "line 1: unknown alias *missing"},
      {"a: 1\nb: *missing", "line 2: unknown alias *missing"},
      {"k: & x", "line 1: empty anchor name"},
      {"a: 1\nb: 2\nc: {x}", "line 3: unsupported scalar \"{x}\""},
  };
  for (const Bad& c : CASES) {
    const auto y = yaml::parse(c.text);
    ASSERT_FALSE(y.has_value()) << c.text << " -> " << y->debug();
    EXPECT_EQ(y.error(), c.message) << c.text;
  }
}

TEST(YamlParse, CapsAliasExpansion) {
  // Each level holds the one before it twice: 2^30 values once expanded.
  std::string doc = "a0: &a0 x\n";
  for (int i = 1; i <= 30; ++i) {
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + "\n";
    doc += "  - *a" + std::to_string(i - 1) + "\n  - *a" + std::to_string(i - 1) + "\n";
  }
  const auto y = yaml::parse(doc);
  ASSERT_FALSE(y.has_value());
  EXPECT_TRUE(y.error().ends_with(": document too large after alias expansion")) << y.error();
}

TEST(YamlParse, CapsNesting) {
  std::string dashes;
  for (int i = 0; i < 200; ++i) dashes += "- ";
  const auto y = yaml::parse(dashes + "x");
  ASSERT_FALSE(y.has_value());
  EXPECT_EQ(y.error(), "line 1: nesting too deep");

  // Chained aliases grow depth without growing indentation.
  std::string doc = "a0: &a0 x\n";
  for (int i = 1; i <= 150; ++i)
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + "\n  - *a" + std::to_string(i - 1) + "\n";
  const auto z = yaml::parse(doc);
  ASSERT_FALSE(z.has_value());
  EXPECT_TRUE(z.error().ends_with(": nesting too deep")) << z.error();
}

TEST(YamlAccess, GetAndPath) {
  // A block mapping refuses duplicate keys, so the first-pair rule is shown on a built value.
  const yaml::Yaml m =
      yaml::Yaml::map({{"b", yaml::Yaml::map({{"c", yaml::Yaml::str("1")}})}, {"b", yaml::Yaml::str("2")}});
  ASSERT_NE(m.path({"b", "c"}), nullptr);
  EXPECT_EQ(*m.path({"b", "c"})->as_str(), "1");
  EXPECT_EQ(m.path({}), &m);
  EXPECT_EQ(m.path({"b", "c", "d"}), nullptr);
  EXPECT_EQ(m.path({"x"}), nullptr);
  EXPECT_EQ(yaml::Yaml::str("b").get("b"), nullptr);
}

TEST(YamlAccess, Numbers) {
  struct F {
    const char* text;
    std::optional<float> value;
  };
  const F CASES[] = {
      {"0.5", 0.5f},      {" 1e-3 ", 1e-3f}, {"1./255.", 1.0f / 255.0f},
      {"+2", 2.0f},       {"-.5", -0.5f},    {"5.", 5.0f},
      {" 3 / 4 ", 0.75f}, {"1e-50", 0.0f},   {"1/0", {}},
      {"inf", {}},        {"-Infinity", {}}, {"nan", {}},
      {"abc", {}},        {"1e", {}},        {".", {}},
      {"+-1", {}},        {"1/", {}},        {"1e39", {}},
      {"0x10", {}},       {"", {}},
  };
  for (const F& c : CASES) EXPECT_EQ(yaml::Yaml::str(c.text).as_f32(), c.value) << c.text;
  EXPECT_EQ(yaml::parse("[1, 2]")->as_f32(), std::nullopt);
  EXPECT_EQ(yaml::Yaml().as_f32(), std::nullopt);
}

TEST(YamlAccess, SizesAndBooleans) {
  struct U {
    const char* text;
    std::optional<std::size_t> value;
  };
  const U SIZES[] = {{"+7", 7},  {" 960 ", 960}, {"18446744073709551615", 18446744073709551615u},
                     {"-1", {}}, {"7.0", {}},    {"0x10", {}},
                     {"+", {}},  {"-", {}},      {"18446744073709551616", {}}};
  for (const U& c : SIZES) EXPECT_EQ(yaml::Yaml::str(c.text).as_usize(), c.value) << c.text;

  struct B {
    const char* text;
    std::optional<bool> value;
  };
  const B BOOLS[] = {{" Off ", false}, {"YES", true}, {"on", true}, {"y", {}}, {"1", {}}, {"oFF", {}}};
  for (const B& c : BOOLS) EXPECT_EQ(yaml::Yaml::str(c.text).as_bool(), c.value) << c.text;
}

TEST(YamlQuoted, EscapesControls) {
  EXPECT_EQ(yaml::quoted("a\"b\\c\n\r\t"), "\"a\\\"b\\\\c\\n\\r\\t\"");
  EXPECT_EQ(yaml::quoted(std::string("\0\x1b\x7f", 3)), "\"\\0\\u{1b}\\u{7f}\"");
  EXPECT_EQ(yaml::quoted("中文"), "\"中文\"");
}

}  // namespace
