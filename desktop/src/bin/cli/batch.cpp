// The command `batch`: many files or folders of one matter, each redacted on its own through the
// batch runner, with a progress line per file on standard error, the closing text (or the summary as
// JSON) on standard output, a batch usage record, and exit 6 when some files did not finish.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/src/batch/expand.h"
#include "desktop/src/batch/resume.h"
#include "desktop/src/batch/run.h"
#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/ner_line.h"
#include "desktop/src/usage_stats.h"
#include "ner/src/engine.h"
#include "ocr/src/ocr.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string status_word(const batch::BatchItem& item) {
  switch (item.status) {
    case batch::ItemStatus::Done:
      return "done";
    case batch::ItemStatus::Failed:
      return "FAILED: " + item.error.value_or("");
    case batch::ItemStatus::Cancelled:
      return "cancelled";
    case batch::ItemStatus::Skipped:
      return "skipped (done last time)";
  }
  return "done";
}

std::string reset_sentence(const std::string& code) {
  if (code == "rules") return "a record was made under another rule pack";
  if (code == "app") return "a record was made by another version of the app";
  if (code == "settings")
    return "a record was made under other settings (matter, preset, ticks, PDF mode, report language, name "
           "model loaded or not, word lists)";
  return "a record could not be read";
}

}  // namespace

std::string batch_progress_line(const batch::BatchEvent& event, std::size_t files) {
  if (const auto* started = std::get_if<batch::Started>(&event))
    return std::to_string(started->total) + " files\n";
  if (const auto* item = std::get_if<batch::Item>(&event)) {
    const batch::BatchItem& i = item->item;
    // A file name that is not UTF-8 has no fileName; its path, as displayed, still names it.
    const std::string name = i.file_name.empty() ? fs::path(i.path).filename().string() : i.file_name;
    std::string line = "[" + std::to_string(item->index + 1) + "/" + std::to_string(files) + "] " +
                       name + "  " + status_word(i) + "  (" + std::to_string(i.detections) +
                       " hits, " + std::to_string(i.replaced) + " replaced, " + std::to_string(i.elapsed_ms) +
                       " ms)\n";
    if (i.name_note) line += "  " + *i.name_note + "\n";
    return line;
  }
  return {};
}

std::string batch_closing_text(const batch::BatchSummary& s) {
  std::string text = std::to_string(s.done) + " done, " + std::to_string(s.skipped) +
                     " skipped (done last time), " + std::to_string(s.failed) + " failed, " +
                     std::to_string(s.cancelled) + " cancelled, " + std::to_string(s.total) + " in all\nsummary: " +
                     s.summary_json_path.value_or("(not written)");
  if (!s.summary_json_path && s.summary_note) text += "\nsummary not written: " + *s.summary_note;
  if (s.restart)
    text += "\nresume: --restart, nothing from earlier runs reused for these files";
  else if (s.resume_reset)
    text += "\nresume: " + reset_sentence(*s.resume_reset) + ": the results recorded then were not reused";
  if (s.resume_note)
    text += "\nresume record not written (" + *s.resume_note + "): the next run does those files again";
  return text;
}

Result<> cmd_batch(Ctx& ctx, const Args& args) {
  // 1. Paths.
  if (args.positional.empty()) return usage_error("batch <path>...");
  std::vector<fs::path> paths;
  for (const std::string& word : args.positional) {
    fs::path path(word);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return input_error("no such path: " + host::display(path));
    paths.push_back(std::move(path));
  }
  // 2. Expansion, before the vault is opened.
  std::vector<fs::path> files = batch::expand_inputs(paths);
  if (files.empty()) return input_error(messages::batch_nothing_to_do());

  // 3-12. The vault, matter, preset, ticks, PDF mode, seed, engines, summary folder, report language.
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto matter = matter_option(*vault, args);
  if (!matter) return std::unexpected(matter.error());
  auto preset = Ctx::preset(args);
  if (!preset) return std::unexpected(preset.error());
  auto ticks = Ctx::ticks(args);
  if (!ticks) return std::unexpected(ticks.error());
  auto raster_only = ctx.pdf_mode(args);
  if (!raster_only) return std::unexpected(raster_only.error());
  auto seed = ctx.host().signing_seed();
  if (!seed) return input_error(seed.error());
  const bool any_pdf = std::any_of(files.begin(), files.end(), [](const fs::path& f) { return pipeline::may_hold_pdf(f); });
  auto engines = ctx.engines(any_pdf);
  if (!engines) return std::unexpected(engines.error());
  std::optional<fs::path> summary_dir;
  if (const std::string* dir = args.option("summary-dir")) summary_dir = fs::path(*dir);
  auto report_lang = Ctx::report_lang(args);
  if (!report_lang) return std::unexpected(report_lang.error());

  batch::BatchRequest request;
  request.summary_folder = std::move(summary_dir);
  request.report_lang = std::move(*report_lang);
  request.matter_id = matter->id;
  request.preset = *preset;
  request.inputs = files;
  request.app_version = "0.5.1";
  request.seed = *seed;
  request.ticks = *ticks == Ticks::All ? batch::BatchTicks::All : batch::BatchTicks::Auto;
  request.pdf_mode = *raster_only ? pdf::RedactMode::RasterOnly : pdf::RedactMode::Auto;
  request.restart = args.flag("restart");

  // 13. The run; the tool never sets the cancel flag.
  const std::atomic<bool> never{false};
  const bool json = ctx.json();
  const std::size_t count = files.size();
  const batch::BatchSummary summary =
      batch::run_batch(*vault, request, engines->line(), engines->ocr_page(), never,
                       [json, count](const batch::BatchEvent& event) {
                         if (!json) write_err(batch_progress_line(event, count));
                       });

  // 14-16. The closing text or the JSON, then the usage record.
  ctx.print(batch_closing_text(summary), Json::parse(batch::to_json(summary, false)));
  usage_stats::record_batch(ctx.host(), summary);

  // 17. The exit.
  if (const std::uint64_t unfinished = summary.failed + summary.cancelled; unfinished > 0)
    return std::unexpected(CliError{ErrorKind::Batch, std::to_string(unfinished) + " of " +
                                                          std::to_string(summary.total) + " files did not finish"});
  return {};
}

}  // namespace cli
