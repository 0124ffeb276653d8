#include "desktop/src/pipeline/doc_steps.h"

// One function holds the order; every step changes the flat list in place. The whole detections of
// the pieces and the extra name forms live only during the call; the echo step is the only one that
// reorders the list.

#include <algorithm>
#include <cassert>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "desktop/src/pipeline/ahead.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/echoes.h"
#include "desktop/src/pipeline/person_cues.h"
#include "desktop/src/pipeline/short_form_steps.h"
#include "desktop/src/progress.h"
#include "desktop/src/word_tests.h"
#include "engine/src/alias.h"
#include "engine/src/doclang.h"
#include "engine/src/inflections.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

using detect::Detection;
using detect::SourceCase;

bool same_class(std::string_view a, std::string_view b) {
  const alias::EntityClass ca = alias::label_class(a), cb = alias::label_class(b);
  return ca == cb;  // value classes carry their label, so they compare by label
}

}  // namespace

void adopt_capital_forms(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                         std::span<const Detection> extra) {
  std::unordered_map<std::string, Detection> keys;
  const auto offer = [&](const Detection& d) {
    const SourceCase s = d.source.which;
    if (d.weak || d.label == "DATE" || s == SourceCase::CodeName || s == SourceCase::RoleTerm) return;
    if (auto key = inflections::capitals(d.text)) keys.try_emplace(std::move(*key), d);
  };
  for (const FlatDetection& d : flat)
    if (!d.piece) offer(d.detection);
  for (const Detection& d : extra) offer(d);
  if (keys.empty()) return;
  for (FlatDetection& f : flat) {
    Detection& d = f.detection;
    if (f.piece || d.source.which == SourceCase::UserList || d.source.which == SourceCase::OverlayList) continue;
    const auto it = keys.find(d.text);
    if (it == keys.end()) continue;
    const Detection& k = it->second;
    if (!d.weak && same_class(d.label, k.label)) continue;
    const bool in_run = f.para < paragraphs.size() && inflections::in_capitals_run(paragraphs[f.para], d.start, d.end);
    if (inflections::short_name(k.text) && !in_run) continue;
    d.label = k.label;
    d.weak = false;
    d.score = std::max(d.score, k.score);
    const SourceCase ks = k.source.which;
    d.source = ks == SourceCase::ShortForm || ks == SourceCase::PersonShortForm ? k.source
                                                                                : detect::DetectionSource(SourceCase::Uppercase);
  }
}

