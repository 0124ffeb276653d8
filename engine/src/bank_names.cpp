#include "engine/src/bank_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/src/pattern.h"
#include "engine/src/unicode.h"

// One compiled pattern finds candidate shapes: an upper-case abbreviation, an optional account
// phrase and a number. Each match is then filtered: excluded abbreviations (currencies, payment
// schemes, labels, common capitalised words), numbers that run on into a word, and numbers too short
// or, without an account phrase, not in a text that mentions banking.

namespace bank_names {
namespace {

// Group 1 the abbreviation, group 2 the account phrase, group 3 the number. \s is Unicode White_Space.
constexpr std::string_view PATTERN =
    R"((?:^|[^A-Za-z0-9&])([A-Z][A-Z&]{1,4})[ \x{a0}]+)"
    R"(((?:account|Account|ACCOUNT|a/c|A/C|acct\.?|Acct\.?)(?:\s?(?:no\.?|No\.?|number|#))?[\s:#]*)?)"
    R"(([0-9](?:[0-9]|[ -][0-9])*))";

constexpr std::string_view EXCLUDED[] = {
    // currency codes (ISO 4217 in use, and CNH)
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BGN", "BHD",
    "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHF", "CLP", "CNH",
    "CNY", "COP", "CRC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB", "EUR", "FJD",
    "FKP", "GBP", "GEL", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HTG", "HUF", "IDR", "ILS",
    "INR", "IQD", "IRR", "ISK", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW", "KRW", "KWD", "KYD",
    "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU",
    "MUR", "MVR", "MWK", "MXN", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN",
    "PGK", "PHP", "PKR", "PLN", "PYG", "QAR", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG", "SEK",
    "SGD", "SHP", "SLE", "SLL", "SOS", "SRD", "SSP", "STN", "SVC", "SYP", "SZL", "THB", "TJS", "TMT", "TND",
    "TOP", "TRY", "TTD", "TWD", "TZS", "UAH", "UGX", "USD", "UYU", "UZS", "VES", "VND", "VUV", "WST", "XAF",
    "XCD", "XOF", "XPF", "YER", "ZAR", "ZMW", "ZWL",
    // payment schemes and bank codes, identifier and contact labels, departments and job titles,
    // places, and common words written in capitals
    "RMB", "NTD", "IBAN", "BIC", "ABA", "ACH", "BSB", "IFSC", "SEPA", "CHAPS", "FPS", "GIRO", "RTGS", "NEFT",
    "IMPS", "UPI", "CNAPS", "SORT", "MICR", "PAYEE", "ID", "NO", "NR", "REF", "PO", "INV", "TEL", "FAX", "HP",
    "MOB", "UEN", "NRIC", "FIN", "VAT", "GST", "TIN", "SSN", "EIN", "PIN", "OTP", "CVV", "IC", "PAN", "TAN",
    "KYC", "AML", "CIF", "HR", "IT", "PR", "QA", "CS", "HQ", "CEO", "CFO", "CTO", "COO", "GM", "MD", "PA",
    "VP", "AP", "AR", "GL", "FX", "OPS", "ADMIN", "LEGAL", "SG", "UK", "US", "USA", "EU", "HK", "CN", "PRC",
    "UAE", "THE", "OUR", "MY", "YOUR", "NEW", "OLD", "AND", "FOR", "VIA", "TO"};

constexpr std::string_view BANKING_WORDS[] = {"a/c",   "bic",     "acct",    "bank",    "iban",
                                              "swift", "account", "banking", "accounts"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// EXCLUDED sorted, for a binary search per match.
bool excluded(std::string_view s) {
  static const std::vector<std::string_view> SORTED = [] {
    std::vector<std::string_view> v(std::begin(EXCLUDED), std::end(EXCLUDED));
    std::sort(v.begin(), v.end());
    return v;
  }();
  return std::binary_search(SORTED.begin(), SORTED.end(), s);
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The word lower-cased is a banking word. ASCII words are lower-cased in place of the full mapping,
// which treats them alike.
bool banking_word(std::string_view word) {
  if (!is_ascii(word)) return listed(BANKING_WORDS, unicode::to_lower(word));
  if (word.size() > 8) return false;  // longer than every banking word
  char lower[8];
  for (std::size_t i = 0; i < word.size(); ++i)
    lower[i] = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
  return listed(BANKING_WORDS, std::string_view(lower, word.size()));
}

const pattern::Regex& shape() {
  static const pattern::Regex RE = [] {
    auto re = pattern::Regex::compile(PATTERN);
    if (!re) {
      std::fputs("bank name shape compiles\n", stderr);
      std::abort();
    }
    return std::move(*re);
  }();
  return RE;
}

bool has_ascii_lower(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool word_char(char32_t c) {
  if (c < 0x80) return c == U'/' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return unicode::is_alphanumeric(c);
}

bool mentions_banking(std::string_view text) {
  std::size_t start = std::string_view::npos;
  auto check = [&](std::size_t end) {
    // Lower-casing can shrink a character to a third of its bytes (KELVIN SIGN to k).
    return end - start <= 24 && banking_word(text.substr(start, end - start));
  };
  for (auto c : unicode::chars(text)) {
    if (word_char(c.cp)) {
      if (start == std::string_view::npos) start = c.at;
    } else if (start != std::string_view::npos) {
      if (check(c.at)) return true;
      start = std::string_view::npos;
    }
  }
  return start != std::string_view::npos && check(text.size());
}

// The text holds a spelling of the pattern's account phrase.
bool has_account_phrase(std::string_view text) {
  for (const std::string_view phrase : {"account", "Account", "ACCOUNT", "a/c", "A/C", "acct", "Acct"})
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

// The shape of a North American telephone number: three pieces of 3, 3 and 4 bytes between hyphens.
bool phone_shaped(std::string_view number) {
  const std::size_t a = number.find('-');
  if (a == std::string_view::npos) return false;
  const std::size_t b = number.find('-', a + 1);
  if (b == std::string_view::npos || number.find('-', b + 1) != std::string_view::npos) return false;
  return a == 3 && b - a - 1 == 3 && number.size() - b - 1 == 4;
}

}  // namespace

error::Result<std::vector<BankAccount>> bank_accounts_in(std::string_view text) {
  std::vector<BankAccount> found;
  if (!has_ascii_lower(text)) return found;
  // A match is kept only with an account phrase or in a text that mentions banking: a text with
  // neither is not searched (nor the pattern compiled for it).
  std::optional<bool> banking;  // asked at most once per text
  if (!has_account_phrase(text)) {
    banking = mentions_banking(text);
    if (!*banking) return found;
  }

  const pattern::Regex& re = shape();

  for (std::size_t from = 0; from < text.size();) {
    auto m = re.find_at(text, from);
    if (!m) return std::unexpected(m.error());
    if (!*m) break;
    const pattern::Match& hit_match = **m;
    from = hit_match.whole.end;

    const ByteRange bank{hit_match.groups[0]->start, hit_match.groups[0]->end};
    const bool phrase = hit_match.groups[1].has_value();
    const ByteRange number{hit_match.groups[2]->start, hit_match.groups[2]->end};
    if (excluded(text.substr(bank.start, bank.end - bank.start))) continue;
    const unicode::Char next = unicode::decode_at(text, number.end);
    if (next.len != 0 && unicode::is_alphanumeric(next.cp)) continue;

    const std::string_view digits = text.substr(number.start, number.end - number.start);
    const auto d = static_cast<std::size_t>(
        std::count_if(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }));
    const auto hyphens = static_cast<std::size_t>(std::count(digits.begin(), digits.end(), '-'));
    const bool spaced = digits.find(' ') != std::string_view::npos;
    if (hyphens < 2 || phrase) {
      if (!phrase || d < 6) continue;
    } else {
      if (spaced || d < 10) continue;
      if (!banking) banking = mentions_banking(text);
      if (!*banking) continue;
    }
    BankAccount hit;
    hit.bank = bank;
    if (!phone_shaped(digits)) hit.account = number;
    found.push_back(hit);
  }
  return found;
}

}  // namespace bank_names
