#include "engine/src/hidden_risk.h"

#include <gtest/gtest.h>

namespace {

TEST(HiddenRisk, KindNamesFollowTheKindCodes) {
  const char* names[] = {"metadata",    "custom_properties", "comments",        "tracked_changes",
                         "hidden_text", "field_code",        "embedded_object", "hidden_sheet"};
  for (std::uint8_t kind = 0; kind < 8; ++kind) EXPECT_EQ(hidden_risk::kind_name(kind), names[kind]);
  EXPECT_EQ(hidden_risk::kind_name(hidden_risk::HIDDEN_SHEET), "hidden_sheet");
}

}  // namespace
