#include "desktop/src/commands/tasks.h"

#include <memory>

#include "desktop/src/commands/document.h"
#include "desktop/src/commands/previews.h"
#include "desktop/src/commands/refill.h"

namespace commands {
namespace {

// Passes a plain body's result on: the answer made by `to_json`, or the error text.
template <typename T, typename ToJson>
auto plain_reply(Reply reply, ToJson to_json) {
  return [reply = std::move(reply), to_json](std::expected<T, std::string> r) {
    if (r)
      reply(true, to_json(*r));
    else
      reply(false, std::move(r.error()));
  };
}

}  // namespace

void detect_file(AppContext ctx, states::TaskShared& task, states::NerShared& ner, states::OcrShared& ocr,
                 states::PdfPreviewShared& previews, std::string matter_id, std::filesystem::path path,
                 std::string preset, ProgressSender progress, Reply reply) {
  run_cancellable<DetectReport>(
      task, std::move(progress),
      [ctx = std::move(ctx), &ner, &ocr, &previews, matter_id = std::move(matter_id), path = std::move(path),
       preset = std::move(preset)] { return detect_now(ctx, ner, ocr, previews, matter_id, path, preset); },
      [reply = std::move(reply)](std::expected<DetectReport, TaskFailure> r) {
        if (r)
          reply(true, r->to_json());
        else
          reply(false, r.error().to_json());
      });
}

void preview_file(AppContext ctx, states::TaskShared& task, states::NerShared& ner, states::OcrShared& ocr,
                  ReviewArgs args, ProgressSender progress, Reply reply) {
  run_cancellable<PreviewReport>(
      task, std::move(progress),
      [ctx = std::move(ctx), &ner, &ocr, args = std::move(args)] {
        return preview_now(ctx, ner, ocr, args.matter_id, args.path, args.preset, args.selected, args.merges,
                           args.fingerprint);
      },
      [reply = std::move(reply)](std::expected<PreviewReport, TaskFailure> r) {
        if (r)
          reply(true, r->to_json());
        else
          reply(false, r.error().to_json());
      });
}

void process_file(AppContext ctx, states::TaskShared& task, states::NerShared& ner, states::OcrShared& ocr,
                  ReviewArgs args, ProgressSender progress, Reply reply) {
  // Counted as work in progress from the call until the body is gone (an update waits for it).
  auto mark = std::make_shared<states::ProcessingMark>(task);
  run_reporting<ProcessReport, ProcessFailure>(
      std::move(progress),
      [ctx = std::move(ctx), &ner, &ocr, args = std::move(args), mark] {
        return process_now(ctx, ner, ocr, args.matter_id, args.path, args.preset, args.selected, args.merges,
                           args.fingerprint);
      },
      [reply = std::move(reply)](std::expected<ProcessReport, ProcessFailure> r) {
        if (r)
          reply(true, r->to_json());
        else
          reply(false, r.error().to_json());
      });
}

void check_refill_file(AppContext ctx, std::string matter_id, std::filesystem::path path, Reply reply) {
  run_plain<RefillCheckAnswer>([ctx = std::move(ctx), matter_id = std::move(matter_id),
                                path = std::move(path)] { return check_refill(ctx, matter_id, path); },
                               plain_reply<RefillCheckAnswer>(
                                   std::move(reply), [](const RefillCheckAnswer& c) { return c.to_json(); }));
}

void refill_file(AppContext ctx, states::TaskShared& task, std::string matter_id, std::filesystem::path path,
                 Reply reply) {
  auto mark = std::make_shared<states::ProcessingMark>(task);
  run_plain<RefillReport>(
      [ctx = std::move(ctx), matter_id = std::move(matter_id), path = std::move(path), mark] {
        return refill_now(ctx, matter_id, path);
      },
      plain_reply<RefillReport>(std::move(reply), [](const RefillReport& r) { return r.to_json(); }));
}

void clear_output_records_of(AppContext ctx, std::string matter_id, Reply reply) {
  run_plain<std::uint64_t>(
      [ctx = std::move(ctx), matter_id = std::move(matter_id)] { return clear_output_records(ctx, matter_id); },
      plain_reply<std::uint64_t>(std::move(reply), [](std::uint64_t n) { return std::to_string(n); }));
}

void preview_doc_file(std::filesystem::path path, Reply reply) {
  run_plain<std::string>([path = std::move(path)] { return preview_doc(path); },
                         plain_reply<std::string>(std::move(reply), [](const std::string& b) { return b; }));
}

void pdf_page_preview_of(AppContext ctx, states::PdfPreviewShared& previews, states::OcrShared& ocr,
                         std::filesystem::path path, std::uint64_t page, std::uint64_t width,
                         std::vector<pipeline::PreviewSpan> spans, Reply reply) {
  run_plain<PagePreviewDto>(
      [ctx = std::move(ctx), &previews, &ocr, path = std::move(path), page, width, spans = std::move(spans)] {
        return pdf_page_preview(ctx, previews, ocr, path, page, width, spans);
      },
      plain_reply<PagePreviewDto>(std::move(reply), [](const PagePreviewDto& d) { return d.to_json(); }));
}

}  // namespace commands
