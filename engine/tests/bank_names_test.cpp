#include "engine/src/bank_names.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Compact dump of the shapes found: "bank=HSBC account=123-456789; ..." (account "-" when absent).
std::string dump(std::string_view text) {
  const auto r = bank_names::bank_accounts_in(text);
  if (!r) return "error: " + r.error().message;
  std::string out;
  for (const auto& a : *r) {
    if (!out.empty()) out += "; ";
    out += "bank=" + std::string(text.substr(a.bank.start, a.bank.end - a.bank.start)) + " account=";
    out += a.account ? std::string(text.substr(a.account->start, a.account->end - a.account->start)) : "-";
  }
  return out;
}

TEST(BankAccountsIn, FindsShapes) {
  const struct Case {
    std::string_view text, found;
  } cases[] = {
      {"Please pay into HSBC account no. 123-456789 by Friday.", "bank=HSBC account=123-456789"},
      {"Pay HSBC A/C # 123456 today", "bank=HSBC account=123456"},
      {"Pay HSBC Acct. No.: 12 34 56 78 today", "bank=HSBC account=12 34 56 78"},
      {"Pay HSBC\u00a0account number 1234567 now", "bank=HSBC account=1234567"},
      {"Pay HSBC account123456 now", "bank=HSBC account=123456"},  // no banking word: the phrase
      {"Pay HSBC account\u0085no.\u3000: 1234567 now", "bank=HSBC account=1234567"},  // White_Space
      {"Pay to HSBC 123456789 now", ""},         // no account phrase, under two hyphens
      {"Pay HSBC account no. 12345 now", ""},    // five digits
      {"Pay HSBC account no. 12-34-5 now", ""},  // two hyphens with phrase, five digits
      {"Pay HSBC account no. 12-34-56 now", "bank=HSBC account=12-34-56"},
      {"Transfer to our bank: DBS 012-345-67890.", "bank=DBS account=012-345-67890"},
      {"Transfer to: DBS 012-345-67890.", ""},  // no banking word in the text
      {"Our banking partner DBS 012-3-456789 holds it", "bank=DBS account=012-3-456789"},
      {"Our bank DBS 012-3-4567 holds it", ""},      // under ten digits
      {"Our bank DBS 012-34 5-67890 holds it", ""},  // a space without an account phrase
      {"The bank accounts: ABC 415-555-0134 is ours", "bank=ABC account=-"},  // telephone shape
      {"ABC account 415-555-0134 please", "bank=ABC account=-"},
      {"We paid USD 1-234-567-890 to the bank account", ""},  // currency code
      {"See ID 123-456-7890 at the bank", ""},
      {"HSBC account no. 123456789A is wrong", ""},  // runs on into a word
      {"HSBC account no. 123456789号 is wrong", ""},
      {"xHSBC account 1234567 no", ""},  // abbreviation inside a word
      {"A&B account 1234567 and &HSBC account 7654321", "bank=A&B account=1234567"},
      {"H account 1234567", ""},  // one letter is no abbreviation
      {"HSBC account no. 1234567 and DBS a/c 7654321 too",
       "bank=HSBC account=1234567; bank=DBS account=7654321"},
      {"HSBC ACCOUNT NO. 123-456789", ""},  // no lower-case letter at all
      {"汇丰银行 HSBC 账户 123456789", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.text), c.found) << c.text;
}

TEST(BankAccountsIn, BankingWordsAreWholeWords) {
  const struct Case {
    std::string_view text, found;
  } cases[] = {
      {"paid via a/c DBS 012-345-67890", "bank=DBS account=012-345-67890"},
      {"SWIFT code, DBS 012-345-67890 ok", "bank=DBS account=012-345-67890"},
      {"bankrupt DBS 012-345-67890 ok", ""},
      {"riverbank DBS 012-345-67890 ok", ""},
      {"BAN\u212a DBS 012-345-67890 ok", "bank=DBS account=012-345-67890"},  // KELVIN SIGN lower-cases to k
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.text), c.found) << c.text;
}

TEST(BankAccountsIn, LongInputsStayWithinBudget) {
  std::string digits = "Pay HSBC account no. ";
  for (int i = 0; i < 200000; ++i) digits += "1-";
  digits += "1 now";
  const auto r = bank_names::bank_accounts_in(digits);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->size(), 1u);

  std::string words;
  for (int i = 0; i < 100000; ++i) words += "AB CD account ";
  const auto w = bank_names::bank_accounts_in(words);
  ASSERT_TRUE(w.has_value()) << w.error().message;
  EXPECT_TRUE(w->empty());
}

TEST(BankAccountsIn, MalformedUtf8FindsNothingAroundIt) {
  EXPECT_EQ(dump("pay \xff HSBC account 1234567 \xfe"), "bank=HSBC account=1234567");
  EXPECT_EQ(dump("pay \xffHSBC account 1234567"), "");
}

}  // namespace
