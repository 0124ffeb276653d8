// The command "detect", and what every file command shares: the input file of the command line, the
// models a run loads, and the review's view of a finding (level, basis, place).
//
// Detect writes nothing and takes no lock: it reads the matter once, prepares the file exactly as the
// desktop's first step does and prints one row per finding with the fingerprint `apply` checks.

#include "desktop/src/bin/cli/cli.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "desktop/src/bin/cli/ahead.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/pipeline/views.h"
#include "ner/src/engine.h"
#include "ocr/src/ocr.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

std::unexpected<CliError> engine_error(std::string message) {
  return std::unexpected(CliError{ErrorKind::Engine, std::move(message)});
}

// Code points of UTF-8 text: every byte that does not continue a sequence.
std::size_t width_of(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = width_of(text); n < width; ++n) out += ' ';
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::string out;
  for (std::size_t n = width_of(text); n < width; ++n) out += ' ';
  return out + std::string(text);
}

// The piece's whole value and its reading, as the row's note and the JSON show them: the name the
// piece belongs to, and the complete text of the crossing hit when the split made one.
const std::string* whole_of(const pipeline::FlatDetection& d) { return d.piece ? &d.piece->text : nullptr; }
const std::string* reading_of(const pipeline::FlatDetection& d) {
  return d.piece && d.piece->whole ? &*d.piece->whole : nullptr;
}

}  // namespace

