// Black-box tests of e-mail outputs where a value could pass unseen: text a reader keeps outside the
// message's paragraphs, and parts the tool does not read. The built program runs on messages made
// here; a written output is read back by Python's email package (every header and part decoded) and
// its bytes are searched; a refused one leaves nothing behind.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <span>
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

struct Case {
  std::string_view name;
  std::string bytes;
  bool written;  // always written; else written clean or refused
};

// Applies each message: a written output holds none of the values (its bytes, and as Python's email
// package reads it); a refused one is not written.
// `needle` is searched in the output's bytes ignoring ASCII case.
void expect_clean_or_refused(const cli_test::MatterTool& tool, std::span<const Case> cases,
                             std::string_view prefix,
                             const std::vector<std::string>& values = {"Anna Berg", "anna.berg@example.com",
                                                                       "+44 20 7946 0958"},
                             std::string_view needle = "berg") {
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = std::string(prefix) + std::to_string(++n);
    const cli_test::Ran ran = tool.apply(name + ".eml", c.bytes);
    const fs::path out = tool.docs() / "Redacted" / (name + ".redacted.eml");
    if (ran.code != 0 && !c.written) {
      EXPECT_EQ(ran.code, 3) << c.name << "\n" << ran.out << ran.err;
      EXPECT_FALSE(fs::exists(out)) << c.name;
      continue;
    }
    ASSERT_EQ(ran.code, 0) << c.name << "\n" << ran.err;
    const std::string written = vault_test::slurp(out);
    EXPECT_EQ(lower(written).find(needle), std::string::npos) << c.name << "\n" << written;
    EXPECT_EQ(eml_oracle::python_check(c.bytes, written, values), "") << c.name;
  }
}

// "Anna Berg" is on the matter's must-redact list; each message holds it (or the address) in one
// place. Where the tool can remove it, the output must hold it nowhere; elsewhere it refuses, unless
// what the matter learnt from earlier messages replaced each word on its own.
TEST(CliMail, ValuesOutsideTheParagraphsAreRemovedOrRefused) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", tool.matter()}).code, 0);
  const Case CASES[] = {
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
  expect_clean_or_refused(tool, CASES, "m");
}

// A message made by Python's email package with a listed name in its preamble and in an attachment's
// file name is refused; the advice, in each language, says the value is inside a header, a part or an
// attachment of the message and names none of an Office file's items.
TEST(CliMail, RefusalAdviceNamesThePartsOfAMessage) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", tool.matter()}).code, 0);
  constexpr std::string_view MAKE = R"py(import sys
from email.message import EmailMessage
m = EmailMessage()
m["From"], m["To"], m["Subject"] = "clerk@firm.test", "desk@firm.test", "Files"
m.set_content("See the attachment.\n")
m.add_attachment(b"\x00\x01\x02", maintype="application", subtype="octet-stream", filename="x.bin")
m.preamble = "For Anna Berg\n"
sys.stdout.buffer.write(m.as_bytes())
)py";
  const cli_test::Ran made = cli_test::run_exe("/usr/bin/python3", {"-c", std::string(MAKE)}, {}, tool.docs());
  ASSERT_EQ(made.code, 0) << made.err;
  const struct Case {
    const char* lang;
    std::vector<std::string> words;  // the message's places, in that language
    std::vector<std::string> office;   // an Office file's items, in that language
  } cases[] = {
      {"zh", {"邮件头", "附件"}, {"Office", "选择窗格", "工作表"}},
      {"en", {"header", "part", "attachment"}, {"Office", "Selection Pane", "sheet name"}},
      {"es", {"encabezado", "parte", "adjunto"}, {"Office", "panel de selección", "hoja"}},
      {"fr", {"en-tête", "partie", "pièce jointe"}, {"Office", "volet Sélection", "feuille"}},
  };
  for (const Case& c : cases) {
    vault_test::spit(tool.docs() / "files.eml", made.out);
    const cli_test::Ran ran = tool.run({"apply", (tool.docs() / "files.eml").string(), "--matter", tool.matter(),
                                        "--ticks", "all", "--lang", c.lang});
    ASSERT_EQ(ran.code, 3) << ran.out << ran.err;
    EXPECT_FALSE(fs::exists(tool.docs() / "Redacted" / "files.redacted.eml"));
    for (const std::string& w : c.words) EXPECT_NE(ran.err.find(w), std::string::npos) << c.lang << ran.err;
    for (const std::string& w : c.office) EXPECT_EQ(ran.err.find(w), std::string::npos) << c.lang << ran.err;
  }
}

// Forms other mail programs write that hold a value where a reader shows it: a calendar invitation or
// card folded inside an address, a body in uuencode (as its transfer encoding, or a file in the text),
// an encoded word without its padding, an address with a comment or blanks inside, a body in UTF-7. Each is
// written without the values or refused.
TEST(CliMail, FormsOtherProgramsWriteAreReadAsTheirReadersShowThem) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", tool.matter()}).code, 0);
  const std::string invite =
      "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1@firm.test\r\nORGANIZER;CN=Clerk:mailto:"
      "clerk@firm.test\r\nATTENDEE;CN=Guest;ROLE=REQ-PARTICIPANT:mailto:anna.berg@exam\r\n ple.com\r\nEND:"
      "VEVENT\r\nEND:VCALENDAR\r\n";
  // "Dear Anna Berg, call +44 20 7946 0958." uuencoded.
  const std::string uu =
      "begin 644 note.txt\nG1&5A<B!!;FYA($)E<F<L(&-A;&P@*S0T(#(P(#<Y-#8@,#DU.\"X*\n`\nend\n";
  const Case CASES[] = {
      {"calendar invitation",
       message("Content-Type: multipart/alternative; boundary=\"AA\"\n\n--AA\nContent-Type: text/plain\n\n"
               "Invitation\n--AA\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\n\n" +
               invite + "--AA--\n"),
       true},
      {"card",
       message(
           "Content-Type: text/vcard\n\nBEGIN:VCARD\nFN:Guest\nEMAIL:anna.berg@exam\n ple.com\nEND:VCARD\n"),
       true},
      {"uuencoded body", message("Content-Type: text/plain\nContent-Transfer-Encoding: x-uuencode\n\n" + uu),
       true},
      {"uuencoded file in the text", message("Content-Type: text/plain\n\nThe note:\n\n" + uu), false},
      {"encoded word without padding",
       "From: clerk@firm.test\nTo: desk@firm.test\nSubject: =?utf-8?B?Rm9yIEFubmEgQmVyZw?=\n\nHi\n", true},
      {"comment inside an address and spaced address",
       "From: clerk@firm.test\nTo: anna.berg(Guest)@example.com\nCc: anna . berg @ example . com\nSubject: "
       "Hi\n\nHi\n",
       true},
      {"hard-wrapped body", message("Content-Type: text/plain\n\nPlease call Mrs Anna\nBerg today.\n"), true},
      {"hard-wrapped quoted reply",
       message("Content-Type: text/plain\n\nThanks.\n\n> > Please call Mrs Anna\n> > Berg today.\n"), true},
      {"UTF-7 body",
       message("Content-Type: text/plain; charset=utf-7\n\nWrite to anna.berg+AEA-example.com\n"), true},
  };
  expect_clean_or_refused(tool, CASES, "f");
}

