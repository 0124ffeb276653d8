#include "desktop/src/commands/document.h"

#include <memory>
#include <set>

#include "desktop/src/commands/engines.h"
#include "desktop/src/commands/json_out.h"

#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/ner_line.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/src/progress.h"
#include "desktop/src/terms.h"
#include "desktop/src/usage_stats.h"
#include "engine/src/doclang.h"
#include "engine/src/unicode.h"

namespace commands {
namespace fs = std::filesystem;
namespace {

using json_out::Writer;

void write_risk(Writer& w, const HiddenRiskDto& r) {
  w.begin_object();
  w.member("kind", r.kind);
  w.member("detail", r.detail);
  w.member("part", r.part);
  w.member("fixed", r.fixed);
  w.end_object();
}

void write_detection(Writer& w, const DetectionDto& d) {
  w.begin_object();
  w.member("index", d.index);
  w.member("para", d.para);
  w.member("text", d.text);
  w.member("label", d.label);
  w.member("auto", d.auto_);
  w.member("level", d.level);
  w.member("note", d.note);
  w.member("part", d.part);
  w.member("charStart", d.char_start);
  w.member("charEnd", d.char_end);
  w.end_object();
}

void write_suggestion(Writer& w, const SuggestionDto& s) {
  w.begin_object();
  w.member("keepRep", s.keep_rep);
  w.member("keepSurface", s.keep_surface);
  w.member("keepCount", s.keep_count);
  w.member("mergeRep", s.merge_rep);
  w.member("mergeSurface", s.merge_surface);
  w.member("mergeCount", s.merge_count);
  w.end_object();
}

template <typename T, typename F>
void write_array(Writer& w, std::string_view name, const std::vector<T>& items, F&& each) {
  w.key(name);
  w.begin_array();
  for (const T& item : items) each(w, item);
  w.end_array();
}

}  // namespace

std::string display_file_name(const fs::path& path) {
  fs::path last;
  for (const fs::path& part : path) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    last = part;
  }
  const std::string& name = last.native();
  if (name.empty() || name == ".." || name == "/" || !unicode::is_valid_utf8(name)) return "";
  return name;
}

HiddenRiskDto risk_dto(const hidden_risk::HiddenRisk& risk) {
  return {std::string(hidden_risk::kind_name(risk.kind)), risk.detail, risk.part, risk.fixed};
}

