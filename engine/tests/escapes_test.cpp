#include "engine/src/escapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/src/eml.h"

namespace {

std::vector<std::string> texts_of(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const escapes::Reading& r : escapes::readings(lines))
    out.push_back(std::to_string(r.line) + ":" + r.text);
  return out;
}

TEST(Readings, ShowWhatTheFormatsReaderShows) {
  const struct Case {
    std::vector<std::string> lines;
    std::string reading;  // "first line:text", one of the readings
  } CASES[] = {
      {{"BEGIN:VCARD", "FN:Jo", " hn Smith", "END:VCARD"}, "1:FN:John Smith"},  // folded line
      {{"ORGANIZER;CN=X:mailto:john.smith@exam", "\tple.com"},
       "0:ORGANIZER;CN=X:mailto:john.smith@example.com"},
      {{"<p>&#x4A;ohn &#83;mith</p>"}, "0:<p>John Smith</p>"},           // references
      {{"<p>J&shy;oh\xC2\xADn&nbsp;Smith</p>"}, "0:<p>John Smith</p>"},  // invisible characters
      // References without their ";": numeric ones, and the legacy named ones.
      {{"<p>Ren&eacute Lef&egrave;vre, &#90ofia Wi&#347niewska</p>"},
       "0:<p>Ren\u00e9 Lef\u00e8vre, Zofia Wi\u015bniewska</p>"},
      {{"x", "<a href=\"mailto:john.smith%40example.com\">"}, "1:<a href=\"mailto:john.smith@example.com\">"},
      {{"[2]: mailto:john%2Esmith&#37;40example.com"}, "0:[2]: mailto:john.smith@example.com"},
      {{"{\"n\": \"\\u004Aohn \\u0053mith \\ud83d\\ude00\"}"}, "0:{\"n\": \"John Smith \xF0\x9F\x98\x80\"}"},
      {{"FN;ENCODING=QUOTED-PRINTABLE:J=6Fhn Sm=", "=69th"}, "0:FN;ENCODING=QUOTED-PRINTABLE:John Smith"},
      {{"<a href=\"data:text/plain;base64,Sm9obiBTbWl0aA==\">"},
       "0:<a href=\"data:text/plain;base64,John Smith\">"},
      {{"{\\rtf1\\ansi \\'4aohn Sm\\u105?th M\\'fcller\\par}"}, "0:John Smith M\u00fcller\n"},  // RTF
      // Markup as a browser shows it: a word split by inline tags or by a hidden element reads whole.
      {{"<p>Docs: <span>Jo</span><span>hn Sm</span><b>ith</b></p>"}, "0:\nDocs: John Smith\n"},
      {{"<td>Jo<span style=\"color:red; display : none\">x</span>hn Smith</td>"}, "0:\nJohn Smith\n"},
      {{"Jo<span hidden><span>x</span>y</span>h<!-- c -->n S<o:p></o:p>mi<font>&#116;</font>h"},
       "0:John Smith"},
      {{"<ns:n><![CDATA[Jo]]>hn Smith</ns:n>"}, "0:John Smith"},
      // Outlook's own hiding; a void element marked hidden holds nothing, so the text after it stays.
      {{"Jo<span style='MSO-HIDE: ALL'>x</span>hn Smith"}, "0:John Smith"},
      {{"<img hidden src=a.png>Jo<b title=\"display:none\">hn</b> Smith"}, "0:\nJohn Smith"},
      // A ">" in a quoted value ends no tag; a tag that never ends is text, and the tags after it count.
      {{"Jo<span title=\"a>b\">hn Sm</span>ith"}, "0:John Smith"},
      {{"<a 'x J<b>oh</b>n Sm<i>it</i>h"}, "0:<a 'x John Smith"},
  };
  for (const Case& c : CASES) {
    const std::vector<std::string> got = texts_of(c.lines);
    EXPECT_NE(std::find(got.begin(), got.end(), c.reading), got.end()) << c.lines.front() << " gave:\n"
                                                                       << ::testing::PrintToString(got);
  }
}

