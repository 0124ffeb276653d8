// Generates engine/src/letter_pairs.tsv: how often each pair of neighbouring letters occurs in the
// words of each language that the Western and Central European code pages serve.
//
// Build and run (ICU 72, the engine's own dependency, is the only input):
//   g++ -std=c++2b -O2 tools/gen_letter_pairs.cpp -o /tmp/gen_letter_pairs $(pkg-config --cflags --libs icu-i18n icu-uc)
//   /tmp/gen_letter_pairs > engine/src/letter_pairs.tsv
//
// The text of a language is what ICU's locale data writes in it: the names of languages, regions,
// scripts, currencies, months, weekdays, time zones and their cities, units of measure with counts,
// and numbers 0..2999 spelled out. Words are lower-cased; a letter outside a-z and U+00DF..U+017F
// ends a word. A pair is two letters, or a word's edge ("_") and its first or last letter. Pairs
// seen fewer than MIN_COUNT times are left out. Same ICU data, same bytes out.
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/rbnf.h>
#include <unicode/tznames.h>
#include <unicode/ucurr.h>
#include <unicode/uloc.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>
#include <unicode/timezone.h>
#include <unicode/strenum.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr long MIN_COUNT = 2;
constexpr const char* LANGUAGES[] = {"en", "fr", "es", "pt", "it", "de", "nl", "ca", "sv", "da",
                                     "pl", "cs", "sk", "sl", "hr", "hu", "ro"};

bool is_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0x17F && c != 0xF7); }

struct Counter {
  std::map<std::pair<UChar32, UChar32>, long> pairs;
  void add(const icu::UnicodeString& text, const icu::Locale& locale) {
    icu::UnicodeString lower(text);
    lower.toLower(locale);
    UChar32 prev = '_';
    for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
      UChar32 c = lower.char32At(i);
      if (!is_letter(c)) c = '_';
      if (c != '_' || prev != '_') ++pairs[{prev, c}];
      prev = c;
    }
    if (prev != '_') ++pairs[{prev, '_'}];
  }
};

void put_utf8(std::string& out, UChar32 c) {
  icu::UnicodeString s(c);
  s.toUTF8String(out);
}

void gather(const char* language, Counter& counter) {
  const icu::Locale locale(language);
  UErrorCode status = U_ZERO_ERROR;
  for (const char* const* l = uloc_getISOLanguages(); *l; ++l) {
    icu::UnicodeString name;
    icu::Locale(*l).getDisplayLanguage(locale, name);
    if (name != icu::UnicodeString(*l)) counter.add(name, locale);
  }
  for (const char* const* r = uloc_getISOCountries(); *r; ++r) {
    icu::UnicodeString name;
    icu::Locale("", *r).getDisplayCountry(locale, name);
    counter.add(name, locale);
  }
  for (int s = 0; s < USCRIPT_CODE_LIMIT; ++s) {
    const char* code = uscript_getShortName(static_cast<UScriptCode>(s));
    if (!code) continue;
    icu::UnicodeString name;
    icu::Locale(("und_" + std::string(code)).c_str()).getDisplayScript(locale, name);
    if (name != icu::UnicodeString(code)) counter.add(name, locale);
  }
  if (UEnumeration* currencies = ucurr_openISOCurrencies(UCURR_COMMON | UCURR_NON_DEPRECATED, &status)) {
    const char* code;
    while ((code = uenum_next(currencies, nullptr, &status)) != nullptr) {
      UChar iso[4];
      for (int k = 0; k < 4; ++k) iso[k] = static_cast<UChar>(code[k]);
      UBool is_choice = false;
      int32_t len = 0;
      UErrorCode st = U_ZERO_ERROR;
      const UChar* name = ucurr_getName(iso, language, UCURR_LONG_NAME, &is_choice, &len, &st);
      if (U_SUCCESS(st)) counter.add(icu::UnicodeString(name, len), locale);
      for (const char* plural : {"one", "few", "many", "other"}) {
        st = U_ZERO_ERROR;
        const UChar* p = ucurr_getPluralName(iso, language, &is_choice, plural, &len, &st);
        if (U_SUCCESS(st)) counter.add(icu::UnicodeString(p, len), locale);
      }
    }
    uenum_close(currencies);
  }
  status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    using S = icu::DateFormatSymbols;
    for (auto context : {S::FORMAT, S::STANDALONE}) {
      int32_t n = 0;
      const icu::UnicodeString* months = symbols.getMonths(n, context, S::WIDE);
      for (int32_t k = 0; k < n; ++k) counter.add(months[k], locale);
      const icu::UnicodeString* days = symbols.getWeekdays(n, context, S::WIDE);
      for (int32_t k = 0; k < n; ++k) counter.add(days[k], locale);
    }
  }
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZoneNames> zones(icu::TimeZoneNames::createInstance(locale, status));
  std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
  if (U_SUCCESS(status)) {
    const icu::UnicodeString* id;
    while ((id = ids->snext(status)) != nullptr && U_SUCCESS(status)) {
      icu::UnicodeString name;
      zones->getExemplarLocationName(*id, name);
      counter.add(name, locale);
      for (auto type : {UTZNM_LONG_GENERIC, UTZNM_LONG_STANDARD, UTZNM_LONG_DAYLIGHT}) {
        zones->getDisplayName(*id, type, 0, name);
        counter.add(name, locale);
      }
    }
  }
  status = U_ZERO_ERROR;
  const int32_t units = icu::MeasureUnit::getAvailable(nullptr, 0, status);
  std::vector<icu::MeasureUnit> all(static_cast<std::size_t>(units));
  status = U_ZERO_ERROR;
  icu::MeasureUnit::getAvailable(all.data(), units, status);
  icu::MeasureFormat format(locale, UMEASFMT_WIDTH_WIDE, status);
  if (U_SUCCESS(status)) {
    for (const icu::MeasureUnit& unit : all) {
      for (int count : {1, 2, 5}) {
        UErrorCode st = U_ZERO_ERROR;
        icu::UnicodeString text;
        icu::FieldPosition pos;
        format.formatMeasures(new icu::Measure(icu::Formattable(count), unit.clone(), st), 1, text, pos, st);
        if (U_SUCCESS(st)) counter.add(text, locale);
      }
    }
  }
  status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat spell(icu::URBNF_SPELLOUT, locale, status);
  if (U_SUCCESS(status)) {
    for (int n = 0; n < 3000; ++n) {
      icu::UnicodeString text;
      spell.format(n, text);
      counter.add(text, locale);
    }
  }
}

}  // namespace

int main() {
  std::printf("# Generated by tools/gen_letter_pairs.cpp from ICU's locale data; do not edit.\n");
  std::printf("# How often two letters stand side by side in the words of a language, lower-cased.\n");
  std::printf("# Columns: language (ISO 639-1), pair (two letters; \"_\" is a word's edge), count.\n");
  std::printf("# Each language's first row, pair \"__\", holds its total count of pairs.\n");
  for (const char* language : LANGUAGES) {
    Counter counter;
    gather(language, counter);
    long total = 0;
    for (const auto& [pair, n] : counter.pairs) total += n;
    std::printf("%s\t__\t%ld\n", language, total);
    for (const auto& [pair, n] : counter.pairs) {
      if (n < MIN_COUNT) continue;
      std::string text;
      put_utf8(text, pair.first);
      put_utf8(text, pair.second);
      std::printf("%s\t%s\t%ld\n", language, text.c_str(), n);
    }
  }
}
