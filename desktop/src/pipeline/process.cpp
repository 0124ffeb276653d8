#include "desktop/src/pipeline/process.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "desktop/src/host.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/ahead.h"
#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/pipeline/release.h"
#include "desktop/src/pipeline/render.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/src/pipeline/written.h"
#include "desktop/src/progress.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/terms.h"
#include "desktop/src/word_tests.h"
#include "engine/src/alias.h"
#include "engine/src/doclang.h"
#include "engine/src/hidden.h"
#include "engine/src/mark.h"
#include "engine/src/package.h"
#include "engine/src/rescan.h"
#include "engine/src/short_forms.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"

namespace pipeline {

namespace fs = std::filesystem;

std::string error_text(const ProcessError& error) {
  if (const auto* text = std::get_if<std::string>(&error)) return *text;
  return std::get<Refusal>(error).message;
}

namespace {

// The kind of file the refusal's advice speaks of.
messages::FileKind file_kind(const LoadedDoc& doc) {
  if (std::holds_alternative<Pdf>(doc.form)) return messages::FileKind::Pdf;
  if (std::holds_alternative<Eml>(doc.form)) return messages::FileKind::Mail;
  if (std::holds_alternative<Text>(doc.form)) return messages::FileKind::Text;
  return messages::FileKind::Office;
}

// A report of ours is far below this; anything larger is not read as one.
constexpr std::size_t MAX_REPORT_BYTES = 64u << 20;

// The ticked values and what is derived from them.
struct Ticked {
  std::vector<ValuePair> values;    // (value, label), identifier tokens appended
  std::vector<ValuePair> tokens;    // (token, label)
  std::vector<ValuePair> replaced;  // (original, placeholder)
  std::vector<std::string> names;   // values that are names
  std::unordered_set<std::string> token_texts;  // the first of each pair in `tokens`
};

Ticked ticked_values(std::span<const FlatDetection> detections, const std::set<std::uint64_t>& selection,
                     std::span<const std::string> paragraphs, std::span<const PlanItem> items) {
  Ticked t;
  // The first texts of `values` and `replaced`, looked up by hash: a document holds thousands.
  std::unordered_set<std::string> value_texts, replaced_texts;
  std::vector<const FlatDetection*> ticked;
  for (const FlatDetection& d : detections)
    if (selection.contains(d.index)) ticked.push_back(&d);
  for (const FlatDetection* d : ticked) {
    if (d->detection.label == "DATE") continue;
    std::string value = d->piece ? (d->piece->whole ? *d->piece->whole : d->piece->text) : d->detection.text;
    if (surface::is_single_letter(value) || !value_texts.insert(value).second) continue;
    t.values.emplace_back(std::move(value), d->detection.label);
  }
  for (const FlatDetection* d : ticked) {
    const auto token = alias::id_token(d->detection.label, d->detection.text);
    if (!token || value_texts.contains(std::string(*token)) || !t.token_texts.emplace(*token).second)
      continue;
    t.tokens.emplace_back(std::string(*token), d->detection.label);
  }
  t.values.reserve(t.values.size() + t.tokens.size());
  t.values.insert(t.values.end(), t.tokens.begin(), t.tokens.end());
  t.values.shrink_to_fit();  // kept to the end of the run
  value_texts.insert(t.token_texts.begin(), t.token_texts.end());
  for (const PlanItem& item : items) {
    if (item.para >= paragraphs.size() || !on_boundaries(paragraphs[item.para], item.range)) continue;
    std::string original = paragraphs[item.para].substr(item.range.start, item.range.end - item.range.start);
    if (value_texts.contains(original) && replaced_texts.insert(original).second)
      t.replaced.emplace_back(std::move(original), item.text);
  }
  std::vector<std::string_view> person_names;
  for (const FlatDetection* d : ticked)
    if (alias::label_class(d->detection.label).kind() == alias::EntityClass::Kind::Person)
      person_names.push_back(d->name());
  const short_forms::GivenNames given = short_forms::given_names(person_names);
  for (const ValuePair& v : t.values) {
    const bool person = alias::label_class(v.second).kind() == alias::EntityClass::Kind::Person;
    if (short_forms::name_kind(v.first, person, given)) t.names.push_back(v.first);
  }
  return t;
}

std::vector<rescan::Value> as_values(std::span<const ValuePair> pairs) {
  std::vector<rescan::Value> out;
  out.reserve(pairs.size());
  for (const ValuePair& p : pairs) out.push_back({p.first, p.second});
  return out;
}

std::int64_t now_unix() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : secs;
}

bool is_office_or_text(const LoadedDoc& doc) {
  return std::holds_alternative<Ooxml>(doc.form) || std::holds_alternative<Text>(doc.form);
}

std::string file_name_text(const fs::path& p) {
  std::string name = p.filename().native();
  return unicode::is_valid_utf8(name) ? name : std::string();
}

report::ReviewLevels review_levels(std::span<const FlatDetection> detections,
                                   const std::set<std::uint64_t>& selection) {
  report::ReviewLevels levels;
  for (const FlatDetection& d : detections) {
    report::LevelCount& level = d.detection.weak                                ? levels.low
                                : static_cast<float>(d.detection.score) >= 0.9f ? levels.high
                                                                                : levels.medium;
    ++level.found;
    if (selection.contains(d.index)) ++level.replaced;
  }
  return levels;
}

// The matter's held values (with their placeholders) and its must-redact terms join the naming
// surfaces: a file named after a listed or earlier redacted name must not carry it into its output's
// name when this document never mentions it.
void add_matter_surfaces(NameSurfaces& surfaces, const vault::MatterState& state) {
  std::unordered_set<std::string> paired;
  for (const ValuePair& p : surfaces.pairs) paired.insert(p.first);
  for (mapping::RefillPair& p : state.allocator.refill_pairs()) {
    if (unicode::char_count(p.original) < 2) continue;
    if (paired.insert(p.original).second) surfaces.pairs.emplace_back(p.original, p.placeholder);
    surfaces.carried.push_back(std::move(p.original));
  }
  for (std::string& term : lexicon_in_use(state).deny_terms())
    if (!term.empty()) surfaces.carried.push_back(std::move(term));
}

struct FreeName {
  OutputName name;
  std::optional<fs::path> taken;  // the name held by a file that is not replaced
  bool edited = false;            // `taken` holds this input's own output, changed since it was written
  bool ours = false;              // the name's files came from this input as written: they are replaced
};

// What stands at an output's name.
enum class AtName {
  Free,    // nothing: neither the output nor any of its reports
  Ours,    // this input's output byte for byte as its report names it, or only that report set
  Edited,  // this input's output, changed since (or something else in its place)
  Other,   // another input's output, or files whose report cannot be read
};

AtName at_name(const fs::path& path, std::string_view input_digest) {
  // Whether the output or any of its reports is there (an output moved away leaves its reports; a
  // folder at a report's name is no report, and the rename onto it fails).
  const ReportPaths reports = report_paths(path);
  struct stat st {};
  const bool output_there = ::lstat(path.c_str(), &st) == 0;
  bool there = output_there;
  for (const fs::path& f : {reports.json, reports.docx, reports.pdf}) {
    struct stat r {};
    there = there || (::lstat(f.c_str(), &r) == 0 && !S_ISDIR(r.st_mode));
  }
  if (!there) return AtName::Free;
  const fs::path report = find_report(path.parent_path(), path.filename().native() + ".report.json");
  auto text = host::read_file(report, MAX_REPORT_BYTES);
  if (!text) return AtName::Other;
  auto parsed = report::RedactionReport::parse(*text);
  if (!parsed || parsed->input.sha256 != input_digest) return AtName::Other;
  if (!output_there) return AtName::Ours;
  // The user's notes in an output are theirs: only the bytes this system wrote are replaced.
  const std::optional<std::string> digest = S_ISREG(st.st_mode) ? host::file_sha256(path) : std::nullopt;
  return digest && *digest == parsed->output.sha256 ? AtName::Ours : AtName::Edited;
}

// `name` when nothing has it or it holds this input's output as written (a run again replaces it);
// else the first of "-2", "-3", ... that is. Every name is checked against the file system's limits
// before anything is written.
std::expected<FreeName, std::string> free_output_name(OutputName name, std::string_view input_digest) {
  FreeName out{std::move(name), std::nullopt};
  AtName found = at_name(out.name.path, input_digest);
  if (found == AtName::Edited || found == AtName::Other) {
    const OutputName first = out.name;
    out.taken = first.path;
    out.edited = found == AtName::Edited;
    for (std::uint64_t n = 2;; ++n) {
      out.name = numbered_name(first, n);
      found = at_name(out.name.path, input_digest);
      if (found == AtName::Free || found == AtName::Ours) break;
    }
  }
  out.ours = found == AtName::Ours;
  const ReportPaths reports = report_paths(out.name.path);
  for (const fs::path& p : {out.name.path, reports.json, reports.docx, reports.pdf}) {
    if (p.filename().native().size() > 255 || p.native().size() >= PATH_MAX)
      return std::unexpected(messages::write_left_nothing(host::display(p) + ": " +
                                                          std::generic_category().message(ENAMETOOLONG)));
  }
  return out;
}

constexpr std::string_view OUTPUT_MARKS[] = {".redacted."};

// Makes whole the report sets that a run killed between its renames left in `folder`'s Reports: its
// reports were put in place, its output was not, and the output's temporary, whose writer is gone,
// still lies in `folder` holding the bytes the JSON report names. A set without its output is removed;
// one whose earlier output (of the same input, which the run was replacing) still stands is completed
// with the temporary. Reports whose output the user moved away have no such temporary and stay.
void mend_partial_sets(const fs::path& folder) {
  const std::vector<host::DeadTemporary> dead = host::dead_temporaries(folder, OUTPUT_MARKS);
  if (dead.empty()) return;
  std::unordered_map<std::string, fs::path> by_digest;
  for (const host::DeadTemporary& t : dead)
    if (auto digest = host::file_sha256(t.path)) by_digest.emplace(std::move(*digest), t.path);
  constexpr std::string_view JSON_TAIL = ".report.json";
  std::error_code ec;
  for (fs::directory_iterator it(folder / "Reports", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() <= JSON_TAIL.size() || !name.ends_with(JSON_TAIL)) continue;
    const fs::path output = folder / name.substr(0, name.size() - JSON_TAIL.size());
    struct stat st {};
    const bool output_there = ::lstat(output.c_str(), &st) == 0;
    if (!output_there && errno != ENOENT) continue;
    if (output_there && !S_ISREG(st.st_mode)) continue;
    auto text = host::read_file(it->path(), MAX_REPORT_BYTES);
    if (!text) continue;
    auto parsed = report::RedactionReport::parse(*text);
    if (!parsed) continue;
    const auto temporary = by_digest.find(parsed->output.sha256);
    if (temporary == by_digest.end()) continue;
    if (output_there) {
      if (host::file_sha256(output) != parsed->output.sha256 &&
          ::rename(temporary->second.c_str(), output.c_str()) == 0)
        by_digest.erase(temporary);
      continue;
    }
    const ReportPaths reports = report_paths(output);
    for (const fs::path& f : {reports.json, reports.docx, reports.pdf})
      if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(f.c_str());
  }
}

}  // namespace

