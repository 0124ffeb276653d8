// The document-wide name steps of detection, in their fixed order: pieces, filters, one class per
// name, shields, identity lines, the matter's names, short forms, capitalised forms, inflections,
// echoes, person containers, split parts and lexicon labels. Each step sees the results of all steps
// before it. The capitalised-forms step lives here; the others live in their own modules.
//
// Ranges are byte ranges of the flat records' paragraphs. Runs on the caller's thread over its own
// data; the matter state is only read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/pipeline.h"
#include "desktop/src/pipeline/matter_names.h"
#include "desktop/src/pipeline/name_pieces.h"
#include "desktop/src/pipeline/ner_line.h"
#include "engine/src/detect.h"
#include "engine/src/lexicon.h"
#include "engine/src/table_names.h"
#include "vault/src/vault.h"

namespace pipeline {

// What the driver hands the name steps besides the flat list. Per-paragraph lists may be empty
// where a view does not apply to the format.
struct NameStepsInput {
  const vault::MatterState* state = nullptr;
  std::span<const std::string> paragraphs;
  std::span<const CrossingHit> crossing;
  const lexicon::Lexicon* lexicon = nullptr;
  std::span<const std::string> excluded;
  std::vector<bool> headings;
  bool model_ran = false;
  std::span<const Hits> model_hits;  // per paragraph; empty without a model
  std::vector<Container> containers;
  std::vector<bool> file_names;
  std::vector<std::string_view> parts;
  std::vector<bool> markdown;  // per paragraph: a line of a Markdown text
  std::vector<table_names::CellPlace> table_cells;  // per paragraph: its place in an Office table
};

// Runs the steps in order over `flat`. Afterwards the list is sorted by (para, start, end) when the
// echo step appended, and every index equals its position. When this thread's task is cancelled the
// steps stop between paragraphs or between steps and leave a list unfit for use.
void run_name_steps(std::vector<FlatDetection>& flat, const NameStepsInput& input);

// The capitalised-forms step: a record without a piece whose text is the capitals form of a sure name
// (a record without a piece, then an extra form) takes that name's label and is no longer weak; one of
// a name of fewer than four letters only inside a run of capitalised words. Records from the user's or
// the overlay's list are left alone.
void adopt_capital_forms(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                         std::span<const detect::Detection> extra);

// What is wrong with the list after the name steps: not sorted by (para, start, end), an index that is
// not its position, or a range off its paragraph's character boundaries; none when it is sound.
std::optional<std::string> name_steps_fault(std::span<const FlatDetection> flat,
                                            std::span<const std::string> paragraphs);

}  // namespace pipeline
