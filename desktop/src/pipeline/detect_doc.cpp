#include "desktop/src/pipeline/detect_doc.h"

// The driver's steps run in a fixed order, each on the results of those before it: preset, excluded
// labels, rule pack, engine and thresholds, paragraphs, placeholder style (for day-first dates), date
// switches, views, entity model, progress, firm names, heading flags, per-paragraph composition (with
// the label filter and dates), column headings, flattening, the document-wide steps, tick-all. The
// two per-paragraph steps (firm names, composition) read each paragraph alone: a long document's
// paragraphs are shared out among a few threads, each result kept at its paragraph's index, so the
// outcome does not depend on which thread did what.

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "desktop/src/pipeline/doc_steps.h"
#include "desktop/src/pipeline/person_cues.h"
#include "desktop/src/pipeline/release.h"
#include "desktop/src/pipeline/short_form_steps.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/src/profiles.h"
#include "desktop/src/progress.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/terms.h"
#include "engine/src/alias.h"
#include "engine/src/calendar.h"
#include "engine/src/columns.h"
#include "engine/src/dates.h"
#include "engine/src/honorifics.h"
#include "engine/src/rules.h"
#include "engine/src/side_by_side.h"
#include "engine/src/stoplist.h"
#include "engine/src/surface.h"

namespace pipeline {
namespace {

// The compiled pack of the last detection text, kept for the life of the process: compiling the
// pack costs far more than detecting a typical document, and a compiled pack is immutable and may be
// scanned from many threads. A new pack or overlay gives a new text and so a new compile.
// `defer_set`: short texts are not to wait for the pack's one-pass set nor build it (warm_rules); made
// before any other caller can have the pack.
Result<std::shared_ptr<const rules::CompiledPack>> compiled_pack(const std::string& text,
                                                                 bool defer_set = false) {
  static std::mutex mutex;
  static std::string cached_text;
  static std::shared_ptr<const rules::CompiledPack> cached;
  std::lock_guard lock(mutex);
  if (!cached || cached_text != text) {
    if (text == rules::builtin_pack_json()) {
      // The built-in pack is compiled once already (the rule summary reads it): share that one.
      cached = std::shared_ptr<const rules::CompiledPack>(std::shared_ptr<void>(), &rules::builtin_pack());
    } else {
      auto pack = rules::CompiledPack::from_json(text);
      if (!pack) return std::unexpected(pack.error().message());
      cached = std::make_shared<const rules::CompiledPack>(std::move(*pack));
    }
    cached_text = text;
  }
  if (defer_set) cached->defer_prefilter();
  return cached;
}

using detect::Detection;
using detect::SourceCase;

// The first paragraph that is not empty, when it is short enough to compile its patterns ahead of
// its search (a long one is searched long enough to pay for them); null otherwise.
const std::string* first_text(std::span<const std::string> paragraphs) {
  constexpr std::size_t FIRST_TEXT = 4 << 10;
  const auto first =
      std::find_if(paragraphs.begin(), paragraphs.end(), [](const std::string& p) { return !p.empty(); });
  return first == paragraphs.end() || first->size() > FIRST_TEXT ? nullptr : &*first;
}

// Compiles the date patterns the first paragraph will be searched with, on a thread of its own; the
// future waits for it. Nothing when there is no such paragraph or no thread to be had.
std::future<void> dates_compiled_ahead(std::span<const std::string> paragraphs) {
  const std::string* first = first_text(paragraphs);
  if (!first) return {};
  try {
    return std::async(std::launch::async, [first] {
      (void)dates::find_dates_with(*first, true, false);  // a failure shows where the dates are searched
    });
  } catch (const std::system_error&) {
    return {};  // compiled where first searched
  }
}

bool overlaps(const Detection& d, std::size_t start, std::size_t end) {
  return d.start < end && start < d.end;
}
bool inside(const Detection& d, std::size_t start, std::size_t end) {
  return d.start >= start && d.end <= end;
}
// A postcode finding of four digits, which a year may look like.
bool four_digit_postcode_finding(const Detection& d) {
  return d.end - d.start == 4 && is_four_digit_postcode(d.label, d.text);
}

bool covers(const Detection& d, std::size_t start, std::size_t end) {
  return d.start <= start && d.end >= end;
}

void sort_by_range(std::vector<Detection>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Detection& a, const Detection& b) {
    return std::tie(a.start, a.end) < std::tie(b.start, b.end);
  });
}

// A sure rule finding of the driver over text[start, end).
Detection finding_at(std::string_view text, std::size_t start, std::size_t end, std::string label,
                     float score, SourceCase source) {
  Detection d;
  d.text = std::string(text.substr(start, end - start));
  d.label = std::move(label);
  d.start = start;
  d.end = end;
  d.score = score;
  d.source = source;
  return d;
}

// Removes the detections lying wholly inside [start, end), then adds the finding.
void put_over(std::vector<Detection>& list, Detection finding) {
  std::erase_if(list, [&](const Detection& d) { return inside(d, finding.start, finding.end); });
  list.push_back(std::move(finding));
}

