#include "engine/src/eml.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/src/unicode.h"
#include "engine/tests/support/eml_oracle.h"

namespace {

using eml::EmlDocument;

EmlDocument open_ok(std::string_view bytes) {
  auto doc = EmlDocument::open(bytes);
  EXPECT_TRUE(doc.has_value()) << bytes;
  if (!doc) std::abort();
  return std::move(*doc);
}

std::string labelled(const EmlDocument& doc) {
  std::string out;
  for (std::size_t k = 0; k < doc.index().size(); ++k) {
    out += doc.paragraph_label(k).value_or("?") + "{" + doc.paragraph_text(k) + "}";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(DecodeEncodedWords, Cases) {
  const struct {
    std::string_view in, out;
  } CASES[] = {
      {"=?UTF-8?Q?caf=C3=A9_bar?=", "café bar"},
      {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
      {"=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
      {"=?utf-8?B?w6k=?=", "é"},
      {"=?utf-8?B?w6k?=", "é"},  // padding missing: read as mail programs read it
      {"=?utf-8?B?QW5uYSBCZXJn?= =?utf-8?B?IA?=", "Anna Berg "},
      {"=?utf-8?B?w6?=", "=?utf-8?B?w6?="},  // bits left over
      {"=?GB2312?B?1tDOxA==?=", "中文"},
      {"=?iso-8859-2?Q?=B1?=", "ą"},
      {"=?bogus?Q?abc", "=?bogus?Q?abc"},
      {"=?utf-8?q?a?= =?x?y?= =?utf-8?q?b?=", "a =?x?y?= b"},  // a bad word breaks the run
      {"plain", "plain"},
  };
  for (const auto& c : CASES) EXPECT_EQ(eml::decode_encoded_words(c.in), c.out) << c.in;
}

TEST(DecodeParams, Cases) {
  const struct {
    std::string_view in, main, key, value;
  } CASES[] = {
      {"Multipart/Mixed; Boundary=XYZ", "multipart/mixed", "boundary", "XYZ"},
      {"; charset=utf-8", "text/plain", "charset", "utf-8"},
      {"attachment; filename*0*=utf-8''%E4%B8%AD; filename*1*=%E6%96%87", "attachment", "filename", "中文"},
      {"attachment; filename*=utf-8''a%2", "attachment", "filename", "a%2"},
      {"attachment; filename*1=b; filename*0=a", "attachment", "filename", "ba"},  // order of appearance
      // A character split between two pieces, and the charset the first piece names, as mail
      // programs write them; a piece without encoding after encoded ones.
      {"attachment;\n\tfilename*0*=utf-8''%C3%9C%C3;\n\tfilename*1*=%9Cx", "attachment", "filename", "ÜÜx"},
      {"attachment; filename*=iso-8859-1''Gr%F6%DFe.txt", "attachment", "filename", "Größe.txt"},
      {"attachment; filename*0*=ISO-8859-1'de'%E9; filename*1=\"txt\"", "attachment", "filename", "étxt"},
      {"x; name=\"a;b\"", "x", "name", "\"a"},
      {"x; name=\"q\\\"\"", "x", "name", "q\\\""},
  };
  for (const auto& c : CASES) {
    const auto [main, params] = eml::parse_params(c.in, "text/plain");
    EXPECT_EQ(main, c.main) << c.in;
    EXPECT_EQ(params.contains(std::string(c.key)) ? params.at(std::string(c.key)) : "<none>", c.value)
        << c.in;
  }
}

TEST(DecodeTransfer, Cases) {
  const struct {
    std::string_view in, encoding, out;
  } CASES[] = {
      {"a=3Db", "quoted-printable", "a=b"},
      {"a=ZZb", "quoted-printable", "a=ZZb"},
      {"soft=\r\nbreak", "quoted-printable", "softbreak"},
      {"soft= \t\nbreak", "quoted-printable", "softbreak"},
      {"end=", "quoted-printable", "end"},
      {"end= \r", "quoted-printable", "end"},
      {"a_b", "quoted-printable", "a_b"},
      {"aGVs\r\nbG8=\r\n", "base64", "hello"},
      {"aGVsbG8", "base64", "hello"},  // no padding at all
      {"not base64!", "base64", "not base64!"},
      {"aGVsbG9=", "base64", "hello"},  // bits left over are dropped
      // Every byte outside the alphabet is skipped, as mail readers skip it; "=" closes a group and
      // reading goes on after it (pieces joined); only one character left over leaves the body as it is.
      {" aG\tVs\r\nbA\r\n=\r\n=\r\n", "base64", "hell"},
      {"aGVsbA", "base64", "hell"},
      {"aGVsbA=", "base64", "hell"},
      {"aGVsbG8==", "base64", "hello"},
      {"aGVs====", "base64", "hel"},
      {"====", "base64", ""},
      {"aGV=sbG8", "base64", "he\xB1\xB1\xBC"},
      {"aGVsbA==aGVsbG8=", "base64", "hellhello"},
      {"aGVsb", "base64", "aGVsb"},  // one character left over
      {"aGVs\r\n-bG8=", "base64", "hello"},
      {"aGVs!*bG8h.\r\n.\r\n", "base64", "hello!"},
      {"aGVsb!G8", "base64", "hello"},
      {"\r\n", "base64", ""},
      {"x=3D", "7bit", "x=3D"},
      // uuencode: the first file's data; a body that holds none stays as it is.
      {"begin 644 a.txt\r\n%:&5L;&\\ \r\n`\r\nend\r\n", "x-uuencode", "hello"},
      {"intro\nbegin 0600 a b.txt\n%:&5L;&\\\n`\nend\nbegin 644 c\n!80``\nend\n", "x-uue", "hello"},
      {"hello\n", "uuencode", "hello\n"},
      {"begin 644 a.txt\n%:&5L;&\\\nend\n", "7bit", "begin 644 a.txt\n%:&5L;&\\\nend\n"},
  };
  for (const auto& c : CASES) EXPECT_EQ(eml::decode_transfer(c.in, c.encoding), c.out) << c.in;
  EXPECT_EQ(eml::decode_qp("a_b", true), "a b");
}

TEST(DecodeCharset, LabelsGuessAndFallback) {
  EXPECT_EQ(eml::decode_charset("caf\xe9", "ISO-8859-1 "), "café");  // WHATWG: windows-1252
  EXPECT_EQ(eml::decode_charset("\x80", "latin1"), "€");
  EXPECT_EQ(eml::decode_charset("\xEF\xBB\xBF\xC3\xA9", "windows-1252"), "é");  // the mark wins
  EXPECT_EQ(eml::decode_charset(std::string_view("\xFF\xFE"
                                                 "a\0",
                                                 4),
                                "utf-8"),
            "a");
  // UTF-8 under a one-byte label was written in UTF-8; bytes that are not UTF-8 keep the label.
  EXPECT_EQ(eml::decode_charset("Wrze\xc5\x9bniewska", "us-ascii"), "Wrześniewska");
  EXPECT_EQ(eml::decode_charset("Wrze\xc5\x9bniewska", "iso-8859-2"), "Wrześniewska");
  EXPECT_EQ(eml::decode_charset("caf\xe9 \xc5\x9b", "us-ascii"), "café Å›");
  EXPECT_EQ(eml::decode_charset("\xc3\xa9", "gbk"), "茅");
  EXPECT_EQ(eml::decode_charset("\xc3\xa9", std::nullopt), "é");
  EXPECT_EQ(eml::decode_charset("\xc3\xa9", "no-such-charset"), "é");
  EXPECT_EQ(eml::decode_charset("\x82\xa0", "shift_jis"), "あ");
  // UTF-7 has no WHATWG decoder, yet readers decode it.
  EXPECT_EQ(eml::decode_charset("anna.berg+AEA-example.com", "UTF-7"), "anna.berg@example.com");
  EXPECT_EQ(eml::decode_charset("a+-b Zo+AOs- Hi +2D3eAA x", "utf-7"), "a+b Zoë Hi 😀 x");
  EXPECT_EQ(eml::decode_charset("+2D3-", "utf-7"), "\uFFFD");  // a lone high surrogate
}

// ---------------------------------------------------------------------------------------------
// Structure

TEST(Open, Errors) {
  const struct {
    std::string_view in, display;
  } CASES[] = {
      {"", "not an email message: empty file"},
      {"\r\nbody", "not an email message: no headers"},
      {"no colon here\n", "not an email message: no headers"},
      {"Content-Type: multipart/mixed\n\nx", "not an email message: multipart without boundary"},
      {"Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: multipart/alternative\n\n--A--\n",
       "not an email message: multipart without boundary"},
      // A mail folder of two messages, as mail programs append their sent copies.
      {"From a@example.com Wed Dec 16 22:37:29 2026\nSubject: one\n\nhi\n\n"
       "From a@example.com Wed Dec 16 22:38:00 2026\r\nSubject: two\r\n\r\nx\r\n",
       "not an email message: a mailbox of several messages; save each message on its own"},
  };
  for (const auto& c : CASES) {
    const auto doc = EmlDocument::open(c.in);
    ASSERT_FALSE(doc.has_value()) << c.in;
    EXPECT_EQ(doc.error().display(), c.display) << c.in;
  }
  EXPECT_EQ(eml::EmlError::span().display(), "replacement span invalid or overlapping");
}

// One message, though a line of its text looks like the start of another: no envelope before the
// headers, an envelope line without a date, or one no header line follows.
TEST(Open, OneMessageWhoseTextQuotesAnother) {
  const std::string_view CASES[] = {
      "Subject: patch\n\nSee:\n\nFrom 75dcdbac Mon Sep 17 00:00:00 2001\nFrom: A <a@example.com>\n",
      "From a@example.com Wed Dec 16 22:37:29 2026\nSubject: s\n\nHi,\n\nFrom Anna with love.\nFrom: a\n",
      "From a@example.com Wed Dec 16 22:37:29 2026\nSubject: s\n\nHi,\n\nFrom a Wed Dec 16 22:37:29 2026\n"
      "\nbody\n",
  };
  for (const auto in : CASES) EXPECT_TRUE(EmlDocument::open(in).has_value()) << in;
}

std::string nested(std::size_t depth) {
  std::string m = "Subject: deep\n";
  for (std::size_t k = 0; k < depth; ++k) {
    const std::string b = "B" + std::to_string(k) + "x";  // no boundary is a prefix of another
    m += "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n";
  }
  m += "\ninner\n";
  return m;
}

TEST(Open, NestingIsCapped) {
  const auto ok = EmlDocument::open(nested(64));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->parts().size(), 65u);
  const auto deep = EmlDocument::open(nested(65));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().display(), "not an email message: multipart nested too deeply");
  EXPECT_FALSE(EmlDocument::open(nested(100000)).has_value());  // no stack overflow
}

std::string body_of(const EmlDocument& doc, std::size_t part) {
  const auto& p = doc.parts()[part];
  return std::string(doc.raw().substr(p.body_start, p.body_end - p.body_start));
}

TEST(Open, Structure) {
  const auto crlf = open_ok("Subject: a\nX: b\r\n\nbody\n");
  EXPECT_EQ(crlf.line_ending(), "\r\n");
  EXPECT_EQ(open_ok("Subject: a\n\nbody\n").line_ending(), "\n");

  const auto headers = open_ok("Subject: one\n\t two  \nFrom:x\nthis line ends the block\nnext\n");
  ASSERT_EQ(headers.parts()[0].headers.size(), 2u);
  EXPECT_EQ(headers.parts()[0].headers[0].value, "one two  ");
  EXPECT_EQ(headers.parts()[0].headers[0].end, std::string_view("Subject: one\n\t two  \n").size());
  EXPECT_EQ(body_of(headers, 0), "this line ends the block\nnext\n");

  const auto mp = open_ok(
      "content-type: Multipart/Mixed; Boundary=XYZ\r\n\r\npreamble\r\n--XYZ\r\n\r\none\r\n --XYZ\r\ntext "
      "--XYZ\r\n"
      "--XYZ\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--XYZ--\r\nepilogue\r\n");
  EXPECT_EQ(mp.parts()[0].content_type, "multipart/mixed");
  EXPECT_EQ(mp.parts()[0].parameters.at("boundary"), "XYZ");
  ASSERT_EQ(mp.parts()[0].children, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(body_of(mp, 1), "one\r\n --XYZ\r\ntext --XYZ");
  EXPECT_EQ(body_of(mp, 2), "<p>two</p>");
  EXPECT_EQ(mp.parts()[2].content_type, "text/html");

  // No closing delimiter: the last child runs to the end. The line break before a delimiter goes
  // with it in either form, whatever the message's own line ending (a forwarded message keeps its
  // own), as Python's email package reads it.
  const auto open_end =
      open_ok("Content-Type: multipart/mixed; boundary=B\nX: \r\n\n--B\n\na\n--B\n\nb\r\n--B\n\nc\n");
  ASSERT_EQ(open_end.parts().size(), 4u);
  EXPECT_EQ(body_of(open_end, 1), "a");
  EXPECT_EQ(body_of(open_end, 2), "b");
  EXPECT_EQ(body_of(open_end, 3), "c\n");
  const auto lf = open_ok("Content-Type: multipart/mixed; boundary=B\n\n--B\n\na\r\n--B\n\n\n--B--\n");
  EXPECT_EQ(body_of(lf, 1), "a");
  EXPECT_EQ(body_of(lf, 2), "");

  EXPECT_TRUE(
      open_ok("Content-Type: multipart/mixed; boundary=B\n\nno delimiter\n").parts()[0].children.empty());
  const auto rfc822 = open_ok(
      "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: message/rfc822\n\n"
      "Content-Type: multipart/mixed; boundary=C\n\n--C\n\nx\n--B--\n");
  EXPECT_EQ(rfc822.parts().size(), 2u);  // the enclosed message is one leaf
}

// ---------------------------------------------------------------------------------------------
// Units

TEST(Units, Paragraphs) {
  const struct {
    std::string_view in, dump;
  } CASES[] = {
      {"Subject: S\nFrom: F\nTo: T\nX-Other: o\n\nline 1\nline 2\n",
       "mail:Subject{S}mail:From{F}mail:To{T}mail:body{line 1}mail:body{line 2}"},
      {"SUBJECT: =?utf-8?q?caf=C3=A9?=\n\n", "mail:SUBJECT{café}mail:body{}"},
      {"Subject: s\r\n\r\na\r\n\r\nb\r\n", "mail:Subject{s}mail:body{a}mail:body{}mail:body{b}"},
      {"Content-Type: text/html\n\nHello <b>World</b></p><p>Bye", "mail:html{Hello World}mail:html{Bye}"},
      {"Content-Type: text/html\n\n<p>A &amp; B &eacute;&#233;&#xE9;</p>", "mail:html{A & B ééé}"},
      {"Content-Type: text/html\n\n<style>p{}</style>Text<!-- hidden --> more", "mail:html{Text more}"},
      {"Content-Type: text/html\n\n<script>x<y</SCRIPT>rest", "mail:html{rest}"},  // any letter case ends it
      {"Content-Type: text/html\n\n<div>\n</div>\n<p> </p>", ""},
      // Hidden text is a unit of its own, after the attribute values; the shown words around it join.
      {"Content-Type: text/html\n\n<p title=t>Ro<span style=\"DISPLAY: none !important\">x</span>sa "
       "Qu<div hidden>y<p>z</p><div>w</div>v</div>ill</p><p>Next<span style='mso-hide:all'>u</span></p>",
       "mail:html{Rosa Quill}mail:html{Next}mail:html{t}mail:html{x}mail:html{y}mail:html{z}mail:html{w}"
       "mail:html{v}mail:html{u}"},
      {"Content-Type: text/html\n\nA<span hidden>B<span>C</span>D</span>E<br hidden>F",
       "mail:html{AE}mail:html{F}mail:html{BCD}"},
      // References as a browser reads them: numbers that are no character as U+FFFD, numeric ones and
      // the legacy named ones without ";" too, the longest legacy name when no full one follows, and
      // in an attribute value a legacy name followed by "=" or a letter stays as written.
      {"Content-Type: text/html\n\n&#xD800;&lt;&#1114112;&#0;&#x80", "mail:html{\uFFFD<\uFFFD\uFFFD\u20AC}"},
      {"Content-Type: text/html\n\n<p>Ren&eacute Lef&egrave;vre, &#90ofia Wi&#347niewska, &notit; &amp "
       "&copyright &eacuteX &Eacute &Aacuteb &bogus; &# &#x; &#xz</p>",
       "mail:html{Ren\u00e9 Lef\u00e8vre, Zofia Wi\u015bniewska, \u00acit; & \u00a9right \u00e9X \u00c9 "
       "\u00c1b &bogus; &# &#x; &#xz}"},
      {"Content-Type: text/html\n\n<a href=\"?a=1&copy=2&eacute;&amp;n=&eacutex&eacute \" title=\"Ren&eacute "
       "L&#101vre\">x</a>",
       "mail:html{x}mail:html{?a=1&copy=2\u00e9&n=&eacutex\u00e9 }mail:html{Ren\u00e9 Levre}"},
      // Enriched text and richtext as their readers show them: commands out, "<<" and "<lt>" a "<",
      // one line break a space, more a paragraph; the text of "<param>" and "<comment>" unshown.
      {"Content-Type: text/enriched\n\n<param>x</param>Dear <bold>Jo</bold>n\nSmith\n\n\n<nofill>a<<b\nc\n",
       "mail:body{Dear Jon Smith}mail:body{a<b}mail:body{c}"},
      {"Content-Type: text/richtext\n\nDear <bold>Jo</bold>n\nSm<lt>ith<nl>next<comment>x</comment>",
       "mail:body{Dear Jon Sm<ith}mail:body{next}"},
      {"Content-Type: text/plain; charset=iso-8859-2\nContent-Transfer-Encoding: quoted-printable\n\n=B1\n",
       "mail:body{ą}"},
      {"Content-Type: multipart/alternative; boundary=B\n\n--B\n\nplain\n--B\nContent-Type: text/html\n\n"
       "<p>html</p>\n--B--\n",
       "mail:body{plain}mail:html{html}"},
      {"Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Disposition: inline; filename=notes.txt\n\n"
       "n\n--B\nContent-Type: image/png; name=logo.png\n\nPNG\n--B--\n",
       "mail:body{n}mail:attachment name{logo.png}"},
  };
  for (const auto& c : CASES) {
    const std::string in(c.in);
    EXPECT_EQ(labelled(open_ok(in)), c.dump) << c.in;
  }
}

// What starts markup is what a browser's tokenizer takes for it: a "<" before anything but a letter,
// "/", "!" or "?" is text; "<!-->" and "<!--->" are whole comments and "--!>" ends one; an unended
// comment hides the rest, as before. A tag named as no element is (an address in angle brackets) is
// hidden text the re-scan reads.
TEST(Units, MarkupStartsWhereABrowserStartsIt) {
  const struct {
    std::string_view html, dump, outside;
  } CASES[] = {
      {"<p>Price < 1,000 EUR, Anna Berg</p><p>3<4 and 5 <= 6</p>",
       "mail:html{Price < 1,000 EUR, Anna Berg}mail:html{3<4 and 5 <= 6}", ""},
      {"Dear <!-->Anna Berg<p>x</p>-->", "mail:html{Dear Anna Berg}mail:html{x}mail:html{-->}", "<!-->"},
      {"Dear <!--->Anna Berg", "mail:html{Dear Anna Berg}", "<!--->"},
      {"<!-- note --!>Anna Berg -->", "mail:html{Anna Berg -->}", "<!-- note --!>"},
      {"Anna <!-- never ended Berg", "mail:html{Anna }", "<!-- never ended Berg"},
      {"x </ y> z</", "mail:html{x  z</}", "</ y>"},
      {"On Monday Anna wrote <anna.berg@example.com>:", "mail:html{On Monday Anna wrote :}",
       "<anna.berg@example.com>"},
  };
  for (const auto& c : CASES) {
    const EmlDocument doc = open_ok("Content-Type: text/html\n\n" + std::string(c.html));
    EXPECT_EQ(labelled(doc), c.dump) << c.html;
    if (c.outside.empty()) continue;
    std::vector<std::string> texts;
    for (const eml::OutsideText& t : doc.outside_texts({})) texts.push_back(t.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.outside), texts.end())
        << c.html << " gave " << ::testing::PrintToString(texts);
  }
}

// Messages attached one inside the other, each in quoted-printable: read as a mail program shows them
// (decoded at every depth) and as Python's email package reads them (at none), not every mix of the
// two, which doubles per depth.
TEST(Units, NestedEncodedMessagesAreReadEachWayOnce) {
  std::string message = "Subject: Anna Falcon\n\nx=y\n";
  for (int depth = 0; depth < 12; ++depth) {
    std::string encoded;
    for (const char c : message) encoded += c == '=' ? std::string("=3D") : std::string(1, c);
    message = "Content-Type: message/rfc822\nContent-Transfer-Encoding: quoted-printable\n\n" + encoded;
  }
  const EmlDocument doc = open_ok("Subject: outer\n" + message);
  std::size_t subjects = 0;
  bool decoded = false;
  for (const eml::OutsideText& t : doc.outside_texts({})) {
    subjects += t.text == "Anna Falcon" ? 1 : 0;
    decoded = decoded || t.text.find("x=y") != std::string::npos;
  }
  EXPECT_EQ(subjects, 2u);
  EXPECT_TRUE(decoded);
}

// A reader that ignores styles shows hidden text in its place: the text of each hidden element's line
// around it is given with it, and nothing across a block (a hidden preview line stays apart).
TEST(Units, TextAroundHiddenElementsIsReadWithThem) {
  const EmlDocument doc = open_ok(
      "Content-Type: text/html\n\n<div hidden>Preview</div><p>Dear Ro<span style=\"display:none\">sa<b>mu"
      "</b></span>nd Quill</p><p><span hidden>Anna</span> Berg</p><p>Last<span hidden>tail</span></p>");
  std::vector<std::string> texts;
  for (const eml::OutsideText& t : doc.outside_texts({})) texts.push_back(t.text);
  for (const char* want : {"Dear Rosamund Quill", "Anna Berg", "Lasttail"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
  for (const std::string& t : texts) EXPECT_EQ(t.find("PreviewDear"), std::string::npos) << t;
}

// A calendar or card body is read as its reader shows it: folded lines joined, encoded values plain.
TEST(Units, CalendarAndCardBodiesAreUnfolded) {
  const struct {
    std::string_view in, dump;
  } CASES[] = {
      {"Content-Type: text/calendar; "
       "method=REQUEST\r\n\r\nBEGIN:VEVENT\r\nATTENDEE;CN=Anna:mailto:anna@exa\r\n "
       "mple.com\r\nEND:VEVENT\r\n",
       "mail:body{BEGIN:VEVENT}mail:body{ATTENDEE;CN=Anna:mailto:anna@example.com}mail:body{END:VEVENT}"},
      {"Content-Type: text/vcard\n\nFN;ENCODING=QUOTED-PRINTABLE:J=6Fhn\nEMAIL:j@ex\n\tample.com\n",
       "mail:body{FN:John}mail:body{EMAIL:j@example.com}"},
      {"Content-Type: text/plain\n\nkept\n folded\n", "mail:body{kept}mail:body{ folded}"},
  };
  for (const auto& c : CASES) EXPECT_EQ(labelled(open_ok(std::string(c.in))), c.dump) << c.in;
}

// An address header is read as readers take its addresses: a comment inside an address moves after
// its mailbox, and the blanks around the "." and "@" of an address go. Display names stay as written.
TEST(Units, AddressHeadersAsReadersTakeThem) {
  const struct {
    std::string_view in, dump;
  } CASES[] = {
      {"To: john(John Smith)@example.org\n\n", "mail:To{john@example.org (John Smith)}"},
      {"To: <john.(x)smith@example.org>, b@x.pl\n\n", "mail:To{<john.smith@example.org> (x), b@x.pl}"},
      {"Cc: john . smith @ example . org\n\n", "mail:Cc{john.smith@example.org}"},
      {"To: Friends: a(x)@x.pl, b @ x.pl;\n\n", "mail:To{Friends: a@x.pl (x), b@x.pl;}"},
      {"From: Dr. J. Smith (work) <j@x.pl>\n\n", "mail:From{Dr. J. Smith (work) <j@x.pl>}"},
      {"From: \"a . b @ c\" <j@x.pl>\n\n", "mail:From{\"a . b @ c\" <j@x.pl>}"},
      {"Subject: john(John Smith)@example.org\n\n", "mail:Subject{john(John Smith)@example.org}"},
  };
  for (const auto& c : CASES) {
    const std::string dump = labelled(open_ok(std::string(c.in)));
    EXPECT_EQ(dump.substr(0, dump.find("mail:body")), c.dump) << c.in;
  }
}

TEST(Units, Attachments) {
  const auto doc = open_ok(
      "Content-Type: multipart/mixed; boundary=B\n\n--B\n\nbody\n"
      "--B\nContent-Type: application/pdf\nContent-Disposition: attachment\n\nPDF\n"
      "--B\nContent-Type: message/rfc822\n\nSubject: inner\n\nhi\n"
      "--B\nContent-Type: image/png; name=\"logo.png\"\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n"
      "--B\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\" \"\n\nt\n"
      "--B\nContent-Type: application/pdf\n\nnot attached\n--B--\n");
  std::string dump;
  for (const auto& a : doc.attachments()) dump += a.name + "|" + a.content_type + "|" + a.data + ";";
  EXPECT_EQ(dump,
            "attachment-2|application/pdf|PDF;message-3.eml|message/rfc822|Subject: inner\n\nhi;"
            "logo.png|image/png|hello; |text/plain|t;");
  EXPECT_EQ(labelled(doc), "mail:body{body}mail:attachment name{logo.png}");

  // Listed without their data and decoded one at a time, they are the same attachments.
  std::string one_by_one;
  for (const auto& a : doc.attachments(false)) {
    EXPECT_EQ(a.data, "") << a.name;
    one_by_one += a.name + "|" + a.content_type + "|" + doc.attachment_data(a.part_index) + ";";
  }
  EXPECT_EQ(one_by_one, dump);
  // The body part and a part past the end have no attachment data; the last part, neither attached
  // nor read, gives its body, so that a picture there can be rewritten.
  for (const std::size_t part : {std::size_t{1}, doc.parts().size()})
    EXPECT_EQ(doc.attachment_data(part), "") << part;
  EXPECT_EQ(doc.attachment_data(doc.parts().size() - 1), "not attached");
}

// Parts that are neither read as text nor attached pass unread: they are listed so that the caller can
// say so. An attached message with UTF-8 headers (message/global) is an attached message.
TEST(Units, UnreadPartsAndGlobalMessages) {
  const auto doc = open_ok(
      "Content-Type: multipart/related; boundary=B\n\n--B\nContent-Type: text/html\n\n<p>x</p>\n"
      "--B\nContent-Type: image/png\nContent-ID: <i1>\n\nPNG\n"
      "--B\nContent-Type: message/global\n\nSubject: inner\n\nhi\n"
      "--B\nContent-Type: message/partial; id=x; number=1\n\nSubject: part\n\n--B\n"
      "Content-Type: text/calendar\n\nSUMMARY:x\n--B--\n");
  EXPECT_EQ(doc.unread_parts(), (std::vector<std::size_t>{2, 4}));
  ASSERT_EQ(doc.attachments().size(), 1u);
  EXPECT_EQ(doc.attachments()[0].name, "message-3.eml");
  EXPECT_EQ(open_ok("Subject: s\n\nbody\n").unread_parts(), std::vector<std::size_t>{});
}

// A file sent under a text type (or none) is an attachment when its bytes begin as a binary file
// does: read as text it was passed unread, and a replacement in it broke the file.
TEST(Units, BinaryFilesUnderATextTypeAreAttachments) {
  const struct Case {
    std::string part;
    std::string attachment;  // its name, or "" when the part stays a body
  } CASES[] = {
      {"Content-Type: text/plain; name=c.docx\nContent-Transfer-Encoding: base64\n\nUEsDBBQAAAAIAA==\n",
       "c.docx"},
      {"Content-Disposition: inline; filename=c.pdf\n\n%PDF-1.4 x\n", "c.pdf"},
      {"Content-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n=1F=8B=08x\n",
       "attachment-2"},
      {"Content-Type: text/plain\nContent-Transfer-Encoding: x-uuencode\n\nbegin 644 "
       "w.dat\n&>)\\^(@$\"\n`\nend\n",
       "attachment-2"},
      {"Content-Type: text/plain\n\nPK is a word\n", ""},
      {"Content-Type: text/plain; charset=utf-16\nContent-Transfer-Encoding: base64\n\n//5BAA==\n", ""},
  };
  for (const Case& c : CASES) {
    const auto doc =
        open_ok("Content-Type: multipart/mixed; boundary=B\n\n--B\n\nbody\n--B\n" + c.part + "--B--\n");
    const auto attachments = doc.attachments();
    if (c.attachment.empty()) {
      EXPECT_TRUE(attachments.empty()) << c.part;
      continue;
    }
    ASSERT_EQ(attachments.size(), 1u) << c.part;
    EXPECT_EQ(attachments[0].name, c.attachment) << c.part;
    EXPECT_EQ(labelled(doc).find("mail:body{P"), std::string::npos) << c.part;
  }
}

// Files uuencoded in a text body that do not read as text are listed by part and name.
TEST(Units, UuencodedFilesThatAreNoText) {
  const auto doc = open_ok(
      "Content-Type: multipart/mixed; boundary=B\n\n--B\n\nbody\nbegin 644 a.txt\n#:&D*\n`\nend\n"
      "begin 600 b c.zip\n$4$L#!```\n`\nend\n--B\nContent-Type: text/plain\n\nno file\n--B--\n");
  EXPECT_EQ(doc.uuencoded_files(), (std::vector<std::pair<std::size_t, std::string>>{{1, "b c.zip"}}));
  // Its lines read as no text, so no replacement can break it; its "begin" line, a text file's lines
  // and the text around them are read.
  EXPECT_EQ(labelled(doc),
            "mail:body{body}mail:body{begin 644 a.txt}mail:body{#:&D*}mail:body{`}mail:body{end}"
            "mail:body{begin 600 b c.zip}mail:body{}mail:body{}mail:body{}mail:body{no file}");
}

TEST(Scan, TrackingHeaders) {
  const auto doc = open_ok(
      "Received: a\nDKIM-Signature: b\nX-Spam-Score: c\nReceived: d\ndkim-signature: e\nX-Mailer: f\n"
      "X-Other: g\nReceived: h\nX-Priority: 1\nX-Zoreradi-Redacted: 1\nList-Id: l\nSubject: s\n\n");
  std::string dump;
  for (const auto& f : doc.scan()) {
    dump += f.detail + "|" + f.part + "|" + std::to_string(f.kind) + (f.fixed ? "|fixed" : "") + ";";
  }
  EXPECT_EQ(dump,
            "3 处路由头 (Received)|eml:headers|0;DKIM-Signature|eml:headers|0;X-*|eml:headers|0;"
            "dkim-signature|eml:headers|0;X-Mailer|eml:headers|0;List-*|eml:headers|0;");
  EXPECT_TRUE(open_ok("X-Priority: 1\nX-Zoreradi-Redacted: 1\n\n").scan().empty());
  EXPECT_EQ(eml::stripped_family("resent-from"), "Resent-*");
  EXPECT_EQ(eml::stripped_family("X-MSMail-Priority"), std::nullopt);
  EXPECT_EQ(eml::stripped_family("X-Mailer"), std::nullopt);  // a stripped name, not a family
}

// ---------------------------------------------------------------------------------------------
// Writing

struct Write {
  std::vector<docx::Replacement> replacements;
  std::vector<std::pair<std::size_t, std::string>> bodies;
  eml::WriteOptions options;
};

std::string write_ok(std::string_view message, const Write& w) {
  const auto doc = open_ok(message);
  auto out = doc.apply(w.replacements, w.bodies, w.options);
  EXPECT_TRUE(out.has_value()) << message;
  return out.value_or("<error>");
}

TEST(Apply, Cases) {
  const struct {
    std::string_view name, in;
    Write write;
    std::string_view out;
  } CASES[] = {
      {"nothing to do",
       "Received: x\r\nSubject: a\r\n\r\nbody\r\n",
       {},
       "Received: x\r\nSubject: a\r\n\r\nbody\r\n"},
      {"subject",
       "Subject: Meeting with Anna\r\nTo: b\r\n\r\n",
       {{{"[P1]", 0, 13, 17}}, {}, {}},
       "Subject: Meeting with [P1]\r\nTo: b\r\n\r\n"},
      {"folded subject",
       "Subject: Meeting\n with Anna\nTo: b\n\n",
       {{{"[P1]", 0, 13, 17}}, {}, {}},
       "Subject: Meeting with [P1]\nTo: b\n\n"},
      {"non-ASCII header",
       "Subject: Anna\n\n",
       {{{"[P1] für Zoë", 0, 0, 4}}, {}, {}},
       "Subject: [P1] =?UTF-8?B?ZsO8ciBab8Or?=\n\n"},
      {"45 bytes per encoded word",
       "Subject: Anna\n\n",
       {{{"a żżżżżżżżżżżżżżżżżżżżżżżż\r\n b", 0, 0, 4}}, {}, {}},
       "Subject: a =?UTF-8?B?xbzFvMW8xbzFvMW8xbzFvMW8xbzFvMW8xbzFvMW8xbzFvMW8xbzFvMW8xbw=?= "
       "=?UTF-8?B?xbzFvA==?= b\n\n"},
      {"html",
       "Content-Type: text/html\n\n<p>Call Anna &amp; Bob</p>",
       {{{"[P1]", 0, 5, 9}}, {}, {}},
       "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
       "PHA+Q2FsbCBbUDFdICZhbXA7IEJvYjwvcD4="},
      {"html across nodes",
       "Content-Type: text/html\n\n<b>An</b>na<i>x</i>",
       {{{"<P1>", 0, 0, 4}}, {}, {}},
       "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
       "PGI+Jmx0O1AxJmd0OzwvYj48aT54PC9pPg=="},  // "<b>&lt;P1&gt;</b><i>x</i>"
      {"enriched across commands",
       "Content-Type: text/enriched\n\nDear <bold>An</bold>na, a<<b\n",
       {{{"<P1>", 0, 5, 9}}, {}, {}},
       "Content-Type: text/enriched; charset=utf-8\nContent-Transfer-Encoding: "
       "base64\n\nRGVhciA8Ym9sZD48PFAxPjwvYm9sZD4sIGE8PGIK"},
      {"richtext across commands",
       "Content-Type: text/richtext\n\nDear <bold>An</bold>na,<nl>x",
       {{{"<P1>", 0, 5, 9}}, {}, {}},
       "Content-Type: text/richtext; charset=utf-8\nContent-Transfer-Encoding: "
       "base64\n\nRGVhciA8Ym9sZD48bHQ+UDE+PC9ib2xkPiw8bmw+eA=="},
      {"plain without headers to change",
       "Subject: s\n\nAnna\n",
       {{{"B", 1, 0, 4}}, {}, {}},
       "Subject: s\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\nQgo="},
      {"a new body drops its part's checksum and length counts, and the message's",
       "Content-Length: 99\nLines: 7\nContent-Type: multipart/mixed; boundary=B\n\n--B\nContent-MD5: m\n"
       "Content-Length: 4\n\nAnna\n--B\nContent-MD5: k\n\nkeep\n--B--\n",
       {{{"B", 0, 0, 4}}, {}, {}},
       "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: text/plain; charset=utf-8\n"
       "Content-Transfer-Encoding: base64\n\nQg==\n--B\nContent-MD5: k\n\nkeep\n--B--\n"},
      {"strip",
       "Received: r\nMessage-ID: m\n\tcont\nList-Unsubscribe: u\nX-Mailer: x\nX-Priority: 1\nSubject: s\n\n",
       {{}, {}, {{}, {}, true}},
       "X-Priority: 1\nSubject: s\n\n"},
      {"markers",
       "Subject: s\n\n",
       {{}, {}, {{{"Redacted", "1"}, {"A B!", "Zoë"}, {"!!", "x"}}, {}, false}},
       "X-Zoreradi-Redacted: 1\nX-Zoreradi-AB: =?UTF-8?B?Wm/Dqw==?=\nSubject: s\n\n"},
  };
  for (const auto& c : CASES) EXPECT_EQ(write_ok(c.in, c.write), c.out) << c.name;
}

TEST(Apply, QuotedPrintableBodyBecomesBase64) {
  const std::string line(70, 'x');
  const std::string message =
      "Content-Type: multipart/alternative; boundary=B\r\n\r\n--B\r\n"
      "Content-Type: text/plain; charset=\"iso-8859-1\"; format=flowed\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9 Anna " +
      line +
      "\r\n"
      "--B\r\nContent-Type: text/html\r\n\r\n<p>other</p>\r\n--B--\r\n";
  const std::string out = write_ok(message, {{{"[P1]", 0, 5, 9}}, {}, {}});
  const std::string expected_body = "Café [P1] " + line;  // the line ending before "--B" is not the body's
  const std::string b64 =
      "Q2Fmw6kgW1AxXSB4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\r\n"
      "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4";
  EXPECT_EQ(out,
            "Content-Type: multipart/alternative; boundary=B\r\n\r\n--B\r\n"
            "Content-Type: text/plain; charset=utf-8; format=flowed\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
                b64 +
                "\r\n"
                "--B\r\nContent-Type: text/html\r\n\r\n<p>other</p>\r\n--B--\r\n");
  EXPECT_EQ(eml::decode_transfer(b64, "base64"), expected_body);
}

TEST(Apply, SpanErrors) {
  const std::string message =
      "Subject: Anna\nContent-Type: multipart/mixed; boundary=B\n\n--B\n\nline\n"
      "--B\nContent-Type: application/pdf; name=a.pdf\n\nPDF\n--B--\n";
  const struct {
    std::string_view name;
    Write write;
  } CASES[] = {
      {"empty range", {{{"x", 0, 2, 2}}, {}, {}}},
      {"paragraph past the end", {{{"x", 9, 0, 1}}, {}, {}}},
      {"overlap", {{{"x", 0, 0, 3}, {"y", 0, 2, 4}}, {}, {}}},
      {"past the header text", {{{"x", 0, 2, 5}}, {}, {}}},
      {"past the line", {{{"x", 1, 0, 5}}, {}, {}}},
      {"past the name", {{{"x", 2, 0, 6}}, {}, {}}},
      {"body for a text part", {{}, {{1, "new"}}, {}}},
      {"body past the parts", {{}, {{7, "new"}}, {}}},
  };
  const auto doc = open_ok(message);
  for (const auto& c : CASES) {
    const auto out = doc.apply(c.write.replacements, c.write.bodies, c.write.options);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error(), eml::EmlError::span()) << c.name;
  }
  const auto body = doc.apply({}, std::vector<std::pair<std::size_t, std::string>>{{2, "new"}}, {});
  ASSERT_TRUE(body.has_value());
  EXPECT_NE(
      body->find(
          "Content-Type: application/pdf; name=a.pdf\nContent-Transfer-Encoding: base64\n\nbmV3\n--B--"),
      std::string::npos);
}

TEST(Apply, HtmlAttributesAndCommentsCarryingTerms) {
  const std::string message =
      "Content-Type: text/html\n\n<p><a href=\"mailto:anna@x.pl\" title=\"Anna\" class=\"c\">mail</a>"
      "<!-- Anna --><img alt='%41nna'><!-- keep --></p>";
  Write w;
  w.options.terms = {"Anna"};
  const std::string out = write_ok(message, w);
  const std::size_t body = out.find("\n\n") + 2;
  EXPECT_EQ(eml::decode_transfer(out.substr(body), "base64"),
            "<p><a class=\"c\">mail</a><img><!-- keep --></p>");
  w.options.terms = {"Zed"};
  EXPECT_EQ(write_ok(message, w), message);
}

// Writing keeps every text a browser shows: a comment a browser ends at once leaves the text after it
// (a term there is replaced, not removed with a longer comment), and a tag named as no element that
// carries a term goes.
TEST(Apply, TextAfterAShortCommentStaysAndUnknownTagsCarryingTermsGo) {
  const std::string message =
      "Content-Type: text/html\n\n<p><!-->Dear Anna, see you at 10 --> Kept</p><p>Anna wrote "
      "<anna@x.pl>:</p>";
  const auto doc = open_ok(message);
  ASSERT_EQ(doc.paragraphs(),
            (std::vector<std::string>{"Dear Anna, see you at 10 --> Kept", "Anna wrote :"}));
  Write w;
  w.replacements = {{"[P]", 0, 5, 9}, {"[P]", 1, 0, 4}};
  w.options.terms = {"Anna", "anna@x.pl"};
  const std::string out = write_ok(message, w);
  const std::size_t body = out.find("\n\n") + 2;
  EXPECT_EQ(eml::decode_transfer(out.substr(body), "base64"),
            "<p><!-->Dear [P], see you at 10 --&gt; Kept</p><p>[P] wrote :</p>");
}

TEST(Apply, LongHeaderLinesAreFolded) {
  std::string words;
  for (int k = 0; k < 400; ++k) words += "word ";
  const auto doc = open_ok("Subject: x\n\n");
  const auto out = doc.apply(std::vector<docx::Replacement>{{words, 0, 0, 1}}, {}, {});
  ASSERT_TRUE(out.has_value());
  std::istringstream lines(*out);
  std::string line, unfolded;
  while (std::getline(lines, line) && !line.empty()) {
    EXPECT_LE(line.size(), eml::MAX_LINE_BYTES);
    unfolded += line;
  }
  EXPECT_EQ(unfolded, "Subject: " + words);
  EXPECT_EQ(open_ok(*out).paragraph_text(0), words);  // folding is undone by reading
}

// ---------------------------------------------------------------------------------------------
// Renaming

TEST(Rename, AttachmentNames) {
  const struct {
    std::string_view name, type_line, disposition_line;
    std::vector<docx::Replacement> replacements;
    std::vector<std::string> terms;
    std::string_view new_disposition, new_type;
  } CASES[] = {
      {"term in name",
       "Content-Type: application/pdf; name=\"Anna_CV.PDF\"",
       "Content-Disposition: attachment; filename=\"Anna_CV.PDF\"",
       {},
       {"Anna"},
       "Content-Disposition: attachment; filename=\"attachment-2.pdf\"",
       "Content-Type: application/pdf; name=\"attachment-2.pdf\""},
      {"edited to CJK",
       "Content-Type: application/pdf",
       "Content-Disposition: attachment; filename=a.pdf",
       {{"报告.pdf", 0, 0, 5}},
       {},
       "Content-Disposition: attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf",
       "Content-Type: application/pdf"},
      {"continuations",
       "Content-Type: application/pdf",
       "Content-Disposition: attachment; filename*0*=utf-8''Anna; size=512; filename*1*=.pdf",
       {},
       {"anna"},
       "Content-Disposition: attachment; size=512; filename=\"attachment-2.pdf\"",
       "Content-Type: application/pdf"},
      {"no extension",
       "Content-Type: application/x; name=report",
       "Content-Disposition: inline",
       {},
       {"report"},
       "Content-Disposition: inline",
       "Content-Type: application/x; name=\"attachment-2\""},
      {"long line folds",
       "Content-Type: application/pdf",
       "Content-Disposition: attachment; creation-date=\"Mon, 1 Jan 2024 00:00:00 +0000\"; filename=Anna.pdf",
       {},
       {"Anna"},
       "Content-Disposition: attachment;\n creation-date=\"Mon, 1 Jan 2024 00:00:00 +0000\";\n"
       " filename=\"attachment-2.pdf\"",
       "Content-Type: application/pdf"},
  };
  for (const auto& c : CASES) {
    const std::string message =
        "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: message/rfc822\n\n"
        "Subject: inner\n\nx\n--B\n" +
        std::string(c.type_line) + "\n" + std::string(c.disposition_line) + "\n\nDATA\n--B--\n";
    Write w;
    w.replacements = c.replacements;
    w.options.terms = c.terms;
    const std::string expected =
        "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: message/rfc822\n\n"
        "Subject: inner\n\nx\n--B\n" +
        std::string(c.new_type) + "\n" + std::string(c.new_disposition) + "\n\nDATA\n--B--\n";
    EXPECT_EQ(write_ok(message, w), expected) << c.name;
  }
}

TEST(Rename, NameCarries) {
  const struct {
    std::string_view name, term;
    bool carries;
  } CASES[] = {
      {"ANNA-notes.pdf", "anna", true},
      {"Annabel.pdf", "anna", false},
      {"李明.docx", "李", true},
      {"陳明.docx", "陈", true},
      {"ab.pdf", "AB", false},
      {"x", "", false},
      {"Ünal.pdf", "ünal", true},
      // read as words: separators as spaces, a decomposed name composed
      {"Zofia_Wrze\u015Bniewska_CV.pdf", "Zofia Wrze\u015Bniewska", true},
      {"zofia.wrzesniewska.pdf", "Zofia Wrzesniewska", true},
      {"Kowalska Nowak.pdf", "Kowalska-Nowak", true},
      {"Zofia Wrzes\u0301niewska.pdf", "Zofia Wrze\u015Bniewska", true},
      {"Umowa Wrze\u015Bniewska.pdf", "Zofia Wrze\u015Bniewska", false},
  };
  for (const auto& c : CASES) {
    const std::vector<std::string> terms{std::string(c.term)};
    EXPECT_EQ(eml::name_carries(c.name, terms), c.carries) << c.name << " / " << c.term;
  }
  EXPECT_EQ(eml::filename_safe("a/b: c?. "), "a_b_ c_");
  EXPECT_EQ(eml::filename_safe("\x01x\"y*"), "x_y_");
  EXPECT_EQ(eml::filename_safe(" . "), "");
}

// ---------------------------------------------------------------------------------------------
// Python's email module reads what we write.

std::string python_view(const std::string& message) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("eml_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "in.eml", out = dir / "out.txt";
  std::ofstream(in, std::ios::binary) << message;
  static constexpr const char* SCRIPT = R"(
import sys, email, email.policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
with open(sys.argv[2], 'w', encoding='utf-8') as out:
    out.write('subject=%s\n' % msg['Subject'])
    for part in msg.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        data = part.get_payload(decode=True)
        if part.get_content_maintype() == 'text':
            data = data.decode(part.get_content_charset() or 'ascii')
        else:
            data = data.decode('latin-1')
        out.write('%s|%s|%s\n' % (part.get_content_type(), name, data.replace('\r\n', '\n')))
)";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", SCRIPT, in.string(), out.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return "<no python>";
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  fs::remove_all(dir);
  return ss.str();
}

TEST(Apply, PythonReadsTheOutput) {
  const std::string message =
      "Received: r\r\nSubject: =?utf-8?q?Akta_Anny_Nowak?=\r\nContent-Type: multipart/mixed; "
      "boundary=B\r\n\r\n"
      "--B\r\nContent-Type: text/plain; charset=iso-8859-2\r\nContent-Transfer-Encoding: "
      "quoted-printable\r\n\r\n"
      "Pani Anna Nowak, =B1=\r\nbc\r\n"
      "--B\r\nContent-Type: text/html\r\n\r\n<p>Anna &amp; Bob</p>\r\n"
      "--B\r\nContent-Type: application/pdf; name=\"Nowak.pdf\"\r\nContent-Disposition: attachment; "
      "filename=\"Nowak.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nUERG\r\n--B--\r\n";
  const auto doc = open_ok(message);
  ASSERT_EQ(labelled(doc),
            "mail:Subject{Akta Anny Nowak}mail:body{Pani Anna Nowak, ąbc}mail:html{Anna & Bob}"
            "mail:attachment name{Nowak.pdf}");
  Write w;
  w.replacements = {{"[P1]", 0, 5, 15}, {"[P1]", 1, 5, 15}, {"[P2]", 2, 0, 4}, {"Żółw akt", 3, 0, 5}};
  w.bodies = {{3, "NEW PDF"}};
  w.options = {{{"Redacted", "1"}}, {"Nowak"}, true};
  const auto out = doc.apply(w.replacements, w.bodies, w.options);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(python_view(*out),
            "subject=Akta [P1]\n"
            "text/plain|None|Pani [P1], ąbc\n"
            "text/html|None|<p>[P2] &amp; Bob</p>\n"
            "application/pdf|Żółw akt.pdf|NEW PDF\n");
  EXPECT_EQ(out->find("Received"), std::string::npos);
  EXPECT_TRUE(out->starts_with("X-Zoreradi-Redacted: 1\r\n"));
}

// A message attached to another keeps the transfer encoding of a changed quoted-printable part: long
// lines break softly, "=", non-ASCII letters, blanks before a break and a "-" or "." opening a line
// are escaped, and Python's email package reads the text back as it was meant.
TEST(Apply, AttachedMessageKeepsQuotedPrintable) {
  const std::string long_line = "Call Anna about the " + std::string(60, 'x') + " = ok \t";
  const std::string message =
      "Subject: s\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
      "quoted-printable\r\n\r\n<p style=3D\"a\">Dear Anna,</p>=\r\n\r\n-- \r\n.\r\nCaf=C3=A9 " +
      long_line + "\r\n";
  Write w;
  w.replacements = {{"[P\u00f61]", 1, 5, 9}};
  w.options.keep_transfer_encodings = true;
  const std::string out = write_ok(message, w);
  EXPECT_NE(out.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos) << out;
  for (std::size_t at = 0, end; at < out.size(); at = end + 2) {
    end = out.find("\r\n", at);
    if (end == std::string::npos) end = out.size();
    EXPECT_LE(end - at, 76u) << out.substr(at, end - at);
  }
  EXPECT_EQ(python_view(out),
            "subject=s\ntext/html|None|<p style=\"a\">Dear [P\u00f61],</p>\n-- \n.\nCaf\u00e9 " + long_line +
                "\n\n");
}

// Soft hyphens and zero-width spaces are read past to find a value, and stay in a changed body
// outside it (plain and HTML): what a reader sees around the value is what the sender wrote. A
// changed HTML text run is written with its references decoded ("&shy;" as the character).
TEST(Apply, InvisibleCharactersOutsideAValueStay) {
  const std::string soft = "\u00AD", zw = "\u200B";
  const struct {
    std::string type, body, shown;
  } cases[] = {
      {"text/plain",
       "Die Ver" + soft + "ein" + soft + "ba" + soft + "rung un" + soft + "ter" + soft + "schrieb Anna Be" +
           zw + "rg am Mon" + soft + "tag.\n",
       "Die Ver" + soft + "ein" + soft + "ba" + soft + "rung un" + soft + "ter" + soft +
           "schrieb [P1] am Mon" + soft + "tag.\n"},
      {"text/html",
       "<p>Die Ver" + soft + "ein&shy;ba" + soft + "rung un" + soft + "ter" + soft + "schrieb <b>Anna Be" +
           zw + "rg am Mon&shy;tag.</b></p>",
       "<p>Die Ver" + soft + "ein&shy;ba" + soft + "rung un" + soft + "ter" + soft +
           "schrieb <b>[P1] am Mon" + soft + "tag.</b></p>"},
  };
  for (const auto& c : cases) {
    const std::string message = "Subject: s\nContent-Type: " + c.type + "; charset=utf-8\n\n" + c.body;
    const auto doc = open_ok(message);
    const std::vector<std::string> paragraphs = doc.paragraphs();
    ASSERT_EQ(paragraphs.size(), 2u) << c.type;
    ASSERT_EQ(paragraphs[1].substr(0, 30), "Die Vereinbarung unterschrieb ") << c.type;
    const std::size_t start = unicode::char_count(paragraphs[1].substr(0, paragraphs[1].find("Anna")));
    const std::vector<docx::Replacement> replacements = {{"[P1]", 1, start, start + 9}};
    const auto out = doc.apply(replacements, {}, {});
    ASSERT_TRUE(out.has_value()) << c.type;
    EXPECT_EQ(python_view(*out), "subject=s\n" + c.type + "|None|" + c.shown + "\n") << c.type;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Every value gone, every output valid: Python's email package reads each written message.

namespace redacted {

// Replacements of every occurrence of every value in every paragraph, as detection would give them.
std::vector<docx::Replacement> replacements_of(const EmlDocument& doc,
                                               const std::vector<std::string>& values) {
  std::vector<docx::Replacement> out;
  for (std::size_t p = 0; p < doc.index().size(); ++p) {
    const std::string text = doc.paragraph_text(p);
    std::vector<std::pair<std::size_t, std::size_t>> taken;
    for (const auto& v : values) {
      for (std::size_t at = text.find(v); at != std::string::npos; at = text.find(v, at + v.size())) {
        const auto chars = [&](std::size_t b) {
          return unicode::char_count(std::string_view(text).substr(0, b));
        };
        const std::size_t s = chars(at), e = chars(at + v.size());
        if (std::any_of(taken.begin(), taken.end(), [&](auto r) { return r.first < e && s < r.second; }))
          continue;
        taken.push_back({s, e});
        out.push_back({"[V]", p, s, e});
      }
    }
  }
  return out;
}

// Writes the message with every value replaced, stripping on and a marker, and checks it with Python.
std::string written_check(const std::string& message, const std::vector<std::string>& values,
                          const std::vector<std::pair<std::size_t, std::string>>& bodies = {}) {
  auto doc = EmlDocument::open(message);
  if (!doc) return "open: " + doc.error().display();
  eml::WriteOptions options{{{"Redacted", "1"}}, values, true};
  auto out = doc->apply(replacements_of(*doc, values), bodies, options);
  if (!out) return "apply: " + out.error().display();
  return eml_oracle::python_check(message, *out, values);
}

}  // namespace redacted

TEST(Redacted, NoValueSurvivesAndPythonFindsNoNewDefect) {
  const struct {
    std::string_view name;
    std::string message;
  } CASES[] = {
      {"headers outside the seven and nested part headers",
       "From: a@example.com\r\nX-Priority: 1 (John Smith)\r\nImportance: high\r\n"
       "Date: Mon, 1 Jan 2024 10:00:00 +0000 (John Smith)\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
       "Content-Type: text/plain; charset=us-ascii (John Smith)\r\n"
       "Content-Description: Statement of John Smith, +44 20 7946 0958\r\n\r\nplain\r\n--B--\r\n"},
      {"text parts besides plain and html",
       "Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status; "
       "boundary=B\n\n--B\nContent-Type: text/calendar\n\nBEGIN:VEVENT\nSUMMARY:Call John Smith\n"
       "END:VEVENT\n--B\nContent-Type: text/csv\n\nname,phone\nJohn Smith,+44 20 7946 0958\n"
       "--B\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; x.example\n\n"
       "Final-Recipient: rfc822; john.smith@example.com\nAction: failed\n"
       "--B\nContent-Type: text/rfc822-headers\n\nFrom: John Smith <j@example.com>\n--B--\n"},
      {"link targets and attributes",
       "Subject: s\nMIME-Version: 1.0\nContent-Type: text/html\n\n<p>Call +44 20 7946 0958 or "
       "<a href=\"tel:+442079460958\" title='John Smith'>me</a> <a href=mailto:john%2Esmith@example.com>"
       "mail</a></p>"},
      {"an empty header block keeps its blank line",
       "Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=B\n\n--B\n\n"
       "John Smith wrote\n--B--\n"},
      {"a part's Content-ID built from the sender's address, as one mail program saves its copies",
       "Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
       "Content-ID: <20240101.x%john.smith@example.com>\n\nhello\n--B\nContent-Type: text/html\n"
       "Content-ID: <20240101.y%john.smith@example.com> (John Smith)\n\n"
       "<img src=\"cid:20240101.x%25john.smith@example.com\">\n--B--\n"},
      {"mbox envelope line",
       "From SRS0=abc=xy@example.com Mon Jan  1 10:00:00 2024\nSubject: John Smith\n\nhello\n"},
  };
  const std::vector<std::string> values = {"John Smith", "+44 20 7946 0958", "john.smith@example.com"};
  for (const auto& c : CASES) EXPECT_EQ(redacted::written_check(c.message, values), "") << c.name;
}

// HTML text that no paragraph holds and a reader still keeps: a style sheet, a script, a declaration
// or processing instruction, a section a browser ends at its first ">". Carrying a value, it goes; a
// closing tag in capitals ends its style element, so the text after it is read.
TEST(Redacted, HtmlTextOutsideParagraphsCarryingAValueGoes) {
  const struct {
    std::string_view html;
    std::string_view body;  // the written HTML
  } CASES[] = {
      {"<style>p::after { content: \"John Smith\" }</style><p>John Smith</p>", "<style></style><p>[V]</p>"},
      {"<p>John Smith</p><script>var who = 'John Smith';</script>", "<p>[V]</p><script></script>"},
      {"<STYLE>p{}</STYLE><p>Dear John Smith</p>", "<STYLE>p{}</STYLE><p>Dear [V]</p>"},
      {"<!DOCTYPE html SYSTEM \"John Smith\"><?pi John Smith?><p>John Smith</p>", "<p>[V]</p>"},
      {"<svg><![CDATA[John Smith]]></svg><p>John Smith</p>", "<svg></svg><p>[V]</p>"},
      {"<svg><![CDATA[a>John Smith]]></svg>", "<svg><![CDATA[a>[V]]]&gt;</svg>"},
      {"<style>p{}</style><p>John Smith</p>", "<style>p{}</style><p>[V]</p>"},
  };
  for (const auto& c : CASES) {
    const std::string message =
        "Subject: s\nMIME-Version: 1.0\nContent-Type: text/html\n\n" + std::string(c.html);
    EXPECT_EQ(redacted::written_check(message, {"John Smith"}), "") << c.html;
    auto doc = EmlDocument::open(message);
    ASSERT_TRUE(doc.has_value());
    const auto out = doc->apply(redacted::replacements_of(*doc, {"John Smith"}), {},
                                eml::WriteOptions{{}, {"John Smith"}, false});
    ASSERT_TRUE(out.has_value()) << c.html;
    EXPECT_EQ(eml::decode_transfer(out->substr(out->find("\n\n") + 2), "base64"), c.body) << c.html;
  }
}

TEST(Redacted, ParagraphsOfOtherHeadersTextPartsAndLinks) {
  const auto doc = open_ok(
      "X-Priority: 1 (Jan)\nSubject: s\nDate: d\nContent-Type: multipart/mixed; boundary=B\n\n"
      "--B\nContent-Type: text/html\nContent-Description: Jan's note\n\n<a href=\"tel:+4812&#51;\">x</a>\n"
      "--B\nContent-Type: text/calendar\n\nSUMMARY:Jan\n--B--\n");
  EXPECT_EQ(labelled(doc),
            "mail:Subject{s}mail:html{x}mail:html{tel:+48123}mail:body{SUMMARY:Jan}"
            "mail:X-Priority{1 (Jan)}mail:Content-Description{Jan's note}");
}

TEST(Redacted, EditedLinkTargetsStayAndUneditedOnesCarryingAValueGo) {
  const std::string message =
      "Content-Type: text/html\n\n<p>+44 20 7946 0958 <a href=\"tel:+442079460958\" class=c>a</a> "
      "<a href=tel:+44-20-7946-0958>b</a></p>";
  const auto doc = open_ok(message);
  ASSERT_EQ(doc.paragraph_text(1), "tel:+442079460958");
  Write w;
  w.replacements = {{"[P]", 0, 0, 16}, {"tel:[P]", 1, 0, 17}};
  w.options.terms = {"+44 20 7946 0958"};
  const std::string out = write_ok(message, w);
  EXPECT_EQ(eml::decode_transfer(out.substr(out.find("\n\n") + 2), "base64"),
            "<p>[P] <a href=\"tel:[P]\" class=c>a</a> <a>b</a></p>");
}

TEST(Redacted, AttachedMessagesAreNeverBase64) {
  const std::string message =
      "Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=B\n\n--B\n\nbody\n"
      "--B\nContent-Type: message/rfc822\nContent-Transfer-Encoding: 7bit\n\nSubject: John Smith\n\nhi\n"
      "--B\nContent-Type: multipart/digest; boundary=D\n\n--D\n\nSubject: John Smith\n\nhi\n--D--\n--B--\n";
  const auto doc = open_ok(message);
  ASSERT_EQ(doc.parts()[4].content_type, "message/rfc822");  // a digest entry without headers
  const std::vector<std::pair<std::size_t, std::string>> bodies = {{2, "Subject: [V]\n\nhi\n"},
                                                                   {4, "Subject: Żaneta [V]\n\nhi\n"}};
  EXPECT_EQ(redacted::written_check(message, {"John Smith"}, bodies), "");
  eml::WriteOptions options;
  const auto out = doc.apply({}, bodies, options);
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("Content-Transfer-Encoding: 7bit\n\nSubject: [V]\n"), std::string::npos) << *out;
  EXPECT_NE(out->find("--D\nContent-Transfer-Encoding: 8bit\n\nSubject: Żaneta [V]\n"), std::string::npos)
      << *out;
}

TEST(Redacted, NewHeadersOfAPartWithoutHeadersStayHeaders) {
  const std::string message =
      "Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=B\n\n--B\n\nJohn Smith wrote\n"
      "--B\nX-Note: n\nno blank line follows\n--B--\n";
  const auto doc = open_ok(message);
  const auto out = doc.apply(redacted::replacements_of(doc, {"John Smith", "no"}), {}, {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(python_view(*out),
            "subject=s\ntext/plain|None|[V] wrote\ntext/plain|None|[V] blank line follows\n");
  EXPECT_NE(
      out->find("X-Note: n\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"),
      std::string::npos)
      << *out;
}

TEST(Redacted, EditedAddressHeadersStayAddressLists) {
  const struct {
    std::string_view in, value, out;
  } CASES[] = {
      {"From: Anna Nowak <anna@x.pl>", "Nowak", "From: \"Anna [V]\" <anna@x.pl>"},
      {"To: anna@x.pl, Bob <b@x.pl>", "anna@x.pl", "To: \"[V]\":;, Bob <b@x.pl>"},
      {"Cc: Zoë Anna <z@x.pl>", "Anna", "Cc: =?UTF-8?B?Wm/DqyBbVl0=?= <z@x.pl>"},
      {"To: Anna Team: a@x.pl, b@x.pl;", "Anna", "To: \"[V] Team\": a@x.pl, b@x.pl;"},
      {"To: anna(Anna Nowak)@x.pl", "anna@x.pl", "To: \"[V] (Anna Nowak)\":;"},
      {"Cc: anna . nowak @ x . pl, b@x.pl", "anna.nowak@x.pl", "Cc: \"[V]\":;, b@x.pl"},
  };
  for (const auto& c : CASES) {
    const std::string message = std::string(c.in) + "\nSubject: s\n\nbody\n";
    const auto doc = open_ok(message);
    const auto out = doc.apply(redacted::replacements_of(doc, {std::string(c.value)}), {}, {});
    ASSERT_TRUE(out.has_value()) << c.in;
    EXPECT_EQ(out->substr(0, out->find('\n')), c.out);
    EXPECT_EQ(eml_oracle::python_check(message, *out, {std::string(c.value)}), "") << c.in;
  }
}

TEST(Redacted, CharsetAliasesAndUnreadableCharsets) {
  // "陳大文" in Big5, labelled as Python writes it.
  EXPECT_EQ(labelled(open_ok("Subject: =?big5_tw?q?=B3=AF=A4j=A4=E5?= report\n\n")),
            "mail:Subject{陳大文 report}mail:body{}");
  EXPECT_EQ(labelled(open_ok("Subject: =?latin_1?q?Zo=EB?=\nContent-Type: text/plain; charset=cp936\n\n"
                             "\xD6\xD0\n")),
            "mail:Subject{Zoë}mail:body{中}");
  const struct {
    std::string_view in, display;
  } REFUSED[] = {
      {"Subject: s\nContent-Type: text/plain; charset=iso-2022-kr\n\nx\n",
       "cannot decode: the body of part 0 is in the charset iso-2022-kr, which cannot be read"},
      {"Subject: =?hz-gb-2312?q?x?=\n\n",
       "cannot decode: the header Subject of part 0 is in the charset hz-gb-2312, which cannot be read"},
      {" Subject: folded\nTo: x\n\n", "not an email message: first header line is folded"},
  };
  for (const auto& c : REFUSED) {
    const auto doc = EmlDocument::open(c.in);
    ASSERT_FALSE(doc.has_value()) << c.in;
    EXPECT_EQ(doc.error().display(), c.display);
  }
}

// CPython's own e-mail test messages: each is refused with a clear message or written (its first word
// of every paragraph replaced, stripping on, a marker) with no defect that Python did not find in it.
TEST(Redacted, CPythonTestMessages) {
  namespace fs = std::filesystem;
  const fs::path folder = "/usr/lib/python3.11/test/test_email/data";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "libpython3.11-testsuite is not installed";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("msg_") && name.ends_with(".txt")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::size_t written = 0;
  std::string refused;
  for (const fs::path& path : files) {
    std::ifstream f(path, std::ios::binary);
    const std::string message((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto doc = EmlDocument::open(message);
    if (!doc) {
      const std::string display = doc.error().display();
      EXPECT_TRUE(display.starts_with("not an email message: ") || display.starts_with("cannot decode: "))
          << path << ": " << display;
      refused += path.filename().string() + " (" + display + ") ";
      continue;
    }
    std::vector<std::string> values;
    for (const std::string& paragraph : doc->paragraphs()) {
      std::size_t start = 0;
      while (start < paragraph.size() && !std::isalpha(static_cast<unsigned char>(paragraph[start]))) ++start;
      std::size_t end = start;
      while (end < paragraph.size() && std::isalpha(static_cast<unsigned char>(paragraph[end]))) ++end;
      if (end - start >= 3) values.push_back(paragraph.substr(start, end - start));
    }
    eml::WriteOptions options{{{"Redacted", "1"}}, values, true};
    auto out = doc->apply(redacted::replacements_of(*doc, values), {}, options);
    ASSERT_TRUE(out.has_value()) << path << ": " << out.error().display();
    EXPECT_EQ(eml_oracle::python_check(message, *out, {}), "") << path;
    ++written;
  }
  std::cout << files.size() << " messages: " << written << " written; refused: " << refused << "\n";
}