// Bytes in another encoding than the label says, as older or misconfigured mail programs write them.
// A body in UTF-8 under a one-byte label (a default "us-ascii", or the sender's legacy code page) is
// read as the bytes spell it; a legacy body with a UTF-8 name pasted in reads two ways and is
// refused. Raw GBK bytes in a subject or a file name are read in the part's character set, or in that
// of the part before. The output holds the name in no form.
TEST(CliMail, BytesInAnotherEncodingThanTheLabelAreReadAsWritten) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(
      tool.run({"deny", "add", "Zofia Wrze\u015bniewska", "--type", "person", "--matter", tool.matter()})
          .code,
      0);
  const auto body = [](std::string_view label, std::string_view before) {
    return message("Content-Type: text/plain; charset=" + std::string(label) +
                   "\nContent-Transfer-Encoding: 8bit\n\n" + std::string(before) +
                   "Dear Zofia Wrze\u015bniewska, please call.\n");
  };
  const Case CASES[] = {
      {"us-ascii", body("us-ascii", ""), true},
      {"iso-8859-2", body("iso-8859-2", ""), true},
      {"windows-1252", body("windows-1252", ""), true},
      {"latin-1 text with a UTF-8 name", body("iso-8859-1", "Caf\xe9 au lait. "), false},
  };
  expect_clean_or_refused(tool, CASES, "u", {"Wrze\u015bniewska"}, "wrze");

  ASSERT_EQ(
      tool.run({"deny", "add", "\u5f20\u4e09\u4e30", "--type", "person", "--matter", tool.matter()}).code, 0);
  const std::string gbk_name = "\xD5\xC5\xC8\xFD\xB7\xE1";  // the name in GBK
  const Case RAW[] = {
      {"subject",
       "From: clerk@firm.test\nTo: desk@firm.test\nSubject: \xB9\xD8\xD3\xDA" + gbk_name +
           "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=gbk\nContent-Transfer-Encoding: 8bit\n\n"
           "\xC7\xEB\xB2\xE9\xCA\xD5\n",
       true},
      {"file name",
       message(
           "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain; charset=gbk\n\n"
           "\xC7\xEB\xB2\xE9\xCA\xD5\n--BB\nContent-Type: application/octet-stream; name=\"" +
           gbk_name + ".bin\"\nContent-Disposition: attachment; filename=\"" + gbk_name +
           ".bin\"\n\nxx\n--BB--\n"),
       true},
  };
  expect_clean_or_refused(tool, RAW, "g", {"\u5f20\u4e09\u4e30"}, gbk_name);
}

// A name as a reader shows it though its text spells it otherwise: a named character reference
// (HTML), an invisible character inside it (a zero-width space, a soft hyphen) in a body or subject.
TEST(CliMail, ReferencesAndInvisibleCharactersAreReadAsShown) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(
      tool.run({"deny", "add", "Zofia Wrze\u015bniewska", "--type", "person", "--matter", tool.matter()})
          .code,
      0);
  const Case CASES[] = {
      {"named reference", message("Content-Type: text/html\n\n<p>Dear Zofia Wrze&sacute;niewska,</p>\n"),
       true},
      {"soft hyphen reference",
       message("Content-Type: text/html\n\n<p>Dear Zofia Wrze&shy;\u015bniewska,</p>\n"), true},
      {"zero-width space in HTML",
       message("Content-Type: text/html; charset=utf-8\n\n<p>Dear Zofia Wrze\u200b\u015bniewska,</p>\n"),
       true},
      {"zero-width space in plain text",
       message("Content-Type: text/plain; charset=utf-8\n\nDear Zofia Wrze\u200b\u015bniewska,\n"), true},
      {"zero-width space in the subject",
       "From: clerk@firm.test\nTo: desk@firm.test\nSubject: For Zofia Wrze\u200b\u015bniewska\n\nHi\n", true},
  };
  expect_clean_or_refused(tool, CASES, "r", {"Wrze\u015bniewska"}, "wrze");
}

// An HTML body with text a reader hides inside a value: the recipient sees the value whole, so it is
// read whole; text only in the hidden part goes too. A value split between shown and hidden text (whole
// only to a reader that ignores styles) and an HTML attachment are written clean or refused. The
// oracle reads each HTML part as a browser shows it and as a reader that ignores styles shows it.
TEST(CliMail, HiddenHtmlInsideAValueIsReadAsTheReaderShowsIt) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Rosamund Quill", "--type", "person", "--matter", tool.matter()}).code,
            0);
  const auto html = [](std::string_view body) {
    return message("Content-Type: text/html\n\n" + std::string(body));
  };
  const Case CASES[] = {
      {"display none", html("<p>Dear Rosa<span style=\"display:none\">x</span>mund Quill,</p>"), true},
      {"display none in capitals, blanks, important",
       html("<p>Dear Rosa<SPAN STYLE='color:red; DISPLAY : NONE !important'>x</SPAN>mund Quill,</p>"), true},
      {"hidden attribute", html("<p>Dear Rosa<span hidden>x</span>mund Quill,</p>"), true},
      {"Outlook's hiding", html("<p>Dear Rosa<span style=\"mso-hide:all\">x</span>mund Quill,</p>"), true},
      {"hidden inside hidden",
       html("<p>Dear Rosa<span style=\"display:none\">x<span hidden>y</span>z</span>mund Quill,</p>"), true},
      {"hidden block with blocks inside",
       html("<p>Dear Rosa<div hidden>x<div>y</div><p>z</p></div>mund Quill,</p>"), true},
      {"address", html("<p>Write to rosa.quill@exam<span style=\"display:none\">x</span>ple.com</p>"), true},
      {"phone", html("<p>Call +44 20 7946<span hidden>5</span> 0958</p>"), true},
      {"value only in the hidden part",
       html("<p>Hello<span style=\"display:none\">Rosamund Quill</span></p>"), true},
      {"value split between shown and hidden text",
       html("<p>Dear Rosa<span style=\"display:none\">mund</span> Quill,</p>"), false},
      {"hidden word inside the value", html("<p>Dear <span hidden>Rosamund</span> Quill,</p>"), false},
      {"attachment",
       mixed("Content-Type: text/html\nContent-Disposition: attachment; filename=n.html\n\n"
             "<p>Dear Rosa<span style=\"display:none\">x</span>mund Quill,</p>"),
       false},
  };
  expect_clean_or_refused(tool, CASES, "h", {"Rosamund Quill", "rosa.quill@example.com", "+44 20 7946 0958"},
                          "quill");
}