void tidy_output_folder(const fs::path& folder) {
  const fs::path folders[] = {folder, folder / "Reports"};
  if (!host::refuse_linked_folders(folders)) return;
  // The output temporaries are read before they go: they complete or remove the sets they belong to.
  mend_partial_sets(folder);
  for (const fs::path& f : folders) host::remove_dead_temporaries(f, host::ANY_TARGET);
}

namespace {

// The device and inode of the file at `path`: a file replaced by a rename has another inode.
using FileIdentity = std::pair<dev_t, ino_t>;
std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// Drops the paragraph hits of a four-digit postcode value whose every place in the scanned paragraph
// is the year of a date: detection leaves a date's year to the date, so the year it keeps is not the
// postcode ticked elsewhere. Only values that no ticked finding of another label gave are judged.
error::Result<void> without_date_years(std::vector<rescan::LeakHit>& hits,
                                       std::span<const std::string_view> scanned,
                                       std::span<const ValuePair> needles,
                                       std::span<const FlatDetection> detections,
                                       const std::set<std::uint64_t>& widened,
                                       const vault::MatterState& state,
                                       std::span<const std::string> paragraphs, std::string_view preset) {
  std::map<std::string, std::string> years;  // digest -> value
  for (const ValuePair& v : needles)
    if (is_four_digit_postcode(v.second, v.first)) years.emplace(rescan::digest16(v.first), v.first);
  for (const FlatDetection& d : detections)
    if (widened.contains(d.index) && !is_postcode_label(d.detection.label))
      std::erase_if(years, [&](const auto& y) { return y.second == d.detection.text; });
  const auto judged = [&](const rescan::LeakHit& h) {
    return !h.place && h.paragraph < scanned.size() && years.contains(h.digest);
  };
  if (std::ranges::none_of(hits, judged)) return {};
  const auto reading = date_reading(state, paragraphs, preset);
  if (!reading) return std::unexpected(reading.error());
  std::vector<rescan::LeakHit> kept;
  for (rescan::LeakHit& h : hits) {
    if (judged(h)) {
      auto only = stands_only_as_date_years(scanned[h.paragraph], years.at(h.digest), *reading);
      if (!only) return std::unexpected(only.error());
      if (*only) continue;
    }
    kept.push_back(std::move(h));
  }
  hits = std::move(kept);
  return {};
}

}  // namespace

