// Processing a reviewed document: plan the ticked findings' placeholders through the matter's
// allocator, render the redacted copy in memory, re-scan it for every redacted value and refuse the
// whole output, before anything is written, when a value survives. Otherwise name the output, sign
// the report, save the matter, record the output for refill and write the output and its JSON, Word
// and PDF reports.
//
// The output and its three reports are written to temporary siblings first, with the input's
// permission bits; the matter is saved and the output recorded; then all four are renamed into
// place. A run that fails after the save puts the vault back as it was, so an output and its reports
// appear together or not at all, and the vault records only outputs that exist; the reports a run
// killed between its renames left without their output go with the next run into that folder (or,
// where that run was replacing this input's earlier output, the set is completed). An
// output name is replaced only while it holds this input's output byte for byte as its report names
// it: another input's output, or one the user changed, is kept, and the next free "-2", "-3", ... is
// taken. Runs on the caller's thread, which holds the matter's lock; progress goes to the thread's
// listener (stages write, check, report).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/src/pipeline/conflicts.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/names.h"
#include "desktop/src/pipeline/refusal.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/report.h"
#include "vault/src/vault.h"

namespace pipeline {

class NerLine;

struct ProcessOutcome {
  std::filesystem::path output;
  std::string input_name;  // the name the report lists the input under
  std::filesystem::path report_json;
  std::filesystem::path report_docx;
  std::filesystem::path report_pdf;
  std::optional<report::PdfPagesSummary> pdf;
  std::uint64_t replaced = 0;      // plan items
  std::uint64_t excluded = 0;      // detections left unticked
  std::uint64_t entities = 0;      // the plan's entity count
  std::uint64_t hidden_fixed = 0;  // hidden-content findings fixed
  std::optional<NameChange> name_change;
  std::vector<std::string> unread_images;  // pages kept with unread images (KEEP_UNREAD_IMAGES)
  // Embedded files that cannot be rewritten, kept holding values (KEEP_UNREAD_IMAGES).
  std::vector<std::string> kept_entries;
  // The name another input's output had, or this input's output changed since it was written,
  // when this output took the next free one instead (that file is kept as it is).
  std::optional<std::filesystem::path> taken;
  bool taken_edited = false;  // `taken` holds this input's own output, changed since it was written
  // The hidden-content findings left in the output (fixed false), in the report's order.
  std::vector<report::HiddenRiskLine> unfixed;
};

// When true, a PDF whose images could not be read (no OCR) is written with those images as they are,
// and an Office file whose embedded files that cannot be rewritten (OLE objects, unknown binaries)
// hold values is written with those files as they are (the report keeps their notes unfixed); when
// false, the default, such a file is refused.
inline std::atomic<bool> KEEP_UNREAD_IMAGES{false};

// The places of the pages whose images were not read, from the notes of loading: "3" for
// "pdf:page 3", a nested place as it stands.
std::vector<std::string> unread_image_places(std::span<const HiddenRisk> hidden);

struct Refusal {
  std::string message;  // the full refusal message
  std::string summary;  // one line
  std::vector<Survivor> survivors;  // without the values the conflicts explain
  std::vector<Conflict> conflicts;
};

// A finished message for the user, or the refusal of a leaking output.
using ProcessError = std::variant<std::string, Refusal>;
using ProcessResult = std::expected<ProcessOutcome, ProcessError>;

// The processing of an already prepared document; the caller holds `lock` for the whole call and
// loaded `state` under it. `state` receives the plan's placeholders and is saved only when the
// output passed the re-scan. A task cancelled while planning or rendering fails with the stop text
// and has written nothing. `selection` is let go once widened: move it in when it is large.
ProcessResult process_prepared_for_review(const vault::Vault& vault, const vault::MatterLock& lock,
                                          vault::MatterState& state, PreparedDoc doc,
                                          const std::filesystem::path& input, std::string_view preset,
                                          std::set<std::uint64_t> selection,
                                          std::span<const UserMerge> merges, bool ner_active,
                                          std::string_view app_version, const report::Seed& seed,
                                          pdf::RedactMode mode, pdf::OcrPage* ocr,
                                          std::optional<std::string> report_lang);

// Locks and loads the matter, prepares the file again, refuses a detection list whose fingerprint
// differs from the reviewed one (none given: no check) and processes it.
ProcessResult process_for_review(const vault::Vault& vault, std::string_view matter_id,
                                 const std::filesystem::path& input, std::string_view preset,
                                 const std::set<std::uint64_t>& selection, std::span<const UserMerge> merges,
                                 NerLine* line, const std::optional<std::string>& fingerprint,
                                 std::string_view app_version, const report::Seed& seed, pdf::RedactMode mode,
                                 pdf::OcrPage* ocr);

// Removes what killed runs left in an output folder and its Reports: a report set whose output was
// never put in place, and every temporary (of any of the programs' writers) whose writer is gone. A
// folder that is a symbolic link is not entered. Each run that writes into the folder calls it
// before choosing its names. Never fails.
void tidy_output_folder(const std::filesystem::path& folder);

// The message of a processing error: the text itself, or the refusal's message.
std::string error_text(const ProcessError& error);

}  // namespace pipeline