// Messages as other mail programs write them, kept in data/ with the command that made each, with
// "Anna Berg" on the must-redact list: Python's email package finds no value in the output, nor does
// a search of its bytes (as written, in quoted-printable and percent forms), and it reads the same
// parts with the same content types as in the input; no checksum or length count is left stale.
TEST(CliMail, MessagesOfOtherMailProgramsKeepTheirPartsAndNoValue) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", tool.matter()}).code, 0);
  const fs::path data = fs::path(ZR_SOURCE_ROOT) / "desktop/src/bin/cli/tests/data";
  const std::vector<std::string> values = {"Anna Berg", "anna.berg@example.com", "+44 20 7946 0958"};
  const struct {
    const char* file;
    std::vector<std::string> gone;  // header lines whose counts the new bodies make wrong
    std::string names = "";         // the attachment names in the output, when they are checked
  } CASES[] = {
      // A message saved with CRLF line endings (swaks --dump-mail) forwarded whole by a program that
      // writes LF: neomutt -n -F muttrc -s "Fwd: note" -a inner.eml -- desk@firm.test < body.txt
      {"issue-81-neomutt-forwarded-crlf.eml", {}},
      // Its copy in the sent folder, with a Content-ID made of the sender's address in each part:
      // s-nail -:/ -Smta=/bin/true -Srecord=sent.mbox -Soutfolder -r "Anna Berg <anna.berg@example.com>"
      // -s "rec Anna Berg" -a inner.eml anna.berg@example.com < body.txt
      {"issue-81-snail-record-content-id.eml", {}},
      // An attachment with its checksum: mpack -s "Akte Anna Berg" -d body.txt -o out.eml "Anna Berg
      // notes.txt"
      {"issue-81-mpack-content-md5.eml", {}},
      // A sent-folder copy with mbox length counts: neomutt -n -F muttrc (record=sent.mbox, mbox_type=mbox)
      // -s "mbox Anna Berg" -- "Anna Berg <anna.berg@example.com>" < body.txt
      {"issue-81-neomutt-record-content-length.eml", {"Content-Length: 76", "Lines: 5"}},
      // An attachment name in a charset of its own (RFC 2231): LC_ALL=C s-nail -:/ -Smta=./cat.sh
      // -Sttycharset=iso-8859-1 -Ssendcharsets=iso-8859-1 -r clerk@firm.test -s $'Gr\xf6\xdfe Anna Berg'
      // -a $'Gr\xf6\xdfe Anna Berg.txt' desk@firm.test < body.txt
      {"issue-81-snail-latin1-name.eml", {}, "Größe [Person A].txt\n"},
      // A long name whose pieces split a character in two: neomutt -n -F muttrc -s "..." -a
      // "ÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜx...x Anna Berg +44 20 7946 0958.txt" -- desk@firm.test < body.txt
      {"issue-81-neomutt-split-name.eml",
       {},
       "ÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜÜxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx [Person A] [Phone A].txt\n"},
  };
  // A sent folder of two messages, the second's attachment base64 text inside the first's body for a
  // reader of one message: refused, nothing written. Two runs of the neomutt command above.
  const cli_test::Ran two =
      tool.apply("two.eml", vault_test::slurp(data / "issue-81-neomutt-record-two-messages.eml"));
  EXPECT_EQ(two.code, 3) << two.out << two.err;
  EXPECT_NE(two.err.find("a mailbox of several messages"), std::string::npos) << two.err;
  EXPECT_FALSE(fs::exists(tool.docs() / "Redacted" / "two.redacted.eml"));
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.file);
    const std::string input = vault_test::slurp(data / c.file);
    const std::string name = fs::path(c.file).stem().string();
    const cli_test::Ran ran = tool.apply(name + ".eml", input);
    ASSERT_EQ(ran.code, 0) << ran.err;
    const std::string written = vault_test::slurp(tool.docs() / "Redacted" / (name + ".redacted.eml"));
    for (const char* form :
         {"anna berg", "anna=20berg", "anna_berg", "anna%20berg", "anna.berg@", "7946 0958"})
      EXPECT_EQ(lower(written).find(form), std::string::npos) << form << "\n" << written;
    EXPECT_EQ(eml_oracle::python_check(input, written, values), "");
    const std::string parts = eml_oracle::python_structure(input);
    EXPECT_EQ(eml_oracle::python_structure(written), parts) << written;
    EXPECT_EQ(parts.find("python:"), std::string::npos) << parts;
    for (const std::string& line : c.gone) EXPECT_EQ(written.find(line), std::string::npos) << line;
    if (!c.names.empty()) EXPECT_EQ(eml_oracle::python_names(written), c.names);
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

