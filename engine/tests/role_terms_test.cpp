// Role terms, heading labels and project code names, with the overlay's extra code-name openers.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/stoplist.h"

namespace {

TEST(RoleTerm, Table) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"Claimant", true},
      {"the Claimants", true},
      {"Claimant’s", true},
      {"Claimant's", true},
      {"l’acheteur", true},
      {"l'acheteur", true},
      {"First Respondent", true},
      {"the Buyers", true},
      {"Parties", true},
      {"原告", true},
      {"Investor", false},
      {"the Investor", true},
      {"the Targets", true},
      {"Beklagte", true},
      {"Sole Arbitrator", true},
      {"(Disclosing Party)", true},
      {"Acme", false},
      {"the", false},
      {"", false},
      {"First", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::is_role_term(c.text), c.want) << c.text;
}

TEST(RoleTermIn, HanNeighboursCompleteAChineseRole) {
  const std::string_view text = "第一被告张三";  // 被 alone is no role; with 第一 and 告 around it is
  EXPECT_TRUE(stoplist::is_role_term_in(text, 6, 9));
  EXPECT_TRUE(stoplist::is_role_term_in("the Claimant said", 4, 12));
  EXPECT_FALSE(stoplist::is_role_term_in("张三说", 0, 6));
  EXPECT_FALSE(stoplist::is_role_term_in("被a告", 0, 3));  // a Latin neighbour stops the widening
}

TEST(RolePrefixLen, Table) {
  const struct {
    std::string_view text;
    std::optional<std::size_t> want;
  } cases[] = {
      {"Claimant: John Smith", 10},
      {"Claimant John", 9},
      {"The First Respondent: Jane Doe", 22},
      {"Sole Arbitrator Jane Doe", 16},
      {"First Respondent ACME Ltd", std::nullopt},  // a legal form at the end
      {"Claimant: the buyer", std::nullopt},        // not capitalised
      {"Respondent Project Falcon", std::nullopt},  // a code name
      {"Claimant: Respondent", std::nullopt},       // a role
      {"Claimant: Clause", std::nullopt},           // a stop item
      {"Claimant", std::nullopt},
      {"John Smith", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::role_prefix_len(c.text), c.want) << c.text;
}

TEST(FirmRoleWord, PolishOfficersAndRoles) {
  EXPECT_TRUE(stoplist::is_firm_role_word("Prezesa"));
  EXPECT_TRUE(stoplist::is_firm_role_word("(zarządu)"));
  EXPECT_TRUE(stoplist::is_firm_role_word("Pozwany"));
  EXPECT_FALSE(stoplist::is_firm_role_word("Kowalski"));
}

TEST(HeadingLabel, Table) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"Store Name", true},
      {"Revenue (£m)", true},
      {"FY24 Revenue", true},
      {"Sales 2023", true},
      {"Name of Customer", true},
      {"Q1 - Q2", true},
      {"“Total”*", true},
      {"Growth %", true},
      {"John Smith", false},
      {"Name of the Store and Total Sales", false},  // six tokens
      {"2023", false},                               // no heading word
      {"of the", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::is_heading_label(c.text), c.want) << c.text;
}

TEST(CodeName, Table) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"Project Falcon", true},
      {"Project Blue Sky", true},
      {"Codename Omega", true},
      {"Code Name Omega", true},
      {"Operation X-Ray", true},
      {"“Projekt Adler”", true},
      {"Project O’Neil", true},
      {"project falcon", false},
      {"Project Falcon Ltd", false},
      {"Project Falcon Alpha Beta", false},
      {"Project", false},
      {"Initiative Aurora", false},
      {"Project Fal.con", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::is_code_name(c.text), c.want) << c.text;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(CodeNamesIn, Table) {
  const struct {
    std::string_view text;
    Spans want;
  } cases[] = {
      {"under Project Falcon, the parties agreed", {{6, 20}}},
      {"Project Overview", {}},
      {"Project “Blue Sky” started", {{0, 22}}},    // the closing quote stays with the name
      {"Project \"Blue Sky\" started", {{0, 17}}},  // a straight quote is not kept
      {"Project Falcon Ltd signed", {}},            // a company name
      {"Project Falcon. Project Blue Sky", {{0, 14}, {16, 32}}},
      {"the code name Omega was used", {{4, 19}}},
      {"Project Falcon Team", {{0, 14}}},  // a follower ends the name
      {"(Codename Omega)", {{1, 15}}},
      {"no names here", {}},
      {"", {}},
      // Words end at full-width punctuation and where Latin letters meet Han characters.
      {"本案涉及猎鹰项目（Project Falcon）的交易。", {{27, 41}}},
      {"项目代号：Project Falcon。", {{15, 29}}},
      {"本案涉及Project Falcon的交易", {{12, 26}}},
      {"Project Falcon，Acme为买方", {{0, 14}}},  // the full-width comma ends a one-word name
      {"（Project Blue Sky）", {{3, 19}}},
      {"本案Project Overview文件", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(stoplist::code_names_in(c.text), c.want) << c.text;
}

TEST(OverlayCodeNameOpeners, ReplacedWhole) {
  EXPECT_FALSE(stoplist::is_code_name("Initiative Aurora"));
  stoplist::set_overlay_code_name_openers({"  Initiative ", " ", "ÉTUDE"});
  EXPECT_TRUE(stoplist::is_code_name("Initiative Aurora"));
  EXPECT_TRUE(stoplist::is_code_name_opener("étude"));
  EXPECT_FALSE(stoplist::is_code_name_opener(""));
  EXPECT_EQ(stoplist::code_names_in("under Initiative Aurora today"), (Spans{{6, 23}}));
  EXPECT_EQ(stoplist::role_prefix_len("Claimant Initiative Aurora"), std::nullopt);
  stoplist::set_overlay_code_name_openers({});
  EXPECT_FALSE(stoplist::is_code_name("Initiative Aurora"));
  EXPECT_EQ(stoplist::role_prefix_len("Claimant Initiative Aurora"), 9u);
}

// Readers racing the writer read a whole list, old or new, never freed entries (AddressSanitizer
// catches a read of a released list).
TEST(OverlayCodeNameOpeners, ReadersRaceTheWriter) {
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&stop] {
      while (!stop) {
        EXPECT_TRUE(stoplist::is_code_name("Project Aurora"));
        (void)stoplist::code_names_in("under Alpha Aurora and Beta Borealis");
      }
    });
  }
  for (int k = 0; k < 500; ++k) {
    stoplist::set_overlay_code_name_openers({"alpha", "beta"});
    stoplist::set_overlay_code_name_openers({});
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(stoplist::is_code_name_opener("alpha"));
}

}  // namespace
