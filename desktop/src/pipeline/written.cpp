#include "desktop/src/pipeline/written.h"

#include <algorithm>
#include <map>

#include "engine/src/surface.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

bool valid_range(std::string_view text, const ByteRange& r) {
  return r.start <= r.end && r.end <= text.size() && unicode::is_char_boundary(text, r.start) &&
         unicode::is_char_boundary(text, r.end);
}

// The places of one paragraph's items (positions into `items`), or none when the paragraph cannot be
// rebuilt from its input with the items applied.
std::vector<WrittenPlace> places_of(std::string_view written, std::string_view input,
                                    std::span<const PlanItem> items, std::vector<std::size_t> mine) {
  std::stable_sort(mine.begin(), mine.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(items[a].range.start, items[a].range.end) <
           std::tie(items[b].range.start, items[b].range.end);
  });
  std::string rebuilt;
  std::vector<WrittenPlace> places;
  std::size_t at = 0;
  for (std::size_t i : mine) {
    const PlanItem& item = items[i];
    if (item.range.start < at || !valid_range(input, item.range)) return {};
    rebuilt.append(input, at, item.range.start - at);
    places.push_back({{rebuilt.size(), rebuilt.size() + item.text.size()}, i});
    rebuilt += item.text;
    at = item.range.end;
  }
  rebuilt.append(input.substr(at));
  if (rebuilt != written) return {};
  return places;
}

}  // namespace

std::vector<std::vector<WrittenPlace>> written_places(std::span<const std::string> written,
                                                      std::span<const std::string> input,
                                                      std::span<const PlanItem> items) {
  std::map<std::uint64_t, std::vector<std::size_t>> by_para;
  for (std::size_t i = 0; i < items.size(); ++i) by_para[items[i].para].push_back(i);
  std::vector<std::vector<WrittenPlace>> out(written.size());
  for (std::size_t j = 0; j < written.size() && j < input.size(); ++j) {
    auto found = by_para.find(j);
    if (found == by_para.end()) continue;
    out[j] = places_of(written[j], input[j], items, std::move(found->second));
  }
  return out;
}

std::vector<std::vector<ByteRange>> placeholder_ranges(std::span<const std::string> written,
                                                       std::span<const std::string> input,
                                                       std::span<const PlanItem> items) {
  const auto places = written_places(written, input, items);
  std::vector<std::vector<ByteRange>> out(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    for (const WrittenPlace& place : places[i]) {
      const PlanItem& item = items[place.item];
      if (item.text.empty()) continue;
      const std::string_view replaced =
          std::string_view(input[i]).substr(item.range.start, item.range.end - item.range.start);
      if (!surface::keeps_its_value(item.text, replaced)) out[i].push_back(place.range);
    }
  }
  return out;
}

std::optional<output_record::OutputRecord> output_record(
    const std::filesystem::path& output_path, const LoadedDoc& doc, std::span<const std::string> written,
    std::span<const std::string> input, std::span<const PlanItem> items, std::string_view output_bytes,
    std::int64_t now_unix) {
  if (!std::holds_alternative<Ooxml>(doc.form) && !std::holds_alternative<Text>(doc.form))
    return std::nullopt;

  // Later pieces of broken names that open their paragraph (after its indent or a quote's "> "); the
  // last in plan order stays.
  const auto opens = [&](const PlanItem& item) {
    if (item.para >= input.size() || item.range.start > input[item.para].size()) return false;
    const std::string_view before = std::string_view(input[item.para]).substr(0, item.range.start);
    return before.find_first_not_of(" \t>") == std::string_view::npos;
  };
  const auto ends = [&](const PlanItem& item) {
    if (item.para >= input.size() || item.range.end > input[item.para].size()) return false;
    return std::string_view(input[item.para]).substr(item.range.end).find_first_not_of(" \t") ==
           std::string_view::npos;
  };
  std::map<std::uint64_t, const PlanItem*> continuation;
  for (const PlanItem& item : items) {
    if (item.piece && item.text.empty() && opens(item)) continuation[item.para] = &item;
  }
  const auto under = [&](const PlanItem& item) -> std::string_view {
    if (item.para >= input.size() || !valid_range(input[item.para], item.range)) return {};
    return std::string_view(input[item.para]).substr(item.range.start, item.range.end - item.range.start);
  };

  const auto places = written_places(written, input, items);
  std::vector<output_record::RecordedParagraph> paragraphs;
  for (std::size_t i = 0; i < places.size(); ++i) {
    std::vector<output_record::Replaced> replaced;
    for (const WrittenPlace& place : places[i]) {
      if (place.range.start == place.range.end) continue;
      const PlanItem& item = items[place.item];
      std::string original(under(item));
      if (item.piece && ends(item)) {
        for (std::uint64_t next = item.para + 1;; ++next) {
          auto found = continuation.find(next);
          if (found == continuation.end() || next >= input.size()) break;
          original += ' ';
          original += under(*found->second);
          if (!ends(*found->second)) break;
        }
      }
      replaced.push_back({{place.range.start, place.range.end}, std::move(original)});
    }
    if (auto recorded = output_record::RecordedParagraph::of(i, written[i], replaced)) {
      paragraphs.push_back(std::move(*recorded));
    }
  }
  if (paragraphs.empty()) return std::nullopt;
  output_record::OutputRecord record =
      output_record::OutputRecord::of(output_path.native(), output_bytes, std::move(paragraphs), now_unix);
  if (const Text* text = std::get_if<Text>(&doc.form))
    record.encoding = static_cast<std::uint64_t>(text->encoding);
  return record;
}

}  // namespace pipeline