// Containers and files under another type than their own, as law offices receive them, made by
// data/issue-81-mail-containers.py (python3 issue-81-mail-containers.py data/). Each holds the
// values in its body, so the matter knows them, and in one place a reader opens. The output is read
// by Python with every part decoded and every zip, gzip, tar and TNEF file, RTF text and card value
// opened at every depth: where the tool reads the file, no value survives and every package still
// opens; where it does not, it names the attachment as not fixed and keeps it whole, or refuses the
// output.
TEST(CliMail, ContainersAndFilesUnderOtherTypesAreRedactedOrNamed) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", tool.matter()}).code, 0);
  const fs::path data = fs::path(ZR_SOURCE_ROOT) / "desktop/src/bin/cli/tests/data";
  const std::vector<std::string> values = {"Anna Berg", "anna.berg@example.com",
                                           "DE89 3704 0044 0532 0130 00"};
  enum class Expect { Clean, Named, Refused };
  const struct {
    const char* file;
    Expect expect;
    std::string place = "";  // the attachment named as not fixed
  } CASES[] = {
      // A .docx as text/plain without a disposition, and one stored uncompressed and inline: read
      // as a body, its values went out, and a replacement in the stored one broke the package.
      {"issue-81-docx-as-text-plain.eml", Expect::Clean},
      {"issue-81-stored-docx-inline-text.eml", Expect::Clean},
      // RTF that spells every character as \'hh, attached and as the body.
      {"issue-81-rtf-escapes.eml", Expect::Refused},
      {"issue-81-rtf-body.eml", Expect::Refused},
      // A card whose photo names the person in a PNG text chunk.
      {"issue-81-card-photo-text.eml", Expect::Clean},
      // Formats the tool does not open: a Word file attached to an event in an invitation's body
      // (beside a picture whose text chunk names the person) went out with nothing said.
      {"issue-81-invitation-attached-files.eml", Expect::Named, "e-mail part 2 \u203a ATTACH"},
      {"issue-81-uuencoded-docx-in-text.eml", Expect::Named, "e-mail part 2"},
      {"issue-81-zip-of-docx.eml", Expect::Named, "attachment 1"},
      {"issue-81-tar-gz.eml", Expect::Named, "attachment 1"},
      {"issue-81-winmail-dat.eml", Expect::Refused},
      // Messages deeper than the attachment policy reads, the values in the deepest.
      {"issue-81-forwarded-four-deep.eml", Expect::Refused},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.file);
    const std::string input = vault_test::slurp(data / c.file);
    ASSERT_NE(eml_oracle::python_deep_leaks(input, values), "");  // the reader finds them in the input
    const std::string name = fs::path(c.file).stem().string();
    const cli_test::Ran ran = tool.apply(name + ".eml", input);
    const fs::path out = tool.docs() / "Redacted" / (name + ".redacted.eml");
    if (c.expect == Expect::Refused) {
      EXPECT_EQ(ran.code, 3) << ran.out << ran.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(ran.code, 0) << ran.err;
    const std::string written = vault_test::slurp(out);
    if (c.expect == Expect::Named) {
      EXPECT_NE(ran.err.find("Not fixed: embedded object (" + c.place + ")\n"), std::string::npos) << ran.err;
      // Kept as it is: every file in it still opens.
      EXPECT_EQ(eml_oracle::python_deep_leaks(written, values).find("broken:"), std::string::npos);
      continue;
    }
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(eml_oracle::python_deep_leaks(written, values), "");
    EXPECT_EQ(eml_oracle::python_check(input, written, values), "");
    EXPECT_EQ(eml_oracle::python_structure(written), eml_oracle::python_structure(input));
  }
}

// Reads every text/calendar part of a message (Python's email package), unfolds its lines and prints
// "part" for each, then the name and value of each property whose value is a date or date-time
// (DTSTART, DTEND, DTSTAMP, CREATED, LAST-MODIFIED, RECURRENCE-ID, EXDATE, and the UNTIL of an
// RRULE); a line that does not read as NAME[;PARAM=VALUE...]:VALUE is printed as "bad: " and the line.
// With a second argument "whole", it prints each part's text instead.
constexpr std::string_view CALENDAR_DATES = R"py(import email, email.policy, re, sys
DATED = {"DTSTART", "DTEND", "DTSTAMP", "CREATED", "LAST-MODIFIED", "RECURRENCE-ID", "EXDATE"}
PARAM = r'[A-Za-z0-9-]+=(?:"[^"]*"|[^";:,]*)(?:,(?:"[^"]*"|[^";:,]*))*'
LINE = re.compile(r'([A-Za-z0-9-]+)((?:;' + PARAM + r')*):(.*)')
msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
for part in msg.walk():
    if part.get_content_type() != "text/calendar":
        continue
    print("part")
    if sys.argv[2:] == ["whole"]:
        print(part.get_payload(decode=True).decode("utf-8"))
        continue
    text = re.sub(r"\r?\n[ \t]", "", part.get_payload(decode=True).decode("utf-8"))
    for line in text.splitlines():
        m = LINE.fullmatch(line)
        until = re.search(r"UNTIL=([^;]*)", m.group(3)) if m else None
        if not m:
            print("bad: " + line)
        elif m.group(1).upper() in DATED:
            print(m.group(1) + " " + m.group(3))
        elif m.group(1).upper() == "RRULE" and until:
            print("UNTIL " + until.group(1))
)py";

// Calendar invitations, as a body of their own and attached as a file: every date and date-time value
// is a date (never a phone number or a postcode) and is kept as it is, so the written invitation still
// reads as the same event; the names (CN) and addresses (mailto:) of the organiser and the attendees
// are names and addresses, replaced with the phone number of the description. An invitation without
// people or numbers comes out as it went in.
TEST(CliMail, CalendarInvitationsKeepTheirDates) {
  const auto calendar = [](std::string_view people, std::string_view description) {
    return "BEGIN:VCALENDAR\nPRODID:-//Firm//Desk//EN\nVERSION:2.0\nMETHOD:REQUEST\nBEGIN:VTIMEZONE\n"
           "TZID:Europe/Warsaw\nBEGIN:STANDARD\nDTSTART:19701025T030000\nTZOFFSETFROM:+0200\n"
           "TZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nEND:STANDARD\nEND:VTIMEZONE\n"
           "BEGIN:VEVENT\nUID:4711-2027@desk.example\nDTSTAMP:20261220T101500Z\n"
           "DTSTART;TZID=Europe/Warsaw:20270115T093000\nDTEND;TZID=Europe/Warsaw:20270115T103000\n"
           "CREATED:20261220T101500Z\nLAST-MODIFIED:20261221T080000Z\n"
           "RRULE:FREQ=WEEKLY;UNTIL=20270301T000000Z\nEXDATE;TZID=Europe/"
           "Warsaw:20270122T093000,20270129T093000\n"
           "RECURRENCE-ID;VALUE=DATE:20270205\n" +
           std::string(people) + "SUMMARY:Quarterly review\nDESCRIPTION:" + std::string(description) +
           "\nEND:VEVENT\nEND:VCALENDAR\n";
  };
  const auto invitation = [&](const std::string& body) {
    return message(
        "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: multipart/alternative; "
        "boundary=\"AA\"\n\n--AA\nContent-Type: text/plain\n\nSee the invitation.\n--AA\n"
        "Content-Type: text/calendar; charset=utf-8; method=REQUEST\nContent-Transfer-Encoding: 8bit\n\n" +
        body +
        "\n--AA--\n--BB\nContent-Type: text/calendar; charset=utf-8; name=\"invite.ics\"\n"
        "Content-Disposition: attachment; filename=\"invite.ics\"\nContent-Transfer-Encoding: 8bit\n\n" +
        body + "\n--BB--\n");
  };
  cli_test::MatterTool tool("Mail");
  vault_test::spit(tool.docs() / "dates.py", std::string(CALENDAR_DATES));
  const auto dates = [&](const fs::path& file, std::string how = "dates") {
    return zip_fixture::run({"/usr/bin/python3", (tool.docs() / "dates.py").string(), file.string(), how})
        .out;
  };

  const std::vector<std::string> values = {"Anna Berg", "anna.berg@example.com", "Kowalski, Jan",
                                           "jan.kowalski@firma.pl", "+48 600 100 200"};
  const std::string input = invitation(
      calendar("ORGANIZER;CN=Anna Berg:mailto:anna.berg@example.com\nATTENDEE;CN=\"Kowalski, Jan\";"
               "ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:jan.kowalski@firma.pl\n",
               "Dial in on +48 600 100 200 before the\n  meeting."));
  ASSERT_NE(eml_oracle::python_check(input, input, values), "");
  const cli_test::Ran ran = tool.apply("invite.eml", input);
  ASSERT_EQ(ran.code, 0) << ran.err;
  const fs::path out = tool.docs() / "Redacted" / "invite.redacted.eml";
  EXPECT_EQ(eml_oracle::python_check(input, vault_test::slurp(out), values), "");
  const std::string before = dates(tool.docs() / "invite.eml");
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 2 * 10) << before;
  EXPECT_EQ(dates(out), before);

  const std::string event = calendar("", "Dial in as usual.");
  ASSERT_EQ(tool.apply("clean.eml", invitation(event)).code, 0);
  EXPECT_EQ(dates(tool.docs() / "Redacted" / "clean.redacted.eml", "whole"),
            "part\n" + event + "\npart\n" + event + "\n");
}

