#include "desktop/src/commands/info_cmd.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/src/report.h"
#include "vault/tests/support/scratch.h"

namespace {

using vault_test::Scratch;

report::RedactionReport sample_report() {
  report::RedactionReport r;
  r.created_unix = 1700000000;
  r.app_version = "0.5.1";
  r.placeholder_style = "label";
  r.preset = "share";
  r.input = report::FileDigest::of("a.docx", "in");
  r.output = report::FileDigest::of("a.redacted.docx", "out");
  return r;
}

TEST(VerifyReportCommand, Verdicts) {
  Scratch dir;
  const auto unsigned_path = dir.path() / "unsigned.json";
  vault_test::spit(unsigned_path, sample_report().to_json());
  auto dto = commands::verify_report(unsigned_path);
  ASSERT_TRUE(dto.has_value()) << dto.error();
  EXPECT_EQ(dto->status, "unsigned");
  EXPECT_EQ(dto->reason, "报告未签名");
  EXPECT_EQ(dto->created_unix, 1700000000u);
  EXPECT_EQ(dto->output_sha256, sample_report().output.sha256);

  auto signed_report = sample_report();
  report::Seed seed{};
  seed[0] = 7;
  signed_report.sign(seed);
  const auto good = dir.path() / "good.json";
  vault_test::spit(good, signed_report.to_json());
  dto = commands::verify_report(good);
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->status, "valid");
  EXPECT_EQ(dto->public_key_hex, signed_report.signature->public_key_hex);
  EXPECT_EQ(dto->reason, std::nullopt);

  signed_report.kept = 99;  // edited after signing
  const auto edited = dir.path() / "edited.json";
  vault_test::spit(edited, signed_report.to_json());
  dto = commands::verify_report(edited);
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->status, "invalid");
  EXPECT_EQ(dto->to_json(), std::string(R"({"status":"invalid","publicKeyHex":null,"reason":")") +
                                std::string(report::SIGNATURE_MISMATCH) +
                                R"(","createdUnix":null,"outputSha256":null})");

  const auto junk = dir.path() / "junk.json";
  vault_test::spit(junk, "{\"hello\":1}");
  auto bad = commands::verify_report(junk);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("Not a valid report file: ", 0), 0u) << bad.error();
  EXPECT_FALSE(commands::verify_report(dir.path() / "missing.json").has_value());
}

TEST(EngineProbeCommand, EmptySampleAndHits) {
  auto probe = commands::engine_probe("");
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_GT(probe->rule_count, 0u);
  EXPECT_FALSE(probe->rules_version.empty());
  EXPECT_TRUE(probe->sample_hits.empty());
  probe = commands::engine_probe("mail anna@example.com now");
  ASSERT_TRUE(probe.has_value());
  ASSERT_FALSE(probe->sample_hits.empty());
  EXPECT_NE(probe->sample_hits[0].find("  [5..21]  anna@example.com"), std::string::npos)
      << probe->sample_hits[0];
}

}  // namespace
