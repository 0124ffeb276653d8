// Test-only documents made on the spot: Word packages and workbooks (through the ZIP fixture) and
// e-mail messages written as text, with attachments nested as deep as a test asks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/eml.h"
#include "engine/tests/support/zip_fixture.h"

namespace documents {

inline std::string word_para(std::string_view text) {
  return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

// A Word package whose body holds the paragraphs, with a header part when `header` is not empty.
inline std::string docx(const std::vector<std::string>& paragraphs, std::string_view header = "") {
  std::string body;
  for (const std::string& p : paragraphs) body += word_para(p);
  std::vector<zip_fixture::Entry> entries = {
      {"[Content_Types].xml", "<Types></Types>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>"},
  };
  if (!header.empty()) entries.push_back({"word/header1.xml", "<w:hdr>" + word_para(header) + "</w:hdr>"});
  return zip_fixture::build(entries);
}

// A workbook of one sheet; rows of inline-string cells from column A on (an empty text leaves the
// cell out).
inline std::string xlsx(const std::vector<std::vector<std::string>>& rows) {
  std::string data;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string row = std::to_string(r + 1);
    data += "<row r=\"" + row + "\">";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (rows[r][c].empty()) continue;
      const std::string ref = std::string(1, static_cast<char>('A' + c)) + row;
      data += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + rows[r][c] + "</t></is></c>";
    }
    data += "</row>";
  }
  return zip_fixture::build(
      {{"[Content_Types].xml", "<Types></Types>"},
       {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Sheet1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + data + "</sheetData></worksheet>"}});
}

struct Attachment {
  std::string name;
  std::string type;  // content type
  std::string data;  // raw bytes; written in base64 unless the type is message/rfc822
};

// A message with a plain-text body, an HTML body when `html` is not empty, and the attachments.
// `tag` keeps the boundaries of nested messages apart.
inline std::string message(std::string_view body, const std::vector<Attachment>& attachments = {},
                           std::string_view html = "", std::string_view tag = "0") {
  // No boundary is a prefix of another ("b-1" would be one of "b-10").
  const std::string outer = "outer-" + std::string(tag) + "-end";
  const std::string alt = "alt-" + std::string(tag) + "-end";
  std::string m = "From: Sender <sender@example.test>\r\nSubject: Test\r\nMIME-Version: 1.0\r\n";
  if (attachments.empty() && html.empty()) {
    return m + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(body) + "\r\n";
  }
  m += "Content-Type: multipart/mixed; boundary=\"" + outer + "\"\r\n\r\n";
  m += "--" + outer + "\r\n";
  if (html.empty()) {
    m += "Content-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(body) + "\r\n";
  } else {
    m += "Content-Type: multipart/alternative; boundary=\"" + alt + "\"\r\n\r\n";
    m += "--" + alt + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(body) + "\r\n";
    m += "--" + alt + "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + std::string(html) + "\r\n";
    m += "--" + alt + "--\r\n";
  }
  for (const Attachment& a : attachments) {
    m += "--" + outer + "\r\nContent-Type: " + a.type + "\r\nContent-Disposition: attachment; filename=\"" +
         a.name + "\"\r\n";
    if (a.type == "message/rfc822") {
      m += "\r\n" + a.data + "\r\n";
    } else {
      m += "Content-Transfer-Encoding: base64\r\n\r\n" + eml::base64_lines(a.data, "\r\n") + "\r\n";
    }
  }
  m += "--" + outer + "--\r\n";
  return m;
}

// A message that holds a message that holds ... `levels` messages below it, each with one line of
// body text; the innermost attachment is named "level {levels}.eml".
inline std::string nested_messages(std::size_t levels) {
  std::string inner = message("innermost", {}, "", std::to_string(levels));
  for (std::size_t level = levels; level > 0; --level) {
    inner = message("level " + std::to_string(level - 1),
                    {{"level " + std::to_string(level) + ".eml", "message/rfc822", inner}}, "",
                    std::to_string(level - 1));
  }
  return inner;
}

}  // namespace documents
