#include "desktop/src/batch/run.h"

// The run keeps, for its whole length, one resume record per output folder (read on the first input
// of that folder, or by the restart pass), the first reset reason met and the last failed record
// write. Each input goes: cancelled (flag set), skipped (its entry still matches), or processed; after
// a processed input its folder's record gains or loses that input's entry and is written.
//
// Record writes are paced: a folder's record is written at once when its last write is older than the
// work done since (so a slow, real file always gets its entry on disk right after it), else marked and
// written with a later input or at the end of the run. A rewrite costs time in proportion to the whole
// record, so writing after every one of thousands of quick inputs would cost time quadratic in their
// number; pacing keeps the writes at most about half of the run's time, and a crash loses at most the
// entries of the inputs finished since the last write.

#include <chrono>
#include <exception>
#include <map>
#include <set>

#include "desktop/src/batch/expand.h"
#include "desktop/src/batch/resume.h"
#include "desktop/src/batch/summary.h"
#include "desktop/src/host.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/names.h"
#include "desktop/src/pipeline/process.h"
#include "desktop/src/rulepack.h"
#include "vault/src/vault.h"

namespace batch {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Largest JSON report read back for its digest and counts.
constexpr std::size_t MAX_REPORT_BYTES = 64u << 20;

// One output folder's record during the run.
struct FolderState {
  fs::path folder;
  ResumeRecord record;
  bool dirty = false;  // changed since its last write
  Clock::time_point last_write{};
  Clock::duration write_cost{};  // how long the last write took
};

class Records {
 public:
  Records(const ResumeRecord& expected) : expected_(expected) {}

  // The folder's record, read on first use; its reset reason becomes the run's when it is the first.
  FolderState& get(const fs::path& folder) {
    auto [it, added] = table_.try_emplace(PathSet::key(folder));
    if (added) {
      // What killed runs left there goes first, also where every input is skipped.
      pipeline::tidy_output_folder(folder);
      auto [record, reason] = folder_record(folder, expected_);
      it->second.folder = folder;
      it->second.record = std::move(record);
      if (reason && !reset_reason) reset_reason = std::move(reason);
    }
    return it->second;
  }

  // The restart pass: the inputs' entries removed; a record that changed and had no reset reason is
  // written back at once. Such a reason is not the run's yet: the loop meets it again when it first
  // uses the folder, as a fresh read would.
  void restart(const std::vector<fs::path>& inputs, const DigestKey& key) {
    std::map<std::string, std::vector<const fs::path*>> groups;
    std::map<std::string, fs::path> folders;
    for (const fs::path& input : inputs) {
      const fs::path folder = pipeline::output_folder(input);
      std::string k = PathSet::key(folder);
      folders.try_emplace(k, folder);
      groups[k].push_back(&input);
    }
    for (auto& [k, members] : groups) {
      const fs::path& folder = folders.at(k);
      pipeline::tidy_output_folder(folder);
      auto [record, reason] = folder_record(folder, expected_);
      const std::size_t before = record.files.size();
      for (const fs::path* input : members) record.files.erase(resume_key(*input, key));
      FolderState& state = table_[k];
      state.folder = folder;
      state.record = std::move(record);
      pending_reasons_[k] = reason;
      if (!reason && state.record.files.size() != before) write(state);
    }
  }

  // The reason a restart pass met for this folder, reported on its first use in the loop.
  void report_pending(const fs::path& folder) {
    auto it = pending_reasons_.find(PathSet::key(folder));
    if (it == pending_reasons_.end()) return;
    if (it->second && !reset_reason) reset_reason = std::move(it->second);
    pending_reasons_.erase(it);
  }

  // Writes now, or marks the record to be written later when its last write is recent compared with
  // what it cost (see the file comment).
  void changed(FolderState& state) {
    state.dirty = true;
    const auto since = Clock::now() - state.last_write;
    if (state.last_write == Clock::time_point{} || since >= state.write_cost) write(state);
  }

  // Writes every record still marked.
  void flush() {
    for (auto& [k, state] : table_)
      if (state.dirty) write(state);
  }

  std::optional<std::string> reset_reason;
  std::optional<std::string> last_error;

 private:
  void write(FolderState& state) {
    const auto start = Clock::now();
    if (auto failed = write_record(state.record, state.folder)) last_error = std::move(failed);
    state.dirty = false;
    state.last_write = Clock::now();
    state.write_cost = state.last_write - start;
  }