bool contains(std::span<const std::string> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string error_text(const error::Error& e) { return e.message; }

bool is_person_row_detection(const Detection& d) {
  if (d.weak) return false;
  return alias::label_class(d.label).kind() == alias::EntityClass::Kind::Person || d.label == "EMAIL" ||
         d.label == "PHONE" || d.label == "CN_MOBILE";
}

constexpr std::size_t NO_REPEAT = SIZE_MAX;

// Runs `each(i)` for every index below `n`: a short document on the calling thread alone, a longer
// one also on up to MAX_HELPERS threads, each taking the next block of indices, with the calling
// thread's cancel flag installed. `each` writes only what belongs to its index. An exception thrown
// by `each` stops the others and is thrown here once every thread is done.
template <typename Each>
void for_each_index(std::size_t n, const Each& each) {
  constexpr std::size_t BLOCK = 16, MAX_HELPERS = 3;
  const std::size_t cores = std::thread::hardware_concurrency();
  const std::size_t helpers = std::min({MAX_HELPERS, cores > 1 ? cores - 1 : 0, n / (2 * BLOCK)});
  const progress::Flag flag = progress::CANCEL;
  side_by_side::run(n, helpers, BLOCK, each, [flag](const auto& work) { progress::cancellable(flag, work); });
}

// Of the failures of a step's paragraphs, the one of the first paragraph, whichever thread met it.
class FirstFailure {
 public:
  void offer(std::size_t paragraph, std::string text) {
    const std::lock_guard lock(lock_);
    if (paragraph >= at_) return;
    at_ = paragraph;
    text_ = std::move(text);
  }
  std::optional<std::string> take() {
    if (at_ == SIZE_MAX) return std::nullopt;
    return std::move(text_);
  }

 private:
  std::mutex lock_;
  std::size_t at_ = SIZE_MAX;  // none yet
  std::string text_;
};

// The model's hits in paragraph `i`; none when the model did not run.
std::span<const detect::ExternalNerHit> hits_of(const PassHits& model, std::size_t i) {
  if (i >= model.paragraphs.size()) return {};
  return model.paragraphs[i];
}

// For each paragraph, the first earlier one of the same text when both are short and have no model
// readings, else NO_REPEAT. Long paragraphs are left out: they rarely repeat, and the index would
// weigh on a long text's memory.
std::vector<std::size_t> repeated_paragraphs(std::span<const std::string> paragraphs,
                                             std::span<const Hits> model_hits) {
  constexpr std::size_t MAX_REPEATED_BYTES = 256;
  std::vector<std::size_t> out(paragraphs.size(), NO_REPEAT);
  std::unordered_map<std::string_view, std::size_t> first;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (paragraphs[i].size() > MAX_REPEATED_BYTES || (i < model_hits.size() && !model_hits[i].empty()))
      continue;
    const auto [at, added] = first.try_emplace(paragraphs[i], i);
    if (!added) out[i] = at->second;
  }
  return out;
}

// ---- E-mail addresses broken over lines

// One place where a line break may cut an e-mail address: the line's text ends with "@" or "." at
// `head_end` of paragraph `head_para`, and the next line's text starts at `tail_start` of `tail_para`
// (the same paragraph when the break is inside it).
struct AddressBreak {
  std::size_t head_para = 0;
  std::size_t head_end = 0;
  std::size_t tail_para = 0;
  std::size_t tail_start = 0;
};

bool blank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The breaks after "@" or "." with a word before them: at the end of a line followed by the next line
// of the same part and container (hard-wrapped text, a mail's lines), and at a line break inside a
// paragraph. Only paragraphs holding "@" are read.
std::vector<AddressBreak> address_breaks(std::span<const std::string> paragraphs, const NameStepsInput& lines) {
  const auto file_name = [&](std::size_t p) { return p < lines.file_names.size() && lines.file_names[p]; };
  const auto next_line = [&](std::size_t a) {
    const std::size_t b = a + 1;
    if (b >= paragraphs.size() || file_name(a) || file_name(b)) return false;
    const auto container = [&](std::size_t p) {
      return p < lines.containers.size() ? lines.containers[p] : Container{0};
    };
    const auto part = [&](std::size_t p) { return p < lines.parts.size() ? lines.parts[p] : std::string_view(); };
    return same_container(container(a), container(b)) && part(a) == part(b);
  };
  // Whether text[..end) ends in "@" or "." after a word character.
  const auto breakable = [](std::string_view text, std::size_t end) {
    return end >= 2 && (text[end - 1] == '@' || text[end - 1] == '.') && !blank_char(text[end - 2]) &&
           text[end - 2] != '@' && text[end - 2] != '.';
  };
  std::vector<AddressBreak> out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const std::string_view p = paragraphs[i];
    if (file_name(i) || p.find('@') == std::string_view::npos) continue;
    // Inside the paragraph: "@" or "." then a line break.
    for (std::size_t nl = p.find('\n'); nl != std::string_view::npos; nl = p.find('\n', nl + 1)) {
      std::size_t end = nl;
      while (end > 0 && (p[end - 1] == ' ' || p[end - 1] == '\t' || p[end - 1] == '\r')) --end;
      std::size_t start = nl + 1;
      while (start < p.size() && (p[start] == ' ' || p[start] == '\t')) ++start;
      if (breakable(p, end) && start < p.size() && !blank_char(p[start])) out.push_back({i, end, i, start});
    }
    // At the paragraph's end, before the next line's start.
    std::size_t end = p.size();
    while (end > 0 && blank_char(p[end - 1])) --end;
    if (!breakable(p, end) || !next_line(i)) continue;
    const std::string_view q = paragraphs[i + 1];
    std::size_t start = 0;
    while (start < q.size() && blank_char(q[start])) ++start;
    if (start < q.size()) out.push_back({i, end, i + 1, start});
  }
  return out;
}