void run_name_steps(std::vector<FlatDetection>& flat, const NameStepsInput& in) {
  static const vault::MatterState NO_STATE;
  static const lexicon::Lexicon NO_LEXICON;
  const vault::MatterState& state = in.state ? *in.state : NO_STATE;
  const lexicon::Lexicon& lexicon = in.lexicon ? *in.lexicon : NO_LEXICON;
  // The document's language, read while steps 1 to 6 run.
  Ahead<bool> polish([paragraphs = in.paragraphs] { return doclang::reads_polish(paragraphs); },
                     in.paragraphs.size() >= AHEAD_PARAGRAPHS);

  // 1. Pieces.
  std::vector<Detection> whole = mark_pieces(flat, in.crossing, lexicon, in.containers);
  // 2. Filters.
  filter_headings_and_excluded(flat, in.headings, in.excluded, whole);
  // 3. One class per name.
  adopt_one_class(state, flat, whole);
  // 4. Shields.
  const std::vector<Shield> shields = apply_shields(flat, in.model_ran, in.model_hits);
  // 5. Identity lines.
  on_engine_detections(flat, [](std::vector<Detection>& d) { detect::adopt_identity(d, THRESHOLDS); });
  // 6. The names the matter holds, by initials.
  const HeldIndex held = held_by_initials(state);
  const HeldFormsTest held_forms = [&held](const alias::EntityClass& cls, std::string_view text,
                                           const NameContext& context) {
    return !held_forms_of(held, cls, text, context).empty();
  };
  // 7. The matter's names.
  const NameContext context{ticked_given_names(flat), polish.get()};
  for (FlatDetection& d : flat) {
    const std::string text(d.name());
    adopt_matter_names(state, held_forms, context, d.detection, text);
  }
  for (Detection& d : whole) {
    const std::string text = d.text;
    adopt_matter_names(state, held_forms, context, d, text);
  }
  if (progress::cancelled()) return;
  // 8-9. Short forms.
  std::vector<Detection> extra;
  adopt_short_forms(flat, in.paragraphs, state, extra, &lexicon);
  adopt_person_short_forms(flat, in.paragraphs, extra);
  if (progress::cancelled()) return;
  // 10. Held names the document contains.
  const HeldNameOf held_name = [&state](const alias::EntityClass& cls, std::string_view key_name,
                                        std::string_view written) {
    return pipeline::held_name(state.merge_decisions, cls, key_name, written);
  };
  matter_models(state, held_name, flat, in.paragraphs, extra);
  if (progress::cancelled()) return;
  // 11. Capitalised forms.
  adopt_capital_forms(flat, in.paragraphs, extra);
  if (progress::cancelled()) return;
  // 12. Inflections.
  adopt_inflections(flat, in.paragraphs, extra);
  if (progress::cancelled()) return;
  // 13. Echoes. A must-redact term that no paragraph holds as written is looked for as one too: a
  // hard-wrapped text breaks it over two lines ("Mrs Zofia" and "Wrzesniewska of Warsaw"), and a
  // person's name may stand only declined ("z Zofią Wrześniewską").
  {
    std::unordered_set<std::string_view> found;
    for (const FlatDetection& f : flat) found.insert(f.detection.text);
    for (const auto& [term, kind] : lexicon.deny_entries()) {
      if (found.contains(term)) continue;
      Detection d;
      d.text = term;
      d.label = kind ? *kind : "custom";
      d.score = 1.0f;
      d.source = SourceCase::UserList;
      d.kind = detect::DetectionKind::MustRedact;
      extra.push_back(std::move(d));
    }
  }
  EchoInput echo;
  echo.paragraphs = in.paragraphs;
  echo.whole = whole;
  echo.extra = extra;
  echo.lexicon = &lexicon;
  echo.file_names = in.file_names;
  echo.parts = in.parts;
  echo.markdown = in.markdown;
  echo.containers = in.containers;
  echo.shields = shields;
  echo.given_names = ticked_given_names(flat);
  add_echoes(flat, echo);
  if (progress::cancelled()) return;  // the caller drops the list
  // The must-redact persons as the document writes them besides their listed form: a surname after a
  // title, in the possessive or in capitals, whatever else the document holds; a Chinese name spaced
  // out or its surname before a form of address. After the echoes, so that a surname that is also an
  // ordinary word is taken only where it names the person.
  place_listed_persons(flat, in.paragraphs, lexicon, in.containers, in.parts, in.table_cells);
  // 14. Weak persons holding a sure one.
  tick_person_containers(flat);
  // 15. Split parts.
  settle_parts(flat);
  // 16. Lexicon labels.
  on_engine_detections(flat, [](std::vector<Detection>& d) { detect::adopt_lexicon_labels(d); });

  assert(!name_steps_fault(flat, in.paragraphs) && "name steps left the list unsound");
}

std::optional<std::string> name_steps_fault(std::span<const FlatDetection> flat,
                                            std::span<const std::string> paragraphs) {
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatDetection& d = flat[i];
    if (d.index != i) return "index " + std::to_string(d.index) + " at position " + std::to_string(i);
    if (i > 0) {
      const FlatDetection& p = flat[i - 1];
      if (std::tie(p.para, p.detection.start, p.detection.end) > std::tie(d.para, d.detection.start, d.detection.end))
        return "position " + std::to_string(i) + " out of order";
    }
    if (d.para >= paragraphs.size()) return "position " + std::to_string(i) + " names no paragraph";
    const std::string_view text = paragraphs[d.para];
    if (d.detection.start > d.detection.end || !unicode::is_char_boundary(text, d.detection.start) ||
        !unicode::is_char_boundary(text, d.detection.end)) {
      return "position " + std::to_string(i) + " off its paragraph's characters";
    }
  }
  return std::nullopt;
}

}  // namespace pipeline
