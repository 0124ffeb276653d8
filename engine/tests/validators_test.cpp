#include "engine/src/validators.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The check digits below are computed here from the published definition of each number, written
// in its usual textbook form, so the tests do not lean on the arithmetic under test.

namespace {

int d(char c) { return c - '0'; }
std::string digit_str(int v) { return std::string(1, static_cast<char>('0' + v)); }

// The remainder of a long decimal number given as text.
int mod(const std::string& number, int m) {
  long long r = 0;
  for (char c : number) r = (r * 10 + d(c)) % m;
  return static_cast<int>(r);
}

// The same number with the digit at byte `at` changed.
std::string bump(std::string s, std::size_t at) {
  s[at] = static_cast<char>('0' + (d(s[at]) + 1) % 10);
  return s;
}

// Luhn: double every second digit from the right of the full number, the check digit first.
std::string luhn(const std::string& payload) {
  int sum = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    int v = d(payload[payload.size() - 1 - i]);
    if (i % 2 == 0) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
    sum += v;
  }
  return payload + digit_str((10 - sum % 10) % 10);
}

// HKID: weights 9..2 over [space or letter, letter, six digits]; space = 36 (some write 58, the same
// mod 11); check = 11 - sum mod 11, 10 -> "A", 11 -> "0".
std::string hkid(const std::string& letters, const std::string& digits) {
  std::vector<int> v;
  if (letters.size() == 1) v.push_back(36);
  for (char c : letters) v.push_back(c - 'A' + 10);
  for (char c : digits) v.push_back(d(c));
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += (9 - i) * v[i];
  const int check = 11 - sum % 11;
  return letters + digits + "(" + (check == 10 ? "A" : check == 11 ? "0" : digit_str(check)) + ")";
}

// Taiwan ID: the letter's two-digit code n1 n2; n1 + 9 n2 + 8 d1 + ... + 1 d8 + check = 0 mod 10.
std::string tw_id(char letter, const std::string& eight) {
  const std::string order = "ABCDEFGHJKLMNPQRSTUVXYWZIO";  // codes 10, 11, ... in this order
  const int code = static_cast<int>(order.find(letter)) + 10;
  int sum = code / 10 + 9 * (code % 10);
  for (int i = 0; i < 8; ++i) sum += (8 - i) * d(eight[i]);
  return std::string(1, letter) + eight + digit_str((10 - sum % 10) % 10);
}

// Taiwan UBN: products with 1,2,1,2,1,2,4,1, digit sums added; sum divisible by 5 (or sum + 1 when
// the seventh digit is 7).
int ubn_sum(const std::string& s) {
  const int w[] = {1, 2, 1, 2, 1, 2, 4, 1};
  int sum = 0;
  for (int i = 0; i < 8; ++i) {
    for (char c : std::to_string(w[i] * d(s[i]))) sum += d(c);
  }
  return sum;
}
std::string tw_ubn(const std::string& seven) {
  for (int c = 0; c < 10; ++c) {
    if (ubn_sum(seven + digit_str(c)) % 5 == 0) return seven + digit_str(c);
  }
  return {};
}

// Singapore NRIC/FIN.
std::string sg_nric(char prefix, const std::string& seven) {
  const int w[] = {2, 7, 6, 5, 4, 3, 2};
  int sum = (prefix == 'T' || prefix == 'G') ? 4 : prefix == 'M' ? 3 : 0;
  for (int i = 0; i < 7; ++i) sum += w[i] * d(seven[i]);
  const std::string st = "JZIHGFEDCBA", fg = "XWUTRQPNMLK", m = "XWUTRQPNJLK";
  const std::string& table = (prefix == 'S' || prefix == 'T') ? st : prefix == 'M' ? m : fg;
  return std::string(1, prefix) + seven + table[sum % 11];
}

