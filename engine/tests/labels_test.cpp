#include "engine/src/labels.h"

#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(LabelWord, PicksRowAndLanguage) {
  const struct Case {
    std::string_view code, language, word;
  } cases[] = {
      {"person", "fr", "Personne"},
      {"person", "de", "Person"},  // any other language reads English
      {"person", "", "Person"},
      {"Person", "en", "other category"},  // codes are case-sensitive
      {"IBAN", "zh", "账号"},
      {"CREDIT_CARD", "zh", "账号"},
      {"", "es", "otra categoría"},
      {"", "zh", "其他类别"},
      {"SG_NRIC_KEYWORD", "es", "Número de identidad"},
      {"location", "en", "Address"},  // the model's label joins the address row
      {"LOCATION", "en", "Location"},
      {"LOCATION", "fr", "Lieu"},
      {"TW_CASE_NUMBER", "fr", "Numéro de dossier"},
      {"HEALTH_CONDITION", "es", "Información de salud"},
      {"SSN ", "en", "other category"},  // no trimming
  };
  for (const Case& c : cases)
    EXPECT_EQ(labels::label_word(c.code, c.language), c.word) << c.code << "/" << c.language;
}

}  // namespace