// A message forwarded as an attachment five times over, made by Python's email package: each of the
// three messages the attachment policy reads holds "Anna Berg" (listed) and her address, and the
// three below are kept as they are. The deepest ones went out with the very values replaced above
// them, with only "Not fixed" said. Now a kept message holding a value (in a body, a header, an
// attachment's name, an Office file or a PDF attached to it) refuses the output, naming its place and not
// the value; one holding none is written with its note, and Python's email package finds no value in
// the output at any depth and the same parts as in the input.
TEST(CliMail, MessagesDeeperThanThePolicyReadsHoldingAValueAreRefused) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", tool.matter()}).code, 0);
  constexpr std::string_view CHAIN = R"(
import io, sys, zipfile
from email.message import EmailMessage
SECRET = 'Contract for Anna Berg, write to anna.berg@example.com.'
kind = sys.argv[2]

def docx(text):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr('word/document.xml', '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:body></w:document>' % text)
    return b.getvalue()

def pdf(text):
    from reportlab.pdfgen import canvas
    b = io.BytesIO()
    c = canvas.Canvas(b)
    c.drawString(72, 720, text)
    c.save()
    return b.getvalue()

m = EmailMessage()
m['From'] = 'x@firm.test'
m['To'] = 'y@firm.test'
m['Subject'] = 'For Anna Berg' if kind == 'subject' else 'Note'
m.set_content(SECRET if kind == 'body' else 'Nothing to see here.')
if kind == 'docx':
    m.add_attachment(docx(SECRET), maintype='application', filename='notes.docx',
                     subtype='vnd.openxmlformats-officedocument.wordprocessingml.document')
if kind in ('pdf', 'none'):
    m.add_attachment(pdf(SECRET if kind == 'pdf' else 'Nothing to see here.'), maintype='application',
                     subtype='pdf', filename='signed.pdf')
if kind == 'name':
    m.add_attachment(b'ok', maintype='application', subtype='octet-stream', filename='anna.berg@example.com.bin')
for level in range(5):
    outer = EmailMessage()
    outer['From'] = 'clerk%d@firm.test' % level
    outer['To'] = 'desk%d@firm.test' % level
    outer['Subject'] = 'Fwd %d' % level
    outer.set_content(SECRET if level >= 2 else 'Forwarded.')
    outer.add_attachment(m)
    m = outer
open(sys.argv[1], 'wb').write(bytes(m))
)";
  const std::vector<std::string> values = {"Anna Berg", "anna.berg@example.com"};
  const struct {
    const char* kind;
    bool refused;
  } CASES[] = {{"body", true}, {"subject", true}, {"name", true},
               {"docx", true}, {"pdf", true},     {"none", false}};
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.kind);
    const fs::path input = tool.docs() / (std::string(c.kind) + ".eml");
    ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", std::string(CHAIN), input.string(), c.kind}).status,
              0);
    const cli_test::Ran ran =
        tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
    EXPECT_EQ(lower(ran.out + ran.err).find("berg"), std::string::npos) << ran.out << ran.err;
    const fs::path out = tool.docs() / "Redacted" / (std::string(c.kind) + ".redacted.eml");
    if (c.refused) {
      EXPECT_EQ(ran.code, 3) << ran.out << ran.err;
      EXPECT_NE(ran.err.find("nested deeper than the settings allow"), std::string::npos) << ran.err;
      EXPECT_NE(ran.err.find("attachment 1.1.1\n"), std::string::npos) << ran.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.err, "Not fixed: embedded object (attachment 1.1.1)\n");
    const std::string before = vault_test::slurp(input), written = vault_test::slurp(out);
    EXPECT_EQ(eml_oracle::python_deep_leaks(written, values), "");
    EXPECT_EQ(eml_oracle::python_check(before, written, values), "");
    EXPECT_EQ(eml_oracle::python_structure(written), eml_oracle::python_structure(before));
  }
}

// Outlook's winmail.dat as Outlook sends it: the message body as compressed RTF, whose references
// into the dictionary split the words. Python's email package writes the mail around a TNEF file
// built here ("make OUT BODY RTFTEXT"); "body EML" prints the RTF body of the mail's TNEF attachment
// as the `tnef` tool reads it, and "dat EML" the attachment's bytes in hex.
constexpr std::string_view OUTLOOK_MAIL =
    R"py(import email, email.policy, os, struct, subprocess, sys, tempfile, zlib
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import encoders

PRELOAD = (b'{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern '
           b'\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0'
           b'\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx')