progress::Callback page_progress_lines() {
  constexpr std::uint64_t LONG_DOCUMENT = 100;
  struct Seen {
    progress::Stage stage = progress::Stage::Model;
    std::uint64_t tenth = 0;
  };
  return [seen = std::make_shared<Seen>()](const progress::Progress& p) {
    if (p.unit != progress::Unit::Page || !p.done || !p.total || *p.total < LONG_DOCUMENT) return;
    if (p.stage != seen->stage) *seen = Seen{p.stage, 0};
    const std::uint64_t tenth = *p.done * 10 / *p.total;
    if (tenth <= seen->tenth) return;
    seen->tenth = tenth;
    const std::string line = std::string(progress::stage_name(p.stage)) + ": page " +
                             std::to_string(*p.done) + " of " + std::to_string(*p.total) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

Result<fs::path> input_file(const Args& args) {
  const std::string* word = args.word(0);
  if (!word) return usage_error("a file is required");
  const fs::path path(*word);
  std::error_code ec;
  // A FIFO or a device would block the read, or never end it. A folder is no file, as before.
  if (fs::exists(path, ec) && !fs::is_directory(path, ec) && !fs::is_regular_file(path, ec))
    return input_error("not a regular file: " + host::display(path));
  if (!fs::is_regular_file(path, ec)) return input_error("no such file: " + host::display(path));
  return path;
}

// OCR models found but not loaded yet: they load when the first page is read.
struct Engines::PendingOcr {
  const host::Host* host = nullptr;
  discovery::ResolvedNer found;
  std::once_flag once;
  std::optional<pipeline::RapidOcrPage> reader;
  std::optional<std::string> error;

  void load() {
    std::call_once(once, [&] {
      auto loaded = host->load_ocr_from(found);
      if (!loaded)
        error = std::move(loaded.error());
      else if (*loaded)
        reader.emplace(std::move(**loaded));
    });
  }
};

namespace {

// The OCR page reader over models loaded on first use.
class PendingOcrPage final : public pdf::OcrPage {
 public:
  explicit PendingOcrPage(std::shared_ptr<Engines::PendingOcr> pending) : pending_(std::move(pending)) {}

  std::expected<std::vector<pdf::OcrTextLine>, std::string> recognize(
      std::size_t width, std::size_t height, std::span<const std::uint8_t> pixels) override {
    pending_->load();
    if (pending_->error) return std::unexpected(*pending_->error);
    if (!pending_->reader) return std::unexpected(std::string("no OCR engine"));
    return pending_->reader->recognize(width, height, pixels);
  }
  bool concurrent() const override { return true; }

 private:
  std::shared_ptr<Engines::PendingOcr> pending_;
};

}  // namespace

Result<Engines> Ctx::engines(bool may_hold_pdf) const {
  Engines loaded;
  if (may_hold_pdf) {
    if (auto bound = host_.ensure_pdf(); !bound) return engine_error(bound.error());
    auto resolved = host_.resolve_ocr();
    if (!resolved) return engine_error(resolved.error());
    // Loading the OCR models takes about a second, and most PDFs have no page that needs them.
    if (resolved->model_dir) {
      loaded.pending_ = std::make_shared<Engines::PendingOcr>();
      loaded.pending_->host = &host_;
      loaded.pending_->found = *resolved;
    }
  }
  auto resolved = host_.resolve_ner();
  if (!resolved) return engine_error(resolved.error());
  auto ner = host_.load_ner_from(*resolved);
  if (!ner) return engine_error(ner.error());
  if (*ner) loaded.ner = std::move(**ner);
  return loaded;
}

Engines::Engines() = default;
Engines::~Engines() = default;
Engines::Engines(Engines&&) noexcept = default;
Engines& Engines::operator=(Engines&&) noexcept = default;

pipeline::NerLine* Engines::line() {
  if (!ner) return nullptr;
  if (!line_) line_ = std::make_unique<pipeline::GlinerLine>(ner);
  return line_.get();
}

pdf::OcrPage* Engines::ocr_page() {
  if (!pending_) return nullptr;
  if (!page_) page_ = std::make_unique<PendingOcrPage>(pending_);
  return page_.get();
}

CliError Engines::failure_or(CliError error) const {
  // The step's threads have ended: what the load left is read without a lock.
  if (pending_ && pending_->error) return CliError{ErrorKind::Engine, *pending_->error};
  return error;
}

std::string_view level_of(const detect::Detection& d) {
  if (d.weak) return "low";
  return d.score >= 0.9f ? "high" : "medium";
}

std::optional<std::string> place_of(std::uint64_t para, std::span<const std::optional<std::string>> labels,
                                    std::span<const std::string_view> parts) {
  const std::string_view part = para < parts.size() ? parts[para] : std::string_view("body");
  const std::optional<std::string> label = para < labels.size() ? labels[para] : std::nullopt;
  if (!label) {
    if (part == "body") return std::nullopt;
    return std::string(part);
  }
  if (part == "body" || part == "slide" || part == "sheet" || std::string_view(*label).starts_with(part))
    return *label;
  return *label + " " + std::string(part);
}

Result<> cmd_detect(Ctx& ctx, const Args& args) {
  auto input = input_file(args);
  if (!input) return std::unexpected(input.error());
  // The rule pack compiles, and the file is read, while the vault opens and the matter loads.
  PreparingAhead ahead(*input);
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto matter = matter_id_option(*vault, args);
  if (!matter) return std::unexpected(matter.error());
  auto preset = Ctx::preset(args);
  if (!preset) return std::unexpected(preset.error());
  auto engines = ctx.engines(pipeline::may_hold_pdf(*input));
  if (!engines) return std::unexpected(engines.error());
  auto state = vault->load(*matter);
  if (!state) return input_error(state.error().message());
  auto prepared = progress::scope(page_progress_lines(), [&] {
    progress::stage(progress::Stage::Read);
    return ahead.prepare(*state, *preset, *engines);
  });
  if (!prepared) return std::unexpected(engines->failure_or(CliError{ErrorKind::Pipeline, prepared.error()}));

  const auto& detections = prepared->detections;
  const std::set<std::uint64_t> ticked = pipeline::default_selection(detections);
  const std::string fingerprint = pipeline::detections_fingerprint(detections);
  const auto labels = pipeline::paragraph_labels(prepared->doc);
  const auto parts = pipeline::paragraph_parts(prepared->doc);
  const bool ner_active = engines->ner != nullptr;
  const std::string shown_path = host::display(*input);

  if (ctx.json()) {
    Json value = {{"detections", Json::array()},
                  {"file", shown_path},
                  {"fingerprint", fingerprint},
                  {"hiddenRisks", prepared->hidden.size()},
                  {"matter", *matter},
                  {"nerActive", ner_active},
                  {"paragraphs", prepared->paragraphs.size()},
                  {"preset", *preset}};
    // The rows are dumped one at a time into their place in the value's dump, as the dump of the whole
    // value would write them, and written out as they are made: a tree of every row, or even their
    // text held whole, costs many times the document.
    const std::string out = value.dump(2, ' ', false, Json::error_handler_t::replace);
    constexpr std::string_view EMPTY = "\"detections\": []";
    const std::size_t empty_at = out.find(EMPTY);
    if (detections.empty() || empty_at == std::string::npos) {
      ctx.print_made({}, out);
      return {};
    }
    ctx.print_piece(std::string_view(out).substr(0, empty_at));
    ctx.print_piece("\"detections\": [");
    std::string row_text;
    bool first = true;
    for (const pipeline::FlatDetection& d : detections) {
      const detect::Detection& det = d.detection;
      const std::string* whole = whole_of(d);
      const std::string* reading = reading_of(d);
      const std::string_view part = d.para < parts.size() ? parts[d.para] : std::string_view("body");
      const bool labelled = d.para < labels.size() && labels[d.para];
      const Json row{{"auto", ticked.contains(d.index)},
                     {"end", det.end},
                     {"index", d.index},
                     {"label", det.label},
                     {"level", level_of(det)},
                     {"note", detect::basis_code(det)},
                     {"para", d.para},
                     {"part", part},
                     {"reading", reading && whole ? Json(*reading) : Json(nullptr)},
                     {"start", det.start},
                     {"text", det.text},
                     {"where", labelled ? Json(*labels[d.para]) : Json(nullptr)},
                     {"whole", whole ? Json(*whole) : Json(nullptr)}};
      row_text.assign(std::exchange(first, false) ? "\n" : ",\n");
      // Two levels deep: every line of the row's own dump moves four spaces in (a dumped string holds
      // no line feed).
      const std::string dumped = row.dump(2, ' ', false, Json::error_handler_t::replace);
      for (std::size_t at = 0; at < dumped.size();) {
        const std::size_t end = std::min(dumped.find('\n', at), dumped.size());
        row_text += "    ";
        row_text.append(dumped, at, end - at);
        if (end < dumped.size()) row_text += '\n';
        at = end + 1;
      }
      ctx.print_piece(row_text);
    }
    ctx.print_made({}, "\n  ]" + out.substr(empty_at + EMPTY.size()));
    return {};
  }

  std::string text = shown_path + ": " + std::to_string(prepared->paragraphs.size()) + " paragraphs, " +
                     std::to_string(detections.size()) + " hits (" + std::to_string(ticked.size()) +
                     " auto, " + std::to_string(detections.size() - ticked.size()) + " need review), model " +
                     (ner_active ? "on" : "off") + ", fingerprint " + fingerprint + "\n";
  for (const pipeline::FlatDetection& d : detections) {
    const detect::Detection& det = d.detection;
    const std::string* whole = whole_of(d);
    const std::string* reading = reading_of(d);
    const auto place = place_of(d.para, labels, parts);
    text += pad_left(std::to_string(d.index), 4) + "  p" + pad_right(std::to_string(d.para + 1), 4) + " " +
            pad_right(det.label, 18) + " " + (ticked.contains(d.index) ? "auto  " : "review") + "  " +
            pad_right(level_of(det), 6) + " " + pad_right(detect::basis_code(det), 15) + " " + det.text;
    if (reading)
      text += "  (part of \"" + *reading + "\")";
    else if (whole)
      text += "  (piece of \"" + *whole + "\")";
    if (place) text += "  @" + *place;
    text += "\n";
  }
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  ctx.print_made(text, {});
  return {};
}

}  // namespace cli
