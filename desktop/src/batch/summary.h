// The summary files of a batch run: a JSON file, a Word document and a PDF document with one base
// name ("zoreradi-batch-YYYYMMDD-HHMMSS", with "-2", "-3", ... when that JSON name is taken), written
// from an anonymised copy of the run's `BatchSummary`. The copy names each input by its report name
// or by "file-" and its position, and cuts every path to its last component, so the files on disk
// carry no input name or folder; the full record stays with the caller.
//
// Dates are UTC, computed without time-zone data. The Word and PDF texts follow the message language
// (messages::UI_LANG) read when `summary_doc` runs. Thread-safe; writing touches only the summary
// folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/batch/records.h"
#include "engine/src/report_docx.h"

namespace batch {

// Where a run's summary files go.
struct SummaryFolder {
  std::filesystem::path path;
  bool create = false;  // made (with missing parents) before the first file is written
};

// The folder named by the request, used as it is; else the first input's output folder joined with
// "Reports", to be created; else (no folder, no input) none.
std::optional<SummaryFolder> summary_folder(const std::optional<std::filesystem::path>& requested,
                                            const std::vector<std::filesystem::path>& inputs);

// "YYYYMMDD-HHMMSS" of the Unix seconds, UTC.
std::string stamp(std::uint64_t unix_seconds);
// "YYYY-MM-DD HH:MM:SS UTC" of the Unix seconds.
std::string utc_text(std::uint64_t unix_seconds);

// The JSON, Word and PDF paths in `folder` for a run started at `started_unix`: the first base whose
// JSON name is free (only that one is tested).
std::array<std::filesystem::path, 3> summary_names(const std::filesystem::path& folder,
                                                   std::uint64_t started_unix);

// The copy written to disk: each item renamed (report name, else "file-N.ext" with the lower-cased
// extension, else "file-N") in "path", "fileName" and "relativePath", without "nameChange", its output
// and report paths cut to their last component, and in its error its own path given as that name and
// every path under its folder cut below that folder; the three summary paths cut like the others.
BatchSummary neutral_summary(const BatchSummary& summary);

// The Word and PDF content, in the current message language.
report_docx::SimpleDoc summary_doc(const BatchSummary& summary);

// Writes the three files from the neutral copy of `summary` into `folder`: sets the three paths in
// `summary` first, then creates the folder when asked, writes the JSON, the Word and the PDF file in
// this order (each replacing any file there, never half-written). The first failure ends the sequence:
// `summary` then loses its three paths and gets "summaryNote", the operating system's text (files
// already written stay). With no folder nothing is written and nothing changes. The files are made
// with `mode` (before the file-creation mask): the run gives the bits all its inputs share.
void write_summary(BatchSummary& summary, const std::optional<SummaryFolder>& folder, unsigned mode = 0666);

}  // namespace batch