def lzfu(raw):
    # Greedy: the longest match of 2 to 17 bytes in the dictionary that the copy does not itself
    # write, else a literal; then the end reference.
    d = bytearray(4096); d[:len(PRELOAD)] = PRELOAD; w = len(PRELOAD)
    tokens = []; i = 0
    while i < len(raw):
        best, at = 1, 0
        for off in range(4096):
            n, limit = 0, min(17, len(raw) - i, (w - off) % 4096)
            while n < limit and d[(off + n) % 4096] == raw[i + n]:
                n += 1
            if n > best:
                best, at = n, off
        tokens.append(struct.pack('>H', at << 4 | (best - 2)) if best >= 2 else raw[i:i + 1])
        for c in raw[i:i + best]:
            d[w] = c; w = (w + 1) % 4096
        i += best
    tokens.append(struct.pack('>H', w << 4))
    body = bytearray()
    for g in range(0, len(tokens), 8):
        group = tokens[g:g + 8]
        body.append(sum(1 << k for k, t in enumerate(group) if len(t) == 2))
        for t in group:
            body += t
    crc = zlib.crc32(bytes(body), 0xFFFFFFFF) ^ 0xFFFFFFFF  # started at 0, not inverted at the end
    return struct.pack('<IIII', len(body) + 12, len(raw), 0x75465a4c, crc) + bytes(body)

def tnef(stream):
    def attr(level, tag, data):
        return struct.pack('<BII', level, tag, len(data)) + data + struct.pack('<H', sum(data) & 0xffff)
    props = (struct.pack('<IHHII', 1, 0x0102, 0x1009, 1, len(stream)) + stream + b'\0' * (-len(stream) % 4))
    return (struct.pack('<IH', 0x223E9F78, 0x0101) + attr(1, 0x00089006, struct.pack('<I', 0x00010000)) +
            attr(1, 0x00078008, b'IPM.Microsoft Mail.Note\0') + attr(1, 0x00069003, props))

def attachment(path):
    msg = email.message_from_binary_file(open(path, 'rb'), policy=email.policy.default)
    return next(p for p in msg.walk() if p.get_content_type() == 'application/ms-tnef').get_payload(decode=True)

if sys.argv[1] == 'make':
    out, text, rtf_text = sys.argv[2:5]
    rtf = ('{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\f0\\fs20 ' + rtf_text +
           '\\par}').encode('cp1252')
    m = MIMEMultipart('mixed')
    m['From'] = 'clerk@firm.test'; m['To'] = 'desk@firm.test'; m['Subject'] = 'Matter note'
    m.attach(MIMEText(text + '\n'))
    p = MIMEBase('application', 'ms-tnef')
    p.set_payload(tnef(lzfu(rtf)))
    encoders.encode_base64(p)
    p.add_header('Content-Disposition', 'attachment', filename='winmail.dat')
    m.attach(p)
    open(out, 'wb').write(m.as_bytes())
elif sys.argv[1] == 'body':
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, 'winmail.dat'), 'wb').write(attachment(sys.argv[2]))
        subprocess.run(['tnef', '--save-body=body', '--body-pref=r', '-C', d, '-f', os.path.join(d, 'winmail.dat')],
                       check=True)
        sys.stdout.write(open(os.path.join(d, 'body.rtf'), encoding='cp1252').read())
else:
    print(attachment(sys.argv[2]).hex())
)py";

TEST(CliMail, OutlookRtfBodiesAreRead) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(
      tool.run({"deny", "add", "Jonathan Pemberton", "--type", "person", "--matter", tool.matter()}).code, 0);
  const std::string body = "Call Jonathan Pemberton on +44 20 7946 0958.";
  const struct {
    const char* name;
    const char* rtf_text;
    bool refused;
  } CASES[] = {
      // Kept before with only the attachment named as not fixed.
      {"compressed", "Notes for Jonathan Pemberton, tel. +44 20 7946 0958.", true},
      {"compressed-escaped", "Notes for Jonathan Pemb\\'65rton.", true},
      {"clean", "Meeting moved to Thursday at ten.", false},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    const fs::path input = tool.docs() / (std::string(c.name) + ".eml");
    ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", std::string(OUTLOOK_MAIL), "make", input.string(),
                                body, c.rtf_text})
                  .status,
              0);
    const std::string shown =
        zip_fixture::run({"/usr/bin/python3", "-c", std::string(OUTLOOK_MAIL), "body", input.string()}).out;
    ASSERT_NE(shown.find(c.rtf_text), std::string::npos) << shown;  // the tnef tool reads the body
    const cli_test::Ran ran =
        tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
    const fs::path out = tool.docs() / "Redacted" / (std::string(c.name) + ".redacted.eml");
    if (c.refused) {
      EXPECT_EQ(ran.code, 3) << ran.out << ran.err;
      EXPECT_NE(ran.err.find("(e-mail part 2 · text · Person"), std::string::npos) << ran.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.err, "Not fixed: embedded object (attachment 1)\n");
    const auto dat = [&](const fs::path& mail) {
      return zip_fixture::run({"/usr/bin/python3", "-c", std::string(OUTLOOK_MAIL), "dat", mail.string()})
          .out;
    };
    EXPECT_EQ(dat(out), dat(input));
    EXPECT_EQ(
        eml_oracle::python_deep_leaks(vault_test::slurp(out), {"Jonathan Pemberton", "+44 20 7946 0958"}),
        "");
  }
}

}  // namespace

