#include "desktop/src/batch/records.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(BatchItem, BlankOfANameThatIsNotUtf8) {
  const batch::BatchItem item = batch::BatchItem::blank("/in/\xff.docx", "\xef\xbf\xbd.docx", "upload");
  EXPECT_EQ(item.file_name, "");
  EXPECT_EQ(item.status, batch::ItemStatus::Failed);
  EXPECT_EQ(
      batch::to_json(item, false),
      // The path is shown with its byte escaped, as every message shows a name that is not UTF-8.
      "{\"path\":\"/in/\\\\xff.docx\",\"fileName\":\"\",\"relativePath\":\"\xef\xbf\xbd.docx\","
      "\"status\":\"failed\",\"detections\":0,\"ticked\":0,\"reviewLeft\":0,\"replaced\":0,\"entities\":0,"
      "\"hiddenFixed\":0,\"elapsedMs\":0,\"counts\":{\"person\":0,\"organization\":0,\"address\":0,"
      "\"codename\":0,\"other\":0},\"preset\":\"upload\"}");
}

TEST(BatchItem, EveryKeyInOrderAndTheReportNameNeverWritten) {
  batch::BatchItem item = batch::BatchItem::blank("/in/a.docx", "a.docx", "share");
  item.status = batch::ItemStatus::Done;
  item.error = "e";
  item.refusal_summary = "r";
  item.output_path = "/in/Redacted/a.redacted.docx";
  item.report_json_path = "j";
  item.report_docx_path = "d";
  item.report_pdf_path = "p";
  item.detections = 5;
  item.ticked = 3;
  item.review_left = 2;
  item.replaced = 4;
  item.entities = 1;
  item.hidden_fixed = 6;
  item.elapsed_ms = 1234567890123;
  item.input_sha256 = "i";
  item.output_sha256 = "o";
  item.report_id = "id";
  item.counts = {1, 2, 3, 4, 5};
  item.rules_version = "v";
  item.name_change = pipeline::NameChange::Neutral;
  item.report_name = "a.docx";
  EXPECT_EQ(
      batch::to_json(item, false),
      "{\"path\":\"/in/a.docx\",\"fileName\":\"a.docx\",\"relativePath\":\"a.docx\",\"status\":\"done\","
      "\"error\":\"e\",\"refusalSummary\":\"r\",\"outputPath\":\"/in/Redacted/a.redacted.docx\","
      "\"reportJsonPath\":\"j\",\"reportDocxPath\":\"d\",\"reportPdfPath\":\"p\",\"detections\":5,"
      "\"ticked\":3,\"reviewLeft\":2,\"replaced\":4,\"entities\":1,\"hiddenFixed\":6,"
      "\"elapsedMs\":1234567890123,\"inputSha256\":\"i\",\"outputSha256\":\"o\",\"reportId\":\"id\","
      "\"counts\":{\"person\":1,\"organization\":2,\"address\":3,\"codename\":4,\"other\":5},"
      "\"preset\":\"share\",\"rulesVersion\":\"v\",\"nameChange\":\"neutral\"}");
}

TEST(KindCounts, ReplacedCountsByEnglishWord) {
  const report::CategoryCount categories[] = {
      {"person", 2, 0},  {"organization", 1, 4},      {"LOCATION", 3, 0},  // "Location": other
      {"company", 1, 0}, {"CN_RESIDENCE_ADDR", 2, 9}, {"CODENAME", 5, 1}, {"no such label", 7, 0},
  };
  EXPECT_EQ(batch::KindCounts::of(std::span(categories, 3)), (batch::KindCounts{2, 1, 0, 0, 3}));
  EXPECT_EQ(batch::KindCounts::of(categories), (batch::KindCounts{2, 2, 2, 5, 10}));
  EXPECT_EQ(batch::KindCounts::of({}), batch::KindCounts{});
}

}  // namespace
