// The eleven long commands. Each handler runs on a task thread of its own (the dispatcher has
// returned by then): it reads the arguments, takes the states from the application handle, and
// hands the body to the runner of the document commands, which runs it on a worker thread and
// calls back with the answer. detect_file and preview_file take a fresh cancel flag only once every
// argument has been read, so a call with a bad argument leaves cancel_task's flag alone.
#include "desktop/src/bin/desktop/handlers.h"

#include "desktop/src/bin/desktop/args.h"
#include "desktop/src/commands/runner.h"
#include "desktop/src/commands/tasks.h"
#include "desktop/src/models.h"

namespace shell::detail {

namespace {

using args::Count;
using args::IndexList;
using args::MergePairs;
using args::OptFlag;
using args::Progress;
using args::SpanList;
using args::Text;
using args::TextList;
using bridge::Invocation;
using std::optional;
using std::string;
using std::vector;

commands::ProgressSender sender(bridge::Channel channel) {
  return [channel = std::move(channel)](std::string json) { channel.send(json); };
}

// The runner's reply for a command whose rejection is a record (TaskFailure, ProcessFailure).
commands::Reply record_reply(bridge::Reply reply) {
  return [reply = std::move(reply)](bool ok, std::string payload) {
    if (ok)
      reply.ok(payload);
    else
      reply.fail(payload);
  };
}

// The runner's reply for a command whose rejection is a text.
commands::Reply text_reply(bridge::Reply reply) {
  return [reply = std::move(reply)](bool ok, std::string payload) {
    if (ok)
      reply.ok(payload);
    else
      reply.fail_text(payload);
  };
}

// Runs a plain body on a worker and answers its result.
template <typename T, typename Body>
void run_plain(const Invocation& call, Body body) {
  commands::run_plain<T>(std::move(body),
                         [reply = call.reply](std::expected<T, std::string> r) {
                           if (!r) return reply.fail_text(r.error());
                           reply.ok(json_of(*r));
                         });
}

// The review arguments of preview_file and process_file, in the order read.
bool with_review_args(Invocation& call, const auto& then) {
  return args::with_args(
      call,
      [&](string matter, string path, string preset, vector<std::uint64_t> selected,
          vector<pipeline::UserMerge> merges, string fingerprint, bridge::Channel channel) {
        commands::ReviewArgs a{std::move(matter), std::move(path), std::move(preset),
                               std::move(selected), std::move(merges), std::move(fingerprint)};
        then(std::move(a), std::move(channel));
      },
      Text{"matterId"}, Text{"path"}, Text{"preset"}, IndexList{"selected"}, MergePairs{"merges"},
      Text{"fingerprint"}, Progress{"onProgress"});
}

const Entry LONG[] = {
    {"detect_file", Runs::Task,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string matter, string path, string preset, bridge::Channel channel) {
             commands::detect_file(c.app_context(), state<states::TaskShared>(c, "tasks"),
                                   state<states::NerShared>(c, "shared"), state<states::OcrShared>(c, "shared"),
                                   state<states::PdfPreviewShared>(c, "shared"), std::move(matter), std::move(path),
                                   std::move(preset), sender(std::move(channel)), record_reply(call.reply));
           },
           Text{"matterId"}, Text{"path"}, Text{"preset"}, Progress{"onProgress"});
     }},
    {"preview_file", Runs::Task,
     [](const Context& c, Invocation& call) {
       with_review_args(call, [&](commands::ReviewArgs a, bridge::Channel channel) {
         commands::preview_file(c.app_context(), state<states::TaskShared>(c, "tasks"),
                                state<states::NerShared>(c, "shared"), state<states::OcrShared>(c, "shared"),
                                std::move(a), sender(std::move(channel)), record_reply(call.reply));
       });
     }},
    {"process_file", Runs::Task,
     [](const Context& c, Invocation& call) {
       with_review_args(call, [&](commands::ReviewArgs a, bridge::Channel channel) {
         commands::process_file(c.app_context(), state<states::TaskShared>(c, "tasks"),
                                state<states::NerShared>(c, "shared"), state<states::OcrShared>(c, "shared"),
                                std::move(a), sender(std::move(channel)), record_reply(call.reply));
       });
     }},
    {"preview_doc", Runs::Task,
     [](const Context&, Invocation& call) {
       args::with_args(
           call,
           [&](string path) {
             commands::preview_doc_file(path, [reply = call.reply](bool ok, std::string payload) {
               if (ok)
                 reply.bytes(payload);
               else
                 reply.fail_text(payload);
             });
           },
           Text{"path"});
     }},
    {"pdf_page_preview", Runs::Task,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string path, std::uint64_t page, std::uint64_t width, vector<pipeline::PreviewSpan> spans) {
             commands::pdf_page_preview_of(c.app_context(), state<states::PdfPreviewShared>(c, "shared"),
                                           state<states::OcrShared>(c, "shared"), path, page, width,
                                           std::move(spans), text_reply(call.reply));
           },
           Text{"path"}, Count{"page"}, Count{"width"}, SpanList{"spans"});
     }},
    {"check_refill", Runs::Task,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string matter, string path) {
             commands::check_refill_file(c.app_context(), std::move(matter), path, text_reply(call.reply));
           },
           Text{"matterId"}, Text{"path"});
     }},
    {"refill_file", Runs::Task,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string matter, string path) {
             commands::refill_file(c.app_context(), state<states::TaskShared>(c, "tasks"), std::move(matter), path,
                                   text_reply(call.reply));
           },
           Text{"matterId"}, Text{"path"});
     }},
    {"clear_output_records", Runs::Task,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string matter) {
             commands::clear_output_records_of(c.app_context(), std::move(matter), text_reply(call.reply));
           },
           Text{"matterId"});
     }},
    {"expand_batch_inputs", Runs::Task,
     [](const Context&, Invocation& call) {
       args::with_args(
           call,
           [&](vector<string> paths) {
             run_plain<vector<commands::BatchInputDto>>(
                 call, [paths = std::move(paths)]() -> std::expected<vector<commands::BatchInputDto>, string> {
                   return commands::expand_batch_inputs(paths);
                 });
           },
           TextList{"paths"});
     }},
    {"start_batch", Runs::Task,
     [](const Context& c, Invocation& call) {
       args::with_args(
           call,
           [&](string matter, string preset, vector<string> paths, string ticks, optional<bool> restart) {
             commands::BatchContext batch{c.installation(),
                                          &state<states::BatchShared>(c, "batchShared"),
                                          &state<states::NerShared>(c, "shared"),
                                          &state<states::OcrShared>(c, "shared"),
                                          [sink = event_sink(c, call)](std::string json) {
                                            emit(sink, "batch-event", json);
                                          },
                                          c.batch_body};
             run_plain<std::uint64_t>(call, [batch = std::move(batch), matter = std::move(matter),
                                             preset = std::move(preset), paths = std::move(paths),
                                             ticks = std::move(ticks), restart] {
               // No choice given counts as "resume where it stopped".
               return commands::start_batch(batch, matter, preset, paths, ticks, restart.value_or(false));
             });
           },
           Text{"matterId"}, Text{"preset"}, TextList{"paths"}, Text{"ticks"}, OptFlag{"restart"});
     }},
    {"load_ner", Runs::Task,
     [](const Context& c, Invocation& call) {
       run_plain<models::NerStatusDto>(call, [app = c.handle.app, &ner = state<states::NerShared>(c, "shared"),
                                              loader = c.ner_loader] {
         return models::load_ner_now(app, ner, loader);
       });
     }},
};

}  // namespace

std::vector<Entry> long_entries() { return {std::begin(LONG), std::end(LONG)}; }

}  // namespace shell::detail