namespace {

// Writes one message made with Python's email package: argv[1] the file, argv[2] the kind, argv[3]
// "named" for the message that holds the names, "clean" for the control of the same producer.
constexpr std::string_view DECODED_BODIES = R"PY(
import sys
from email.message import EmailMessage
from email.mime.text import MIMEText
from email.mime.multipart import MIMEMultipart
from email.mime.message import MIMEMessage
path, kind, named = sys.argv[1], sys.argv[2], sys.argv[3] == 'named'
plain = 'Dear Jonathan Pemberton, please call.\n' if named else 'Dear colleague, please call.\n'
if kind == 'base64 with bytes outside the alphabet':
    part = MIMEText(plain, 'plain', 'utf-8')
    b = part.get_payload()
    part.set_payload(b[:8] + '!*' + b[8:16] + '\n.\n' + b[16:])
elif kind == 'UTF-16 label over 8-bit text':
    part = MIMEText(plain, 'plain', 'utf-8')
    part.set_param('charset', 'utf-16')
elif kind == 'references without semicolons':
    part = MIMEText('<p title="Ren&eacute Lef&egrave;vre">Dear Ren&eacute Lef&egrave;vre and &#90ofia '
                    'Wi&#347niewska,</p>\n' if named else
                    '<p title="Caf&eacute">Caf&eacute au lait &amp co &#169 firm, <a href="?a=1&copy=2">x</a></p>\n',
                    'html', 'utf-8')
elif kind in ('enriched', 'richtext'):
    brk = '\n' if kind == 'enriched' else '<nl>'
    lt = '<<' if kind == 'enriched' else '<lt>'
    who = 'Jona</bold>than Pem<italic>berton</italic>' if named else 'col</bold>league'
    part = MIMEText('Dear <bold>' + who + ',\nplease call ' + lt + 'now>.' + brk + '\nThanks.\n', kind, 'utf-8')
elif kind == 'attached message in quoted-printable':
    inner = EmailMessage()
    inner['From'] = 'x@firm.test'
    inner['Subject'] = 'Note'
    inner.set_content('<p style="color:red">Dear ' + ('Jonathan Pemberton' if named else 'colleague') +
                      ', the file is ready. ' * 3 + 'Caf\u00e9.</p>\n', subtype='html', cte='quoted-printable')
    part = MIMEMessage(inner)
msg = MIMEMultipart()
msg['From'] = 'clerk@firm.test'
msg['To'] = 'desk@firm.test'
msg['Subject'] = 'Files'
msg.attach(MIMEText('See below.\n'))
msg.attach(part)
open(path, 'wb').write(msg.as_bytes())
)PY";

// Reads a message with Python's email package, every part walked (attached messages included) and
// decoded, and prints its structure, one line a part: content type, transfer encoding and, with a
// second argument "payloads", a digest of the decoded body. Then "leak: name in place" for each listed
// name any reader shows: the body as UTF-8, as UTF-16LE and in its declared charset; HTML as html5lib
// parses it (text and attribute values); enriched text and richtext as their readers show them (and
// "lost commands" when their formatting is gone).
constexpr std::string_view BODY_READERS = R"PY(
import sys, re, hashlib, email, email.policy, html5lib
NAMES = ['Jonathan Pemberton', 'Ren\u00e9 Lef\u00e8vre', 'Zofia Wi\u015bniewska']

def enriched(t, rich):
    t = t.replace('\r\n', '\n')
    out, i, hide = [], 0, 0
    while i < len(t):
        c = t[i]
        if c == '<':
            if not rich and t[i + 1:i + 2] == '<':
                out.append('' if hide else '<')
                i += 2
                continue
            j = t.find('>', i)
            if j < 0:
                break
            cmd = t[i + 1:j].lower()
            if rich and cmd == 'lt' and not hide:
                out.append('<')
            elif rich and cmd in ('nl', 'np'):
                out.append('\n')
            elif cmd == ('comment' if rich else 'param'):
                hide += 1
            elif cmd == ('/comment' if rich else '/param'):
                hide -= 1
            i = j + 1
            continue
        if hide:
            i += 1
        elif c == '\n' and not rich:
            n = len(t[i:]) - len(t[i:].lstrip('\n'))
            out.append(' ' if n == 1 else '\n' * (n - 1))
            i += n
        else:
            out.append(' ' if c == '\n' else c)
            i += 1
    return ''.join(out)

msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
found = []
for n, part in enumerate(msg.walk()):
    line = '%s %s' % (part.get_content_type(), part.get('Content-Transfer-Encoding', '7bit').lower())
    data = None if part.is_multipart() or part.get_content_type() == 'message/rfc822' else part.get_payload(decode=True)
    if data is not None and sys.argv[2:] == ['payloads']:
        line += ' ' + hashlib.sha1(data).hexdigest()[:12]
    print(line)
    if data is None:
        continue
    texts = [data.decode('utf-8', 'replace'), data.decode('utf-16-le', 'replace')]
    try:
        texts.append(data.decode(part.get_content_charset() or 'utf-8', 'replace'))
    except LookupError:
        pass
    shown = texts[-1]
    if part.get_content_type() == 'text/html':
        doc = html5lib.parse(shown, namespaceHTMLElements=False)
        texts.append(''.join(doc.itertext()))
        texts.extend(v for e in doc.iter() for v in e.attrib.values())
    if part.get_content_subtype() in ('enriched', 'richtext'):
        texts.append(enriched(shown, part.get_content_subtype() == 'richtext'))
        if '<bold>' not in shown:
            found.append('lost commands in part %d' % n)
    for text in texts:
        flat = ' '.join(text.split()).casefold()
        for name in NAMES:
            if name.casefold() in flat:
                found.append('leak: %s in part %d %s' % (name, n, part.get_content_type()))
for f in sorted(set(found)):
    print(f)
)PY";

std::string read_bodies(const fs::path& file, bool payloads) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", std::string(BODY_READERS), file.string()};
  if (payloads) argv.push_back("payloads");
  const zip_fixture::Run run = zip_fixture::run(argv);
  return run.status == 0 ? run.out : "python: exit " + std::to_string(run.status) + "\n" + run.out;
}

// Bodies other mail readers decode where a reader could miss them: base64 with bytes outside its
// alphabet between groups, a UTF-16 label over 8-bit text, HTML character references without their
// ";", enriched text and richtext whose commands split a name, and an attached message whose HTML is
// quoted-printable. Each message holds the listed names and is written with none of them where any
// reader shows them, its parts in the transfer encodings they came in; the control without the names,
// made by the same producer, keeps every part's decoded body.
TEST(CliMail, BodiesAreReadAsOtherReadersDecodeThem) {
  cli_test::MatterTool tool("Mail");
  for (const char* name : {"Jonathan Pemberton", "Ren\u00e9 Lef\u00e8vre", "Zofia Wi\u015bniewska"})
    ASSERT_EQ(tool.run({"deny", "add", name, "--type", "person", "--matter", tool.matter()}).code, 0);
  const char* KINDS[] = {"base64 with bytes outside the alphabet",
                         "UTF-16 label over 8-bit text",
                         "references without semicolons",
                         "enriched",
                         "richtext",
                         "attached message in quoted-printable"};
  int n = 0;
  for (const char* kind : KINDS) {
    for (const bool named : {true, false}) {
      SCOPED_TRACE(std::string(kind) + (named ? "" : " (clean)"));
      const std::string name = "b" + std::to_string(++n);
      const fs::path input = tool.docs() / (name + ".eml");
      ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", std::string(DECODED_BODIES), input.string(), kind,
                                  named ? "named" : "clean"})
                    .status,
                0);
      const std::string before = read_bodies(input, !named);
      if (named) {
        ASSERT_NE(before.find("leak: "), std::string::npos) << before;
      }
      const cli_test::Ran ran =
          tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
      ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
      const fs::path out = tool.docs() / "Redacted" / (name + ".redacted.eml");
      const std::string after = read_bodies(out, !named);
      EXPECT_EQ(after, before.substr(0, before.find("leak: "))) << vault_test::slurp(out);
    }
  }
}

}  // namespace

