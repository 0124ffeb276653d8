// Generated documents shared by the pipeline benchmarks: a Word package of repeated paragraphs,
// each with about five findings (a name, an e-mail address, a phone number, an amount, a date).
#pragma once

#include <cstddef>
#include <string>

#include "engine/tests/support/zip_fixture.h"

namespace bench_docs {

inline constexpr const char* LINE =
    "Pani Anna Nowak (anna.nowak@example.pl, tel. +48 601 234 567) zapłaciła 500 PLN dnia 3 maja.";

// A Word package whose body holds `paragraphs` copies of LINE, stored uncompressed.
inline std::string docx_of(std::size_t paragraphs) {
  std::string body;
  for (std::size_t i = 0; i < paragraphs; ++i)
    body += "<w:p><w:r><w:t>" + std::string(LINE) + "</w:t></w:r></w:p>";
  return zip_fixture::build(
      {{"[Content_Types].xml", "<Types></Types>"},
       {"word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>", false}});
}

}  // namespace bench_docs
