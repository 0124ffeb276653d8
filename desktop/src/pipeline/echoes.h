// Echoes: a value detected once is replaced wherever else it stands. `add_echoes` picks one source per
// distinct detected text, echoes the sources across the line breaks of each part of the document
// (`cross_break_echoes`), then searches every paragraph for every source as written, declined or in
// English forms, and in capitals, and appends what it accepts as new flat detections with the source's
// label. It never removes or shortens a detection.
//
// Ranges are half-open byte ranges of a paragraph's UTF-8 text, always on character boundaries. Pure
// functions over the caller's data; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/pipeline.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/name_pieces.h"
#include "engine/src/detect.h"
#include "engine/src/lexicon.h"
#include "engine/src/short_forms.h"

namespace pipeline {

// How an occurrence is written.
enum class Form : std::uint8_t { Same = 0, Inflected = 1, Capitals = 2 };

struct Occurrence {
  std::size_t start = 0;
  std::size_t end = 0;
  Form form = Form::Same;
  bool operator==(const Occurrence&) const = default;
};

// Everything the echo step reads besides the flat list. Per-paragraph lists are indexed by paragraph
// and may be shorter (a missing entry reads as false, "body" or no container).
struct EchoInput {
  std::span<const std::string> paragraphs;
  std::span<const detect::Detection> whole;  // the names of the pieces
  std::span<const detect::Detection> extra;  // the extra name forms
  const lexicon::Lexicon* lexicon = nullptr;
  std::vector<bool> file_names;
  std::vector<std::string_view> parts;
  std::span<const Container> containers;
  std::span<const Shield> shields;
  short_forms::GivenNames given_names;  // of the ticked person records
  std::vector<bool> markdown;           // per paragraph: a line of a Markdown text
};

// Appends the echoes to `flat`; when any was made, the list is sorted by (para, start, end), stable,
// and renumbered. Answers whether any was made. When this thread's task is cancelled it stops between
// paragraphs and answers false; the list is then unfit for use.
bool add_echoes(std::vector<FlatDetection>& flat, const EchoInput& input);

// The occurrences of `source` in one paragraph: declined and English forms, then the text as written
// (in a file name: letter case aside), then in capitals. `piece_only` marks the name of pieces that no
// record names, which is searched as written only.
std::vector<Occurrence> echo_forms(const detect::Detection& source, std::string_view paragraph, bool file_name,
                                   bool piece_only, const short_forms::GivenNames& given_names);

// The test of an occurrence glued to word characters: 0 clean, 1 glued but acceptable, 2 rejected.
// `allow` are the paragraph's allow ranges.
std::uint8_t join_verdict(std::span<const std::pair<std::size_t, std::size_t>> allow, bool file_name,
                          std::string_view paragraph, const detect::Detection& source, Form form,
                          std::size_t start, std::size_t end);

// The echo record of an occurrence: the paragraph's own text, the source's label, weak flag and kind;
// score 0.7 and source "inflection" for a declined or English form, else the source's score.
FlatDetection make_echo(const detect::Detection& source, std::string_view paragraph, std::uint64_t para,
                        const Occurrence& occurrence);

}  // namespace pipeline
