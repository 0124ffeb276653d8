#include "engine/src/tsv.h"

namespace tsv {

bool Lines::next(std::string_view& line) {
  while (!rest_.empty()) {
    const std::size_t nl = rest_.find('\n');
    std::string_view cur = rest_.substr(0, nl);
    rest_ = nl == std::string_view::npos ? std::string_view() : rest_.substr(nl + 1);
    if (!cur.empty() && cur.back() == '\r' && nl != std::string_view::npos) cur.remove_suffix(1);
    if (cur.empty() || cur.front() == '#') continue;
    line = cur;
    return true;
  }
  return false;
}

Split split_tab(std::string_view line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return {line, std::nullopt};
  return {line.substr(0, tab), line.substr(tab + 1)};
}

}  // namespace tsv