// An e-mail address the rules find once a line break after its "@" or a "." is taken out ("anna.falcon@"
// over "example.com"): each line's share is detected as the address, one group named by the whole
// address, so it takes one placeholder and the re-scan looks for the whole. Detections inside a share
// give way; a share another detection overlaps otherwise is left. The list is then sorted and
// renumbered.
error::Result<void> place_broken_addresses(std::span<const std::string> paragraphs, const rules::CompiledPack& pack,
                                           const NameStepsInput& lines, std::vector<FlatDetection>& flat) {
  const std::vector<AddressBreak> breaks = address_breaks(paragraphs, lines);
  if (breaks.empty()) return {};
  std::uint64_t group = 0;
  for (const FlatDetection& f : flat)
    if (f.piece) group = std::max(group, f.piece->group + 1);
  std::set<std::size_t> gone;
  std::vector<FlatDetection> added;
  // The detections by paragraph, and the shares placed so far (disjoint) by paragraph and start, so
  // that each share meets only its own paragraph's detections and its neighbours among the shares.
  std::map<std::size_t, std::vector<std::size_t>> by_para;
  for (std::size_t i = 0; i < flat.size(); ++i) by_para[flat[i].para].push_back(i);
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> placed;  // (para, start) -> end
  const auto overlaps_placed = [&](std::size_t para, std::size_t start, std::size_t end) {
    auto it = placed.lower_bound({para, end});
    if (it == placed.begin()) return false;
    --it;
    return it->first.first == para && it->second > start;
  };
  for (const AddressBreak& b : breaks) {
    const std::string_view head_text = paragraphs[b.head_para], tail_text = paragraphs[b.tail_para];
    std::size_t word = b.head_end;
    while (word > 0 && !blank_char(head_text[word - 1])) --word;
    std::size_t word_end = b.tail_start;
    while (word_end < tail_text.size() && !blank_char(tail_text[word_end])) ++word_end;
    const std::string head(head_text.substr(word, b.head_end - word));
    const std::string joined = head + std::string(tail_text.substr(b.tail_start, word_end - b.tail_start));
    // A sentence's full stop before the next line holds no address.
    if (joined.find('@') == std::string::npos) continue;
    auto hits = pack.scan_rule(joined, "EMAIL");
    if (!hits) return std::unexpected(std::move(hits.error()));
    for (const rules::Hit& h : *hits) {
      if (h.start >= head.size() || h.end <= head.size()) continue;
      // The shares: one detection when the break is inside one paragraph.
      std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> shares;  // para, start, end
      const std::size_t tail_end = b.tail_start + (h.end - head.size());
      if (b.head_para == b.tail_para) {
        shares.emplace_back(b.head_para, word + h.start, tail_end);
      } else {
        shares.emplace_back(b.head_para, word + h.start, b.head_end);
        shares.emplace_back(b.tail_para, b.tail_start, tail_end);
      }
      std::vector<std::size_t> inside;
      bool blocked = false;
      for (const auto& [para, start, end] : shares) {
        const auto held = by_para.find(para);
        if (held == by_para.end()) continue;
        for (const std::size_t i : held->second) {
          const detect::Detection& d = flat[i].detection;
          if (d.end <= start || d.start >= end) continue;
          if (d.start >= start && d.end <= end && !flat[i].piece) {
            inside.push_back(i);
          } else {
            blocked = true;
          }
        }
      }
      for (const auto& [para, start, end] : shares) blocked = blocked || overlaps_placed(para, start, end);
      if (blocked) continue;
      for (const auto& [para, start, end] : shares) placed[{para, start}] = end;
      gone.insert(inside.begin(), inside.end());
      const float score = static_cast<float>(h.confidence);
      bool first = true;
      for (const auto& [para, start, end] : shares) {
        FlatDetection f;
        f.para = para;
        f.detection.text = paragraphs[para].substr(start, end - start);
        f.detection.label = h.rule_id;
        f.detection.start = start;
        f.detection.end = end;
        f.detection.score = score;
        f.detection.source = detect::SourceCase::RulePattern;
        f.detection.weak = score < THRESHOLDS.rule_min;
        f.detection.kind = detect::DetectionKind::RuleMatch;
        f.piece = Piece{h.text, std::nullopt, group, first, false};
        first = false;
        added.push_back(std::move(f));
      }
      ++group;
    }
  }
  if (added.empty()) return {};
  std::vector<FlatDetection> out;
  out.reserve(flat.size() - gone.size() + added.size());
  for (std::size_t i = 0; i < flat.size(); ++i)
    if (!gone.contains(i)) out.push_back(std::move(flat[i]));
  for (FlatDetection& f : added) out.push_back(std::move(f));
  std::stable_sort(out.begin(), out.end(), [](const FlatDetection& a, const FlatDetection& b) {
    return std::tie(a.para, a.detection.start, a.detection.end) < std::tie(b.para, b.detection.start, b.detection.end);
  });
  for (std::size_t i = 0; i < out.size(); ++i) out[i].index = i;
  flat = std::move(out);
  return {};
}

}  // namespace

