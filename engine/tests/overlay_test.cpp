#include "engine/src/overlay.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(OverlayLexicon, NamesShortFormsAndDefinedTermsTrimmed) {
  overlay::Overlay o;
  o.known_orgs = {{" Acme Holdings ", "org", " Acme ", "client"}, {"Bolt AG", "org", std::nullopt, "client"}};
  o.defined_terms = {{"\tthe Purchaser ", "Acme Holdings", std::nullopt}};
  o.allow_terms = {" Smith ", "  "};
  const lexicon::Lexicon lx = o.lexicon();
  const std::map<std::string, std::optional<std::string>> want = {{"Acme Holdings", "organization"},
                                                                  {"Acme", "organization"},
                                                                  {"Bolt AG", "organization"},
                                                                  {"the Purchaser", "organization"}};
  EXPECT_EQ(lx.overlay_deny(), want);
  EXPECT_EQ(lx.overlay_allow_terms(), std::vector<std::string>{"Smith"});
  EXPECT_TRUE(lx.deny().empty() && lx.allow().empty() && lx.kinds().empty());
}

TEST(OverlayLexicon, EmptyOverlayGivesAnEmptyLexicon) {
  EXPECT_TRUE(overlay::Overlay{}.lexicon() == lexicon::Lexicon());
}

}  // namespace
