#include "engine/src/validators.h"

// Each validator first checks the shape of the text (length, allowed characters, separators), then
// its check-digit sum. Sums stay small: the longest weighted sum is a few thousand, and the mod-97
// numbers are reduced digit by digit, so no arithmetic can overflow whatever the input length.

#include <algorithm>
#include <string>

#include "engine/src/unicode.h"

namespace validators {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
int digit(char c) { return c - '0'; }
char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
// A = 10 ... Z = 35.
int letter_value(char c) { return upper(c) - 'A' + 10; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }
// A space that parts the groups of a number: U+0020, or the no-break, figure, thin and narrow
// no-break spaces that word processors put there to keep the groups together.
bool is_group_space(char32_t cp) {
  return cp == U' ' || cp == 0x00A0 || cp == 0x2007 || cp == 0x2009 || cp == 0x202F;
}

// The text without the characters for which drop() holds, ASCII letters upper-cased.
template <typename Drop>
std::string stripped_upper(std::string_view text, Drop drop) {
  std::string out;
  for (auto c : unicode::chars(text)) {
    if (drop(c.cp)) continue;
    out.append(text.substr(c.at, c.len));
  }
  for (char& c : out) c = upper(c);
  return out;
}

// Remainder of a decimal number given as text, reduced digit by digit.
int mod97(std::string_view digits) {
  int r = 0;
  for (char c : digits) r = (r * 10 + digit(c)) % 97;
  return r;
}

bool luhn(std::string_view text) {
  std::vector<int> digits;
  for (char c : text) {
    if (is_digit(c)) digits.push_back(digit(c));
  }
  if (digits.size() < 13 || digits.size() > 19) return false;
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it;
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// The nine-digit REGON check over the first nine digits.
bool regon9(const std::vector<std::uint8_t>& d) {
  constexpr int W[] = {8, 9, 2, 3, 4, 5, 6, 7};
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += W[i] * d[i];
  return sum % 11 % 10 == d[8];
}

// `text` with every full-width ASCII form (U+FF01 to U+FF5E) replaced by its ASCII character, into
// `out`; false, and `out` untouched, when there is none.
bool fold_full_width(std::string_view text, std::string& out) {
  // U+FF01..U+FF5E is EF BC 81..EF BD 9E in UTF-8.
  if (text.find("\xEF\xBC") == std::string_view::npos && text.find("\xEF\xBD") == std::string_view::npos)
    return false;
  bool any = false;
  out.clear();
  for (auto c : unicode::chars(text)) {
    if (c.cp >= 0xFF01 && c.cp <= 0xFF5E) {
      out.push_back(static_cast<char>(c.cp - 0xFEE0));
      any = true;
    } else {
      out.append(text.substr(c.at, c.len));
    }
  }
  return any;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> pl_number(std::string_view text) {
  std::size_t at = 0;
  for (auto c : unicode::chars(text)) {
    if (!(unicode::is_ascii_alpha(c.cp) || unicode::is_white_space(c.cp) || c.cp == '.' || c.cp == ':'))
      break;
    at = c.at + c.len;
  }
  std::vector<std::uint8_t> digits;
  for (auto c : unicode::chars(text.substr(at))) {
    if (unicode::is_ascii_digit(c.cp)) {
      digits.push_back(static_cast<std::uint8_t>(c.cp - '0'));
    } else if (!unicode::is_white_space(c.cp) && c.cp != '-') {
      return std::nullopt;
    }
  }
  return digits;
}

bool hkid(std::string_view text) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return false;
  std::string_view check = text.substr(open + 1);
  while (check.ends_with(')')) check.remove_suffix(1);
  if (check.empty() || unicode::decode_at(check, 0).len != check.size()) return false;

  std::string letters;
  std::vector<int> digits;
  for (char c : text.substr(0, open)) {
    if (is_upper(c) || is_lower(c)) letters.push_back(upper(c));
    if (is_digit(c)) digits.push_back(digit(c));
  }
  if (letters.empty() || letters.size() > 2 || digits.size() != 6) return false;
  const int p1 = letters.size() == 2 ? letter_value(letters[0]) : 36;
  const int p2 = letter_value(letters.back());
  int sum = 9 * p1 + 8 * p2;
  for (int i = 0; i < 6; ++i) sum += (7 - i) * digits[i];
  const int r = sum % 11;
  const char expected = r == 0 ? '0' : r == 1 ? 'A' : static_cast<char>('0' + 11 - r);
  return upper(check[0]) == expected;
}

bool tw_id(std::string_view text) {
  // Codes of the letters A to Z.
  constexpr int CODE[26] = {10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21,
                            22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33};
  if (text.size() != 10 || !(is_upper(text[0]) || is_lower(text[0])) || !all_digits(text.substr(1))) {
    return false;
  }
  const int code = CODE[upper(text[0]) - 'A'];
  int sum = code / 10 + code % 10 * 9;
  for (int i = 1; i <= 8; ++i) sum += (9 - i) * digit(text[i]);
  sum += digit(text[9]);
  return sum % 10 == 0;
}

bool tw_ubn(std::string_view text) {
  constexpr int W[8] = {1, 2, 1, 2, 1, 2, 4, 1};
  if (text.size() != 8 || !all_digits(text)) return false;
  int sum = 0;
  for (int i = 0; i < 8; ++i) {
    const int product = W[i] * digit(text[i]);
    sum += product / 10 + product % 10;
  }
  return sum % 5 == 0 || (text[6] == '7' && (sum + 1) % 5 == 0);
}

bool sg_nric(std::string_view text) {
  constexpr int W[7] = {2, 7, 6, 5, 4, 3, 2};
  if (text.size() != 9 || !all_digits(text.substr(1, 7))) return false;
  std::string_view table;
  int sum = 0;
  switch (text[0]) {
    case 'S':
      table = "JZIHGFEDCBA";
      break;
    case 'T':
      table = "JZIHGFEDCBA", sum = 4;
      break;
    case 'F':
      table = "XWUTRQPNMLK";
      break;
    case 'G':
      table = "XWUTRQPNMLK", sum = 4;
      break;
    case 'M':
      table = "XWUTRQPNJLK", sum = 3;
      break;
    default:
      return false;
  }
  for (int i = 0; i < 7; ++i) sum += W[i] * digit(text[1 + i]);
  return text[8] == table[sum % 11];
}

bool iban(std::string_view text) {
  const std::string s = stripped_upper(text, unicode::is_white_space);
  if (s.size() < 15 || s.size() > 34) return false;
  const std::string rotated = s.substr(4) + s.substr(0, 4);
  int r = 0;
  for (char c : rotated) {
    if (is_digit(c)) {
      r = (r * 10 + digit(c)) % 97;
    } else if (is_upper(c)) {
      r = (r * 100 + letter_value(c)) % 97;
    } else {
      return false;  // hyphens, dots and non-ASCII
    }
  }
  return r == 1;
}

namespace {

// Length of the IBAN of each country that has one, by its two-letter code.
struct IbanLength {
  char country[3];
  std::uint8_t length;
};
constexpr IbanLength IBAN_LENGTHS[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
    {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
    {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26},
    {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20},
    {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20},
    {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24},
    {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
    {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25},
    {"SV", 28}, {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20},
    {"YE", 30},
};

// The byte length of the prefix of `text` that holds `wanted` characters besides whitespace and
// ends where whitespace follows, with those characters (full-width forms folded) in `folded`; none
// when the text is not longer than that or the count ends inside a group.
std::optional<std::size_t> group_prefix(std::string_view text, std::size_t wanted, std::string& folded) {
  std::size_t count = 0;
  folded.clear();
  for (auto c : unicode::chars(text)) {
    if (unicode::is_white_space(c.cp)) {
      if (count == wanted) return c.at;
      continue;
    }
    if (count == wanted) return std::nullopt;  // the count ends inside a group
    ++count;
    if (c.cp >= 0xFF01 && c.cp <= 0xFF5E)
      folded.push_back(static_cast<char>(c.cp - 0xFEE0));
    else
      folded.append(text.substr(c.at, c.len));
  }
  return std::nullopt;  // no shorter prefix: the whole text was checked already
}

}  // namespace

std::optional<std::size_t> iban_prefix(std::string_view text) {
  std::string head(text.substr(0, 6));  // the country code, perhaps in full-width forms
  std::string folded;
  if (fold_full_width(head, folded)) head = folded;
  if (head.size() < 2) return std::nullopt;
  const IbanLength* known = nullptr;
  for (const IbanLength& l : IBAN_LENGTHS) {
    if (head.compare(0, 2, l.country) == 0) known = &l;
  }
  if (!known) return std::nullopt;
  const auto keep = group_prefix(text, known->length, folded);
  if (!keep || !iban(folded)) return std::nullopt;
  return keep;
}

bool it_cf(std::string_view text) {
  constexpr int ODD[26] = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                           20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
  if (text.size() != 16) return false;
  int sum = 0;
  for (int i = 0; i < 15; ++i) {
    const char c = text[i];
    int v;
    if (is_digit(c)) {
      v = digit(c);
    } else if (is_upper(c)) {
      v = c - 'A';
    } else {
      return false;
    }
    sum += i % 2 == 0 ? ODD[v] : v;  // i = 0 is the first, odd place
  }
  return text[15] == static_cast<char>('A' + sum % 26);
}

bool uscc(std::string_view text) {
  constexpr std::string_view ALPHABET = "0123456789ABCDEFGHJKLMNPQRTUWXY";
  constexpr int W[17] = {1, 3, 9, 27, 19, 26, 16, 17, 20, 29, 25, 13, 8, 24, 10, 30, 28};
  if (text.size() != 18) return false;
  int values[18];
  for (int i = 0; i < 18; ++i) {
    const std::size_t v = ALPHABET.find(text[i]);
    if (v == std::string_view::npos) return false;
    values[i] = static_cast<int>(v);
  }
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += W[i] * values[i];
  const int e = sum % 31;
  return values[17] == (e == 0 ? 0 : 31 - e);
}

bool fr_nir(std::string_view text) {
  std::string s = stripped_upper(text, is_group_space);
  if (s.size() != 15) return false;
  if (s.compare(5, 2, "2A") == 0) s.replace(5, 2, "19");
  if (s.compare(5, 2, "2B") == 0) s.replace(5, 2, "18");
  if (!all_digits(s)) return false;
  const std::string_view v = s;
  return digit(v[13]) * 10 + digit(v[14]) == 97 - mod97(v.substr(0, 13));
}

bool es_dni(std::string_view text) {
  constexpr std::string_view LETTERS = "TRWAGMYFPDXBNJZSQVHLCKE";
  std::string s = stripped_upper(text, [](char32_t cp) { return cp == U' ' || cp == U'-' || cp == U'.'; });
  if (s.size() != 9) return false;
  switch (s[0]) {
    case 'X':
      s[0] = '0';
      break;
    case 'Y':
      s[0] = '1';
      break;
    case 'Z':
      s[0] = '2';
      break;
    default:
      break;
  }
  if (!all_digits(s.substr(0, 8))) return false;
  int r = 0;
  for (int i = 0; i < 8; ++i) r = (r * 10 + digit(s[i])) % 23;
  return s[8] == LETTERS[r];
}

bool pl_nip(std::string_view text) {
  constexpr int W[9] = {6, 5, 7, 2, 3, 4, 5, 6, 7};
  const auto d = pl_number(text);
  if (!d || d->size() != 10) return false;
  int sum = 0;
  for (int i = 0; i < 9; ++i) sum += W[i] * (*d)[i];
  const int r = sum % 11;
  return r != 10 && r == (*d)[9];
}

bool pl_nrb(std::string_view text) {
  const auto d = pl_number(text);
  if (!d || d->size() != 26) return false;
  std::string number;
  for (std::size_t i = 2; i < 26; ++i) number.push_back(static_cast<char>('0' + (*d)[i]));
  number += "2521";  // P = 25, L = 21
  number.push_back(static_cast<char>('0' + (*d)[0]));
  number.push_back(static_cast<char>('0' + (*d)[1]));
  return mod97(number) == 1;
}

bool cn_id(std::string_view text) {
  constexpr int W[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  constexpr std::string_view CHECK = "10X98765432";
  if (text.size() != 18 || !all_digits(text.substr(0, 17))) return false;
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += W[i] * digit(text[i]);
  const char last = text[17] == 'x' ? 'X' : text[17];
  return last == CHECK[sum % 11];
}

bool pl_pesel(std::string_view text) {
  constexpr int W[10] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
  if (text.size() != 11 || !all_digits(text)) return false;
  int sum = 0;
  for (int i = 0; i < 10; ++i) sum += W[i] * digit(text[i]);
  return digit(text[10]) == (10 - sum % 10) % 10;
}

bool pl_regon(std::string_view text) {
  constexpr int W14[13] = {2, 4, 8, 5, 0, 9, 7, 3, 6, 1, 2, 4, 8};
  const auto d = pl_number(text);
  if (!d) return false;
  if (d->size() == 9) return regon9(*d);
  if (d->size() != 14 || !regon9(*d)) return false;
  int sum = 0;
  for (int i = 0; i < 13; ++i) sum += W14[i] * (*d)[i];
  return sum % 11 % 10 == (*d)[13];
}

bool zh_birth_suffix(std::string_view text) {
  if (text.empty()) return true;
  const std::size_t last = unicode::prev_start(text, text.size());
  if (last == 0) return true;
  const char32_t final_cp = unicode::decode_at(text, last).cp;
  return !(unicode::is_cjk_unified(final_cp) && unicode::decode_before(text, last).cp == U'生');
}

bool pl_document(std::string_view text, int letters, const std::array<int, 9>& weights) {
  if (text.size() != 9 || letters < 2 || letters > 3) return false;
  int sum = 0;
  for (int i = 0; i < 9; ++i) {
    const char c = text[i];
    int value;
    if (i < letters) {
      if (!is_upper(c)) return false;
      value = letter_value(c);
    } else {
      if (!is_digit(c)) return false;
      value = digit(c);
    }
    sum += weights[i] * value;
  }
  return sum % 10 == 0;
}

bool de_steuerid(std::string_view text) {
  const std::string s = stripped_upper(text, is_group_space);
  if (s.size() != 11 || !all_digits(s) || s[0] == '0') return false;
  int counts[10] = {};
  for (int i = 0; i < 10; ++i) ++counts[digit(s[i])];
  int repeated = -1;
  for (int v = 0; v < 10; ++v) {
    if (counts[v] < 2) continue;
    if (repeated >= 0 || counts[v] > 3) return false;
    repeated = v;
  }
  if (repeated < 0) return false;
  if (counts[repeated] == 3) {
    for (int i = 0; i + 2 < 10; ++i) {
      if (digit(s[i]) == repeated && digit(s[i + 1]) == repeated && digit(s[i + 2]) == repeated) return false;
    }
  }
  int p = 10;
  for (int i = 0; i < 10; ++i) {
    int sum = (digit(s[i]) + p) % 10;
    if (sum == 0) sum = 10;
    p = 2 * sum % 11;
  }
  const int check = 11 - p == 10 ? 0 : 11 - p;
  return digit(s[10]) == check;
}

std::optional<std::size_t> valid_prefix(std::string_view name, std::string_view text) {
  if (name == "iban_mod97") return iban_prefix(text);
  return std::nullopt;
}

bool validate(std::string_view name, std::string_view text) {
  static constexpr std::array<int, 9> ID_CARD_WEIGHTS = {7, 3, 1, 9, 7, 3, 1, 7, 3};
  static constexpr std::array<int, 9> PASSPORT_WEIGHTS = {7, 3, 9, 1, 7, 3, 1, 7, 3};
  // Chinese text often writes numbers in full-width forms (１１０１…Ｘ), which the patterns' \d
  // matches: they are checked as the ASCII characters they stand for.
  std::string folded;
  if (fold_full_width(text, folded)) text = folded;
  if (name == "luhn") return luhn(text);
  if (name == "hkid") return hkid(text);
  if (name == "tw_id") return tw_id(text);
  if (name == "tw_ubn") return tw_ubn(text);
  if (name == "sg_nric") return sg_nric(text);
  if (name == "iban_mod97") return iban(text);
  if (name == "it_cf_mod26") return it_cf(text);
  if (name == "uscc_gb32100") return uscc(text);
  if (name == "fr_nir_mod97") return fr_nir(text);
  if (name == "es_dni_mod23") return es_dni(text);
  if (name == "pl_nip_mod11") return pl_nip(text);
  if (name == "pl_nrb_mod97") return pl_nrb(text);
  if (name == "cn_id_mod11_2") return cn_id(text);
  if (name == "pl_pesel_mod10") return pl_pesel(text);
  if (name == "pl_regon_mod11") return pl_regon(text);
  if (name == "zh_birth_suffix") return zh_birth_suffix(text);
  if (name == "pl_id_card_mod10") return pl_document(text, 3, ID_CARD_WEIGHTS);
  if (name == "pl_passport_mod10") return pl_document(text, 2, PASSPORT_WEIGHTS);
  if (name == "de_steuerid_mod11_10") return de_steuerid(text);
  return true;  // an unknown validator never drops a match
}

}  // namespace validators