std::vector<std::string> unread_image_places(std::span<const HiddenRisk> hidden) {
  constexpr std::string_view PAGE = "pdf:page ";
  std::vector<std::string> out;
  for (const HiddenRisk& r : hidden) {
    if (r.fixed || r.detail != pdf::UNREAD_IMAGES_NOTE) continue;
    const std::string_view part = r.part;
    out.emplace_back(part.starts_with(PAGE) ? part.substr(PAGE.size()) : part);
  }
  return out;
}

ProcessResult process_prepared_for_review(const vault::Vault& vault, const vault::MatterLock& lock,
                                          vault::MatterState& state, PreparedDoc doc, const fs::path& input,
                                          std::string_view preset, std::set<std::uint64_t> selection,
                                          std::span<const UserMerge> merges, bool ner_active,
                                          std::string_view app_version, const report::Seed& seed,
                                          pdf::RedactMode mode, pdf::OcrPage* ocr,
                                          std::optional<std::string> report_lang) {
  const std::vector<FlatDetection>& detections = doc.detections;
  const std::vector<std::string>& paragraphs = doc.paragraphs;

  // Images whose text nobody read would reach the output unchecked: only on the user's word.
  std::vector<std::string> unread = unread_image_places(doc.hidden);
  if (!unread.empty() && !KEEP_UNREAD_IMAGES.load())
    return std::unexpected(ProcessError(messages::pdf_images_unread(unread)));
  // The state as loaded: what the vault gets back when the output cannot be written after the save.
  const vault::MatterState loaded = state;
  // The input's bytes are needed for their digest only: the loaded document is what is rendered.
  const std::string input_digest = report::sha256_hex(doc.bytes);
  const std::uint64_t input_size = doc.bytes.size();
  release(doc.bytes);

  // 1. Selection and plan.
  std::set<std::uint64_t> widened = with_pieces(detections, selection);
  release(selection);
  Plan plan = plan_replacements(state, paragraphs, detections, widened, merges);
  // A cancelled plan is unfit for use; like a refusal, it leaves the matter as it was on disk.
  if (auto go_on = progress::check_cancel(); !go_on) return std::unexpected(ProcessError(go_on.error()));
  // The items are kept to the end; the assignments went into the matter's allocator already.
  plan.items.shrink_to_fit();
  release(plan.assignments);

  // 2. The document's placeholder style.
  const std::string style_name(state.allocator.style_for_document(paragraphs).code_name());
  // The report's language, read while the output is rendered and checked.
  Ahead<std::string> report_lang_ahead(
      [&report_lang, &style_name, paragraphs = std::span(paragraphs)] {
        return report_language_for(report_lang, style_name, paragraphs);
      },
      paragraphs.size() >= AHEAD_PARAGRAPHS);

  // 3. Marker facts.
  const std::string rules_version = rulepack::active()->version;
  const rulepack::InUse overlay = rulepack::overlay_in_use();
  const mark::OutputMarker marker{rules_version, std::string(app_version), std::string(preset), style_name};

  // 4. Ticked values.
  Ticked ticked = ticked_values(detections, widened, paragraphs, plan.items);
  std::vector<std::string> kept_values = kept_places(detections, widened);

  // 5-6. Render.
  progress::stage(progress::Stage::Write);
  RenderTerms terms{ticked.names, kept_values, as_values(ticked.values), ticked.replaced, {}, {}};
  std::unordered_set<std::string_view> left_texts;  // of the detections left unticked
  for (const FlatDetection& d : detections)
    if (!widened.contains(d.index)) left_texts.insert(d.detection.text);
  for (std::string& term : state.lexicon.deny_terms())
    if (!left_texts.contains(term)) terms.must_redact.push_back(std::move(term));
  {
    const std::vector<std::string> left(left_texts.begin(), left_texts.end());
    terms.listed_names = std::make_shared<const rescan::ListedNames>(state.lexicon.cleared(true), left,
                                                                     rescan::ListedNames::Terms::Names);
  }
  release(left_texts);
  // Where each paragraph stands in an Office table, for the re-scan of names split over cells; read
  // before rendering, which may let go of the document's text.
  const std::vector<table_names::CellPlace> cell_places = paragraph_table_cells(doc.doc);
  Result<RenderedOutput> rendered_or =
      render_output_last(doc.doc, paragraphs, plan.items, marker, mode, ocr, terms);
  release(terms);
  if (!rendered_or) return std::unexpected(ProcessError(rendered_or.error()));
  RenderedOutput& rendered = *rendered_or;
  if (auto go_on = progress::check_cancel(); !go_on) return std::unexpected(ProcessError(go_on.error()));

  // 7. Preview marks.
  hidden::mark_previews_replaced(doc.hidden, rendered.preview_swaps);
  // Findings name the parts the output renamed by their new names: no report repeats the value.
  for (HiddenRisk& r : doc.hidden) r.part = package::renamed_key(r.part, rendered.renamed);

  // 8. Needles: an identifier token stays in the form it stands in a rendered paragraph.
  std::vector<ValuePair> needles;
  for (const ValuePair& v : ticked.values) {
    if (!ticked.token_texts.contains(v.first)) {
      needles.push_back(v);
      continue;
    }
    for (const std::string& para : rendered.paragraphs) {
      if (const auto form = token_as_word(para, v.first)) {
        needles.emplace_back(std::string(*form), v.second);
        break;
      }
    }
  }

  // 9-10. Leak scan.
  progress::stage(progress::Stage::Check);
  std::vector<std::string> kept_texts;
  for (const FlatDetection& d : detections)
    if (!widened.contains(d.index)) kept_texts.push_back(d.detection.text);
  std::vector<std::string> placeholders;
  std::unordered_set<std::string_view> placeholder_texts;
  for (const PlanItem& item : plan.items)
    if (!item.text.empty() && placeholder_texts.insert(item.text).second) placeholders.push_back(item.text);
  // The package's own re-scan, which ran meanwhile, is done before the paragraphs' scan builds its
  // tables of the same values: the two sets of tables are never held at once.
  if (auto settled = settle_leaks(rendered); !settled) return std::unexpected(ProcessError(settled.error()));
  std::vector<rescan::LeakHit> hits;
  {
    // The output's text as scanned: a paragraph holding placeholders is read without them (copies
    // dropped after the scan), any other as it stands.
    const auto has_placeholders = [&](std::size_t p) {
      return p < rendered.placeholders.size() && !rendered.placeholders[p].empty();
    };
    std::vector<std::string> stripped;
    for (std::size_t p = 0; p < rendered.paragraphs.size(); ++p) {
      if (!has_placeholders(p)) continue;
      std::vector<surface::Range> ranges;
      for (const ByteRange& r : rendered.placeholders[p]) ranges.emplace_back(r.start, r.end);
      stripped.push_back(surface::without_inserted(rendered.paragraphs[p], ranges));
    }
    std::vector<std::string_view> scanned;
    scanned.reserve(rendered.paragraphs.size());
    for (std::size_t p = 0, k = 0; p < rendered.paragraphs.size(); ++p)
      scanned.push_back(has_placeholders(p) ? std::string_view(stripped[k++]) : rendered.paragraphs[p]);
    const std::vector<rescan::Value> needle_values = as_values(needles);
    hits = rescan::scan_for_leaks_in(std::span<const std::string_view>(scanned), needle_values, kept_texts,
                                     kept_values, ticked.names, placeholders,
                                     [] { return progress::cancelled(); });
    if (auto kept =
            without_date_years(hits, scanned, needles, detections, widened, state, paragraphs, preset);
        !kept)
      return std::unexpected(ProcessError(kept.error().message));
    // A must-redact name still readable in any writing refuses the output as any survivor does.
    std::vector<rescan::LeakHit> listed = rescan::listed_names_in(
        std::span<const std::string_view>(scanned), state.lexicon.cleared(true), kept_texts);
    hits.insert(hits.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    // A listed person still readable over two cells of a row, or a surname under a names heading.
    // The cells' places hold where the output keeps the input's paragraphs.
    const bool same_paragraphs = scanned.size() == cell_places.size();
    std::vector<rescan::LeakHit> split = rescan::split_names_in(
        std::span<const std::string_view>(scanned),
        same_paragraphs ? std::span(cell_places) : std::span<const table_names::CellPlace>(),
        state.lexicon.cleared(true), kept_texts);
    hits.insert(hits.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
  }
  // A cancelled scan is cut short: its hits say nothing, and nothing has been written.
  if (auto go_on = progress::check_cancel(); !go_on) return std::unexpected(ProcessError(go_on.error()));
  hits.insert(hits.end(), rendered.leaks.begin(), rendered.leaks.end());

  // Values in embedded files that cannot be rewritten leave with the file only on the user's word.
  std::vector<std::string> kept_entries;
  for (const rescan::LeakHit& hit : hits)
    if (hit.place && !hit.place->entry.empty() &&
        std::find(kept_entries.begin(), kept_entries.end(), hit.place->entry) == kept_entries.end())
      kept_entries.push_back(hit.place->entry);
  if (!kept_entries.empty()) {
    if (!KEEP_UNREAD_IMAGES.load())
      return std::unexpected(ProcessError(messages::embedded_files_hold_values(kept_entries)));
    std::erase_if(hits, [](const rescan::LeakHit& hit) { return hit.place && !hit.place->entry.empty(); });
  }

  // 11. Refusal.
  if (!hits.empty()) {
    std::vector<ValuePair> value_pairs = needles;
    value_pairs.insert(value_pairs.end(), ticked.values.begin(), ticked.values.end());
    const lexicon::Lexicon in_use = lexicon_in_use(state);
    std::vector<std::string> allow = in_use.allow_terms();
    for (std::string& t : in_use.overlay_allow_terms()) allow.push_back(std::move(t));
    const std::vector<std::string_view> parts = paragraph_parts(doc.doc);
    const SurvivorInputs in{
        value_pairs, rendered.paragraphs, rendered.placeholders, paragraphs, parts, plan.items, kept_texts,
        allow,       placeholders};
    const lexicon::Lexicon conflict_lexicon = rulepack::overlay_lexicon().merged(state.global_lexicon);
    const ConflictRefs refs{value_pairs, detections, widened,   paragraphs,
                            plan.items,  parts,      state.lexicon, conflict_lexicon};
    ConflictResult found = conflicts(hits, refs, rendered.paragraphs.size() == paragraphs.size(),
                                     TrialContext{vault, lock, merges});
    Refusal refusal;
    refusal.survivors = survivors(hits, in);
    // A survivor whose every occurrence a conflict explains is shown as that conflict instead; the
    // output stays refused all the same.
    std::erase_if(refusal.survivors, [&](const Survivor& s) {
      return std::find(found.explained.begin(), found.explained.end(), ExplainedValue(s.kind, s.text)) !=
             found.explained.end();
    });
    refusal.conflicts = std::move(found.conflicts);
    refusal.message = leak_refusal_message(hits, file_kind(doc.doc));
    refusal.summary = leak_refusal_summary(hits.size());
    return std::unexpected(ProcessError(std::move(refusal)));
  }

  // 12. Output name: the document's values, and those the matter holds or must redact, stay out of it.
  NameSurfaces surfaces = file_name_surfaces(plan.items, detections, paragraphs, needles);
  add_matter_surfaces(surfaces, state);
  OutputName first_name = output_name(input, surfaces, rendered.bytes);
  // The output folder and its Reports, neither read nor written through a link. What killed runs
  // left there goes before the name is chosen: a report set without its output, and temporaries
  // whose writers are gone.
  if (first_name.path.has_parent_path()) {
    const fs::path folder = first_name.path.parent_path();
    const fs::path folders[] = {folder, folder / "Reports"};
    if (auto refused = host::refuse_linked_folders(folders); !refused)
      return std::unexpected(ProcessError(refused.error()));
    tidy_output_folder(folder);
  }
  auto named = free_output_name(std::move(first_name), input_digest);
  if (!named) return std::unexpected(ProcessError(named.error()));
  const OutputName& name = named->name;

  ProcessOutcome outcome;
  outcome.output = name.path;
  if (named->taken) outcome.taken = named->taken;
  outcome.taken_edited = named->edited;
  outcome.input_name = name.input_name;
  outcome.name_change = name.change;
  outcome.unread_images = std::move(unread);
  outcome.kept_entries = std::move(kept_entries);
  outcome.pdf = rendered.pdf_pages;
  outcome.replaced = plan.items.size();
  const auto ticked_count = static_cast<std::uint64_t>(
      std::count_if(widened.begin(), widened.end(), [&](std::uint64_t i) { return i < detections.size(); }));
  outcome.excluded = detections.size() - ticked_count;
  outcome.entities = plan.entities;
  outcome.hidden_fixed = static_cast<std::uint64_t>(
      std::count_if(doc.hidden.begin(), doc.hidden.end(), [](const HiddenRisk& r) { return r.fixed; }));
  for (const HiddenRisk& r : doc.hidden)
    if (!r.fixed) outcome.unfixed.push_back(report::HiddenRiskLine::from_risk(r, seed));

  // 13-14. Report.
  progress::stage(progress::Stage::Report);
  report::RedactionReport rep;
  rep.schema = 1;
  rep.created_unix = static_cast<std::uint64_t>(now_unix());
  rep.app_version = std::string(app_version);
  rep.rules_version = rules_version;
  rep.placeholder_style = style_name;
  rep.preset = std::string(preset);
  rep.ner_active = ner_active;
  rep.input = report::FileDigest{outcome.input_name, input_digest, input_size};
  rep.output = report::FileDigest::of(file_name_text(name.path), rendered.bytes);
  rep.replaced = outcome.replaced;
  rep.kept = outcome.excluded;
  rep.entities = outcome.entities;
  rep.hidden_fixed = outcome.hidden_fixed;
  for (const HiddenRisk& r : doc.hidden)
    rep.hidden_risks.push_back(report::HiddenRiskLine::from_risk(r, seed));
  std::map<std::string, report::CategoryCount> categories;
  for (const FlatDetection& d : detections) {
    report::CategoryCount& c = categories[d.detection.label];
    c.label = d.detection.label;
    ++(widened.contains(d.index) ? c.replaced : c.kept);
  }
  for (auto& [label, count] : categories) rep.categories.push_back(std::move(count));
  rep.pdf = rendered.pdf_pages;
  rep.date_shift = state.date_shift_enabled;
  rep.review = review_levels(detections, widened);
  const std::string lang = report_lang_ahead.get();
  const std::string_view implied = style_name == "label_es"   ? "es"
                                   : style_name == "label_fr" ? "fr"
                                   : style_name == "label"    ? "en"
                                                              : "zh";
  if (lang != implied) rep.report_lang = lang;
  if (overlay) {
    rep.overlay_id = overlay->id;
    rep.overlay_version = overlay->version;
  }
  rep.sign(seed);

  // 15. Folders: the output folder and its Reports, neither through a link; what is made is removed
  // again when the run fails.
  const ReportPaths reports = report_paths(name.path);
  std::vector<fs::path> made;
  if (name.path.has_parent_path()) {
    const fs::path folders[] = {name.path.parent_path(), reports.json.parent_path()};
    auto created = host::make_output_folder(reports.json.parent_path(), folders);
    if (!created) return std::unexpected(ProcessError(created.error()));
    made = std::move(*created);
  }
  // Under the matter's lock no other writer of the matter's own files lives; what cannot be removed
  // stays for a later run.
  static_cast<void>(vault.remove_temporaries(state.meta.id));
  // 16. The output and its three reports, each to a temporary beside its place: a full disk or a
  // killed run leaves no finished name. Each file is written and flushed by a thread of its own
  // while this one builds the output record and saves the vault (step 17), so that the waits for
  // the disk overlap; all are joined before anything is put in place, and a file that could not be
  // staged undoes the vault's writes like any later failure.
  // The Word and PDF reports are made by their writers' threads too; `rep` is read-only from here.
  // All four get the input's permission bits: what is made from a private file stays private.
  const std::string report_json = rep.to_json();
  const unsigned file_mode = host::mode_from(input);
  struct Staging {
    const fs::path* path;
    std::string_view bytes;
    std::function<std::string()> make;  // when set, makes the bytes first
    unsigned mode;                      // permission bits, before the file-creation mask
    std::optional<host::Result<host::Staged>> written;
    std::string made;
    void run() {
      try {
        if (make) {
          made = make();
          bytes = made;
        }
        written.emplace(host::Staged::write(*path, bytes, mode));
      } catch (const std::exception& e) {
        written.emplace(std::unexpected(std::string(e.what())));
      }
    }
  };
  std::array<Staging, 4> staging{
      Staging{&reports.json, report_json, {}, file_mode, {}, {}},
      Staging{&reports.docx, {}, [&rep] { return rep.to_docx(); }, file_mode, {}, {}},
      Staging{&reports.pdf, {}, [&rep] { return rep.to_pdf(); }, file_mode, {}, {}},
      Staging{&name.path, rendered.bytes, {}, file_mode, {}, {}}};
  std::vector<std::jthread> writers;
  for (Staging& s : staging) {
    try {
      writers.emplace_back([&s] { s.run(); });
    } catch (const std::system_error&) {
      s.run();  // no thread to be had: written here
    }
  }
  // The files, in the order they are put in place, once every writer is done; the first failure.
  std::vector<host::Staged> staged;
  bool joined = false;
  auto join_staged = [&]() -> std::optional<std::string> {
    if (std::exchange(joined, true)) return std::nullopt;
    for (std::jthread& w : writers) w.join();
    writers.clear();
    std::optional<std::string> error;
    for (Staging& s : staging) {
      if (!*s.written && !error) error = host::display(*s.path) + ": " + s.written->error();
      if (*s.written) staged.push_back(std::move(**s.written));
      s.written.reset();
    }
    if (error) staged.clear();
    return error;
  };

  // What the records and the vault need is the rendered copy, the plan and the paragraphs; the
  // detections and the value lists made from them go before those steps allocate.
  release(doc.detections);
  release(widened);
  release(ticked);
  release(kept_values);
  release(kept_texts);
  release(needles);
  release(placeholder_texts);
  release(placeholders);
  release(hits);
  release(surfaces);
  release(rendered.placeholders);
  release(rendered.leaks);

  // The output record (Office and plain text) is all the vault still needs of the document: once it
  // is built, the texts and the plan go before the record is serialised and sealed (the rendered copy
  // once it is staged).
  std::optional<output_record::OutputRecord> record;
  if (is_office_or_text(doc.doc)) {
    record = output_record(name.path, doc.doc, rendered.paragraphs, paragraphs, plan.items, rendered.bytes,
                           static_cast<std::int64_t>(rep.created_unix));
  }
  release(rendered.paragraphs);
  release(doc.paragraphs);
  release(doc.doc);
  release(plan.items);

  // 17. The matter, then the output record (Office and plain text); both are undone when a later
  // step fails. The record is written as a file of its own: the matter's other records are not read.
  std::optional<vault::Vault::OutputsUndo> record_added;
  auto undo_vault = [&]() -> std::optional<std::string> {
    if (auto back = vault.save(loaded); !back) return back.error().message();
    if (record_added) {
      if (auto back = vault.undo_output(*record_added); !back) return back.error().message();
    }
    return std::nullopt;
  };
  auto fail_undone = [&](const std::string& error, bool vault_written = true) {
    static_cast<void>(join_staged());
    staged.clear();
    host::remove_made_folders(made);
    if (vault_written) {
      if (auto undo_error = undo_vault())
        return std::unexpected(ProcessError(messages::write_left_vault(error, *undo_error)));
    }
    return std::unexpected(ProcessError(messages::write_left_nothing(error)));
  };
  // A save whose folder flush failed has put the new state in place: undone like a later failure. A
  // save that stopped before its rename (a full disk) left the stored file as it was, which the same
  // file identity shows: writing the old state back could only fail the same way and claim damage.
  const fs::path state_file = vault.file_path(vault::FileKind::MatterState, state.meta.id);
  const std::optional<FileIdentity> state_before = identity_of(state_file);
  if (auto saved = vault.save(state); !saved) {
    const bool unchanged = state_before && state_before == identity_of(state_file);
    return fail_undone(saved.error().message(), !unchanged);
  }
  if (record) {
    auto added = vault.add_output_undoable(state.meta.id, *record);
    if (!added) return fail_undone(added.error().message());
    record_added = std::move(*added);
    release(record);
  }
  if (auto error = join_staged()) return fail_undone(*error);
  release(rendered.bytes);

  // 18. Into place: the reports, then the output, none over a file another run put at a name found
  // free; then each folder is flushed once. The files' bytes were flushed when staged, and a crash
  // before a folder's flush loses at most names of this run, as a crash between two renames would:
  // nothing is reported written before every flush is done. A rename or a flush that fails takes
  // back the names put in place so far.
  const auto take_back = [&](const std::string& error) {
    for (const host::Staged& s : staged)
      if (s.placed() && !s.replaced()) ::unlink(s.target().c_str());
    return fail_undone(error);
  };
  for (host::Staged& s : staged) {
    if (auto done = s.place(named->ours); !done)
      return take_back(host::display(s.target()) + ": " + done.error());
  }
  if (auto synced = host::sync_folders(staged); !synced) return take_back(synced.error());
  outcome.report_json = reports.json;
  outcome.report_docx = reports.docx;
  outcome.report_pdf = reports.pdf;
  return outcome;
}

ProcessResult process_for_review(const vault::Vault& vault, std::string_view matter_id, const fs::path& input,
                                 std::string_view preset, const std::set<std::uint64_t>& selection,
                                 std::span<const UserMerge> merges, NerLine* line,
                                 const std::optional<std::string>& fingerprint, std::string_view app_version,
                                 const report::Seed& seed, pdf::RedactMode mode, pdf::OcrPage* ocr) {
  auto lock = vault.lock_matter(matter_id);
  if (!lock) return std::unexpected(ProcessError(lock.error().message()));
  auto state = vault.load_held(matter_id);
  if (!state) return std::unexpected(ProcessError(state.error().message()));
  auto prepared = prepare(*state, input, preset, line, ocr);
  if (!prepared) return std::unexpected(ProcessError(prepared.error()));
  if (auto checked = check_fingerprint(prepared->detections, fingerprint); !checked)
    return std::unexpected(ProcessError(checked.error()));
  std::optional<std::string> report_lang = state->report_lang;
  return process_prepared_for_review(vault, *lock, *state, std::move(*prepared), input, preset, selection,
                                     merges, line != nullptr, app_version, seed, mode, ocr,
                                     std::move(report_lang));
}

}  // namespace pipeline