// IBAN: check digits = 98 - (BBAN, country letters as numbers, "00") mod 97.
std::string letters_as_digits(const std::string& s) {
  std::string out;
  for (char c : s) out += (c >= 'A' && c <= 'Z') ? std::to_string(c - 'A' + 10) : std::string(1, c);
  return out;
}
std::string iban(const std::string& country, const std::string& bban) {
  const int check = 98 - mod(letters_as_digits(bban + country) + "00", 97);
  return country + (check < 10 ? "0" : "") + std::to_string(check) + bban;
}

// Codice fiscale: odd places through the published conversion table, even places by value.
std::string it_cf(const std::string& fifteen) {
  const int odd[] = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                     20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
  int sum = 0;
  for (int i = 0; i < 15; ++i) {
    const char c = fifteen[i];
    const int v = c <= '9' ? d(c) : c - 'A';
    sum += (i + 1) % 2 == 1 ? odd[v] : v;
  }
  return fifteen + static_cast<char>('A' + sum % 26);
}

// USCC: weights 3^i mod 31; check = 31 - sum mod 31, 31 -> 0.
std::string uscc(const std::string& seventeen) {
  const std::string alphabet = "0123456789ABCDEFGHJKLMNPQRTUWXY";
  int sum = 0, w = 1;
  for (int i = 0; i < 17; ++i, w = w * 3 % 31) sum += w * static_cast<int>(alphabet.find(seventeen[i]));
  return seventeen + alphabet[(31 - sum % 31) % 31];
}

// NIR: key = 97 - n mod 97; Corsica 2A counts as n - 1000000, 2B as n - 2000000.
std::string fr_nir(const std::string& thirteen) {
  std::string digits = thirteen;
  long long shift = 0;
  if (thirteen.substr(5, 2) == "2A") digits.replace(5, 2, "20"), shift = 1000000;
  if (thirteen.substr(5, 2) == "2B") digits.replace(5, 2, "20"), shift = 2000000;
  const long long n = std::stoll(digits) - shift;
  const long long key = 97 - n % 97;
  return thirteen + (key < 10 ? "0" : "") + std::to_string(key);
}

// DNI/NIE: letter = table[n mod 23], X/Y/Z counting as 0/1/2.
std::string es_dni(const std::string& eight) {
  std::string n = eight;
  if (n[0] >= 'X') n[0] = static_cast<char>('0' + (n[0] - 'X'));
  return eight + "TRWAGMYFPDXBNJZSQVHLCKE"[std::stoll(n) % 23];
}

// Weighted sum mod 11 over the leading digits.
int weighted(const std::string& s, const std::vector<int>& w) {
  int sum = 0;
  for (std::size_t i = 0; i < w.size(); ++i) sum += w[i] * d(s[i]);
  return sum;
}

// NIP: the check digit is the weighted sum mod 11; a payload giving 10 has no NIP.
std::string pl_nip(const std::string& nine) {
  const int r = weighted(nine, {6, 5, 7, 2, 3, 4, 5, 6, 7}) % 11;
  return r == 10 ? std::string() : nine + digit_str(r);
}

// NRB: the IBAN check digits of "PL" + the account number.
std::string pl_nrb(const std::string& twenty_four) { return iban("PL", twenty_four).substr(2); }

// ISO 7064 MOD 11-2: weights 2^(17-i) mod 11; check = (12 - sum mod 11) mod 11, 10 -> X.
std::string cn_id(const std::string& seventeen) {
  int sum = 0;
  for (int i = 0; i < 17; ++i) {
    int w = 1;
    for (int k = 0; k < 17 - i; ++k) w = w * 2 % 11;
    sum += w * d(seventeen[i]);
  }
  const int check = (12 - sum % 11) % 11;
  return seventeen + (check == 10 ? "X" : digit_str(check));
}

std::string pl_pesel(const std::string& ten) {
  return ten + digit_str((10 - weighted(ten, {1, 3, 7, 9, 1, 3, 7, 9, 1, 3}) % 10) % 10);
}

