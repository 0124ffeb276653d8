// The long document commands as the window shell calls them: arguments in, the body run by the
// runner (runner.h) on a worker thread, and one reply out: (true, the answer's JSON) or (false, the
// rejection's JSON or text). The shell only maps the page's names and arguments to these functions
// and moves `reply` to its main loop.
//
// States and the context must outlive the task (the application's do).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/src/commands/context.h"
#include "desktop/src/commands/runner.h"
#include "desktop/src/pipeline/plan.h"
#include "desktop/src/pipeline/preview.h"
#include "desktop/src/states.h"

namespace commands {

// ok: the answer's JSON; not ok: the rejection (TaskFailure or ProcessFailure JSON, or a plain text
// for the commands whose rejection is a text). preview_doc's answer is the raw bytes.
using Reply = std::function<void(bool ok, std::string payload)>;

// What preview_file and process_file are given besides the file.
struct ReviewArgs {
  std::string matter_id;
  std::filesystem::path path;
  std::string preset;
  std::vector<std::uint64_t> selected;
  std::vector<pipeline::UserMerge> merges;
  std::string fingerprint;
};

void detect_file(AppContext ctx, states::TaskShared& task, states::NerShared& ner, states::OcrShared& ocr,
                 states::PdfPreviewShared& previews, std::string matter_id, std::filesystem::path path,
                 std::string preset, ProgressSender progress, Reply reply);
void preview_file(AppContext ctx, states::TaskShared& task, states::NerShared& ner, states::OcrShared& ocr,
                  ReviewArgs args, ProgressSender progress, Reply reply);
// Not cancellable: cancel_task does not reach it. Processing and refill count in `task.processing`
// while they run, so an update waits for them.
void process_file(AppContext ctx, states::TaskShared& task, states::NerShared& ner, states::OcrShared& ocr,
                  ReviewArgs args, ProgressSender progress, Reply reply);

void check_refill_file(AppContext ctx, std::string matter_id, std::filesystem::path path, Reply reply);
void refill_file(AppContext ctx, states::TaskShared& task, std::string matter_id, std::filesystem::path path,
                 Reply reply);
void clear_output_records_of(AppContext ctx, std::string matter_id, Reply reply);
void preview_doc_file(std::filesystem::path path, Reply reply);
void pdf_page_preview_of(AppContext ctx, states::PdfPreviewShared& previews, states::OcrShared& ocr,
                         std::filesystem::path path, std::uint64_t page, std::uint64_t width,
                         std::vector<pipeline::PreviewSpan> spans, Reply reply);

}  // namespace commands
