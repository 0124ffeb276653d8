// Paragraph detection: turns the text of one paragraph into merged redaction candidates.
//
// Every finding is one `Detection`: a span of the paragraph with a category label, a score, the
// reason it exists (`DetectionSource`), a doubt flag and the kind of maker that produced it. The
// makers are the compiled rule pack (rules.h), the organisation rows cut from `CN_ORG_SUFFIX` hits,
// bank accounts, the role captures of the honorific engine, the must-redact terms of the lexicon,
// the entity model's hits and the code names of the stop list. `compose_with_firms` runs them all,
// cleans the candidates up and merges overlapping ones into non-overlapping winners.
//
// Positions are byte offsets into the paragraph's UTF-8 text, half-open, on character boundaries.
// The makers scan the traditional-to-simplified fold of the paragraph (zhconv::t2s_normalize),
// which keeps every offset, and every detection's text is cut from the paragraph as passed in.
//
// Nothing here keeps state between calls: detections move between the calls as owned lists, every
// table is built once and read-only after, and every function may run on any thread at once.
// Rule matching runs in linear time; a budget of detection that a paragraph exhausts fails with
// that budget's error (ErrorCode::Limit) rather than yielding "nothing found".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/error.h"
#include "engine/src/honorifics.h"
#include "engine/src/lexicon.h"
#include "engine/src/rules.h"

namespace detect {

// Which maker produced a detection. Merging ranks ties in its own order.
enum class DetectionKind : std::uint8_t { RuleMatch, ModelReading, RoleCapture, MustRedact };

// Why a detection exists, in this order.
enum class SourceCase : std::uint8_t {
  RulePattern,
  UserList,
  OverlayList,
  Model,
  RoleAndModel,   // an unjudged role capture that a model person hit vouches for
  RoleOnly,       // an unjudged role capture without such a hit
  JudgedCapture,  // a role capture with a verdict; carries model_vouched
  DateShift,
  Echo,
  IdentityLine,
  ShortForm,
  HoldsName,
  Inflection,
  PersonShortForm,
  Uppercase,
  StopItem,
  CodeName,
  Location,
  RoleTerm,
  LowerCaseWord,
  Matter,
  BankName,
  ColumnHeading,
};

struct DetectionSource {
  SourceCase which = SourceCase::RulePattern;
  bool model_vouched = false;  // read only for JudgedCapture

  DetectionSource() = default;
  DetectionSource(SourceCase c) : which(c) {}  // NOLINT: a plain case converts implicitly
  static DetectionSource judged_capture(bool vouched) {
    DetectionSource s(SourceCase::JudgedCapture);
    s.model_vouched = vouched;
    return s;
  }
  bool operator==(const DetectionSource&) const = default;
};

// The word kind of a role capture without a verdict.
inline constexpr std::uint8_t NO_WORD_KIND = 255;

struct Detection {
  std::string text;  // the paragraph's bytes [start, end) for everything made here
  std::string label;
  std::size_t start = 0;
  std::size_t end = 0;
  float score = 0;
  DetectionSource source;
  std::uint8_t word_kind = NO_WORD_KIND;  // a role capture's verdict 0..6; meaningless for other kinds
  bool weak = false;
  DetectionKind kind = DetectionKind::RuleMatch;

  bool operator==(const Detection&) const = default;
};

// The code the review shows for a detection's source: "rule_pattern", "rule_checked" (score of 0.9
// or more), "rule_loose" (weak), "model", "model_sure", "model_weak", "model_vouched", a word kind
// name for a judged capture, "identity_line", "column_heading", ...
std::string_view basis_code(const Detection& d);
// The name of a role capture's word kind: "prose_word", "whole_word", "opener_phrase",
// "opener_word", "modal_verb", "role_side", "not_surname"; empty for any other value.
std::string_view word_kind_name(std::uint8_t kind);

// An entity-model hit handed to detection; offsets into the paragraph's text.
struct ExternalNerHit {
  std::string label;  // the model's own label: "person", "organization", "address", ...
  std::size_t start = 0;
  std::size_t end = 0;
  float score = 0;
};

struct DetectThresholds {
  float model_min = 0.6f;      // a model reading below it is weak; a person hit vouches from it up
  float rule_min = 0.5f;       // a rule hit or organisation row below it is weak
  float sure_score = 0.97f;    // sure captures, vouched unjudged captures, adopt_identity's floor
  float likely_score = 0.75f;  // unvouched unjudged captures, vouched judged captures
  float doubt_score = 0.35f;   // unvouched judged captures (weak)
};

// A rule hit whose value follows a keyword: the detection covers only [value_start, value_end).
struct KeywordValue {
  std::string rule_id;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  std::size_t keyword_start = 0;  // the hit's start before it moved to the value