std::string regon9(const std::string& eight) {
  return eight + digit_str(weighted(eight, {8, 9, 2, 3, 4, 5, 6, 7}) % 11 % 10);
}
std::string regon14(const std::string& thirteen) {
  return thirteen + digit_str(weighted(thirteen, {2, 4, 8, 5, 0, 9, 7, 3, 6, 1, 2, 4, 8}) % 11 % 10);
}

// Polish ID card (three letters) and passport (two): the check digit follows the letters and weighs
// 9; the other characters weigh 7, 3, 1, 7, 3, 1, 7, 3 in order (letters A = 10 ... Z = 35).
std::string pl_document(const std::string& letters, const std::string& digits) {
  const int w[] = {7, 3, 1, 7, 3, 1, 7, 3};
  const std::string rest = letters + digits;
  int sum = 0;
  for (std::size_t i = 0; i < 8; ++i) sum += w[i] * (i < letters.size() ? rest[i] - 'A' + 10 : d(rest[i]));
  for (int c = 0; c < 10; ++c) {
    if ((sum + 9 * c) % 10 == 0) return letters + digit_str(c) + digits;
  }
  return {};
}
std::string pl_id_card(const std::string& letters, const std::string& five) {
  return pl_document(letters, five);
}
std::string pl_passport(const std::string& letters, const std::string& six) {
  return pl_document(letters, six);
}

// Steuer-ID: ISO 7064 MOD 11,10 (product = (sum or 10) * 2 mod 11, check = 11 - product).
std::string de_steuerid(const std::string& ten) {
  int product = 10;
  for (char c : ten) {
    int sum = (d(c) + product) % 10;
    if (sum == 0) sum = 10;
    product = sum * 2 % 11;
  }
  const int check = 11 - product;
  return ten + digit_str(check == 10 ? 0 : check);
}

struct Case {
  const char* name;
  std::string text;
  bool valid;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(validators::validate(c.name, c.text), c.valid) << c.name << " " << c.text;
  }
}

TEST(Validate, NamesAndTheirShapes) {
  run({
      {"luhn", "4111 1111 1111 1111", true},
      {"luhn", "4111 1111 1112", false},            // twelve digits
      {"luhn", "4111 1111 1111 1111 0000", false},  // twenty digits
      {"hkid", "A123456(3)", true},
      {"hkid", "A123456(3", true},
      {"hkid", "a123456(3)", true},
      {"hkid", "A1234563", false},
      {"hkid", "A123456(33)", false},
      {"iban_mod97", "GB82 WEST 1234 5698 7654 32", true},
      {"iban_mod97", "gb82 west 1234 5698 7654 32", true},
      {"iban_mod97", "GB82-WEST-1234-5698-7654-32", false},
      {"pl_nip_mod11", "NIP: 123-456-32-18", true},
      {"pl_nip_mod11", "123-456-32-18 PL", false},
      {"luhn2", "anything", true},
      {"LUHN", "1234", true},
      {"", "", true},
  });
}

