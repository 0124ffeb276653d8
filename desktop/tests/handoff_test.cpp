#include "desktop/src/handoff.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/messages.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using vault_test::Scratch;
using vault_test::slurp;
using vault_test::spit;

const handoff::HandoffFacts FACTS{"0.22.0", "0.5.1", "upload", "label"};

TEST(BuildUrl, AddsPairsBeforeTheFragment) {
  struct Case {
    const char* endpoint;
    handoff::HandoffFacts facts;
    const char* want;
  };
  const Case cases[] = {
      {"https://h.example/ask?x=1#frag", FACTS,
       "https://h.example/ask?x=1&from=desktop&rules=0.22.0&app=0.5.1&preset=upload&style=label#frag"},
      {"https://h.example/ask#", {}, "https://h.example/ask?from=desktop#"},
      {"  https://h.example/ask  ", {"", "", "share", ""}, "https://h.example/ask?from=desktop&preset=share"},
      {"https://h", {"r 1", "é", "", ""}, "https://h?from=desktop&rules=r%201&app=%C3%A9"},
  };
  for (const Case& c : cases) {
    auto url = handoff::build_url(c.endpoint, c.facts);
    ASSERT_TRUE(url) << c.endpoint << ": " << url.error();
    EXPECT_EQ(*url, c.want) << c.endpoint;
  }
}

TEST(BuildUrl, RefusesAddressesThatAreNotPlainHttps) {
  messages::UI_LANG = 1;
  const char* bad[] = {
      "http://h/ask",   "HTTPS://h/ask", "https://",    "https:///ask",       "https://h/a b",
      "https://h/a\tb", "https://h/\"",  "https://h/'", "https://h/a\u3000b", ""};
  for (const char* endpoint : bad) {
    auto url = handoff::build_url(endpoint, FACTS);
    ASSERT_FALSE(url) << endpoint;
    EXPECT_EQ(url.error(), "The Zoreradi page address must be an https link: " + std::string(endpoint));
  }
}

TEST(Encode, EscapesEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(handoff::encode("a b"), "a%20b");
  EXPECT_EQ(handoff::encode("é"), "%C3%A9");
  EXPECT_EQ(handoff::encode("A-z.0_9~/?&=%"), "A-z.0_9~%2F%3F%26%3D%25");
}

TEST(HandoffFacts, TakesOnlyStringMembers) {
  EXPECT_EQ(handoff::HandoffFacts::from_report(
                R"({"rules_version":7,"app_version":"0.5.1","preset":null,"placeholder_style":"label"})"),
            (handoff::HandoffFacts{"", "0.5.1", "", "label"}));
  EXPECT_EQ(handoff::HandoffFacts::from_report(R"(["0.22.0"])"), handoff::HandoffFacts{});
  EXPECT_EQ(handoff::HandoffFacts::from_report("{not json"), handoff::HandoffFacts{});
}

// Records what the commands asked to start; each operation can be made to fail.
struct FakeLauncher {
  std::vector<std::string> calls;
  bool reveal_fails = false;
  bool open_fails = false;

  handoff::Launcher launcher() {
    return {
        [this](const fs::path& p) -> host::Result<void> {
          if (open_fails) return std::unexpected("no handler");
          calls.push_back("open " + p.string());
          return {};
        },
        [this](std::string_view url) -> host::Result<void> {
          if (open_fails) return std::unexpected("no browser");
          calls.push_back("url " + std::string(url));
          return {};
        },
        [this](const fs::path& p) -> host::Result<void> {
          if (reveal_fails) return std::unexpected("no file manager");
          calls.push_back("reveal " + p.string());
          return {};
        },
    };
  }
};

class HandoffCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    messages::UI_LANG = 1;
    app_.data_dir = dir_.path() / "data";
    fs::create_directories(out() / "Reports");
    fs::create_directories(dir_.path() / "Restored");
    fs::create_directories(dir_.path() / "restored");
  }
  fs::path out() const { return dir_.path() / "Redacted"; }
  // An output with its report in "Reports".
  fs::path output(const std::string& name, std::string_view report = R"({"preset":"upload"})") {
    spit(out() / name, "x");
    spit(out() / "Reports" / (name + ".report.json"), report);
    return out() / name;
  }

  Scratch dir_;
  host::App app_;
  FakeLauncher fake_;
};