  const ResumeRecord& expected_;
  std::map<std::string, FolderState> table_;
  std::map<std::string, std::optional<std::string>> pending_reasons_;
};

// The text of the cancellation, by message language.
constexpr std::string_view CANCELLED[] = {"已取消，未处理。", "Cancelled before processing.",
                                          "Cancelado antes de procesar.", "Annulé avant traitement."};

bool starts_with_components(const std::string& path_key, const std::string& base_key) {
  if (base_key.empty()) return true;
  if (!path_key.starts_with(base_key)) return false;
  return path_key.size() == base_key.size() || path_key[base_key.size()] == '\0';
}

}  // namespace

std::string cancelled_text() { return std::string(CANCELLED[messages::lang() % 4]); }

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

fs::path common_folder(const std::vector<fs::path>& inputs) {
  if (inputs.empty()) return {};
  std::vector<std::string> keys;
  keys.reserve(inputs.size());
  for (const fs::path& input : inputs) keys.push_back(PathSet::key(input));
  fs::path base = inputs.front().parent_path();
  for (;;) {
    const std::string base_key = PathSet::key(base);
    bool all = true;
    for (const std::string& k : keys) all = all && starts_with_components(k, base_key);
    if (all || base.empty()) return base;
    const fs::path up = base.parent_path();
    if (up == base) return base;
    base = up;
  }
}

void process_one(const vault::Vault& vault, const BatchRequest& request, pipeline::NerLine* line,
                 pdf::OcrPage* ocr, const fs::path& input, BatchItem& item) {
  item.input_sha256 = file_sha256(input);
  const auto fail = [&](std::string message, std::optional<std::string> refusal = std::nullopt) {
    item.status = ItemStatus::Failed;
    item.error = std::move(message);
    item.refusal_summary = std::move(refusal);
  };

  auto lock = vault.lock_matter(request.matter_id);
  if (!lock) return fail(lock.error().message());
  auto state = vault.load_held(request.matter_id);
  if (!state) return fail(state.error().message());
  auto prepared = pipeline::prepare(*state, input, request.preset, line, ocr);
  if (!prepared) return fail(prepared.error());

  std::set<std::uint64_t> selection;
  if (request.ticks == BatchTicks::All) {
    for (const pipeline::FlatDetection& d : prepared->detections) selection.insert(d.index);
  } else {
    selection = pipeline::default_selection(prepared->detections);
  }
  const std::uint64_t detections = prepared->detections.size();
  const std::uint64_t ticked = selection.size();
  std::optional<std::string> report_lang = request.report_lang ? request.report_lang : state->report_lang;

  auto outcome = pipeline::process_prepared_for_review(
      vault, *lock, *state, std::move(*prepared), input, request.preset, std::move(selection), {},
      line != nullptr, request.app_version, request.seed, request.pdf_mode, ocr, std::move(report_lang));
  if (!outcome) {
    if (const auto* refusal = std::get_if<pipeline::Refusal>(&outcome.error()))
      return fail(refusal->message, refusal->summary);
    return fail(std::get<std::string>(outcome.error()));
  }

  item.status = ItemStatus::Done;
  item.output_path = host::display(outcome->output);
  item.report_json_path = host::display(outcome->report_json);
  item.report_docx_path = host::display(outcome->report_docx);
  item.report_pdf_path = host::display(outcome->report_pdf);
  item.replaced = outcome->replaced;
  item.entities = outcome->entities;
  item.hidden_fixed = outcome->hidden_fixed;
  item.name_change = outcome->name_change;
  item.report_name = outcome->input_name;
  if (outcome->taken) {
    const std::string kept = host::display(*outcome->taken);
    item.name_note = outcome->taken_edited ? messages::output_kept_edited(kept, *item.output_path)
                                           : messages::output_name_taken(kept, *item.output_path);
  }
  item.detections = detections;
  item.ticked = ticked;
  item.review_left = detections - ticked;
  item.output_sha256 = file_sha256(outcome->output);
  if (auto bytes = host::read_file(outcome->report_json, MAX_REPORT_BYTES)) {
    item.report_id = report::sha256_hex(*bytes);
    if (auto parsed = report::RedactionReport::parse(*bytes)) {
      item.rules_version = parsed->rules_version;
      item.counts = KindCounts::of(parsed->categories);
    }
  }
}

