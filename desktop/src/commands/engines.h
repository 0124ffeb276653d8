// What the document bodies hand to the pipeline besides the file: the entity line over the shared
// entity model and its hit cache, and the OCR page reader over the shared OCR engine. Either may be
// absent; the pipeline then works without that model.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "desktop/src/commands/context.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/ner_line.h"
#include "desktop/src/states.h"

namespace commands {

struct Engines {
  std::unique_ptr<pipeline::NerLine> line;
  std::unique_ptr<pipeline::RapidOcrPage> ocr;
  pipeline::NerLine* line_ptr() const { return line.get(); }
  pdf::OcrPage* ocr_ptr() const { return ocr.get(); }
};

// For a file that may hold PDF pages (pipeline::may_hold_pdf): binds the PDF engine (a resolved
// library that cannot be bound fails with its text; nothing resolved goes on) and takes the OCR
// engine. Then, for every file, the entity model. Fails with the first failure's text.
std::expected<Engines, std::string> prepare_engines(const AppContext& ctx, states::NerShared& ner,
                                                    states::OcrShared& ocr, const std::filesystem::path& path);

// The page's "selected" as a set: order and repeats do not matter.
std::set<std::uint64_t> selection_of(std::span<const std::uint64_t> selected);

}  // namespace commands