TEST(Validate, RealNumbersPassAndAChangedDigitFails) {
  const std::string visa = luhn("411111111111111"), amex = luhn("37828224631000"),
                    card19 = luhn("622202100112345678");
  const std::string hk1 = hkid("A", "123456"), hk2 = hkid("XA", "987654"), hk3 = hkid("C", "668673");
  const std::string tw1 = tw_id('A', "12345678"), tw2 = tw_id('O', "28765432"), tw3 = tw_id('I', "10000000");
  const std::string ubn = tw_ubn("2209913"), ubn2 = tw_ubn("0459525");
  const std::string sg_s = sg_nric('S', "1234567"), sg_t = sg_nric('T', "0123456"),
                    sg_f = sg_nric('F', "1234567"), sg_g = sg_nric('G', "7654321"),
                    sg_m = sg_nric('M', "1234567");
  const std::string de_iban = iban("DE", "370400440532013000"),
                    pl_iban = iban("PL", "109010140000071219812874");
  const std::string cf = it_cf("RSSMRA85T10A562");
  const std::string cc = uscc("91350100M000100Y4");
  const std::string nir = fr_nir("1850578006084"), corsica_a = fr_nir("269012A004123"),
                    corsica_b = fr_nir("179032B001234");
  const std::string dni = es_dni("12345678"), nie = es_dni("X1234567"), nie_z = es_dni("Z7654321");
  const std::string nip = pl_nip("526000101");
  const std::string nrb = pl_nrb("109010140000071219812874");
  const std::string id = cn_id("11010519491231002"), id2 = cn_id("44030419900101123");
  const std::string pesel = pl_pesel("4405140135"), pesel2 = pl_pesel("0207080362");
  const std::string regon_short = regon9("12345678"), regon_long = regon14(regon9("12345678") + "1234");
  const std::string card = pl_id_card("ABA", "00000"), card2 = pl_id_card("XYZ", "12345");
  const std::string passport = pl_passport("AA", "123456"), passport2 = pl_passport("EK", "987654");
  const std::string steuer = de_steuerid("8609574271"), steuer3 = de_steuerid("1141567890"),
                    steuer_b = de_steuerid("6592997048");

  ASSERT_EQ(visa, "4111111111111111");
  ASSERT_EQ(hk1, "A123456(3)");
  ASSERT_EQ(tw1, "A123456789");
  ASSERT_EQ(de_iban, "DE89370400440532013000");
  ASSERT_EQ(cf, "RSSMRA85T10A562S");
  ASSERT_EQ(dni, "12345678Z");
  ASSERT_EQ(id, "11010519491231002X");
  ASSERT_EQ(pesel, "44051401359");
  ASSERT_EQ(regon_short, "123456785");
  ASSERT_EQ(card, "ABA300000");
  ASSERT_EQ(steuer, "86095742719");

  const std::vector<std::pair<const char*, std::string>> valid = {
      {"luhn", visa},
      {"luhn", amex},
      {"luhn", card19},
      {"hkid", hk1},
      {"hkid", hk2},
      {"hkid", hk3},
      {"tw_id", tw1},
      {"tw_id", tw2},
      {"tw_id", tw3},
      {"tw_ubn", ubn},
      {"tw_ubn", ubn2},
      {"sg_nric", sg_s},
      {"sg_nric", sg_t},
      {"sg_nric", sg_f},
      {"sg_nric", sg_g},
      {"sg_nric", sg_m},
      {"iban_mod97", de_iban},
      {"iban_mod97", pl_iban},
      {"it_cf_mod26", cf},
      {"uscc_gb32100", cc},
      {"fr_nir_mod97", nir},
      {"fr_nir_mod97", corsica_a},
      {"fr_nir_mod97", corsica_b},
      {"es_dni_mod23", dni},
      {"es_dni_mod23", nie},
      {"es_dni_mod23", nie_z},
      {"pl_nip_mod11", nip},
      {"pl_nrb_mod97", nrb},
      {"cn_id_mod11_2", id},
      {"cn_id_mod11_2", id2},
      {"pl_pesel_mod10", pesel},
      {"pl_pesel_mod10", pesel2},
      {"pl_regon_mod11", regon_short},
      {"pl_regon_mod11", regon_long},
      {"pl_id_card_mod10", card},
      {"pl_id_card_mod10", card2},
      {"pl_passport_mod10", passport},
      {"pl_passport_mod10", passport2},
      {"de_steuerid_mod11_10", steuer},
      {"de_steuerid_mod11_10", steuer3},
      {"de_steuerid_mod11_10", steuer_b},
  };
  for (const auto& [name, text] : valid) {
    EXPECT_TRUE(validators::validate(name, text)) << name << " " << text;
    // A changed digit: the first one, which every scheme here weighs.
    const std::size_t at = text.find_first_of("0123456789");
    EXPECT_FALSE(validators::validate(name, bump(text, at))) << name << " " << bump(text, at);
  }
}