std::uint64_t CharCounter::count(std::uint64_t para, std::size_t at) {
  if (para >= paragraphs_.size()) return 0;
  const std::string_view text = paragraphs_[para];
  at = std::min(at, text.size());
  if (para != para_ || at < byte_) {
    para_ = para;
    byte_ = 0;
    chars_ = 0;
  }
  // A character starts at every byte that is not a continuation byte.
  for (std::size_t i = byte_; i < at; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars_;
  byte_ = at;
  return chars_;
}

std::string_view detection_level(const detect::Detection& d) {
  if (d.weak) return "low";
  return d.score >= 0.9f ? "high" : "medium";
}

DetectionDto detection_dto(const pipeline::FlatDetection& d, std::span<const std::string_view> parts,
                           CharCounter& counter) {
  DetectionDto out;
  out.index = d.index;
  out.para = d.para;
  out.text = std::string(d.name());
  out.label = d.detection.label;
  out.auto_ = !d.detection.weak;
  out.level = std::string(detection_level(d.detection));
  out.note = std::string(detect::basis_code(d.detection));
  out.part = d.para < parts.size() ? std::string(parts[d.para]) : std::string("body");
  out.char_start = counter.count(d.para, d.detection.start);
  out.char_end = counter.count(d.para, d.detection.end);
  return out;
}

std::string DetectReport::to_json() const {
  Writer w;
  std::size_t guess = 512 + detections.size() * 160;
  for (const std::string& p : paragraphs) guess += p.size() + 8;
  w.reserve(guess);
  w.begin_object();
  w.member("fileName", file_name);
  w.member("paragraphCount", paragraph_count);
  write_array(w, "hiddenRisks", hidden_risks, write_risk);
  write_array(w, "detections", detections, write_detection);
  write_array(w, "suggestions", suggestions, write_suggestion);
  write_array(w, "paragraphs", paragraphs, [](Writer& w, const std::string& p) { w.string(p); });
  w.member("fingerprint", fingerprint);
  w.member("nerActive", ner_active);
  write_array(w, "paragraphPages", paragraph_pages, [](Writer& w, std::uint64_t n) { w.number(n); });
  w.member("pageCount", page_count);
  write_array(w, "pageSizes", page_sizes, [](Writer& w, const std::pair<float, float>& s) {
    w.begin_array();
    w.number(s.first);
    w.number(s.second);
    w.end_array();
  });
  write_array(w, "ocrPages", ocr_pages, [](Writer& w, std::uint64_t n) { w.number(n); });
  w.key("paragraphOcr");
  w.begin_array();
  for (const bool b : paragraph_ocr) w.boolean(b);
  w.end_array();
  write_array(w, "paragraphLabels", paragraph_labels,
              [](Writer& w, const std::optional<std::string>& l) { w.optional(l); });
  w.member("autoReportLang", auto_report_lang);
  w.member("placeholderStyle", placeholder_style);
  w.key("docLang");
  w.optional(doc_lang);
  w.end_object();
  return w.take();
}

std::string PreviewReport::to_json() const {
  Writer w;
  w.begin_object();
  write_array(w, "assignments", assignments, [](Writer& w, const AssignmentDto& a) {
    w.begin_object();
    w.member("surface", a.surface);
    w.member("placeholder", a.placeholder);
    w.member("members", a.members);
    w.member("class", a.cls);
    w.end_object();
  });
  write_array(w, "paragraphs", paragraphs, [](Writer& w, const PreviewParagraphDto& p) {
    w.begin_object();
    w.member("para", p.para);
    w.member("before", p.before);
    w.member("after", p.after);
    w.end_object();
  });
  w.member("replaced", replaced);
  w.member("entities", entities);
  w.end_object();
  return w.take();
}

std::string ProcessReport::to_json() const {
  Writer w;
  w.begin_object();
  w.member("outputPath", output_path);
  w.key("nameChange");
  w.optional(name_change);
  w.member("reportJsonPath", report_json_path);
  w.member("reportDocxPath", report_docx_path);
  w.member("reportPdfPath", report_pdf_path);
  w.member("replaced", replaced);
  w.member("excluded", excluded);
  w.member("entities", entities);
  w.member("hiddenFixed", hidden_fixed);
  w.key("pdf");
  if (!pdf) {
    w.null();
  } else {
    w.begin_object();
    w.member("vectorPages", pdf->vector_pages);
    w.member("rasterPages", pdf->raster_pages);
    write_array(w, "fallbacks", pdf->fallbacks, [](Writer& w, const PdfFallbackDto& f) {
      w.begin_object();
      w.member("page", f.page);
      w.member("reason", f.reason);
      w.member("detail", f.detail);
      w.end_object();
    });
    write_array(w, "imageLines", pdf->image_lines, [](Writer& w, const PdfImageLinesDto& l) {
      w.begin_object();
      w.member("page", l.page);
      w.member("lines", l.lines);
      w.end_object();
    });
    w.end_object();
  }
  write_array(w, "risksNotFixed", risks_not_fixed, [](Writer& w, const RiskDto& r) {
    w.begin_object();
    w.member("kind", r.kind);
    w.member("part", r.part);
    w.end_object();
  });
  w.end_object();
  return w.take();
}

ProcessReport process_report(pipeline::ProcessOutcome outcome) {
  ProcessReport r;
  r.output_path = host::display(outcome.output);
  if (outcome.name_change) r.name_change = std::string(pipeline::name_change_code(*outcome.name_change));
  r.report_json_path = host::display(outcome.report_json);
  r.report_docx_path = host::display(outcome.report_docx);
  r.report_pdf_path = host::display(outcome.report_pdf);
  r.replaced = outcome.replaced;
  r.excluded = outcome.excluded;
  r.entities = outcome.entities;
  r.hidden_fixed = outcome.hidden_fixed;
  for (report::HiddenRiskLine& line : outcome.unfixed)
    r.risks_not_fixed.push_back({std::move(line.kind), std::move(line.part)});
  if (outcome.pdf) {
    PdfSummaryDto s;
    s.vector_pages = outcome.pdf->vector_pages;
    s.raster_pages = outcome.pdf->raster_pages;
    for (report::PdfPageFallback& f : outcome.pdf->fallbacks)
      s.fallbacks.push_back({f.page, std::move(f.reason), std::move(f.detail)});
    for (const report::PdfImageLines& l : outcome.pdf->image_lines) s.image_lines.push_back({l.page, l.lines});
    r.pdf = std::move(s);
  }
  return r;
}

Result<DetectReport> detect_now(const AppContext& ctx, states::NerShared& ner, states::OcrShared& ocr,
                                states::PdfPreviewShared& previews, std::string_view matter_id,
                                const fs::path& path, std::string_view preset) {
  auto vault = open_vault(ctx);
  if (!vault) return std::unexpected(vault.error());
  auto state = vault->load(matter_id);
  if (!state) return std::unexpected(state.error().message());
  auto engines = prepare_engines(ctx, ner, ocr, path);
  if (!engines) return std::unexpected(engines.error());
  if (auto c = progress::check_cancel(); !c) return std::unexpected(c.error());
  progress::stage(progress::Stage::Read);
  auto loaded = pipeline::load_doc_ocr(path, engines->ocr_ptr());
  if (!loaded) return std::unexpected(loaded.error());
  if (auto c = progress::check_cancel(); !c) return std::unexpected(c.error());
  auto doc = std::make_shared<const pipeline::LoadedDoc>(std::move(loaded->doc));
  // Kept before detection: a PDF whose detection fails still serves the page previews.
  if (pipeline::is_pdf(path)) previews.remember(path, doc);
  auto detected = pipeline::detect_doc(*state, *doc, preset, engines->line_ptr());
  if (!detected) return std::unexpected(detected.error());
  const std::vector<std::string>& texts = detected->paragraphs;

  DetectReport r;
  const mapping::PlaceholderStyle style = state->allocator.style_for_document(texts);
  r.placeholder_style = std::string(style.code_name());
  const std::vector<std::string_view> parts = pipeline::paragraph_parts(*doc);
  r.paragraph_pages = pipeline::paragraph_pages(*doc);
  r.page_sizes = pipeline::page_sizes(*doc);
  // The PDF's own page count: trailing pages without text (blank, or scans read without OCR) count.
  r.page_count = r.page_sizes.size();
  for (pipeline::SuggestionInfo& s : pipeline::merge_suggestions(*state, texts, detected->detections)) {
    r.suggestions.push_back({s.keep_rep, std::move(s.keep_surface), s.keep_count, s.merge_rep,
                             std::move(s.merge_surface), s.merge_count});
  }
  r.file_name = display_file_name(path);
  for (const hidden_risk::HiddenRisk& h : loaded->risks) r.hidden_risks.push_back(risk_dto(h));
  r.fingerprint = pipeline::detections_fingerprint(detected->detections);
  r.ocr_pages = pipeline::ocr_pages(*doc);
  r.paragraph_ocr = pipeline::paragraph_ocr(*doc);
  r.paragraph_labels = pipeline::paragraph_labels(*doc);
  r.auto_report_lang = pipeline::report_language_for(std::nullopt, r.placeholder_style, texts);
  if (auto lang = doclang::document_language(texts)) r.doc_lang = std::string(*lang);
  CharCounter counter(texts);
  r.detections.reserve(detected->detections.size());
  for (const pipeline::FlatDetection& d : detected->detections)
    r.detections.push_back(detection_dto(d, parts, counter));
  r.ner_active = engines->line != nullptr;
  r.paragraph_count = texts.size();
  r.paragraphs = std::move(detected->paragraphs);
  return r;
}

std::expected<ProcessReport, ProcessFailure> process_now(
    const AppContext& ctx, states::NerShared& ner, states::OcrShared& ocr, std::string_view matter_id,
    const fs::path& path, std::string_view preset, std::span<const std::uint64_t> selected,
    std::span<const pipeline::UserMerge> merges, const std::string& fingerprint) {
  auto fail = [](std::string text) { return std::unexpected(ProcessFailure(std::move(text))); };
  auto installation = host::host(ctx.app);
  if (!installation) return fail(installation.error());
  auto vault = open_vault(ctx);
  if (!vault) return fail(vault.error());
  auto engines = prepare_engines(ctx, ner, ocr, path);
  if (!engines) return fail(engines.error());
  const std::set<std::uint64_t> selection = selection_of(selected);
  auto seed = installation->signing_seed();
  if (!seed) return fail(seed.error());
  auto settings = installation->load_settings();
  if (!settings) return fail(settings.error());
  const pdf::RedactMode mode = settings->pdf_raster_only ? pdf::RedactMode::RasterOnly : pdf::RedactMode::Auto;
  progress::stage(progress::Stage::Read);
  auto outcome = pipeline::process_for_review(*vault, matter_id, path, preset, selection, merges,
                                              engines->line_ptr(), std::optional<std::string>(fingerprint),
                                              APP_VERSION, *seed, mode, engines->ocr_ptr());
  if (!outcome) {
    if (std::holds_alternative<pipeline::Refusal>(outcome.error()))
      usage_stats::record_refused(*installation, path, preset, false);
    return std::unexpected(process_failure(std::move(outcome.error())));
  }
  usage_stats::record_written(*installation, path, outcome->report_json, preset, false);
  return process_report(std::move(*outcome));
}

}  // namespace commands
