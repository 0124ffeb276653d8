// The command "apply": redacts one file under the matter's lock, as the desktop's last step does.
//
// Everything that can be refused from the command line alone (file, matter, preset, ticks, settings,
// report language, seed, models) is checked before the lock is taken; the selection is checked after
// the file was detected again under the lock, since its bound is the number of findings. Nothing but
// the matter's lock file is written before processing, which writes the output, the reports and the
// matter's new state only when the re-scan finds no survivor.

#include "desktop/src/bin/cli/cli.h"

#include <cstdio>

#include "desktop/src/bin/cli/ahead.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/pipeline/process.h"
#include "desktop/src/usage_stats.h"
#include "engine/src/unicode.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

using usage_stats::APP_VERSION;

std::unexpected<CliError> pipeline_error(std::string message) {
  return std::unexpected(CliError{ErrorKind::Pipeline, std::move(message)});
}

// An unsigned decimal that fits 64 bits, after at most one "+".
std::optional<std::uint64_t> index_of(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Json pdf_json(const std::optional<report::PdfPagesSummary>& pdf) {
  if (!pdf) return nullptr;
  Json fallbacks = Json::array();
  for (const auto& f : pdf->fallbacks)
    fallbacks.push_back({{"detail", f.detail}, {"page", f.page}, {"reason", f.reason}});
  Json image_lines = Json::array();
  for (const auto& l : pdf->image_lines) image_lines.push_back({{"lines", l.lines}, {"page", l.page}});
  return {{"fallbacks", std::move(fallbacks)},
          {"imageLines", std::move(image_lines)},
          {"ocrPages", pdf->ocr_pages},
          {"rasterPages", pdf->raster_pages},
          {"vectorPages", pdf->vector_pages}};
}

}  // namespace