Result<std::vector<std::string>> preset_excluded_labels(std::string_view preset) {
  auto profile = profiles::builtin(preset);
  if (!profile) return std::unexpected("unknown preset: " + std::string(preset));
  return std::move(profile->excluded_labels);
}

Result<ReadDoc> read_doc(const std::filesystem::path& path, pdf::OcrPage* ocr,
                         const std::function<void(std::string_view)>& seen) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (seen) seen(*bytes);
  auto loaded = load_bytes(*bytes, extension_of(path), ocr, 0);
  if (!loaded) return std::unexpected(loaded.error());
  return ReadDoc{std::move(*bytes), std::move(*loaded)};
}

Result<PreparedDoc> prepare_read(const vault::MatterState& state, ReadDoc read, std::string_view preset,
                                 NerLine* line) {
  std::string& bytes = read.bytes;
  Loaded& loaded = read.loaded;
  // A UTF-8 text loads as its own bytes: they are not held a second time while detection runs, whose
  // peak is the document's highest, and are taken back from the text afterwards.
  const Text* same = std::get_if<Text>(&loaded.doc.form);
  if (same && same->encoding == text::SourceEncoding::Utf8 && same->text == bytes) {
    std::string().swap(bytes);
  } else {
    same = nullptr;
  }
  auto detected = detect_doc(state, loaded.doc, preset, line);
  if (!detected) return std::unexpected(detected.error());
  if (same) bytes = same->text;
  return PreparedDoc{std::move(bytes), std::move(loaded.risks), std::move(detected->paragraphs),
                     std::move(detected->detections), std::move(loaded.doc)};
}

Result<PreparedDoc> prepare(const vault::MatterState& state, const std::filesystem::path& path,
                            std::string_view preset, NerLine* line, pdf::OcrPage* ocr) {
  auto read = read_doc(path, ocr);
  if (!read) return std::unexpected(read.error());
  return prepare_read(state, std::move(*read), preset, line);
}

void drop_excluded(std::vector<Detection>& detections, std::span<const std::string> excluded) {
  std::erase_if(detections, [&](const Detection& d) {
    return d.source.which != SourceCase::Location && contains(excluded, d.label);
  });
}

namespace {

// Moves `d` out of the backslash escapes of `text` ("\\n", "\\u0022"); false when nothing is left.
bool clear_of_escapes(std::string_view text, Detection& d) {
  if (d.end > text.size() || d.start >= d.end) return true;
  for (std::size_t i = 0; i + 1 < text.size() && i < d.end; ++i) {
    if (text[i] != '\\') continue;
    std::size_t end = i + 2;
    if (text[i + 1] == 'u' && i + 6 <= text.size() &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                    text.begin() + static_cast<std::ptrdiff_t>(i) + 6, [](char c) {
                      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                    }))
      end = i + 6;
    if (i < d.start && d.start < end) d.start = std::min(end, d.end);
    if (i < d.end && d.end < end) d.end = std::max(i, d.start);
    i = end - 1;
  }
  d.text = std::string(text.substr(d.start, d.end - d.start));
  return d.start < d.end;
}

}  // namespace

void keep_clear_of_escapes(std::string_view text, std::vector<Detection>& detections) {
  std::erase_if(detections, [&](Detection& d) { return !clear_of_escapes(text, d); });
}

void keep_flat_clear_of_escapes(std::span<const std::string> paragraphs, const std::vector<bool>& json,
                                std::vector<FlatDetection>& flat) {
  const std::size_t before = flat.size();
  std::erase_if(flat, [&](FlatDetection& f) {
    return f.para < paragraphs.size() && f.para < json.size() && json[f.para] && !f.piece &&
           !clear_of_escapes(paragraphs[f.para], f.detection);
  });
  if (flat.size() != before)
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i].index = i;
}

namespace {

// A finding a calendar's time or identity takes away: any but a must-redact term, on one of the ranges.
bool on_a_fixed_value(const Detection& d, std::span<const calendar::Range> fixed) {
  return d.kind != detect::DetectionKind::MustRedact &&
         std::ranges::any_of(fixed, [&](const calendar::Range& r) { return overlaps(d, r.first, r.second); });
}

}  // namespace

