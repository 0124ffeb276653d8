// Black-box tests of e-mail outputs where a value could pass unseen: text a reader keeps outside the
// message's paragraphs, and parts the tool does not read. The built program runs on messages made
// here; a written output is read back by Python's email package (every header and part decoded) and
// its bytes are searched; a refused one leaves nothing behind.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "engine/tests/support/eml_oracle.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string message(std::string_view type_and_body) {
  return "From: clerk@firm.test\nTo: desk@firm.test\nSubject: Files\nMIME-Version: 1.0\n" +
         std::string(type_and_body);
}

std::string mixed(std::string_view second_part, std::string_view preamble = "",
                  std::string_view epilogue = "") {
  return message("Content-Type: multipart/mixed; boundary=\"BB\"\n\n" + std::string(preamble) +
                 "--BB\nContent-Type: text/plain\n\nSee below.\n--BB\n" + std::string(second_part) +
                 "\n--BB--\n" + std::string(epilogue));
}

// "Anna Berg" is on the matter's must-redact list; each message holds it (or the address) in one
// place. Where the tool can remove it, the output must hold it nowhere; elsewhere it refuses, unless
// what the matter learnt from earlier messages replaced each word on its own.
TEST(CliMail, ValuesOutsideTheParagraphsAreRemovedOrRefused) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", tool.matter()}).code, 0);
  const struct {
    std::string_view name;
    std::string bytes;
    bool written;  // always written; else written clean or refused
  } CASES[] = {
      {"style sheet",
       message("Content-Type: text/html\n\n<style>p::after { content: \"Anna Berg\" }</style><p>Dear Anna "
               "Berg</p>"),
       true},
      {"script only",
       message("Content-Type: text/html\n\n<p>Hello</p><script>var who = 'Anna Berg';</script>"), true},
      {"text after a closing tag in capitals",
       message("Content-Type: text/html\n\n<style>p{}</STYLE><p>Dear Anna Berg, write to "
               "anna.berg@example.com</p>"),
       true},
      {"attribute no paragraph reads",
       message("Content-Type: text/html\n\n<p aria-label=\"Anna Berg\" data-x=\"Anna&#32;Berg\">Hello</p>"),
       true},
      {"declaration and processing instruction",
       message("Content-Type: text/html\n\n<!DOCTYPE html SYSTEM \"Anna Berg\"><?pi Anna Berg?><p>Hi</p>"),
       true},
      {"attached message with UTF-8 headers",
       mixed("Content-Type: message/global\n\nFrom: x@firm.test\nSubject: For Anna Berg\n\nDear Anna Berg\n"),
       true},
      {"preamble", mixed("Content-Type: text/plain\n\nok", "For Anna Berg\n"), false},
      {"epilogue", mixed("Content-Type: text/plain\n\nok", "", "From Anna Berg\n"), false},
      {"flowed lines", message("Content-Type: text/plain; format=flowed\n\nPlease call Anna \nBerg today.\n"),
       false},
      {"inline part without a name", mixed("Content-Type: application/pdf\n\n%PDF-1.4 Anna Berg"), false},
      {"content type parameter", mixed("Content-Type: text/plain; x-author=\"Anna Berg\"\n\nok"), false},
  };
  int n = 0;
  for (const auto& c : CASES) {
    const std::string name = "m" + std::to_string(++n);
    const cli_test::Ran ran = tool.apply(name + ".eml", c.bytes);
    const fs::path out = tool.docs() / "Redacted" / (name + ".redacted.eml");
    if (ran.code != 0 && !c.written) {
      EXPECT_EQ(ran.code, 3) << c.name << "\n" << ran.out << ran.err;
      EXPECT_FALSE(fs::exists(out)) << c.name;
      continue;
    }
    ASSERT_EQ(ran.code, 0) << c.name << "\n" << ran.err;
    const std::string written = vault_test::slurp(out);
    EXPECT_EQ(lower(written).find("berg"), std::string::npos) << c.name << "\n" << written;
    EXPECT_EQ(eml_oracle::python_check(c.bytes, written, {"Anna Berg", "anna.berg@example.com"}), "")
        << c.name;
  }
}

// A part the tool does not read (an inline image without a name) is named after the summary; it is
// never passed on without a word.
TEST(CliMail, UnreadInlinePartsAreNamed) {
  cli_test::MatterTool tool("Mail");
  const cli_test::Ran ran = tool.apply(
      "logo.eml",
      mixed("Content-Type: image/png\nContent-ID: <logo>\nContent-Transfer-Encoding: base64\n\niVBORw0K"));
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.out.find(" 1 risks not fixed\n"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.err, "Not fixed: embedded object (e-mail part 2)\n");
}

}  // namespace
