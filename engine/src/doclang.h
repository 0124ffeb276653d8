// Document and report language.
//
// Guesses the language a document is written in from its paragraphs (counts of Han characters, Latin
// letters and common function words), tells whether it reads as Polish, resolves the language of the
// redaction report, and parses the report-language setting. Languages are the codes "zh", "en", "es"
// and "fr"; returned codes are constants of the program. Texts are UTF-8. Pure and thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/src/error.h"

namespace doclang {

// "zh" when Han characters are at least as many as Latin letters, else "en", "es" or "fr" by the
// function words (English unless another language clearly leads); none when the paragraphs hold
// neither Han characters nor Latin letters.
std::optional<std::string_view> document_language(std::span<const std::string> paragraphs);
std::optional<std::string_view> document_language(std::span<const std::string_view> paragraphs);

// True when the paragraphs read as Polish: enough Polish diacritic letters, or enough Polish function
// words (also written without diacritics) well ahead of English, Spanish and French ones.
bool reads_polish(std::span<const std::string> paragraphs);
bool reads_polish(std::span<const std::string_view> paragraphs);

// The report-language setting: "auto" or "" give none (automatic); "zh", "en", "es", "fr" give that
// code; anything else (case and blanks count) is an Invalid error whose message ends with the given
// text in double quotes.
error::Result<std::optional<std::string_view>> parse_report_lang(std::string_view text);

// The language of the redaction report: the parsed setting when it names a language (an unparsable
// setting is ignored), else the document's language, else by placeholder style: "mask" gives
// `mask_language`, "label" "en", "label_es" "es", "label_fr" "fr", any other style "zh".
std::string report_language(std::optional<std::string_view> setting, std::string_view style,
                            std::span<const std::string> paragraphs, std::string_view mask_language);
std::string report_language(std::optional<std::string_view> setting, std::string_view style,
                            std::span<const std::string_view> paragraphs, std::string_view mask_language);

}  // namespace doclang
