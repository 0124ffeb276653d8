// Where the plan's replacements stand in a written output, and the restore record of an Office or
// plain-text output built from them.
//
// A written paragraph gets places only when it reads exactly as its input paragraph with the plan's
// items applied; any other paragraph (a writer changed it, items overlap) gets none, silently. Ranges
// are half-open byte ranges of UTF-8 text; the record itself counts characters (output_record.h). Pure
// functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/plan.h"
#include "engine/src/output_record.h"

namespace pipeline {

// One plan item as written: its range in the written paragraph and its position in the item list.
struct WrittenPlace {
  ByteRange range;
  std::size_t item = 0;
  bool operator==(const WrittenPlace&) const = default;
};

// Per written paragraph, in order, the places of its items (sorted by input range). Empty for a
// paragraph past the input, without items, with overlapping or invalid item ranges, or whose text is
// not its input with the items applied.
std::vector<std::vector<WrittenPlace>> written_places(std::span<const std::string> written,
                                                      std::span<const std::string> input,
                                                      std::span<const PlanItem> items);

// Per written paragraph, the ranges of the places whose item text is not empty and does not still
// show the value it replaced (surface::keeps_its_value): where placeholders stand.
std::vector<std::vector<ByteRange>> placeholder_ranges(std::span<const std::string> written,
                                                       std::span<const std::string> input,
                                                       std::span<const PlanItem> items);

// The restore record of an Office or plain-text output; none for PDF and e-mail, and none when no
// paragraph got a place. A later piece of a broken name that opens its paragraph is folded into the
// original value of the piece before it, joined by one space. `file_name` is the path's last component,
// empty when it has none or it is not UTF-8.
std::optional<output_record::OutputRecord> output_record(
    const std::filesystem::path& output_path, const LoadedDoc& doc, std::span<const std::string> written,
    std::span<const std::string> input, std::span<const PlanItem> items, std::string_view output_bytes,
    std::int64_t now_unix);

}  // namespace pipeline
