#include "desktop/src/bin/cli/ahead.h"

#include <system_error>

namespace cli {

PreparingAhead::PreparingAhead(std::filesystem::path input) : input_(std::move(input)) {
  try {
    warming_ = std::thread(pipeline::warm_rules);
  } catch (const std::system_error&) {
    // detection compiles the pack itself
  }
  // A PDF or a message may need the PDF engine and the OCR models, which the command binds later.
  if (pipeline::may_hold_pdf(input_)) return;
  try {
    reading_ = std::async(std::launch::async, [path = input_] { return pipeline::read_doc(path, nullptr); });
  } catch (const std::system_error&) {
    // read in prepare
  }
}

PreparingAhead::~PreparingAhead() {
  if (warming_.joinable()) warming_.join();
  // An unused reading is waited for by its future.
}

pipeline::Result<pipeline::PreparedDoc> PreparingAhead::prepare(const vault::MatterState& state,
                                                                std::string_view preset, Engines& engines) {
  if (warming_.joinable()) warming_.join();
  if (!reading_.valid()) return pipeline::prepare(state, input_, preset, engines.line(), engines.ocr_page());
  auto read = reading_.get();
  if (!read) return std::unexpected(std::move(read.error()));
  return pipeline::prepare_read(state, std::move(*read), preset, engines.line());
}

}  // namespace cli
