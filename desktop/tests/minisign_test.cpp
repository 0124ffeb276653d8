#include "desktop/src/minisign.h"

#include <string>

#include <gtest/gtest.h>

#include "desktop/tests/support/minisign_tool.h"

namespace {

using minisign::Reason;
using vault_test::Scratch;
using vault_test::slurp;
using vault_test::spit;

TEST(MinisignBase64, Strict) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const Case CASES[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"YQ", std::nullopt},      // padding required
      {"YR==", std::nullopt},    // unused bits set
      {"YWJ=", std::nullopt},    // unused bits set
      {"Y===", std::nullopt},    // too much padding
      {"YQ=a", std::nullopt},    // padding inside
      {"YW Jj", std::nullopt},   // white space
      {"YWJj\n", std::nullopt},  // line break
      {"-_==", std::nullopt},    // URL alphabet
  };
  for (const auto& c : CASES) {
    const auto got = minisign::base64_decode(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.want) << c.text;
    }
  }
}

// A real signature of "data" and the key that made it, altered line by line in the cases below.
class MinisignFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!key_.ok()) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
    spit(scratch_.path() / "f", "data");
    ASSERT_TRUE(key_.sign(scratch_.path() / "f"));
    signature_ = slurp(scratch_.path() / "f.minisig");
  }
  std::vector<std::string> signature_lines() const {
    std::vector<std::string> lines;
    std::string line;
    for (char c : signature_) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  // Checks "data" against the signature and key texts given.
  static std::optional<Reason> check(const std::string& signature, const std::string& key,
                                     std::string_view data = "data") {
    const auto pk = minisign::PublicKey::decode(key);
    if (!pk) return pk.error();
    const auto sig = minisign::Signature::decode(signature);
    if (!sig) return sig.error();
    if (auto ok = minisign::verify(*pk, *sig, data); !ok) return ok.error();
    return std::nullopt;
  }

  Scratch scratch_;
  test_support::MinisignKey key_{scratch_.path() / "key"};
  std::string signature_;
};

TEST_F(MinisignFiles, LineFormsAndAlterations) {
  const auto lines = signature_lines();
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> ls, std::string_view end = "\n") {
    std::string out;
    for (const auto& l : ls) out += l + std::string(end);
    return out;
  };
  auto with_line = [&](std::size_t i, std::string replacement) {
    auto ls = lines;
    ls[i] = std::move(replacement);
    return join(ls);
  };
  // The signature line with its two algorithm bytes replaced.
  auto retag = [&](std::string_view tag) {
    auto bin = *minisign::base64_decode(lines[1]);
    std::string bytes(bin.begin(), bin.end());
    bytes.replace(0, 2, tag);
    return test_support::base64_encode(bytes);
  };
  const std::string& key = key_.public_text();

  struct Case {
    const char* what;
    std::string signature;
    std::string key;
    std::optional<Reason> want;
  };
  const Case CASES[] = {
      {"as made", signature_, key, std::nullopt},
      {"CR line ends", join(lines, "\r\n"), key, std::nullopt},
      {"no final line feed", signature_.substr(0, signature_.size() - 1), key, std::nullopt},
      {"trailing empty lines", signature_ + "\n\n", key, std::nullopt},
      {"two CRs", join(lines, "\r\r\n"), key, Reason::InvalidEncoding},
      {"a fifth line", signature_ + "extra\n", key, Reason::InvalidEncoding},
      {"three lines", join({lines[0], lines[1], lines[2]}), key, Reason::InvalidEncoding},
      {"no trusted prefix", with_line(2, lines[2].substr(8)), key, Reason::InvalidEncoding},
      {"trusted comment altered", with_line(2, lines[2] + "!"), key, Reason::InvalidSignature},
      {"Ex algorithm", with_line(1, retag("Ex")), key, Reason::UnsupportedAlgorithm},
      {"legacy tag on a pre-hashed signature", with_line(1, retag("Ed")), key, Reason::InvalidSignature},
      {"short global signature", with_line(3, lines[3].substr(4)), key, Reason::InvalidEncoding},
      {"key of another algorithm", signature_, "c\n" + retag("Xd").substr(0, 56) + "\n",
       Reason::UnexpectedAlgorithm},
      {"key of 45 bytes", signature_, "c\n" + retag("Ed").substr(0, 60) + "\n", Reason::InvalidEncoding},
      {"key line missing", signature_, "untrusted comment: x\n", Reason::InvalidEncoding},
  };
  for (const auto& c : CASES) EXPECT_EQ(check(c.signature, c.key), c.want) << c.what;
  EXPECT_EQ(check(signature_, key, "datA"), Reason::InvalidSignature);
}

TEST_F(MinisignFiles, LegacyAndOtherKey) {
  spit(scratch_.path() / "g", "data");
  ASSERT_TRUE(key_.sign(scratch_.path() / "g", /*legacy=*/true));
  const std::string legacy = slurp(scratch_.path() / "g.minisig");
  EXPECT_EQ(check(legacy, key_.public_text()), std::nullopt);
  EXPECT_EQ(check(legacy, key_.public_text(), "other"), Reason::InvalidSignature);

  test_support::MinisignKey other(scratch_.path() / "other");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(check(signature_, other.public_text()), Reason::UnexpectedKeyId);
}

// The in-process signer of the benchmarks writes what the tool itself accepts.
TEST_F(MinisignFiles, InProcessSignaturesAgreeWithTheTool) {
  const test_support::InProcessKey key(std::array<unsigned char, 32>{7, 1, 2});
  const std::string data(100000, 'x');
  spit(scratch_.path() / "h", data);
  spit(scratch_.path() / "h.minisig", key.sign(data, "bench"));
  spit(scratch_.path() / "h.pub", key.public_text());
  EXPECT_EQ(test_support::run_program({"minisign", "-V", "-q", "-p", (scratch_.path() / "h.pub").string(),
                                       "-m", (scratch_.path() / "h").string()}),
            0);
  EXPECT_EQ(check(key.sign(data, "bench"), key.public_text(), data), std::nullopt);
}

}  // namespace