BatchSummary run_batch(const vault::Vault& vault, const BatchRequest& request, pipeline::NerLine* line,
                       pdf::OcrPage* ocr, const std::atomic<bool>& cancel, const EventSink& sink) {
  return run_batch_with(vault, request, line != nullptr, ocr != nullptr, cancel, sink,
                        [&](const fs::path& input, BatchItem& item) {
                          process_one(vault, request, line, ocr, input, item);
                        });
}

BatchSummary run_batch_with(const vault::Vault& vault, const BatchRequest& request, bool ner_active,
                            bool ocr_active, const std::atomic<bool>& cancel, const EventSink& sink,
                            const ProcessFile& process) {
  BatchSummary summary;
  summary.started_unix = unix_now();
  summary.total = request.inputs.size();
  sink(Started{summary.total});

  const rulepack::Rules rules = rulepack::active();
  const rulepack::InUse overlay = rulepack::overlay_in_use();
  const fs::path common = common_folder(request.inputs);
  const std::optional<SummaryFolder> summary_at = summary_folder(request.summary_folder, request.inputs);
  const DigestKey key = digest_key(request.seed);
  const ResumeRecord expected = expected_header(
      request.app_version, rules->version, settings_digest(request, ner_active, vault, overlay.get(), key));

  Records records(expected);
  if (request.restart) records.restart(request.inputs, key);

  summary.items.reserve(request.inputs.size());
  for (std::size_t i = 0; i < request.inputs.size(); ++i) {
    const fs::path& input = request.inputs[i];
    const std::string rel = batch::relative(common, input);
    const fs::path folder = pipeline::output_folder(input);
    const std::string entry_key = resume_key(input, key);
    const std::optional<bool> ocr = ocr_state(input, ocr_active);
    FolderState& state = records.get(folder);
    records.report_pending(folder);

    BatchItem item = BatchItem::blank(input, rel, request.preset);
    if (cancel.load()) {
      item.status = ItemStatus::Cancelled;
      item.error = cancelled_text();
    } else {
      bool skipped = false;
      if (!request.restart) {
        if (auto it = state.record.files.find(entry_key); it != state.record.files.end()) {
          const auto timer = Clock::now();
          if (skip(input, it->second, ocr)) {
            fill_skipped(item, input, it->second);
            item.elapsed_ms = elapsed_ms(timer);
            skipped = true;
          }
        }
      }
      if (!skipped) {
        const auto timer = Clock::now();
        try {
          process(input, item);
        } catch (...) {
          std::optional<std::string> digest = std::move(item.input_sha256);
          item = BatchItem::blank(input, rel, request.preset);
          item.input_sha256 = std::move(digest);
          item.error = messages::batch_internal_error();
        }
        item.elapsed_ms = elapsed_ms(timer);
        if (auto entry = entry_of(item, ocr)) {
          state.record.files.insert_or_assign(entry_key, std::move(*entry));
          records.changed(state);
        } else if (state.record.files.erase(entry_key) > 0) {
          records.changed(state);
        }
      }
    }

    BatchEvent event(Item{i, std::move(item)});
    sink(event);
    summary.items.push_back(std::move(std::get<Item>(event).item));
  }
  records.flush();
  summary.finished_unix = unix_now();

  summary.app_version = request.app_version;
  summary.matter_id = request.matter_id;
  summary.preset = request.preset;
  summary.ticks = request.ticks;
  summary.rules_version = rules->version;
  if (overlay) {
    summary.overlay_id = overlay->id;
    summary.overlay_version = overlay->version;
  }
  for (const BatchItem& item : summary.items) {
    switch (item.status) {
      case ItemStatus::Done:
        ++summary.done;
        break;
      case ItemStatus::Failed:
        ++summary.failed;
        break;
      case ItemStatus::Cancelled:
        ++summary.cancelled;
        break;
      case ItemStatus::Skipped:
        ++summary.skipped;
        break;
    }
  }
  summary.restart = request.restart;
  summary.resume_reset = records.reset_reason;
  summary.resume_note = records.last_error;
  // The summary names the inputs' outputs: it is no wider than the narrowest input.
  unsigned mode = 0666;
  for (const fs::path& input : request.inputs) mode &= host::mode_from(input);
  write_summary(summary, summary_at, mode);
  BatchEvent finished(Finished{std::move(summary)});
  sink(finished);
  return std::move(std::get<Finished>(finished).summary);
}

}  // namespace batch
