// Identifier validators: the check-digit arithmetic of identity, tax, company, bank-account and card
// numbers, and one contextual test for Chinese dates of birth. A rule of the rule pack names a
// validator; the rule engine keeps a match only when `validate` accepts the matched text.
//
// Every function is pure over UTF-8 text and thread-safe. "Raw" below means the text as it stands:
// nothing removed, no case change, so lower case fails where an upper-case letter is asked for.
// Whitespace is the Unicode White_Space property; "space" is U+0020 alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace validators {

// Runs the validator named `name` (exact, case-sensitive): "luhn", "hkid", "tw_id", "tw_ubn",
// "sg_nric", "iban_mod97", "it_cf_mod26", "uscc_gb32100", "fr_nir_mod97", "es_dni_mod23",
// "pl_nip_mod11", "pl_nrb_mod97", "cn_id_mod11_2", "pl_pesel_mod10", "pl_regon_mod11",
// "zh_birth_suffix", "pl_id_card_mod10", "pl_passport_mod10", "de_steuerid_mod11_10".
// An unknown name accepts every text: the match stands. Full-width forms of ASCII characters (U+FF01
// to U+FF5E) are checked as the characters they stand for.
bool validate(std::string_view name, std::string_view text);

// For a text that fails `validate` because it runs on past the identifier it starts with (a grouped
// IBAN followed by a year or a word in capitals): the byte length of that identifier, when one of
// the named kind stands there whole, ending where a whitespace-parted group ends. Only "iban_mod97"
// has such a reading; every other name gives none.
std::optional<std::size_t> valid_prefix(std::string_view name, std::string_view text);

// Hong Kong identity card "A123456(3)": one or two letters (either case) and six digits before the
// first "(", one check character after it (trailing ")" optional); other characters before "(" ignored.
bool hkid(std::string_view text);
// Taiwan national identification number: a letter of either case and nine digits, raw.
bool tw_id(std::string_view text);
// Taiwan unified business number: eight digits, raw.
bool tw_ubn(std::string_view text);
// Singapore NRIC or FIN: S, T, F, G or M, seven digits, an upper-case check letter, raw.
bool sg_nric(std::string_view text);
// IBAN, ISO 13616 mod 97, whitespace removed, letters of either case; country and length unchecked.
bool iban(std::string_view text);
// The grouped IBAN at the start of `text`, as long as its country's IBAN (two ASCII upper-case
// letters that begin it) and passing `iban`: its byte length, ending at whitespace; none for an
// unknown country, a shorter text or a count that ends inside a group. Full-width forms are folded.
std::optional<std::size_t> iban_prefix(std::string_view text);
// Italian codice fiscale: sixteen raw characters, digits or upper-case letters, upper-case check letter.
bool it_cf(std::string_view text);
// Mainland unified social credit code, GB 32100-2015: eighteen raw upper-case characters.
bool uscc(std::string_view text);
// French social security number: spaces (also no-break, figure, thin and narrow no-break ones)
// removed, fifteen characters, Corsica "2A"/"2B" allowed.
bool fr_nir(std::string_view text);
// Spanish DNI or NIE: spaces, "-" and "." removed, case ignored.
bool es_dni(std::string_view text);
// Polish tax number NIP, ten digits through `pl_number`.
bool pl_nip(std::string_view text);
// Polish bank account number NRB, 26 digits through `pl_number`.
bool pl_nrb(std::string_view text);
// Mainland resident identity number, ISO 7064 MOD 11-2; a final lower-case x is accepted.
bool cn_id(std::string_view text);
// Polish PESEL: eleven digits, raw; the date inside is not checked.
bool pl_pesel(std::string_view text);
// Polish REGON of nine or fourteen digits through `pl_number`.
bool pl_regon(std::string_view text);
// False exactly when the last character is in U+4E00..U+9FFF and the one before it is 生.
bool zh_birth_suffix(std::string_view text);
// Polish identity document: nine raw characters, `letters` (2 or 3) upper-case letters then digits;
// valid when the weighted sum of the values (letter A = 10 ... Z = 35) is divisible by 10.
bool pl_document(std::string_view text, int letters, const std::array<int, 9>& weights);
// German tax identification number, ISO 7064 MOD 11,10, with its rule on the repeated digit; spaces
// removed as for fr_nir.
bool de_steuerid(std::string_view text);

// The digits of a Polish number: leading ASCII letters, whitespace, "." and ":" skipped (a label
// such as "NIP:"), then digits with whitespace and "-" between them; any other character: none.
std::optional<std::vector<std::uint8_t>> pl_number(std::string_view text);

}  // namespace validators
