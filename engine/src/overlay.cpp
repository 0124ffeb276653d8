#include "engine/src/overlay.h"

#include "engine/src/unicode.h"

namespace overlay {

lexicon::Lexicon Overlay::lexicon() const {
  const std::string kind = "organization";
  std::vector<lexicon::DenyEntry> deny;
  for (const KnownOrg& org : known_orgs) {
    deny.emplace_back(std::string(unicode::trim(org.name)), kind);
    if (org.short_form) deny.emplace_back(std::string(unicode::trim(*org.short_form)), kind);
  }
  for (const DefinedTerm& d : defined_terms) deny.emplace_back(std::string(unicode::trim(d.term)), kind);
  std::vector<std::string> allow;
  allow.reserve(allow_terms.size());
  for (const std::string& t : allow_terms) allow.emplace_back(unicode::trim(t));
  return lexicon::Lexicon::overlay(deny, allow);
}

}  // namespace overlay
