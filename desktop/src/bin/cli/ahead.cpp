#include "desktop/src/bin/cli/ahead.h"

#include <memory>
#include <string>
#include <system_error>
#include <variant>

namespace cli {

namespace {

// The re-scan's readings of a Word package's large parts outside the text model, read from the
// file's bytes on a thread of their own while the file loads and is detected: rendering mostly
// leaves those parts as they are. None when no thread could be had.
std::shared_future<std::shared_ptr<const rescan::PartReadings>> read_ahead(std::string_view bytes) {
  try {
    return std::async(std::launch::async,
                      [bytes = std::string(bytes)] { return rescan::read_parts_ahead(bytes); })
        .share();
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

PreparingAhead::PreparingAhead(std::filesystem::path input, bool for_rescan) : input_(std::move(input)) {
  // A file this small holds too little text to pay for the rule pack's one-pass filter: walking each
  // rule over its text (about 10 us a byte for the whole pack) costs less than building the filter
  // (about 12 ms of processor time), which is still built if one paragraph is long after all.
  constexpr std::uintmax_t SMALL_FILE = 1 << 10;
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(input_, size_error);
  const bool set = size_error || size >= SMALL_FILE;
  try {
    warming_ = std::thread(pipeline::warm_rules, set);
  } catch (const std::system_error&) {
    // detection compiles the pack itself
  }
  // A PDF or a message may need the PDF engine and the OCR models, which the command binds later.
  if (pipeline::may_hold_pdf(input_)) return;
  try {
    reading_ = std::async(std::launch::async, [path = input_, for_rescan] {
      std::shared_future<std::shared_ptr<const rescan::PartReadings>> ahead;
      const bool word = pipeline::extension_of(path) == "docx";
      auto read = pipeline::read_doc(path, nullptr, [&](std::string_view bytes) {
        if (for_rescan && word) ahead = read_ahead(bytes);
      });
      if (auto* office = read ? std::get_if<pipeline::Ooxml>(&read->loaded.doc.form) : nullptr)
        office->ahead = std::move(ahead);
      return read;
    });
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
  // The pack itself is waited for where detection takes it; its one-pass set may still be building
  // (a short text's scan does not wait for it).
  if (!reading_.valid()) return pipeline::prepare(state, input_, preset, engines.line(), engines.ocr_page());
  auto read = reading_.get();
  if (!read) return std::unexpected(std::move(read.error()));
  return pipeline::prepare_read(state, std::move(*read), preset, engines.line());
}

}  // namespace cli