  bool operator==(const KeywordValue&) const = default;
};

// ---- Detections from model hits, and the document-wide passes ----

// The detection of an entity-model hit on text[start, end). `normalized` is the fold of `text`;
// both offsets lie on character boundaries of both. The tests, first that applies: stop item
// (a person hit on a form of address, `stop_forced`, or a stop item in context) weak; code name
// ("CODENAME"); place ("LOCATION", unless a person hit names a place that is also a person's name);
// role term (in context when `span_as_found`, else on its own) weak; generic organisation weak;
// score below `model_min` weak; an organisation or address all in lower case weak; else plain.
Detection model_detection(std::string_view text, std::string_view normalized, std::size_t start,
                          std::size_t end, std::string_view label, float score, float model_min,
                          bool stop_forced, bool span_as_found);

// Every "person" detection that is weak or scores below 0.9 and whose text is the text of an
// identity-line detection becomes a sure identity-line detection (score at least `sure_score`).
void adopt_identity(std::vector<Detection>& detections, const DetectThresholds& thresholds);
// Every detection labelled "custom" takes the label of the last other detection with its text.
void adopt_lexicon_labels(std::vector<Detection>& detections);

// ---- Organisation names from CN_ORG_SUFFIX hits (on the folded text) ----

struct OrgHit {
  std::size_t from = 0;          // the leftmost place the name may begin
  std::size_t end = 0;           // end of the match, or of matches joined together
  std::size_t extended_end = 0;  // end plus a directly following company form or branch suffix
  double confidence = 0;
  bool operator==(const OrgHit&) const = default;
};

struct OrgRow {
  std::size_t start = 0;
  std::size_t end = 0;
  bool generic = false;
  bool operator==(const OrgRow&) const = default;
};

struct OrgContext {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // name captures of the paragraph
  std::span<const ExternalNerHit> model_hits;              // borrowed; may be empty
};

// Nested organisation cuts beyond this depth fail with ErrorCode::Limit.
inline constexpr std::size_t MAX_ORG_NESTING = 64;
// An organisation hit (glued matches joined) longer than this fails with ErrorCode::Limit: finding
// where its name begins costs time that grows with the square of its length. One match is at most
// 26 characters (78 bytes); this leaves room for a chain of a dozen glued matches.
inline constexpr std::size_t MAX_ORG_ROW_BYTES = 1024;

// The CN_ORG_SUFFIX hits of text[from, to), glued matches joined, with the company form or branch
// suffix that directly follows each. Fails when the rule's search budget runs out.
error::Result<std::vector<OrgHit>> org_rule_hits(std::string_view text, const rules::CompiledPack& pack,
                                                 std::size_t from, std::size_t to);
// Appends the rows of one hit to `rows`: the rows of organisations found in front of the name
// first, then the row of the hit itself, whose start skips the party words, phrases, verbs and
// prepositions the greedy match swallowed. Fails when a search budget runs out, the cuts nest
// deeper than MAX_ORG_NESTING or a hit is longer than MAX_ORG_ROW_BYTES.
error::Result<void> org_rule_rows(std::string_view text, const rules::CompiledPack& pack, const OrgHit& hit,
                                  const OrgContext& context, std::vector<OrgRow>& rows);
// The name keeps a distinctive part once its suffixes (and industry words in front of a company
// form) are taken off: a lead of two or more characters, a generic lead, or a unique court.
bool org_names_one(std::string_view name);
// The name ends with an organisation suffix and names no particular organisation: a bare suffix,
// a generic lead (该公司), a court named by place (当地人民法院), or a role term.
bool is_generic_org(std::string_view name);
// The Polish firm names of a paragraph: PL_ORG_SUFFIX matches and the texts of organisation model
// hits that take Polish case endings, sorted and distinct. Fails when the search budget runs out.
error::Result<std::vector<std::string>> firm_names(std::string_view text, const rules::CompiledPack& pack,
                                                   std::span<const ExternalNerHit> model_hits);
// As firm_names, with the PL_ORG_SUFFIX hits they came from: handed to compose_with_firms for the
// same paragraph, they spare it a second search for that rule.
struct FirmScan {
  std::vector<std::string> names;
  std::vector<rules::Hit> pl_org_hits;
};
error::Result<FirmScan> scan_firms(std::string_view text, const rules::CompiledPack& pack,
                                   std::span<const ExternalNerHit> model_hits);

// ---- Composing one paragraph ----

// Where the value of a keyword rule's hit text begins ("SWIFT_BIC", "SG_POSTCODE",
// "REFERENCE_NUMBER", "HEALTH_CONDITION", "SECRET_TOKEN", "SG_NRIC_KEYWORD", "CN_USCC_KEYWORD");
// none for other rules, for a text too short, and when the keyword or the value would be empty.
std::optional<std::size_t> keyword_value_start(std::string_view rule_id, std::string_view hit_text);

// The merged findings of one paragraph, sorted by (start, end). `firms` are the Polish firm names
// of the document (firm_names over every paragraph). Fails only when a search budget runs out.
error::Result<std::vector<Detection>> compose_with_firms(
    std::string_view text, const rules::CompiledPack& pack, const honorifics::HonorificEngine& engine,
    const lexicon::Lexicon& lexicon, std::span<const ExternalNerHit> model_hits,
    const DetectThresholds& thresholds, std::span<const std::string> firms,
    const std::vector<rules::Hit>* pl_org_hits = nullptr);  // scan_firms' hits of this paragraph

// ---- Merging ----

// Non-overlapping winners of overlapping candidates, sorted by (start, end). Candidates that
// overlap form a cluster; the longest member wins (then the higher score, then must-redact, rule,
// capture, model), except that a model reading yields to a strong rule hit or keyword value inside
// it and to a role capture it only cuts into, and a model winner grows over the readings and
// organisation rows it overlaps. With `must_redact` on, must-redact terms are never swallowed: the
// other members are cut around them and merged again with it off. No byte of a term is left out:
// terms that overlap join the longest of them, and a hit kept whole that a term crosses grows over it.
std::vector<Detection> merge_overlapping(std::vector<Detection> candidates,
                                         std::span<const KeywordValue> keyword_values, std::string_view text,
                                         std::string_view normalized, const DetectThresholds& thresholds,
                                         bool must_redact);

// ---- Clean-up steps, in the order compose_with_firms runs them ----

// Removes every candidate, must-redact terms aside, whose text holds no letter or digit.
void drop_texts_without_letters(std::vector<Detection>& candidates);
// Moves PL_ORG_SUFFIX candidates (and the model readings they cut through) off the words in front
// of a known firm name: `firms` and the declining texts of organisation candidates.
void settle_polish_firms(std::vector<Detection>& candidates, std::string_view text,
                         std::span<const std::string> firms);
// Removes candidates inside the lexicon's never-redact ranges, except the user's must-redact terms.
void drop_allowed_spans(std::vector<Detection>& candidates, std::string_view normalized,
                        const lexicon::Lexicon& lexicon);
// Removes a judged capture that a plain model reading overlaps and contradicts.
void yield_doubted_role_captures(std::vector<Detection>& candidates, std::string_view normalized);
// Removes a role capture (identity lines aside) that sits inside a role-term reading or rule row.
void yield_captures_inside_role_terms(std::vector<Detection>& candidates, std::string_view normalized);
// Moves an unjudged role capture onto the first plain person reading whose name its role term heads.
void cut_role_captures_at_model_names(std::vector<Detection>& candidates, std::string_view text,
                                      std::string_view normalized, const honorifics::HonorificEngine& engine);
// Removes a model reading whose letters and digits all lie inside non-weak rule candidates.
void yield_model_readings_the_rules_hold(std::vector<Detection>& candidates);

// A rule candidate as it stood before merging.
struct RecordedRule {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string label;
  float score = 0;
};
// A merged keyword-value detection takes the label and score of the best-scoring rule candidate
// recorded with exactly its span, when that one scored higher.
void relabel_keyword_values(std::vector<Detection>& merged, std::span<const RecordedRule> recorded);

}  // namespace detect
