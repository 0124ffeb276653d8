// A rule overlay: a client's additions to the active rule pack. For now the parts that feed the term
// lexicon: the known organisations with their short forms, the defined terms and the allow terms.
//
// Texts are held as written (untrimmed). An overlay is a plain value; its const functions may run on
// any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/src/lexicon.h"

namespace overlay {

// An organisation the overlay names for redaction.
struct KnownOrg {
  std::string name;
  std::string kind;                       // "org"
  std::optional<std::string> short_form;  // a short form of the name
  std::string source;                     // where the entry comes from
};

// A term defined in the client's documents.
struct DefinedTerm {
  std::string term;
  std::optional<std::string> means;
  std::optional<std::string> source;
};

struct Overlay {
  std::vector<std::string> allow_terms;
  std::vector<KnownOrg> known_orgs;
  std::vector<DefinedTerm> defined_terms;

  // The overlay's part of the lexicon in force (lexicon::Lexicon::overlay): each organisation's name,
  // then its short form, organisation after organisation, then each defined term, all trimmed and of
  // kind "organization"; and the allow terms, trimmed. Never fails; blank terms are dropped.
  lexicon::Lexicon lexicon() const;
};

}  // namespace overlay