TEST(Readings, PlainLinesAndUnresolvedEscapesGiveNothing) {
  const std::vector<std::string> lines = {"Dear Mr Smith, the total is 5 = 5.",
                                          "A & B, 100% sure, C:\\work\\notes",
                                          "&bogus; \\u12 %zz =ZZ",
                                          "Supercalifragilistic words stay words",
                                          "if a < b and c > d",
                                          ""};
  EXPECT_EQ(texts_of(lines), std::vector<std::string>{});
}

TEST(Base64Decoded, TakesOnlyRunsThatReadAsText) {
  EXPECT_EQ(escapes::base64_decoded("id Sm9obiBTbWl0aA== end"), "id John Smith end");
  EXPECT_EQ(escapes::base64_decoded("Sm9obg=="), "Sm9obg==");                  // too short to be data
  EXPECT_EQ(escapes::base64_decoded("AAECAwQFBgcICQoL"), "AAECAwQFBgcICQoL");  // control bytes
}

TEST(PlainSpelling, UndoesOnlyWhatStandsForPlainCharacters) {
  using escapes::Format;
  const struct Case {
    Format format;
    bool ascii_only;
    std::string in, out;
  } CASES[] = {
      {Format::Folded, false, "FN:Jo\r\n hn Smith\r\nNOTE:a\n\tb\r\n\r\nX:  y",
       "FN:John Smith\r\nNOTE:ab\r\n\r\nX:  y"},
      {Format::Folded, false,
       "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Jos=E9 "
       "Sm=\r\nith\r\nN;ENCODING=b:U21pdGg7Sm9obg==\r\n"
       "NOTE;QUOTED-PRINTABLE:a=0D=0Ab\r\nPHOTO;ENCODING=b:Sm9obiBTbWl0aA==\r\n",
       "FN;CHARSET=UTF-8:Jos\u00e9 Smith\r\nN:Smith;John\r\nNOTE;QUOTED-PRINTABLE:a=0D=0Ab\r\n"
       "PHOTO;ENCODING=b:Sm9obiBTbWl0aA==\r\n"},  // a line break or a picture stays encoded
      {Format::Folded, true,
       "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Jos=C3=A9\nN;ENCODING=QUOTED-PRINTABLE:J=6Fhn\n",
       "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Jos=C3=A9\nN:John\n"},
      {Format::Markup, false, "<p>&#x4A;ohn&nbsp;&#83;mith &lt;&#60;&#38;&#34;&#x27;&#10;&amp;</p>",
       "<p>John\u00A0Smith &lt;&#60;&#38;&#34;&#x27;&#10;&amp;</p>"},  // markup, quotes, breaks stay
      {Format::Markup, false, "<![CDATA[&#74;ohn]]>&#74;ohn", "<![CDATA[&#74;ohn]]>John"},
      {Format::Markup, false, "J&shy;o&#173;h\u00ADn", "John"},
      {Format::Markup, false,
       "<a href=\"mailto:john%2Esmith%40example.com?subject=a%20b\">x%40y</a> "
       "<a href='http://u%40h:p@host%2Ecom/p%40q?to=jane%40x.org&x=%2B1#f%2D'>",
       "<a href=\"mailto:john.smith@example.com?subject=a%20b\">x%40y</a> "
       "<a href='http://u%40h:p@host%2Ecom/p@q?to=jane@x.org&x=%2B1#f-'>"},  // authority, "+" and space stay
      {Format::Markdown, false, "[me](mailto:j%6Fhn%40x.com) &#74; <https://h/?e=a%40b.c>",
       "[me](mailto:john@x.com) J <https://h/?e=a@b.c>"},
      // Markdown shows references and escapes inside words as their characters, but not in code, and
      // keeps its own syntax ("&#42;" is no emphasis, "\*" none either).
      {Format::Markdown, false,
       "&#74;ohn&nbsp;Smith, john.smith&#64;example&#x2E;org, Jo&shy;hn &#42;x&#42; \\&#74;\n"
       "john\\@example\\.org John\\_Smith 1\\. \\@x a\\*b\\* a\\\\@b \\&#74;\n"
       "`&#74;ohn a\\@b` ``&#74; ` &#74;`` &#74;\n"
       "    &#74;ohn\n"
       "```\n&#74;ohn\n```\n"
       "~~~~\n&#74;ohn\n```\n~~~~\n&#74;ohn\n",
       "John\u00A0Smith, john.smith@example.org, John &#42;x&#42; \\&#74;\n"
       "john@example.org John_Smith 1\\. \\@x a\\*b\\* a\\\\@b \\&#74;\n"
       "`&#74;ohn a\\@b` ``&#74; ` &#74;`` J\n"
       "    &#74;ohn\n"
       "```\n&#74;ohn\n```\n"
       "~~~~\n&#74;ohn\n```\n~~~~\nJohn\n"},
      {Format::Markup, true, "Jos&#233; &#74;", "Jos&#233; J"},
      // Named references of letters, as browsers and Markdown renderers show them; markup, code and
      // names no standard lists stay.
      {Format::Markdown, false,
       "Ren&eacute;e &Eacute;lodie Ren&#233;e `Ren&eacute;e` &ast;x&ast; &amp; &bogus;",
       "Ren\u00e9e \u00c9lodie Ren\u00e9e `Ren&eacute;e` &ast;x&ast; &amp; &bogus;"},
      {Format::Markup, false, "M&uuml;ller &copy; &lt;b&gt;", "M\u00fcller \u00a9 &lt;b&gt;"},
      {Format::Markup, true, "M&uuml;ller", "M&uuml;ller"},
      {Format::Markup, false, "Ren&eacute Lef&egrave;vre &#90ofia Wi&#347niewska &#38 &lt",
       "Ren\u00e9 Lef\u00e8vre Zofia Wi\u015bniewska &#38 &lt"},
      // Markdown renderers read references only with their ";".
      {Format::Markdown, false, "Ren&eacute &#90ofia Ren&eacute;", "Ren&eacute &#90ofia Ren\u00e9"},
      {Format::Json, false, R"({"n": "\u004Aohn \u00e9\ud83d\ude00 \u0022 \\u0041 \n"})",
       "{\"n\": \"John \u00e9\U0001F600 \\u0022 \\\\u0041 \\n\"}"},
      {Format::Json, true, R"("\u004A\u00e9")", R"("J\u00e9")"},
  };
  for (const Case& c : CASES) EXPECT_EQ(escapes::plain_spelling(c.in, c.format, c.ascii_only), c.out) << c.in;
}

