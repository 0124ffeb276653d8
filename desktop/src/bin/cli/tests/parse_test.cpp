#include "desktop/src/bin/cli/cli.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

// A compact dump of parsed arguments: "cmd|pos,pos|opt=value,...|flag,...".
std::string dump(const cli::Args& a) {
  std::string out = a.command + "|";
  for (std::size_t i = 0; i < a.positional.size(); ++i) out += (i ? "," : "") + a.positional[i];
  out += "|";
  bool first = true;
  for (const auto& [k, v] : a.options) out += (std::exchange(first, false) ? "" : ",") + k + "=" + v;
  out += "|";
  first = true;
  for (const auto& f : a.flags) out += (std::exchange(first, false) ? "" : ",") + f;
  return out;
}

TEST(ParseArgs, Grammar) {
  struct Case {
    Words args;
    std::string parsed;
  };
  const Case CASES[] = {
      {{}, "|||"},
      {{"matters"}, "matters|||"},
      {{"--json", "matter", "new", "A B", "extra"}, "matter|new,A B,extra||json"},
      {{"--matter=a=b", "deny"}, "deny||matter=a=b|"},
      {{"--matter", "--json", "deny"}, "deny||matter=--json|"},
      {{"--matter", "", "deny"}, "deny||matter=|"},
      {{"--json=no", "-h"}, "|||help,json"},
      {{"-", "-x", "-hh", "--preset", "share", "x", "--preset", "red_team"}, "-|-x,-hh,x|preset=red_team|"},
      {{"--help"}, "|||help"},
      {{"--style=", "a"}, "a||style=|"},
      // File names are bytes: the file of a file command, and every path of batch.
      {{"apply", "bad\xff.txt", "--matter", "m"}, "apply|bad\xff.txt|matter=m|"},
      {{"--json", "detect", "\xfe"}, "detect|\xfe||json"},
      {{"refill", "a\xc3"}, "refill|a\xc3||"},
      {{"verify", "r\xff.json"}, "verify|r\xff.json||"},
      {{"batch", "ok", "\xff", "d\xfe/"}, "batch|ok,\xff,d\xfe/||"},
  };
  for (const Case& c : CASES) {
    auto parsed = cli::parse_args(c.args);
    ASSERT_TRUE(parsed.has_value()) << testing::PrintToString(c.args) << ": " << parsed.error();
    EXPECT_EQ(dump(*parsed), c.parsed) << testing::PrintToString(c.args);
  }
}

TEST(ParseArgs, Failures) {
  struct Case {
    Words args;
    std::string message;
  };
  const Case CASES[] = {
      {{"--"}, "unknown option --"},
      {{"--=x"}, "unknown option --"},
      {{"matters", "--bogus=1"}, "unknown option --bogus"},
      {{"--HELP"}, "unknown option --HELP"},
      {{"--lang"}, "--lang needs a value"},
      {{"deny", "--matter"}, "--matter needs a value"},
      {{"--matter", "a", "--help", "--bogus"}, "unknown option --bogus"},  // parsing comes before help
      {{"ok", "\xff"}, "argument 2 is not UTF-8 text"},
      // Only a path may be other bytes: not the command word, an option's value or another word.
      {{"\xff", "x"}, "argument 1 is not UTF-8 text"},
      {{"apply", "a.txt", "\xff"}, "argument 3 is not UTF-8 text"},
      {{"apply", "a.txt", "--matter", "\xff"}, "argument 4 is not UTF-8 text"},
      {{"detect", "--matter=\xff", "a.txt"}, "argument 2 is not UTF-8 text"},
      {{"matter", "new", "\xff"}, "argument 3 is not UTF-8 text"},
      {{"usage", "export", "\xff.csv"}, "argument 3 is not UTF-8 text"},
      {{"--\xff"}, "argument 1 is not UTF-8 text"},
  };
  for (const Case& c : CASES) {
    auto parsed = cli::parse_args(c.args);
    ASSERT_FALSE(parsed.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error(), c.message);
  }
}

TEST(Quoted, EscapesAndNonPrintables) {
  struct Case {
    std::string word;
    std::string shown;
  };
  const Case CASES[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x01\x7f\u0085", "\"\\u{1}\\u{7f}\\u{85}\""},                              // Cc
      {"a\u200bb\u00ad\ufeff", "\"a\\u{200b}b\\u{ad}\\u{feff}\""},                 // Cf
      {"\ue000\U000F0000", "\"\\u{e000}\\u{f0000}\""},                             // Co
      {"\u0378\U000E0080", "\"\\u{378}\\u{e0080}\""},                              // Cn
      {"\u2028\u2029", "\"\\u{2028}\\u{2029}\""},                                  // Zl, Zp
      {" \u00a0\u3000张伟 é\u0301\ufffd", "\" \u00a0\u3000张伟 é\u0301\ufffd\""},  // Zs, Mn, So stay
      {"\xff", "\"\\u{fffd}\""},                                                   // a malformed byte
  };
  for (const Case& c : CASES) EXPECT_EQ(cli::quoted_form(c.word), c.shown) << testing::PrintToString(c.word);
}

TEST(CtxOptions, TicksPresetReportLang) {
  auto args = [](Words words) { return cli::parse_args(words).value(); };
  EXPECT_EQ(cli::Ctx::ticks(args({})).value(), cli::Ticks::Defaults);
  EXPECT_EQ(cli::Ctx::ticks(args({"--ticks", "all"})).value(), cli::Ticks::All);
  EXPECT_EQ(cli::Ctx::ticks(args({"--ticks", "All"})).error().message,
            "--ticks must be auto or all, not \"All\"");
  EXPECT_EQ(cli::Ctx::preset(args({})).value(), "upload");
  EXPECT_EQ(cli::Ctx::preset(args({"--preset", "share", "--preset", "red_team"})).value(), "red_team");
  auto bad = cli::Ctx::preset(args({"--preset", "Upload"}));
  EXPECT_EQ(bad.error().message, "unknown preset: Upload");
  EXPECT_EQ(bad.error().exit_code(), 1);
  EXPECT_EQ(cli::Ctx::report_lang(args({})).value(), std::nullopt);
  EXPECT_EQ(cli::Ctx::report_lang(args({"--report-lang="})).value(), std::optional<std::string>(""));
  EXPECT_EQ(cli::Ctx::report_lang(args({"--report-lang", "auto"})).value(),
            std::optional<std::string>("auto"));
  // A refused value is shown in the tool's quoted form, format and separator characters escaped.
  const struct {
    const char* value;
    const char* shown;
  } REFUSED[] = {
      {"DE", "\"DE\""},
      {"\u200b", "\"\\u{200b}\""},
      {"a\u2028b", "\"a\\u{2028}b\""},
      {"\ue000", "\"\\u{e000}\""},
  };
  for (const auto& r : REFUSED) {
    const auto refused = cli::Ctx::report_lang(args({"--report-lang", r.value}));
    EXPECT_EQ(refused.error().message,
              std::string("report language must be auto, zh, en, es or fr, not ") + r.shown)
        << testing::PrintToString(std::string(r.value));
    EXPECT_EQ(refused.error().exit_code(), 1);
  }
}

}  // namespace
