// The part walk on arbitrary XML under every schema (the first byte chooses it): either an error, or
// a result whose per-paragraph lists all have one entry per paragraph, whose nodes name existing
// paragraphs, and whose mapped nodes lie inside the input without overlapping. Never a crash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/docx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::pair<docx::Format, std::string_view> PARTS[] = {
      {docx::Format::Docx, "word/document.xml"},
      {docx::Format::Docx, "word/charts/chart1.xml"},
      {docx::Format::Xlsx, "xl/worksheets/sheet1.xml"},
      {docx::Format::Xlsx, "xl/threadedComments/t1.xml"},
      {docx::Format::Pptx, "ppt/slides/slide1.xml"},
      {docx::Format::Pptx, "ppt/slideLayouts/slideLayout1.xml"},
      {docx::Format::Pptx, "ppt/tags/tag1.xml"},
  };
  const auto& [format, part] = PARTS[data[0] % std::size(PARTS)];
  const std::string_view xml(reinterpret_cast<const char*>(data) + 1, size - 1);
  sheet_dates::BirthDateCells cells;
  cells.columns.insert("A");
  const auto kind = docx::data_kind(format, part);
  const auto rules = kind ? docx::data_attr_rules(*kind) : docx::ordinary_attr_rules();
  const auto w =
      docx::index_cells(xml, docx::schema_for(format, part), rules, (data[0] & 0x80) ? &cells : nullptr);
  if (!w) return 0;
  const std::size_t n = w->paragraph_count;
  if (w->labels.size() != n || w->sources.size() != n || w->containers.size() != n ||
      w->header_rows.size() != n)
    std::abort();
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& node : w->nodes) {
    if (node.paragraph >= n) std::abort();
    if (node.kind == docx::NodeKind::Synthetic) continue;
    if (node.start > node.end || node.end > xml.size()) std::abort();
    ranges.emplace_back(node.start, node.end);
  }
  std::ranges::sort(ranges);
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) std::abort();
  }
  return 0;
}