// A card's picture in base64 (a parameter or a data link, folded or not) keeps its pixels and loses
// the texts that picture viewers show.
TEST(PlainSpelling, CardPicturesLoseTheirTexts) {
  const auto chunk = [](std::string_view type, std::string_view data) {
    const std::size_t n = data.size();
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           std::string(type) + std::string(data) + std::string(4, '\0');
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", std::string(13, '\1')) +
                          chunk("tEXt", std::string("Author\0Anna Berg", 16)) + chunk("IDAT", "pixels") +
                          chunk("IEND", "");
  const std::string b64 = eml::base64_lines(png, "");
  const std::string folded = b64.substr(0, 40) + "\r\n " + b64.substr(40);
  for (const std::string& card :
       {"BEGIN:VCARD\r\nPHOTO;ENCODING=b;TYPE=PNG:" + folded + "\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nitem1.LOGO:data:image/png;base64," + b64 + "\r\nEND:VCARD\r\n"}) {
    const std::string out = escapes::plain_spelling(card, escapes::Format::Folded, false);
    const std::size_t from =
        out.find(':', out.find("PHOTO") != std::string::npos ? out.find("PHOTO") : out.find("LOGO"));
    std::string value = out.substr(from + 1, out.find("\r\n", from) - from - 1);
    if (value.starts_with("data:")) value = value.substr(value.find(',') + 1);
    const std::string picture = eml::decode_transfer(value, "base64");
    EXPECT_TRUE(picture.starts_with("\x89PNG")) << out;
    EXPECT_EQ(picture.find("Anna"), std::string::npos) << out;
    EXPECT_NE(picture.find("pixels"), std::string::npos) << out;
  }
}

// Values declared base64 that no reading shows are listed by their file name; text, pictures and
// values not in base64 are not.
TEST(UnreadValues, FilesSoundsAndKeysInBase64) {
  const std::string zip = eml::base64_lines(std::string("PK\x03\x04\x14\0\0\0", 8), "");
  const std::string text =
      "BEGIN:VEVENT\r\nATTACH;FMTTYPE=application/zip;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"a b.zip\":" +
      zip.substr(0, 6) + "\r\n " + zip.substr(6) +
      "\r\nATTACH;ENCODING=BASE64;VALUE=BINARY:" + eml::base64_lines("Agenda for John", "") +
      "\r\nKEY;ENCODING=b:" + zip + "\r\nSOUND:data:audio/x;base64," + zip + "\r\nUID:" + zip +
      "\r\nATTACH:https://example.org/a.zip\r\nEND:VEVENT\r\n";
  std::string got;
  for (const escapes::UnreadValue& v : escapes::unread_values(text)) got += v.property + "=" + v.name + ";";
  EXPECT_EQ(got, "ATTACH=a b.zip;KEY=KEY;SOUND=SOUND;");
}

// "paragraph:text" of every run; with ranges, "@start-end" after each.
std::string runs_of(std::string_view rtf, bool shown_only, bool ranges = false) {
  const escapes::RtfText read = escapes::rtf_text(rtf, shown_only);
  std::string out;
  for (const escapes::RtfRun& r : read.runs) {
    out += std::to_string(r.paragraph) + ":" + r.text;
    if (ranges) out += "@" + std::to_string(r.start) + "-" + std::to_string(r.end);
    out += "|";
  }
  return out + std::to_string(read.paragraphs);
}

// A word processor's reading of RTF: control words and groups out, escapes resolved, the tables and
// instructions it does not show left out; each run knows its bytes, the fallback after "\uN" included.
TEST(RtfText, RunsAsAWordProcessorShowsThem) {
  const struct Case {
    std::string_view rtf;
    bool shown_only;
    std::string runs;
  } CASES[] = {
      {R"({\rtf1\ansi{\fonttbl{\f0 Times;}}{\info{\author Anna}}\pard Na{\b me} \'e9\u233?\par Two\par})",
       true, "0:Na|0:me|0: \u00e9\u00e9|1:Two|3"},
      {R"({\rtf1\ansi{\fonttbl{\f0 Times;}}{\info{\author Anna}}\pard Na{\b me} \'e9\u233?\par Two\par})",
       false, "0:Times;|0:Anna|0:Na|0:me|0: \u00e9\u00e9|1:Two|3"},
      {R"({\rtf1\ansicpg936 \'d5\'c5{\uc2\u24352\'d5\'c5 x}\u-10179?\u-8704?})", true,
       "0:\u5f20|0:\u5f20 x|0:\U0001F600|1"},
      {R"({\rtf1\ansi\ansicpg1251 \'c8\'e2\'e0\'ed})", true, "0:\u0418\u0432\u0430\u043d|1"},
      {R"({\rtf1\ansi\ansicpg1250 \'a3ukasz})", true, "0:\u0141ukasz|1"},
      {R"({\field{\*\fldinst HYPERLINK "mailto:anna@x.pl"}{\fldrslt anna@x.pl}}{\*\bkmkstart Anna})", true,
       "0:anna@x.pl|1"},
      {R"(a\bin3 {}xb\~c\_d\-e\{f\}\tab g\line h\cell i)", true, "0:a|0:b c-de{f}\tg\nh|1:i|2"},
      {R"({\uc9\u233 abcdefgh})", true, "0:\u00e9efgh|1"},  // a fallback of at most four
      {"Jo\r\nhn", true, "0:John|1"},
  };
  for (const Case& c : CASES) EXPECT_EQ(runs_of(c.rtf, c.shown_only), c.runs) << c.rtf;
  EXPECT_EQ(runs_of(R"({\rtf1 Jo{\b hn} \u233?\par})", true, true), "0:Jo@7-9|0:hn@13-15|0: \u00e9@16-23|2");
}

// Invisible characters go where they only hide a value, and stay where a reader's rendering needs
// them: emoji sequences, joining scripts, right-to-left text.
TEST(WithoutInvisible, DropsWhatHidesAValue) {
  const struct Case {
    std::string in, out;
  } CASES[] = {
      {"Jo\u00ADhn Smi\u200Bth, john\u200C.smith@\u200Dexample.org\u2060, +44 20\uFEFF 7946\n",
       "John Smith, john.smith@example.org, +44 20 7946\n"},
      {"\u200BM\u00FC\u00ADller\u200B\r\nnext", "M\u00FCller\r\nnext"},
      // left-to-right marks, embeddings and isolates in Latin text show nothing
      {"Jo\u202Ahn Sm\u202Cith \u2066GB82\u2069 WEST \u200E1234\u200F", "John Smith GB82 WEST 1234"},
      // a right-to-left line keeps its controls; the next line is read on its own
      {"Jo\u202Ehn\nJo\u202Ahn", "Jo\u202Ehn\nJohn"},
      {"\u05E9\u05DC\u05D5\u05DD \u200Fa\u202Ab\u00ADc", "\u05E9\u05DC\u05D5\u05DD \u200Fa\u202Abc"},
      // joiners between emoji or Indic letters, and a zero-width space between Chinese characters
      {"\U0001F468\u200D\U0001F469 \u0915\u094D\u200D\u0937 \u5F20\u200B\u4F1F",
       "\U0001F468\u200D\U0001F469 \u0915\u094D\u200D\u0937 \u5F20\u200B\u4F1F"},
      // a combining grapheme joiner inside a word; between two combining marks it keeps their order
      {"Rosa\u034Fmund Qu\u034Fill, a\u0308\u034F\u0323", "Rosamund Quill, a\u0308\u034F\u0323"},
      {"plain text", "plain text"},
  };
  for (const Case& c : CASES) EXPECT_EQ(escapes::without_invisible(c.in), c.out) << c.in;
}

// A range of the shown text taken back to the text as written: invisible characters inside it go
// with it, those at its edges stay outside.
TEST(ShownText, TakesARangeBackToTheWrittenText) {
  const struct Case {
    std::string written, shown_range, written_range;
  } CASES[] = {
      {"\u00ADJo\u00ADhn\u00AD Smith", "John", "Jo\u00ADhn"},
      {"Dear John Smi\u200Bth\u00AD, hi", "John Smith", "John Smi\u200Bth"},
      {"x\u00AD\u200By John", "John", "John"},
      {"a\nVer\u00ADtrag mit Anna\u00AD Berg", "Anna Berg", "Anna\u00AD Berg"},
      {"no marks here", "marks", "marks"},
  };
  for (const Case& c : CASES) {
    const escapes::ShownText shown(c.written);
    EXPECT_EQ(shown.text(), escapes::without_invisible(c.written));
    const std::size_t at = shown.text().find(c.shown_range);
    ASSERT_NE(at, std::string::npos) << c.written;
    const std::size_t start = shown.start_in_written(at),
                      end = shown.end_in_written(at + c.shown_range.size());
    EXPECT_EQ(c.written.substr(start, end - start), c.written_range) << c.written;
  }
}

}  // namespace
