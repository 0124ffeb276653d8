// The detection driver: a loaded document of one matter becomes its paragraph texts and its flat list
// of detections, ready for review. `prepare` reads and loads a file and runs the driver; `detect_doc`
// is the driver itself.
//
// The driver resolves the preset, compiles the active rule pack once, asks the entity model once for
// all paragraphs (through a `NerLine`, optional), composes every paragraph's candidates, adds date and
// column-heading findings, flattens them into one list and runs the document-wide steps over it. Byte
// ranges are byte offsets into the paragraph a detection names. Nothing is written to disk or to the
// vault; the matter state is only read. Runs on the caller's thread, whose progress listener gets the
// stage "review" (progress.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/pipeline.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/ner_line.h"
#include "engine/src/detect.h"
#include "vault/src/vault.h"

namespace pipeline {

// The thresholds of every run: model minimum, organisation-rule threshold, sure score, likely score,
// doubt score.
inline constexpr detect::DetectThresholds THRESHOLDS{0.6f, 0.5f, 0.97f, 0.75f, 0.35f};

// A file read, loaded and detected; owned by the caller and moved whole into processing.
struct PreparedDoc {
  std::string bytes;               // the file's bytes: the very bytes that were loaded
  std::vector<HiddenRisk> hidden;  // the findings of loading
  std::vector<std::string> paragraphs;
  std::vector<FlatDetection> detections;
  LoadedDoc doc;
};

struct Detected {
  std::vector<std::string> paragraphs;
  std::vector<FlatDetection> detections;  // in paragraph order; index = position
};

// The labels a preset leaves out: "upload" and "km_archive" MONEY, PERCENT, LOCATION; "share" and
// "red_team" none; any other id fails with "unknown preset: {id}".
Result<std::vector<std::string>> preset_excluded_labels(std::string_view preset);

// A file read and loaded, not yet detected.
struct ReadDoc {
  std::string bytes;  // the file's bytes: the very bytes that were loaded
  Loaded loaded;
};

// Reads the file once and loads those bytes by the path's extension. Needs no matter, so a caller
// can have it done on another thread while the matter loads (progress and cancellation are those of
// the calling thread). `seen`, when given, is shown the bytes before they are loaded. Fails with the
// read error's text or the loader's text.
Result<ReadDoc> read_doc(const std::filesystem::path& path, pdf::OcrPage* ocr,
                         const std::function<void(std::string_view)>& seen = {});

// Detects a file that read_doc read. Fails with the driver's text.
Result<PreparedDoc> prepare_read(const vault::MatterState& state, ReadDoc read, std::string_view preset,
                                 NerLine* line);

// Reads the file once, loads those bytes by the path's extension and detects (read_doc, then
// prepare_read). Fails with the read error's text, the loader's text or the driver's text.
Result<PreparedDoc> prepare(const vault::MatterState& state, const std::filesystem::path& path,
                            std::string_view preset, NerLine* line, pdf::OcrPage* ocr);

// Compiles the rule pack detection uses and checks the date patterns, so a caller can have that done
// on another thread while it reads and loads (detect_doc then finds them ready), and then, with `set`,
// the pack's one-pass filter, which short paragraphs do not wait for. Without `set` (a document too
// short to pay for it) the filter is built only if a long paragraph needs it. Errors, exceptions
// included, are left for detect_doc to report; nothing is thrown.
void warm_rules(bool set = true);

// The driver. `line` may be null (no entity model). Fails with "unknown preset: {id}" before anything
// runs, the rule pack's error, a search budget's error, or the model line's text.
Result<Detected> detect_doc(const vault::MatterState& state, const LoadedDoc& doc, std::string_view preset,
                            NerLine* line);

// ---- Steps of the driver, in the order it runs them ----

using ParagraphDetections = std::vector<std::vector<detect::Detection>>;

// Of a paragraph's composed detections, those whose label is not excluded, and every `location` one.
void drop_excluded(std::vector<detect::Detection>& detections, std::span<const std::string> excluded);

// "ZIP_LT_3DIG", "GB_POSTCODE" or "SG_POSTCODE".
bool is_postcode_label(std::string_view label);
// A postcode label with a text of four ASCII digits, which the year of a date may look like.
bool is_four_digit_postcode(std::string_view label, std::string_view text);

// How detection reads a document's dates: day first unless the document's placeholder style is the
// English label style; ROC-era years when the preset and the matter shift dates and a paragraph
// writes them. Fails on an unknown preset or with the date finder's error.
struct DateReading {
  bool day_first = true;
  bool roc_era = false;
};
error::Result<DateReading> date_reading(const vault::MatterState& state,
                                        std::span<const std::string> paragraphs, std::string_view preset);
// Whether `value` stands in `text` (every hit of `surface::Haystack::hits`) and each place lies inside
// the year of a date the date finder reads in `text`. Fails with the date finder's error.
error::Result<bool> stands_only_as_date_years(std::string_view text, std::string_view value,
                                              const DateReading& reading);

// In a line of JSON, the detections kept clear of its backslash escapes: one that starts inside an
// escape ("\\trosamund@example.com" read as a word) starts after it, one that ends inside one ends
// before it, one left empty goes; a replacement then never leaves a backslash without its escape.
void keep_clear_of_escapes(std::string_view text, std::vector<detect::Detection>& detections);
// The same over the flat list, for the paragraphs flagged in `json`; the rest are renumbered when one
// went.
void keep_flat_clear_of_escapes(std::span<const std::string> paragraphs, const std::vector<bool>& json,
                                std::vector<FlatDetection>& flat);

// In a property line of a calendar, the findings on its dates, date-times, UTC offsets and event
// identities go (`calendar::fixed_ranges`: a calendar program reads them as times and identities, and
// a placeholder there breaks the event), a must-redact term's excepted; the names and addresses of its
// organiser and attendees (`calendar::people`) are found as "person" and "EMAIL" (source column
// heading) where no sure finding covers them, unless their label is excluded.
void read_calendar_line(std::string_view line, std::vector<detect::Detection>& detections,
                        std::span<const std::string> excluded);
// The findings on a calendar's dates and identities dropped from the flat list likewise, for the paragraphs
// flagged in `calendars`; the rest are renumbered when one went.
void drop_flat_on_calendar_values(std::span<const std::string> paragraphs, const std::vector<bool>& calendars,
                                  std::vector<FlatDetection>& flat);

// Removes the postcode findings of four digits that are the year of a date the date finder reads
// ("born 12 March 1980"): the year is the date's, not a postcode. Fails with the date finder's error.
error::Result<void> drop_date_years(std::string_view text, std::vector<detect::Detection>& detections,
                                    bool day_first, bool roc_era);
// The same over the flat list after the name steps, whose echoes can land on a date's year; the rest
// are renumbered when one went.
error::Result<void> drop_flat_date_years(std::span<const std::string> paragraphs,
                                         std::vector<FlatDetection>& flat, bool day_first, bool roc_era);

// Adds the paragraph's dates as "DATE" detections (source date_shift, score 1): a date that a
// detection covers or partly overlaps adds nothing; one that contains smaller detections replaces them.
// The list is then sorted by (start, end), stable.
error::Result<void> add_dates(std::string_view text, std::vector<detect::Detection>& detections,
                              bool day_first, bool roc_era);

// Values under recognised row-1 headings of sheet tables: "DOB" under a birth-date heading,
// "REFERENCE_NUMBER" under a holder-code heading, and under a bare "id" heading only in rows with a
// sure person, EMAIL, PHONE or CN_MOBILE detection. Score 0.85, source column_heading.
error::Result<void> add_column_heading_rows(std::span<const std::string> paragraphs,
                                            std::span<const std::vector<std::string>> cells,
                                            ParagraphDetections& lists, std::span<const std::string> excluded,
                                            bool day_first);

// One flat record per detection, in paragraph order; index = position.
std::vector<FlatDetection> flatten(ParagraphDetections lists);

// Drops model readings in heading paragraphs and records with an excluded label (renumbering only when
// one went), and the whole detections with an excluded label.
void filter_headings_and_excluded(std::vector<FlatDetection>& detections, const std::vector<bool>& headings,
                                  std::span<const std::string> excluded,
                                  std::vector<detect::Detection>& whole);

// An address rule hit and whether a person hit of the model overlaps it.
struct Shield {
  std::uint64_t para = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool overlapped = false;
};

// The shields of the address rule hits; every record with a shield's paragraph and range takes its
// flag. `model_hits` is empty when the model did not run.
std::vector<Shield> apply_shields(std::vector<FlatDetection>& detections, bool model_ran,
                                  std::span<const Hits> model_hits);

// Runs an engine step over copies of the records' detections and writes each copy back.
template <typename Step>
void on_engine_detections(std::vector<FlatDetection>& detections, Step&& step) {
  std::vector<detect::Detection> copies;
  copies.reserve(detections.size());
  for (const FlatDetection& d : detections) copies.push_back(d.detection);
  step(copies);
  for (std::size_t i = 0; i < detections.size() && i < copies.size(); ++i)
    detections[i].detection = std::move(copies[i]);
}

// The record's detection with its identity text (the piece's text when it has a piece).
detect::Detection identity_det(const FlatDetection& detection);

// Clears the weak flag of every record but those from a stop item, role term or lower-case word.
void tick_all(std::vector<FlatDetection>& detections);

// The indices ticked by default: every record whose identity text is that of a record that is not weak.
std::set<std::uint64_t> default_selection(std::span<const FlatDetection> detections);

}  // namespace pipeline
