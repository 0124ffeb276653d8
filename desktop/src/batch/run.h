// The batch run: the document pipeline over a list of input files, one after the other, on the
// calling thread. Each input is skipped (its folder's resume record proves an unchanged earlier output),
// or prepared and processed exactly like a single file (detect, tick, write the output and its three
// reports) under the matter's vault lock, or recorded as failed or cancelled. Every input yields one
// `BatchItem`, reported at once through the event sink; at the end the summary files are written, the
// sink gets `Finished` (full paths) and the summary is returned.
//
// The cancel flag is read once before each input; an input that has started runs to its end. A file
// that fails never stops the run; an exception escaping one file's work fails that file only, with
// messages::batch_internal_error. A crash (a signal, an abort) still ends the whole process: the
// records written until then stay, so a new run resumes after the last finished input.
//
// No progress listener and no task cancel flag are installed: the pipeline's own checks never fire.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/batch/records.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/report.h"

namespace vault {
class Vault;
}
namespace pipeline {
class NerLine;
}

namespace batch {

// The run's fixed inputs, built by the caller.
struct BatchRequest {
  std::optional<std::filesystem::path> summary_folder;  // none: beside the first input's outputs
  std::optional<std::string> report_lang;               // none: each matter's stored choice
  std::string matter_id;
  std::string preset;                        // already validated
  std::vector<std::filesystem::path> inputs;  // expand_inputs' list, in order
  std::string app_version;
  report::Seed seed{};  // the report-signing seed; also keys the resume records
  BatchTicks ticks = BatchTicks::Auto;
  pdf::RedactMode pdf_mode = pdf::RedactMode::Auto;
  bool restart = false;  // forget the resume entries of these inputs first
};

using EventSink = std::function<void(const BatchEvent&)>;

// The cancellation text of an input not started, in the message language.
std::string cancelled_text();

// The whole run; never fails as a whole (see the header comment). `line` and `ocr` may be null.
BatchSummary run_batch(const vault::Vault& vault, const BatchRequest& request, pipeline::NerLine* line,
                       pdf::OcrPage* ocr, const std::atomic<bool>& cancel, const EventSink& sink);

// One input's processing: completes `item` (blank, with path, names and preset) as done or failed.
// May throw; the run then fails the input with the internal-error text.
using ProcessFile = std::function<void(const std::filesystem::path& input, BatchItem& item)>;

// The run with its per-file processing given: what tests and benchmarks use to fake the pipeline.
// `ner_active` and `ocr_active` say what the settings digest and the OCR states record.
BatchSummary run_batch_with(const vault::Vault& vault, const BatchRequest& request, bool ner_active,
                            bool ocr_active, const std::atomic<bool>& cancel, const EventSink& sink,
                            const ProcessFile& process);

// The real per-file step: lock the matter, load it, prepare the file, choose the ticks, process and
// read the output and JSON report back for their digests. Failures end up in the item.
void process_one(const vault::Vault& vault, const BatchRequest& request, pipeline::NerLine* line,
                 pdf::OcrPage* ocr, const std::filesystem::path& input, BatchItem& item);

// The deepest folder that every input lies in, component by component (the empty path when none).
std::filesystem::path common_folder(const std::vector<std::filesystem::path>& inputs);

// Whole seconds since 1970 from the system clock (0 for a clock set before 1970).
std::uint64_t unix_now();

}  // namespace batch