TEST_F(HandoffCommands, OpenOutputChoosesTheCheckByName) {
  const fs::path upper_ext = output("x.redacted.DOCX");
  const fs::path upper_stem = output("x.REDACTED.docx");
  const fs::path no_report = output("gone.redacted.txt");
  fs::remove(out() / "Reports" / "gone.redacted.txt.report.json");
  spit(dir_.path() / "Restored" / "y.refilled.pdf", "x");
  spit(dir_.path() / "Restored" / "y.refilled.docx", "x");
  spit(dir_.path() / "restored" / "z.refilled.docx", "x");
  spit(out() / "y.refilled.docx", "x");

  const std::string not_ours = "Only a redacted file this app wrote can be opened here: ";
  struct Case {
    fs::path path;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {upper_ext, ""},
      {upper_stem, not_ours + upper_stem.string()},
      {no_report, "The redacted file is no longer there (moved, renamed or deleted): " + no_report.string()},
      {out() / "never.redacted.md", "The redacted file is no longer there (moved, renamed or deleted): " +
                                        (out() / "never.redacted.md").string()},
      {dir_.path() / "Restored" / "y.refilled.pdf",
       not_ours + (dir_.path() / "Restored" / "y.refilled.pdf").string()},
      {out() / "y.refilled.docx", not_ours + (out() / "y.refilled.docx").string()},
      {dir_.path() / "Restored" / "y.refilled.docx", ""},
      {dir_.path() / "restored" / "z.refilled.docx", ""},
      {dir_.path() / "Restored" / "w.refilled.docx",
       "The restored file is no longer there (moved, renamed or deleted): " +
           (dir_.path() / "Restored" / "w.refilled.docx").string()},
  };
  for (const Case& c : cases) {
    for (const bool show : {false, true}) {
      fake_.calls.clear();
      auto r = show ? handoff::reveal_output(c.path, fake_.launcher())
                    : handoff::open_output(c.path, fake_.launcher());
      if (c.want.empty()) {
        ASSERT_TRUE(r) << c.path << ": " << r.error();
        ASSERT_EQ(fake_.calls.size(), 1u);
        EXPECT_EQ(fake_.calls[0], (show ? "reveal " : "open ") + c.path.string());
      } else {
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.want);
        EXPECT_TRUE(fake_.calls.empty()) << c.path;
      }
    }
  }
}

TEST_F(HandoffCommands, OpenFailureIsWorded) {
  fake_.open_fails = true;
  auto r = handoff::open_output(output("a.redacted.pdf"), fake_.launcher());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not open the file: no handler");
}

TEST_F(HandoffCommands, RevealFailureNamesTheFolderNotTheBusError) {
  fake_.reveal_fails = true;
  const fs::path doc = output("a.redacted.pdf");
  auto r = handoff::reveal_output(doc, fake_.launcher());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No file manager answered and the folder could not be opened. The file is in: " +
                           doc.parent_path().string());
}

TEST_F(HandoffCommands, SendRevealsThenOpensThePage) {
  const fs::path doc =
      output("a.redacted.docx", R"({"rules_version":"0.22.0","app_version":"0.5.1","preset":"upload",)"
                                R"("placeholder_style":"label","rules":{"count":3}})");
  auto url = handoff::send_to_zoreradi(app_, doc, fake_.launcher());
  ASSERT_TRUE(url) << url.error();
  const std::string want = std::string(handoff::DEFAULT_ENDPOINT) +
                           "?from=desktop&rules=0.22.0&app=0.5.1&preset=upload&style=label";
  EXPECT_EQ(*url, want);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"reveal " + doc.string(), "url " + want}));
}

TEST_F(HandoffCommands, SendOfAMissingPathOpensOnlyThePage) {
  auto url = handoff::send_to_zoreradi(app_, out() / "nothing.redacted.docx", fake_.launcher());
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, std::string(handoff::DEFAULT_ENDPOINT) + "?from=desktop");
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"url " + *url});
}

TEST_F(HandoffCommands, PageStaysClosedWhenTheFolderCannotBeShown) {
  fake_.reveal_fails = true;
  const fs::path doc = output("a.redacted.txt");
  auto url = handoff::send_to_zoreradi(app_, doc, fake_.launcher());
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "No file manager answered and the folder could not be opened. The file is in: " +
                             doc.parent_path().string());
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(HandoffCommands, EndpointIsStoredTrimmedAndClearedByBlanks) {
  auto dto = handoff::set_handoff_endpoint(app_, "  https://mine.example/ask?k=v  ");
  ASSERT_TRUE(dto) << dto.error();
  EXPECT_EQ(
      dto->to_json(),
      R"({"endpoint":"https://mine.example/ask?k=v","defaultEndpoint":"https://app.zoreradi.example/ask"})");
  auto url = handoff::send_to_zoreradi(app_, out() / "none.redacted.md", fake_.launcher());
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://mine.example/ask?k=v&from=desktop");

  auto refused = handoff::set_handoff_endpoint(app_, " http://mine.example/ask ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The Zoreradi page address must be an https link: http://mine.example/ask");
  EXPECT_EQ(handoff::get_handoff(app_)->endpoint, "https://mine.example/ask?k=v");

  for (const std::optional<std::string>& clear :
       {std::optional<std::string>(" \t "), std::optional<std::string>()}) {
    handoff::set_handoff_endpoint(app_, "https://mine.example/ask");
    auto cleared = handoff::set_handoff_endpoint(app_, clear);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(cleared->to_json(),
              R"({"endpoint":null,"defaultEndpoint":"https://app.zoreradi.example/ask"})");
  }
}

}  // namespace