namespace {

// Writes a message forwarding another as a message/rfc822 part sent with a transfer encoding, made
// with Python's email package. The forwarded message holds "Anna Berg" in its HTML; kinds:
// "readable" (text and HTML parts), "unknown charset" (beside the HTML, a part in a charset no
// decoder of ours reads), "folded" (its first header line folded), each forwarded in
// quoted-printable or base64; and "mislabelled", a forwarded message left as it stands under a
// base64 label, which Python's email package reads as it stands.
constexpr std::string_view FORWARDED = R"PY(
import sys
from email import encoders, policy
from email.message import EmailMessage
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
path, kind, encoding = sys.argv[1:4]
html = '<html><body><p>The seller is <b>Anna Berg</b>, of Paris.</p></body></html>\n'
inner = EmailMessage()
inner['From'] = 'seller@example.com'
inner['To'] = 'buyer@example.com'
inner['Subject'] = 'Terms'
inner.set_content('See the terms below.\n')
inner.add_alternative(html, subtype='html', cte='base64')
if kind == 'unknown charset':
    inner.get_payload()[0].set_param('charset', 'iso-2022-kr')
data = inner.as_bytes(policy=policy.SMTP)
if kind == 'folded':
    data = b' X-Note: forwarded\r\n' + data
msg = MIMEMultipart()
msg['From'] = 'clerk@firm.test'
msg['To'] = 'desk@firm.test'
msg['Subject'] = 'Fwd: Terms'
msg.attach(MIMEText('See the forwarded message.\n'))
part = MIMEBase('message', 'rfc822')
part.set_payload(data)
if kind == 'mislabelled':
    part['Content-Transfer-Encoding'] = 'base64'
else:
    (encoders.encode_quopri if encoding == 'quoted-printable' else encoders.encode_base64)(part)
msg.attach(part)
open(path, 'wb').write(msg.as_bytes(policy=policy.SMTP))
)PY";

// Reads a message as Python's email package walks it (a message/rfc822 part parsed as it stands) and
// as a mail program does (its transfer encoding taken off first, then parsed), every part decoded.
// Prints, one a line and sorted: "leak: READING TYPE" for each part whose headers or decoded body
// show "Anna Berg", "encoded message" for a message/rfc822 part in an encoding other than 7bit, 8bit
// or binary, and "placeholder READING" when an HTML part shows a placeholder.
constexpr std::string_view TWO_READERS = R"PY(
import re, sys, email, email.policy
def read(data, reading, out, depth=0):
    if reading == 'client':
        # Attached messages kept as leaves, so that their bodies are decoded before they are parsed.
        data = re.sub(rb'(?im)^(content-type:[ \t]*)message/rfc822', rb'\1application/x-forwarded', data)
    msg = email.message_from_bytes(data, policy=email.policy.default)
    for part in msg.walk():
        cte = str(part.get('Content-Transfer-Encoding', '7bit')).strip().lower()
        if part.get_content_type() in ('message/rfc822', 'application/x-forwarded') and \
                cte not in ('7bit', '8bit', 'binary'):
            out.add('encoded message')
        for value in part.values():
            if 'anna berg' in str(value).lower():
                out.add('leak: %s header' % reading)
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b''
        if part.get_content_type() == 'application/x-forwarded':
            if depth < 8:
                read(data, reading, out, depth + 1)
            continue
        try:
            text = data.decode(part.get_content_charset() or 'utf-8', 'replace')
        except LookupError:
            text = data.decode('utf-8', 'replace')
        if 'anna berg' in ' '.join(text.split()).lower():
            out.add('leak: %s %s' % (reading, part.get_content_type()))
        if part.get_content_type() == 'text/html' and '[Person' in text:
            out.add('placeholder %s' % reading)
out = set()
data = open(sys.argv[1], 'rb').read()
read(data, 'python', out)
read(data, 'client', out)
print('\n'.join(sorted(out)))
)PY";

}  // namespace

// A forwarded message sent with a transfer encoding (quoted-printable, base64) is read as mail
// programs and Python's email package read it. One the tool reads is redacted as any attached
// message and written back in a form both read (7bit or 8bit): neither reading shows the listed
// name, both show the placeholder. One the tool cannot redact (a part in a charset it does not read,
// a folded first header line, a message left as it stands under a base64 label) still shows the name
// to those readers: the output is refused, naming the part, and nothing is written.
TEST(CliMail, ForwardedMessagesAreReadAsMailProgramsReadThem) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", tool.matter()}).code, 0);
  const struct {
    const char* kind;
    const char* encoding;
    bool written;
  } CASES[] = {
      {"readable", "quoted-printable", true}, {"readable", "base64", true},
      {"unknown charset", "quoted-printable", false}, {"unknown charset", "base64", false},
      {"folded", "quoted-printable", false}, {"folded", "base64", false},
      {"mislabelled", "base64", false},
  };
  int n = 0;
  for (const auto& c : CASES) {
    SCOPED_TRACE(std::string(c.kind) + ", " + c.encoding);
    const std::string name = "f" + std::to_string(++n);
    const fs::path input = tool.docs() / (name + ".eml");
    ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", std::string(FORWARDED), input.string(), c.kind, c.encoding})
                  .status,
              0);
    const zip_fixture::Run before = zip_fixture::run({"/usr/bin/python3", "-c", std::string(TWO_READERS), input.string()});
    ASSERT_NE(before.out.find("leak: "), std::string::npos) << before.out;
    const cli_test::Ran ran = tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
    const fs::path out = tool.docs() / "Redacted" / (name + ".redacted.eml");
    if (!c.written) {
      EXPECT_EQ(ran.code, 3) << ran.out << ran.err;
      EXPECT_NE(ran.err.find("e-mail part 2"), std::string::npos) << ran.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", std::string(TWO_READERS), out.string()}).out,
              "placeholder client\nplaceholder python\n");
  }
}
