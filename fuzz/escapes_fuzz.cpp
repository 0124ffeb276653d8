// The other readings of plain text on arbitrary bytes: never a crash or a read outside the input (the
// sanitizers watch). Decodings that only take escapes out never lengthen the text, each reading names
// one of the given lines, the runs of RTF lie in order inside the text, and the plain spelling of each
// format (with and without `ascii_only`) is made in one pass.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/escapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    at = end + 1;
  }
  for (const auto& r : escapes::readings(lines)) {
    if (r.line >= lines.size()) std::abort();
  }
  if (escapes::backslash_decoded(text).size() > size) std::abort();
  if (escapes::base64_decoded(text).size() > size) std::abort();
  if (escapes::without_invisible(text).size() > size) std::abort();
  (void)escapes::rtf_decoded(text);
  // The runs of RTF lie in order inside the text, each in a paragraph that was counted.
  std::size_t after = 0;
  const escapes::RtfText rtf = escapes::rtf_text(text, true);
  for (const escapes::RtfRun& r : rtf.runs) {
    if (r.start < after || r.end < r.start || r.end > size || r.paragraph >= rtf.paragraphs) std::abort();
    after = r.end;
  }
  (void)escapes::unread_values(text);
  for (const auto format :
       {escapes::Format::Folded, escapes::Format::Markup, escapes::Format::Json, escapes::Format::Markdown}) {
    (void)escapes::plain_spelling(text, format, false);
    (void)escapes::plain_spelling(text, format, true);
  }
  return 0;
}