TEST(Validate, SeparatorsWhereAllowedAndForbidden) {
  const std::string visa = luhn("411111111111111");
  const std::string nip = pl_nip("526000101");
  const std::string nrb = pl_nrb("109010140000071219812874");
  const std::string regon = regon9("12345678");
  const std::string nir = fr_nir("1850578006084");
  const std::string dni = es_dni("12345678"), nie = es_dni("X1234567");
  const std::string steuer = de_steuerid("8609574271");
  const std::string id = cn_id("11010519491231002");
  run({
      // Luhn reads the digits and ignores everything else.
      {"luhn", "4111-1111-1111-1111", true},
      {"luhn", "card " + visa + ".", true},
      // Polish numbers: a label and country prefix in front; blanks and hyphens between digits.
      {"pl_nip_mod11",
       nip.substr(0, 3) + "-" + nip.substr(3, 3) + "-" + nip.substr(6, 2) + "-" + nip.substr(8), true},
      {"pl_nip_mod11", "PL " + nip, true},
      {"pl_nip_mod11", "PL" + nip, true},
      {"pl_nip_mod11", nip.substr(0, 3) + "." + nip.substr(3), false},
      {"pl_nip_mod11", nip + "\xC2\xA0", true},  // no-break space is whitespace
      {"pl_nrb_mod97", nrb.substr(0, 2) + " " + nrb.substr(2, 4) + " " + nrb.substr(6), true},
      {"pl_nrb_mod97", "PL" + nrb, true},
      {"pl_nrb_mod97", nrb.substr(0, 2) + "/" + nrb.substr(2), false},
      {"pl_regon_mod11", "REGON: " + regon, true},
      {"pl_regon_mod11", regon + "00000", false},  // neither 9 nor 14 digits
      // NIR: spaces only, the no-break and thin ones too.
      {"fr_nir_mod97",
       nir.substr(0, 1) + " " + nir.substr(1, 2) + " " + nir.substr(3, 2) + " " + nir.substr(5, 2) + " " +
           nir.substr(7, 3) + " " + nir.substr(10, 3) + " " + nir.substr(13),
       true},
      {"fr_nir_mod97", nir.substr(0, 1) + "\u00a0" + nir.substr(1, 2) + "\u202f" + nir.substr(3), true},
      {"fr_nir_mod97", nir.substr(0, 1) + "\t" + nir.substr(1), false},  // a tab parts no groups
      {"fr_nir_mod97", nir.substr(0, 1) + "." + nir.substr(1), false},
      // DNI: spaces, hyphens and dots; case ignored.
      {"es_dni_mod23", "12.345.678-Z", true},
      {"es_dni_mod23", "12345678z", true},
      {"es_dni_mod23", "x-" + nie.substr(1), true},
      {"es_dni_mod23", "12345678/Z", false},
      {"es_dni_mod23", dni.substr(0, 8) + "T", false},
      // Steuer-ID: spaces only, the no-break and thin ones too.
      {"de_steuerid_mod11_10", steuer.substr(0, 2) + " " + steuer.substr(2, 3) + " " + steuer.substr(5),
       true},
      {"de_steuerid_mod11_10",
       steuer.substr(0, 2) + "\u2009" + steuer.substr(2, 3) + "\u2007" + steuer.substr(5), true},
      {"de_steuerid_mod11_10", steuer.substr(0, 2) + "/" + steuer.substr(2), false},
      // IBAN: any whitespace, nothing else.
      {"iban_mod97",
       "GB82\tWEST\xE3\x80\x80"
       "1234 5698 7654 32",
       true},
      {"iban_mod97", "GB82.WEST.1234.5698.7654.32", false},
      {"iban_mod97", "GB82 WEST 1234 5698 7654 3", false},
      {"iban_mod97", "NO93 8601 1117 94", false},  // 14 characters is too short
      // HKID: blanks before the parenthesis are ignored.
      {"hkid", "A 123456 (3)", true},
      {"hkid", "A123456(3))", true},
      {"hkid", "A123456()", false},
      {"hkid", "123456(3)", false},
      {"hkid", "ABC123456(3)", false},
      // Raw validators take nothing but the number.
      {"cn_id_mod11_2", " " + id, false},
      {"cn_id_mod11_2", id.substr(0, 6) + " " + id.substr(6), false},
      {"pl_pesel_mod10", "440514 01359", false},
      {"tw_ubn", "2209 9131", false},
      {"tw_id", "A 123456789", false},
      {"it_cf_mod26", "RSSMRA85T10A562S ", false},
      {"uscc_gb32100", "9135-0100M000100Y43", false},
  });
}