void read_calendar_line(std::string_view line, std::vector<Detection>& detections,
                        std::span<const std::string> excluded) {
  const std::vector<calendar::Range> fixed = calendar::fixed_ranges(line);
  if (!fixed.empty())
    std::erase_if(detections, [&](const Detection& d) { return on_a_fixed_value(d, fixed); });
  const calendar::People people = calendar::people(line);
  bool added = false;
  const std::pair<std::string_view, const std::vector<calendar::Range>*> found[] = {
      {"person", &people.names}, {"EMAIL", &people.addresses}};
  for (const auto& [label, ranges] : found) {
    if (contains(excluded, label)) continue;
    for (const auto& [s, e] : *ranges) {
      const bool blocked = std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
        return (overlaps(d, s, e) && !inside(d, s, e) && !covers(d, s, e)) || (!d.weak && covers(d, s, e));
      });
      if (blocked) continue;
      put_over(detections, finding_at(line, s, e, std::string(label), 0.85f, SourceCase::ColumnHeading));
      added = true;
    }
  }
  if (added) sort_by_range(detections);
}

void drop_flat_on_calendar_values(std::span<const std::string> paragraphs, const std::vector<bool>& calendars,
                                  std::vector<FlatDetection>& flat) {
  std::map<std::size_t, std::vector<calendar::Range>> fixed;  // per flagged paragraph with findings
  for (const FlatDetection& f : flat)
    if (f.para < paragraphs.size() && f.para < calendars.size() && calendars[f.para] &&
        !fixed.contains(f.para))
      fixed.emplace(f.para, calendar::fixed_ranges(paragraphs[f.para]));
  const std::size_t before = flat.size();
  std::erase_if(flat, [&](const FlatDetection& f) {
    const auto at = fixed.find(f.para);
    return at != fixed.end() && on_a_fixed_value(f.detection, at->second);
  });
  if (flat.size() != before)
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i].index = i;
}

namespace {

// The byte ranges of the years of the dates the date finder reads in `text`.
error::Result<std::set<std::pair<std::size_t, std::size_t>>> date_years(std::string_view text, bool day_first,
                                                                        bool roc_era) {
  auto dates = dates::find_dates_with(text, day_first, roc_era);
  if (!dates) return std::unexpected(dates.error());
  std::set<std::pair<std::size_t, std::size_t>> years;
  for (const dates::DateHit& hit : *dates)
    for (const dates::PartRange& part : hit.parts)
      if (part.kind == dates::Part::Year) years.insert({hit.start + part.start, hit.start + part.end});
  return years;
}

}  // namespace

bool is_postcode_label(std::string_view label) {
  return label == "ZIP_LT_3DIG" || label == "GB_POSTCODE" || label == "SG_POSTCODE";
}

bool is_four_digit_postcode(std::string_view label, std::string_view text) {
  return is_postcode_label(label) && text.size() == 4 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

error::Result<DateReading> date_reading(const vault::MatterState& state,
                                        std::span<const std::string> paragraphs, std::string_view preset) {
  const auto profile = profiles::builtin(preset);
  if (!profile)
    return std::unexpected(
        error::Error{error::ErrorCode::Invalid, {}, 0, "unknown preset: " + std::string(preset)});
  DateReading out;
  out.day_first = state.allocator.style_for_document(paragraphs) != mapping::PlaceholderStyle::Label;
  if (profile->date_shift == "off" || !state.date_shift_enabled) return out;
  for (const std::string& p : paragraphs) {
    auto roc = dates::writes_roc_era(p);
    if (!roc) return std::unexpected(roc.error());
    if (*roc) {
      out.roc_era = true;
      break;
    }
  }
  return out;
}

error::Result<bool> stands_only_as_date_years(std::string_view text, std::string_view value,
                                              const DateReading& reading) {
  const std::vector<surface::Hit> hits = surface::Haystack(std::string(text)).hits(value);
  if (hits.empty()) return false;
  auto years = date_years(text, reading.day_first, reading.roc_era);
  if (!years) return std::unexpected(years.error());
  return std::ranges::all_of(hits, [&](const surface::Hit& h) {
    return std::ranges::any_of(*years,
                               [&](const auto& y) { return y.first <= h.start && h.end <= y.second; });
  });
}

error::Result<void> drop_date_years(std::string_view text, std::vector<Detection>& detections, bool day_first,
                                    bool roc_era) {
  if (std::none_of(detections.begin(), detections.end(), four_digit_postcode_finding)) return {};
  auto years = date_years(text, day_first, roc_era);
  if (!years) return std::unexpected(years.error());
  std::erase_if(detections, [&](const Detection& d) {
    return four_digit_postcode_finding(d) && years->contains({d.start, d.end});
  });
  return {};
}

error::Result<void> drop_flat_date_years(std::span<const std::string> paragraphs,
                                         std::vector<FlatDetection>& flat, bool day_first, bool roc_era) {
  std::map<std::size_t, std::set<std::pair<std::size_t, std::size_t>>> years;  // per paragraph
  for (const FlatDetection& f : flat) {
    if (f.para >= paragraphs.size() || !four_digit_postcode_finding(f.detection) || years.contains(f.para))
      continue;
    auto found = date_years(paragraphs[f.para], day_first, roc_era);
    if (!found) return std::unexpected(found.error());
    years.emplace(f.para, std::move(*found));
  }
  if (years.empty()) return {};
  const std::size_t before = flat.size();
  std::erase_if(flat, [&](const FlatDetection& f) {
    const auto at = years.find(f.para);
    return at != years.end() && four_digit_postcode_finding(f.detection) &&
           at->second.contains({f.detection.start, f.detection.end});
  });
  if (flat.size() != before)
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i].index = i;
  return {};
}

