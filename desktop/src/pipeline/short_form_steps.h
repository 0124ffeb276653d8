// Short forms of the document's names: an organisation named in full once and then by a short form or
// a term the document defines for it, a person named in full once and then by given name or surname
// alone. Both steps adopt such forms as detections of the same entity: flat detections change in
// place, and forms the document has no detection of are appended to the extra name forms (start and
// end 0; the echo step places them). Run on the detection driver's thread over its own data.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "desktop/src/pipeline.h"
#include "desktop/src/pipeline/name_pieces.h"
#include "engine/src/detect.h"
#include "engine/src/lexicon.h"
#include "engine/src/table_names.h"
#include "vault/src/vault.h"

namespace pipeline {

// Organisation short forms; also turns a short form the document shows to be a person's into a
// person, and trims a model reading that runs on past an organisation name into a role term. A
// listed organisation that the document writes in one letter case alone also gives the short forms of
// its mixed-case writing (the listed term's, when `lexicon` lists it so).
void adopt_short_forms(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                       const vault::MatterState& state, std::vector<detect::Detection>& extra,
                       const lexicon::Lexicon* lexicon = nullptr);

// Person short forms: a given name or surname that stands for exactly one person of the document.
void adopt_person_short_forms(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                              std::vector<detect::Detection>& extra);

// The must-redact persons where the document writes them other than as listed, run after the echoes:
// a Latin surname with its particles after a title, in the possessive, as spouses ("the Falcons'")
// or in capitals, and alone where the document names the person and uses the surname as no ordinary
// word; a Chinese surname before
// a form of address (张先生); a Chinese name with spaces between its characters (张 伟 明). Each is
// placed as a person detection whose piece names the listed person, so it takes that person's
// placeholder; a surname that several listed persons share is placed without a piece. Detections
// strictly inside a placed one are dropped, and nothing is placed over a never-redact term; the list
// is then sorted and renumbered. Of the lexicon's deny terms, those with a person kind are read, and
// Chinese names without a kind. Any deny term of two or more words written with markup between its
// words ("<b>Anna</b> <i>Falcon</i>", "Zofia</p><p>Wrześniewska") is placed word by word, with the
// term's kind as label (else "custom") and the term as identity; the markup is left.
// A Latin surname is also found full-width, and before a Chinese title or form of address ("ＦＡＬＣＯＮ
// 女士"). Over the lines of one part and container (`containers`, `parts`: per paragraph, may be
// empty): the given names on the line before a surname in capitals that opens a line ("Anna" over
// "FALCON"), and a surname broken at its own hyphen at a line's end ("Ms Whitmore-" over "Hayes's"),
// whose two parts are one group. A person whose given name and surname stand in two cells of one table
// row, and a listed surname alone under a surname or name heading (`table_names::SplitNames`), is
// placed cell by cell; `cells` is by paragraph, empty where the document has no Office tables.
void place_listed_persons(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                          const lexicon::Lexicon& lexicon, std::span<const Container> containers = {},
                          std::span<const std::string_view> parts = {},
                          std::span<const table_names::CellPlace> cells = {});

}  // namespace pipeline