TEST(Validate, CaseRules) {
  const std::string sg = sg_nric('S', "1234567"), cf = it_cf("RSSMRA85T10A562"),
                    cc = uscc("91350100M000100Y4");
  const std::string card = pl_id_card("ABA", "00000"), passport = pl_passport("AA", "123456");
  const std::string tw = tw_id('A', "12345678"), id = cn_id("11010519491231002");
  auto lower = [](std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
  };
  ASSERT_NE(cc, lower(cc));
  run({
      {"sg_nric", lower(sg), false},
      {"sg_nric", sg.substr(0, 8) + lower(sg.substr(8)), false},
      {"it_cf_mod26", lower(cf), false},
      {"uscc_gb32100", lower(cc), false},
      {"pl_id_card_mod10", lower(card), false},
      {"pl_passport_mod10", lower(passport), false},
      {"tw_id", lower(tw), true},
      {"cn_id_mod11_2", lower(id), true},
      {"iban_mod97", lower(iban("DE", "370400440532013000")), true},
  });
}

// Chinese text often writes numbers in full-width forms (U+FF01 to U+FF5E, each the ASCII character
// plus 0xFEE0), which the rule patterns' \d matches.
std::string full_width(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    const char32_t cp = (c > ' ' && c <= '~') ? static_cast<char32_t>(c) + 0xFEE0 : static_cast<char32_t>(c);
    if (cp < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

TEST(Validate, FullWidthFormsAreCheckedAsTheirAsciiCharacters) {
  const std::string id = cn_id("11010519491231002"), id2 = cn_id("32010219800101001");
  const std::string visa = luhn("411111111111111"), tw = tw_id('A', "12345678"), hk = hkid("A", "123456");
  ASSERT_EQ(id.back(), 'X');
  run({
      {"cn_id_mod11_2", full_width(id), true},
      {"cn_id_mod11_2", full_width(id2), true},
      {"cn_id_mod11_2", full_width(id.substr(0, 17)) + "X", true},  // digits full-width, ASCII X
      {"cn_id_mod11_2", full_width(bump(id2, 3)), false},
      {"luhn", full_width(visa), true},
      {"luhn", full_width(visa.substr(0, 4)) + " " + visa.substr(4), true},
      {"luhn", full_width(bump(visa, 0)), false},
      {"tw_id", full_width(tw), true},
      {"hkid", full_width(hk), true},
      {"pl_pesel_mod10", full_width(pl_pesel("4405140135")), true},
      // Full-width lower case folds to lower case, which stays refused where upper case is asked for.
      {"sg_nric", full_width("s1234567d"), false},
      {"sg_nric", full_width(sg_nric('S', "1234567")), true},
  });
}

// IBAN written in groups of four, as printed.
std::string grouped(const std::string& compact) {
  std::string out;
  for (std::size_t i = 0; i < compact.size(); i += 4) out += (i ? " " : "") + compact.substr(i, 4);
  return out;
}

TEST(ValidPrefix, AGroupedIbanThatRunsOnKeepsTheLengthOfItsCountry) {
  const std::string pl = grouped(iban("PL", "109010140000071219812874")),
                    mt = grouped(iban("MT", "MALT011000012345MTLCAST001S")),
                    de = grouped(iban("DE", "370400440532013000"));
  ASSERT_EQ(pl.size(), 34u);  // 28 characters, 6 spaces
  ASSERT_EQ(de, "DE89 3704 0044 0532 0130 00");
  struct Prefix {
    std::string text;
    std::optional<std::size_t> keep;
  };
  const Prefix cases[] = {
      {pl + " 2024", pl.size()},
      {pl + " BANK", pl.size()},
      {pl + " 2024 2025", pl.size()},
      {pl + " 2024", pl.size()},
      {de + " 2024", de.size()},  // a short last group
      {mt + " USD", mt.size()},
      {full_width(pl) + " 2024", full_width(pl).size()},
      {pl, std::nullopt},                             // nothing after it: already checked whole
      {bump(pl, 6) + " 2024", std::nullopt},          // a changed digit
      {pl.substr(0, 30) + " 2874", std::nullopt},     // too short for PL
      {de.substr(0, 25) + "001 2024", std::nullopt},  // the length ends inside a group
      {"ZZ" + pl.substr(2) + " 2024", std::nullopt},  // no such country
      {"P", std::nullopt},
  };
  for (const Prefix& c : cases) {
    EXPECT_EQ(validators::valid_prefix("iban_mod97", c.text), c.keep) << c.text;
  }
  // Other kinds have no such reading.
  EXPECT_EQ(validators::valid_prefix("luhn", luhn("411111111111111") + " 2024"), std::nullopt);
}

TEST(Validate, ShapeRules) {
  run({
      // Taiwan: the second character may be any digit.
      {"tw_id", tw_id('A', "32345678"), true},
      // UBN: with a seventh digit 7, a sum one short of a multiple of 5 also passes.
      {"tw_ubn", "00000074", true},   // sum 14
      {"tw_ubn", "00000084", false},  // sum 9
      // USCC: I, O, S, V and Z are not in the alphabet.
      {"uscc_gb32100", "9135010OM000100Y43", false},
      // Codice fiscale: letters may stand in for digits of the number part.
      {"it_cf_mod26", it_cf("RSSMRA85T10A56N"), true},
      {"it_cf_mod26", it_cf("RSSMRA85T10A562").substr(0, 15) + "1", false},
      // Steuer-ID: exactly one repeated digit, twice or three times, never three in a row.
      {"de_steuerid_mod11_10", de_steuerid("1234567890"), false},  // all different
      {"de_steuerid_mod11_10", de_steuerid("1111234567"), false},  // four times
      {"de_steuerid_mod11_10", de_steuerid("1112345678"), false},  // three in a row
      {"de_steuerid_mod11_10", de_steuerid("1121345678"), true},   // three, not in a row
      {"de_steuerid_mod11_10", de_steuerid("1123345678"), false},  // two values repeated
      {"de_steuerid_mod11_10", de_steuerid("0123456788"), false},  // leading zero
      // REGON 14: the nine-digit part must hold on its own.
      {"pl_regon_mod11", regon14(bump(regon9("12345678"), 8) + "1234"), false},
      // NIP: a remainder of 10 is never a valid number.
      {"pl_nip_mod11", "9000000000", false},
      // Polish documents: letters where letters belong, digits elsewhere.
      {"pl_id_card_mod10", "AB1300000", false},
      {"pl_passport_mod10", "A11234567", false},
      // Chinese date of birth followed by more text.
      {"zh_birth_suffix", "1990年1月1日生效", false},
      {"zh_birth_suffix", "1990年1月1日生，", true},
      {"zh_birth_suffix", "1990年1月1日生", true},
      {"zh_birth_suffix", "生", true},
      {"zh_birth_suffix", "", true},
      {"zh_birth_suffix", "生\xF0\xA0\x80\x80", true},  // U+20000 is outside the block
  });
  EXPECT_EQ(validators::pl_number("NIP: 123-456-32-18"),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 3, 2, 1, 8}));
  EXPECT_EQ(validators::pl_number("12 x"), std::nullopt);
}

}  // namespace