error::Result<void> add_dates(std::string_view text, std::vector<Detection>& detections, bool day_first,
                              bool roc_era) {
  auto dates = dates::find_dates_with(text, day_first, roc_era);
  if (!dates) return std::unexpected(dates.error());
  for (const dates::DateHit& hit : *dates) {
    const std::size_t s = hit.start, e = hit.end;
    const bool blocked = std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
      return covers(d, s, e) || (overlaps(d, s, e) && !inside(d, s, e));
    });
    if (blocked) continue;
    put_over(detections, finding_at(text, s, e, "DATE", 1.0f, SourceCase::DateShift));
  }
  sort_by_range(detections);
  return {};
}

error::Result<void> add_column_heading_rows(std::span<const std::string> paragraphs,
                                            std::span<const std::vector<std::string>> cells,
                                            ParagraphDetections& lists, std::span<const std::string> excluded,
                                            bool day_first) {
  using Column = std::pair<std::string, std::string>;  // (sheet, column letters)
  std::map<Column, columns::ColumnKind> headings;
  const std::size_t n = std::min({paragraphs.size(), cells.size(), lists.size()});
  for (std::size_t i = 0; i < n; ++i) {
    for (const std::string& ref : cells[i]) {
      const auto place = columns::split_cell(ref);
      if (!place || place->row != 1) continue;
      if (const auto kind = columns::heading_kind(paragraphs[i])) {
        headings[{std::string(place->sheet), std::string(place->column)}] = *kind;
      }
    }
  }
  if (headings.empty()) return {};

  std::set<std::pair<std::string, std::uint32_t>> person_rows;
  for (std::size_t i = 0; i < n; ++i) {
    if (cells[i].empty() || std::none_of(lists[i].begin(), lists[i].end(), is_person_row_detection)) continue;
    for (const std::string& ref : cells[i]) {
      if (const auto place = columns::split_cell(ref))
        person_rows.emplace(std::string(place->sheet), place->row);
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    std::optional<columns::ColumnKind> kind;
    for (const std::string& ref : cells[i]) {
      const auto place = columns::split_cell(ref);
      if (!place || place->row < 2) continue;
      const auto it = headings.find({std::string(place->sheet), std::string(place->column)});
      if (it == headings.end()) continue;
      if (it->second == columns::ColumnKind::BareId &&
          !person_rows.contains({std::string(place->sheet), place->row})) {
        continue;
      }
      kind = it->second;
      break;
    }
    if (!kind) continue;
    const std::string& text = paragraphs[i];
    std::optional<columns::Range> range;
    if (*kind == columns::ColumnKind::BirthDate) {
      auto found = columns::birth_date_in(text, day_first);
      if (!found) return std::unexpected(found.error());
      range = *found;
    } else {
      range = columns::code_in(text);
    }
    if (!range) continue;
    const std::string label = *kind == columns::ColumnKind::BirthDate ? "DOB" : "REFERENCE_NUMBER";
    if (contains(excluded, label)) continue;
    std::vector<Detection>& list = lists[i];
    const std::size_t s = range->start, e = range->end;
    const bool blocked = std::any_of(list.begin(), list.end(), [&](const Detection& d) {
      return (overlaps(d, s, e) && !inside(d, s, e) && !covers(d, s, e)) || (!d.weak && covers(d, s, e));
    });
    if (blocked) continue;
    put_over(list, finding_at(text, s, e, label, 0.85f, SourceCase::ColumnHeading));
    sort_by_range(list);
  }
  return {};
}

std::vector<FlatDetection> flatten(ParagraphDetections lists) {
  std::size_t total = 0;
  for (const auto& list : lists) total += list.size();
  std::vector<FlatDetection> out;
  out.reserve(total);
  for (std::size_t para = 0; para < lists.size(); ++para) {
    for (Detection& d : lists[para]) {
      FlatDetection flat;
      flat.detection = std::move(d);
      flat.index = out.size();
      flat.para = para;
      out.push_back(std::move(flat));
    }
  }
  return out;
}

void filter_headings_and_excluded(std::vector<FlatDetection>& detections, const std::vector<bool>& headings,
                                  std::span<const std::string> excluded, std::vector<Detection>& whole) {
  const auto goes = [&](const FlatDetection& d) {
    const bool heading = d.para < headings.size() && headings[d.para];
    return (d.detection.kind == detect::DetectionKind::ModelReading && heading) ||
           contains(excluded, d.detection.label);
  };
  if (std::any_of(detections.begin(), detections.end(), goes)) {
    std::erase_if(detections, goes);
    for (std::size_t i = 0; i < detections.size(); ++i) detections[i].index = i;
  }
  std::erase_if(whole, [&](const Detection& d) { return contains(excluded, d.label); });
}

std::vector<Shield> apply_shields(std::vector<FlatDetection>& detections, bool model_ran,
                                  std::span<const Hits> model_hits) {
  static constexpr std::string_view ADDRESS_RULES[] = {"GB_POSTCODE", "PL_STREET_ADDR", "PL_POSTAL_CITY",
                                                       "EN_STREET_ADDR"};
  std::vector<Shield> shields;
  for (const FlatDetection& d : detections) {
    const Detection& det = d.detection;
    if (det.kind != detect::DetectionKind::RuleMatch ||
        std::find(std::begin(ADDRESS_RULES), std::end(ADDRESS_RULES), det.label) == std::end(ADDRESS_RULES)) {
      continue;
    }
    bool overlapped = false;
    if (model_ran && d.para < model_hits.size()) {
      for (const detect::ExternalNerHit& h : model_hits[d.para]) {
        if (h.label == "person" && h.start < det.end && det.start < h.end) overlapped = true;
      }
    }
    shields.push_back({d.para, det.start, det.end, overlapped});
  }
  for (FlatDetection& d : detections) {
    const auto it = std::find_if(shields.begin(), shields.end(), [&](const Shield& s) {
      return s.para == d.para && s.start == d.detection.start && s.end == d.detection.end;
    });
    if (it != shields.end()) d.shielded = it->overlapped;
  }
  return shields;
}

Detection identity_det(const FlatDetection& detection) {
  Detection out = detection.detection;
  if (detection.piece) out.text = detection.piece->text;
  return out;
}

void tick_all(std::vector<FlatDetection>& detections) {
  for (FlatDetection& d : detections) {
    const SourceCase s = d.detection.source.which;
    if (s != SourceCase::StopItem && s != SourceCase::RoleTerm && s != SourceCase::LowerCaseWord) {
      d.detection.weak = false;
    }
  }
}

std::set<std::uint64_t> default_selection(std::span<const FlatDetection> detections) {
  std::set<std::string_view, std::less<>> automatic;
  for (const FlatDetection& d : detections) {
    if (!d.detection.weak) automatic.insert(d.name());
  }
  std::set<std::uint64_t> out;
  for (const FlatDetection& d : detections) {
    if (automatic.contains(d.name())) out.insert(d.index);
  }
  return out;
}

void warm_rules(bool set) {
  // Runs on a thread of its own: an exception (an allocation that fails) must not end the process.
  // What it left undone is done, and fails again if it must, where detection asks for it.
  try {
    auto pack = compiled_pack(rulepack::detection_json(), true);
    (void)dates::patterns();
    if (pack && set) (void)(*pack)->prefiltered();
  } catch (...) {
  }
}

Result<Detected> detect_doc(const vault::MatterState& state, const LoadedDoc& doc, std::string_view preset,
                            NerLine* line) {
  // 1-2. Preset and the labels it leaves out.
  const auto profile = profiles::builtin(preset);
  if (!profile) return std::unexpected("unknown preset: " + std::string(preset));
  auto excluded_or = preset_excluded_labels(preset);
  if (!excluded_or) return std::unexpected(excluded_or.error());
  const std::vector<std::string> excluded = std::move(*excluded_or);

  // 3-4. Rule pack, honorific engine, thresholds.
  auto compiled = compiled_pack(rulepack::detection_json());
  if (!compiled) return std::unexpected(compiled.error());
  const std::shared_ptr<const rules::CompiledPack> pack = std::move(*compiled);
  const honorifics::HonorificEngine engine;

  // 5-7. Paragraphs, day-first dates, date switches.
  std::vector<std::string> paragraphs = doc_paragraphs(doc);
  const bool dates_on = profile->date_shift != "off" && state.date_shift_enabled;
  const auto reading = date_reading(state, paragraphs, preset);
  if (!reading) return std::unexpected(error_text(reading.error()));
  const bool day_first = reading->day_first, roc_era = reading->roc_era;

  // 8. Views and the lexicon in force.
  const std::vector<bool> file_names = paragraph_file_names(doc);
  const lexicon::Lexicon lexicon = lexicon_in_use(state);

  // 9. Entity model: one call for the document; file-name paragraphs go as empty texts. Without a
  // model the list stays empty rather than holding an empty list per paragraph.
  PassHits model;
  if (line) {
    std::vector<std::string> texts;
    const std::size_t n = std::min(paragraphs.size(), file_names.size());
    texts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) texts.push_back(file_names[i] ? std::string() : paragraphs[i]);
    auto found = ner_hits_in_passes(texts, paragraph_model_passes(doc), *line);
    if (!found) return std::unexpected(found.error());
    model = std::move(*found);
    model.paragraphs.resize(paragraphs.size());
  }

  // 10.
  progress::stage(progress::Stage::Review);

  // The date patterns the first paragraph needs are compiled on another thread while its rules are
  // (a one-line text waits for both); joined before anything this function holds goes.
  std::future<void> dates_ahead = dates_compiled_ahead(paragraphs);

  // A short paragraph that repeats an earlier one, neither with model readings, is scanned and
  // composed as that one was: steps 11 and 13 read the text alone. Cells repeat a value often.
  const std::vector<std::size_t> repeats = repeated_paragraphs(paragraphs, model.paragraphs);

  // 11. Firm names of the whole document.
  // The PL_ORG_SUFFIX hits found here are handed to step 13, so that rule runs once per paragraph.
  std::set<std::string> firm_set;
  std::vector<std::vector<rules::Hit>> pl_org_hits(paragraphs.size());
  {
    std::mutex firm_lock;  // of firm_set
    FirstFailure failure;
    for_each_index(paragraphs.size(), [&](std::size_t i) {
      if (auto go_on = progress::check_cancel(); !go_on) return failure.offer(i, std::move(go_on.error()));
      if (repeats[i] != NO_REPEAT) return;  // its names are in the set already; step 13 copies its list
      auto scan = detect::scan_firms(paragraphs[i], *pack, hits_of(model, i));
      if (!scan) return failure.offer(i, error_text(scan.error()));
      pl_org_hits[i] = std::move(scan->pl_org_hits);
      if (scan->names.empty()) return;
      const std::lock_guard lock(firm_lock);
      firm_set.insert(scan->names.begin(), scan->names.end());
    });
    if (auto failed = failure.take()) return std::unexpected(std::move(*failed));
  }
  for (std::string& held : held_firm_names(state)) firm_set.insert(std::move(held));
  const std::vector<std::string> firms(firm_set.begin(), firm_set.end());

  // 12. Heading flags.
  std::vector<bool> headings = paragraph_header_rows(doc);
  for (std::size_t i = 0; i < headings.size(); ++i) {
    if (headings[i]) headings[i] = i < paragraphs.size() && stoplist::is_heading_label(paragraphs[i]);
  }

  // 13. Candidates of every paragraph.
  const std::vector<bool> json = paragraph_json(doc);
  const std::vector<bool> calendars = paragraph_calendar(doc);
  ParagraphDetections lists(paragraphs.size());
  {
    FirstFailure failure;
    for_each_index(paragraphs.size(), [&](std::size_t i) {
      if (auto go_on = progress::check_cancel(); !go_on) return failure.offer(i, std::move(go_on.error()));
      if (repeats[i] != NO_REPEAT) return;  // copied below
      auto composed = detect::compose_with_firms(paragraphs[i], *pack, engine, lexicon, hits_of(model, i),
                                                 THRESHOLDS, firms, &pl_org_hits[i]);
      if (!composed) return failure.offer(i, error_text(composed.error()));
      lists[i] = std::move(*composed);
      drop_excluded(lists[i], excluded);
      if (json[i]) keep_clear_of_escapes(paragraphs[i], lists[i]);
      if (auto dropped = drop_date_years(paragraphs[i], lists[i], day_first, roc_era); !dropped)
        return failure.offer(i, error_text(dropped.error()));
      if (dates_on) {
        if (auto added = add_dates(paragraphs[i], lists[i], day_first, roc_era); !added)
          return failure.offer(i, error_text(added.error()));
      }
    });
    if (auto failed = failure.take()) return std::unexpected(std::move(*failed));
    // A repeat's first paragraph comes before it: its list is complete here.
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
      if (repeats[i] != NO_REPEAT) lists[i] = lists[repeats[i]];
    // After the copies: a line of a calendar may repeat one of a text.
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
      if (calendars[i]) read_calendar_line(paragraphs[i], lists[i], excluded);
  }

  release(pl_org_hits);

  // 14-15. Column headings, flattening.
  if (auto added = add_column_heading_rows(paragraphs, paragraph_cells(doc), lists, excluded, day_first);
      !added) {
    return std::unexpected(error_text(added.error()));
  }
  std::vector<FlatDetection> flat = flatten(std::move(lists));

  // 16. Document-wide name steps, in their fixed order.
  NameStepsInput steps;
  steps.state = &state;
  steps.paragraphs = paragraphs;
  steps.crossing = model.crossing;
  steps.lexicon = &lexicon;
  steps.excluded = excluded;
  steps.headings = headings;
  steps.model_ran = line != nullptr;
  steps.model_hits = model.paragraphs;
  steps.containers = paragraph_container_ids(doc);
  steps.file_names = file_names;
  steps.parts = paragraph_parts(doc);
  steps.markdown = paragraph_markdown(doc);
  steps.table_cells = paragraph_table_cells(doc);
  run_name_steps(flat, steps);
  // The long name steps stop early when cancelled, leaving the list unfit for use.
  if (auto go_on = progress::check_cancel(); !go_on) return std::unexpected(go_on.error());
  if (auto placed = place_broken_addresses(paragraphs, *pack, steps, flat); !placed)
    return std::unexpected(error_text(placed.error()));
  // An echo of a four-digit postcode found elsewhere is no postcode on a date's year either.
  if (auto dropped = drop_flat_date_years(paragraphs, flat, day_first, roc_era); !dropped) {
    return std::unexpected(error_text(dropped.error()));
  }

  keep_flat_clear_of_escapes(paragraphs, json, flat);
  drop_flat_on_calendar_values(paragraphs, calendars, flat);

  // 17. Tick all.
  if (profile->tick_all) tick_all(flat);
  flat.shrink_to_fit();  // the list is kept while the document is processed; its growth room is not
  return Detected{std::move(paragraphs), std::move(flat)};
}

}  // namespace pipeline
