// E-mail messages from arbitrary bytes: opening never crashes; an opened message lists its paragraphs,
// attachments, uuencoded files, findings and outside texts (and the bytes read as RTF or a calendar never
// crash); writing with nothing to do gives the input back, and a written message with one replacement,
// stripping and markers opens again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/eml.h"
#include "engine/src/escapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The readings of calendars, cards and RTF texts that messages carry.
  (void)escapes::rtf_decoded(bytes);
  (void)escapes::unread_values(bytes);
  const auto doc = eml::EmlDocument::open(bytes);
  if (!doc) return 0;
  const auto paragraphs = doc->paragraphs();
  (void)doc->attachments();
  (void)doc->uuencoded_files();
  (void)doc->scan();
  // What the leak re-scan reads outside the paragraphs (attached messages read whole), and the
  // unread parts one at a time.
  (void)doc->outside_texts({});
  for (const std::size_t k : doc->unread_parts()) (void)doc->attachment_data(k);
  const auto same = doc->apply({}, {}, {});
  if (!same || *same != bytes) std::abort();
  std::vector<docx::Replacement> replacements;
  if (!paragraphs.empty() && !paragraphs[0].empty()) replacements.push_back({"[P1]", 0, 0, 1});
  eml::WriteOptions options;
  options.terms = {paragraphs.empty() ? std::string("x") : paragraphs.back()};
  options.strip_tracking_headers = true;
  options.markers = {{"Redacted", "1"}};
  const auto written = doc->apply(replacements, {}, options);
  if (written && !eml::EmlDocument::open(*written)) std::abort();
  return 0;
}
