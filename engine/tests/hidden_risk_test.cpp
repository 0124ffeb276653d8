#include "engine/src/hidden_risk.h"

#include <gtest/gtest.h>

namespace {

using namespace hidden_risk;

TEST(HiddenRisk, KindNamesFollowTheKindCodes) {
  const struct {
    std::uint8_t code;
    HiddenCategory kind;
    std::string_view name;
  } cases[] = {
      {0, METADATA, "metadata"},
      {1, CUSTOM_PROPERTIES, "custom_properties"},
      {2, COMMENTS, "comments"},
      {3, TRACKED_CHANGES, "tracked_changes"},
      {4, HIDDEN_TEXT, "hidden_text"},
      {5, FIELD_CODE, "field_code"},
      {6, EMBEDDED_OBJECT, "embedded_object"},
      {7, HIDDEN_SHEET, "hidden_sheet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint8_t>(c.kind), c.code) << c.name;
    EXPECT_EQ(kind_name(c.code), c.name) << int{c.code};
  }
  // No other code is made; one read from outside falls back to the first name.
  EXPECT_EQ(kind_name(8), "metadata");
  EXPECT_EQ(kind_name(255), "metadata");
}

}  // namespace
