// Overlays: a small JSON file, made for one client or practice area, that adjusts the active rule pack
// without replacing it. It adds rules, suppresses base rules by id, names organisations to redact
// (with short forms), lists terms defined in the client's documents and never-redact terms, and adds
// words after which a project code name follows.
//
// `Overlay::from_json` reads and validates an overlay strictly (unlisted, missing or repeated keys
// fail, in the overlay and in its nested objects alike). `Overlay::apply_to_pack` merges it into a
// base pack's JSON text and returns the merged pack text (compact, keys in ascending byte order),
// which is checked to compile. The program only reads overlays; it never writes one.
//
// Texts are held as written (not trimmed); the feeds for the lexicon and the code-name openers trim
// them. Every function is pure and thread-safe; failures are returned as `OverlayError`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/json_read.h"
#include "engine/src/lexicon.h"

namespace overlay {

struct KnownOrg {
  std::string name;
  std::string kind;                       // must be "org"
  std::optional<std::string> short_form;  // the JSON key "short"
  std::string source;
};

struct DefinedTerm {
  std::string term;
  std::optional<std::string> means;   // read and otherwise ignored
  std::optional<std::string> source;  // read and otherwise ignored
};

struct OverlayError {
  enum class Kind : std::uint8_t { Parse, Invalid, BaseMismatch, SuppressesMissing, AddsExisting, Compile };
  Kind kind = Kind::Parse;
  std::string detail;      // reader's error, validation text, base_version as written, rule id, compile text
  std::string pack_version;  // BaseMismatch: the base pack's version

  // "overlay parse error: …", "overlay: …", "overlay needs base rule pack … ; this one is …",
  // "overlay suppresses rule R, which the base rule pack does not have",
  // "overlay adds rule R, which the base rule pack already has", "overlay rules do not compile: …"
  std::string message() const;
};

template <typename T>
using Result = std::expected<T, OverlayError>;

struct Overlay {
  std::string id;
  std::string version;
  std::string base_version;  // "0.22.0" for that exact version, ">=0.22.0" for it or later
  std::optional<std::string> description;
  std::vector<std::string> add_rules;  // each the JSON text of a rule object, as written
  std::vector<std::string> suppress_rule_ids;
  std::vector<std::string> allow_terms;
  std::vector<KnownOrg> known_orgs;
  std::vector<std::string> code_name_openers;  // as written; see overlay::code_name_openers
  std::vector<DefinedTerm> defined_terms;

  // Reads and validates an overlay text: Parse for any reading fault, Invalid for the first rule it
  // breaks (slug id, non-blank version, version or >=version base, known organisations, defined and
  // allow terms, one-word openers, add_rules entries that read as rules).
  static Result<Overlay> from_json(std::string_view text);

  // Success when the base pack's version satisfies base_version; BaseMismatch otherwise (also when
  // either is not a dotted version).
  Result<void> check_base(std::string_view pack_version) const;

  // The merged pack text of a base pack text: the base check, then the suppressed rules removed and
  // the added rules appended, written compactly with the keys of every object in ascending byte
  // order, and compiled to prove it compiles. Never fails with Invalid.
  Result<std::string> apply_to_pack(std::string_view base_pack_json) const;

  // The overlay's part of the lexicon in force (lexicon::Lexicon::overlay): each organisation's name,
  // then its short form, organisation after organisation, then each defined term, all trimmed and of
  // kind "organization"; and the allow terms, trimmed. Never fails; blank terms are dropped.
  lexicon::Lexicon lexicon() const;
};

// The dotted numbers of a version text (trimmed; each piece an unsigned 64-bit decimal with an optional
// leading "+"); none when any piece is not one. "0.22.0" gives 0, 22, 0; "0.22.0-rc1" gives none.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text);

// The overlay's code-name openers, trimmed and lower-cased, in order: what
// stoplist::set_overlay_code_name_openers takes when the overlay becomes active.
std::vector<std::string> code_name_openers(const Overlay& overlay);

}  // namespace overlay