Result<std::set<std::uint64_t>> parse_select(std::string_view value, std::uint64_t count) {
  std::set<std::uint64_t> selection;
  bool any = false;
  std::string_view rest = value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = unicode::trim(rest.substr(0, comma));
    if (!piece.empty()) {
      any = true;
      const auto index = index_of(piece);
      if (!index) return usage_error("--select: " + quoted_form(piece) + " is not an index");
      if (*index >= count)
        return usage_error("--select: index " + std::to_string(*index) + " is out of range (0.." +
                           std::to_string(count) + ")");
      selection.insert(*index);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A value with no index at all is nearly always an empty variable in a script, not a choice: an
  // empty selection would write a copy that still holds every value under a redacted name.
  if (!any) return usage_error("--select: " + quoted_form(value) + " is not an index");
  return selection;
}

Result<> cmd_apply(Ctx& ctx, const Args& args) {
  auto input = input_file(args);
  if (!input) return std::unexpected(input.error());
  // The rule pack compiles, and the file is read (with what the re-scan reads of it), while the
  // options are checked, the vault opens and the matter loads; the file is detected under the lock.
  PreparingAhead ahead(*input, true);
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto matter = matter_id_option(*vault, args);
  if (!matter) return std::unexpected(matter.error());
  auto preset = Ctx::preset(args);
  if (!preset) return std::unexpected(preset.error());
  auto ticks = Ctx::ticks(args);
  if (!ticks) return std::unexpected(ticks.error());
  auto raster_only = ctx.pdf_mode(args);
  if (!raster_only) return std::unexpected(raster_only.error());
  auto report_lang = Ctx::report_lang(args);
  if (!report_lang) return std::unexpected(report_lang.error());
  auto seed = ctx.host().signing_seed();
  if (!seed) return input_error(seed.error());
  auto engines = ctx.engines(pipeline::may_hold_pdf(*input));
  if (!engines) return std::unexpected(engines.error());

  auto tried = vault->try_lock_matter(*matter);
  if (!tried) return input_error(tried.error().message());
  std::optional<vault::MatterLock> lock = std::move(*tried);
  if (!lock) {
    const std::string line = "matter " + *matter +
                             " is being written elsewhere (the window, its batch queue or another command): "
                             "waiting\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    auto waited = vault->lock_matter(*matter);
    if (!waited) return input_error(waited.error().message());
    lock.emplace(std::move(*waited));
  }

  auto state = vault->load_held(*matter);
  if (!state) return input_error(state.error().message());
  const std::optional<std::string> run_lang = *report_lang ? *report_lang : state->report_lang;

  // Long documents report their pages on standard error while they are read and written.
  const progress::Restore restore(std::exchange(progress::SINK, progress::Listener{page_progress_lines()}));
  progress::stage(progress::Stage::Read);
  auto prepared = ahead.prepare(*state, *preset, *engines);
  if (!prepared) return std::unexpected(engines->failure_or(CliError{ErrorKind::Pipeline, prepared.error()}));
  const std::string* fingerprint = args.option("fingerprint");
  if (auto checked = pipeline::check_fingerprint(
          prepared->detections, fingerprint ? std::optional<std::string>(*fingerprint) : std::nullopt);
      !checked)
    return pipeline_error(checked.error());

  const std::uint64_t count = prepared->detections.size();
  std::set<std::uint64_t> selection;
  if (const std::string* select = args.option("select")) {
    auto parsed = parse_select(*select, count);
    if (!parsed) return std::unexpected(parsed.error());
    selection = std::move(*parsed);
  } else if (*ticks == Ticks::Defaults) {
    selection = pipeline::default_selection(prepared->detections);
  } else {
    for (const pipeline::FlatDetection& d : prepared->detections)
      if (d.detection.source.which != detect::SourceCase::StopItem) selection.insert(d.index);
  }

  const bool ner_active = engines->ner != nullptr;
  const std::uint64_t ticked = selection.size();
  auto outcome = pipeline::process_prepared_for_review(
      *vault, *lock, *state, std::move(*prepared), *input, *preset, std::move(selection), {}, ner_active,
      APP_VERSION, *seed, *raster_only ? pdf::RedactMode::RasterOnly : pdf::RedactMode::Auto,
      engines->ocr_page(), run_lang);
  if (!outcome) {
    if (std::holds_alternative<pipeline::Refusal>(outcome.error()))
      usage_stats::record_refused(ctx.host(), *input, *preset, false);
    return std::unexpected(
        engines->failure_or(CliError{ErrorKind::Pipeline, pipeline::error_text(outcome.error())}));
  }
  usage_stats::record_written(ctx.host(), *input, outcome->report_json, *preset, false);

  const std::string output = host::display(outcome->output);
  const std::string report_json = host::display(outcome->report_json);
  const std::uint64_t unfixed = outcome->unfixed.size();
  std::string text = output + "\n" + std::to_string(count) + " hits, " + std::to_string(ticked) +
                     " ticked, " + std::to_string(outcome->replaced) + " replaced, " +
                     std::to_string(outcome->entities) + " entities, " +
                     std::to_string(outcome->hidden_fixed) + " hidden items cleaned";
  if (unfixed > 0) text += ", " + std::to_string(unfixed) + " risks not fixed";
  text += "\nreport: " + report_json;
  if (!outcome->unread_images.empty()) text += "\n" + messages::pdf_images_kept_unread(outcome->unread_images);
  if (!outcome->kept_entries.empty()) text += "\n" + messages::embedded_files_kept(outcome->kept_entries);
  const Json value = {{"detections", count},
                      {"entities", outcome->entities},
                      {"excluded", outcome->excluded},
                      {"hiddenFixed", outcome->hidden_fixed},
                      {"output", output},
                      {"pdf", pdf_json(outcome->pdf)},
                      {"replaced", outcome->replaced},
                      {"reportDocx", host::display(outcome->report_docx)},
                      {"reportJson", report_json},
                      {"reportPdf", host::display(outcome->report_pdf)},
                      {"risksNotFixed", unfixed},
                      {"ticked", ticked},
                      {"unreadImages", outcome->unread_images},
                      {"keptEntries", outcome->kept_entries}};
  ctx.print(text, value);
  // What the summary only counts: the name another output held, and each risk left in the output,
  // by kind and place (never its content).
  std::string notes;
  if (outcome->taken)
    notes += (outcome->taken_edited ? messages::output_kept_edited(host::display(*outcome->taken), output)
                                    : messages::output_name_taken(host::display(*outcome->taken), output)) +
             "\n";
  for (const report::HiddenRiskLine& r : outcome->unfixed)
    notes += messages::risk_not_fixed(messages::risk_kind_word(r.kind), r.part) + "\n";
  std::fwrite(notes.data(), 1, notes.size(), stderr);
  return {};
}

}  // namespace cli
