// The installation as `cmake --install` lays it out, in a scratch prefix: the installed tool finds
// the OCR models, ONNX Runtime and PDFium beside it and says where an entity model goes, and the
// installed models read a printed page of Chinese and Latin text back. The install needs the whole
// build (both programs and the icons); the test's target depends on them.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "desktop/src/host.h"
#include "ner/src/ort.h"
#include "ner/tests/support/python.h"
#include "ocr/src/ocr.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Ran;

const fs::path PAGE_SCRIPT = fs::path(ZR_SOURCE_ROOT) / "ocr/tests/support/ocr_models.py";

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

TEST(InstalledTree, FindsItsModelsAndLibrariesAndReadsAPrintedPage) {
  test_support::TempDir tmp;
  const fs::path prefix = tmp.path() / "prefix", data = tmp.path() / "data";
  const cli_test::Env env = {{"HOME", (tmp.path() / "home").string()}, {"PATH", "/usr/bin:/bin"}};
  const Ran installed = cli_test::run_exe(
      ZR_CMAKE_COMMAND, {"--install", ZR_BUILD_DIR, "--prefix", prefix.string()}, env, tmp.path());
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;

  const fs::path share = prefix / "share" / host::APP_ID, lib = prefix / "lib" / host::APP_ID;
  const fs::path ocr_dir = share / "models/ppocrv6-small";
  const std::string tool = (prefix / "bin/zoreradi-redact").string();
  const Ran status = cli_test::run_exe(tool, {"status", "--data-dir", data.string()}, env, tmp.path());
  ASSERT_EQ(status.code, 0) << status.err;
  for (const std::string& line : std::vector<std::string>{
           "\nroots: " + (prefix / "bin").string() + " ; " + share.string() + " ; " + data.string() + "\n",
           "\nner: None (none)\n", "\npdfium: Auto " + (lib / "libpdfium.so").string() + "\n",
           "\nocr: Auto " + ocr_dir.string() + "\n",
           " at: " + (data / "models/gliner-x-base").string() + "\n"})
    EXPECT_NE(status.out.find(line), std::string::npos) << line << "\n" << status.out;
  const Ran as_json =
      cli_test::run_exe(tool, {"status", "--json", "--data-dir", data.string()}, env, tmp.path());
  const auto json = cli::Json::parse(as_json.out);
  EXPECT_EQ(json["ocr"]["ortDylib"], (lib / "libonnxruntime.so.1").string());
  EXPECT_EQ(json["ner"]["defaultModelDir"], (data / "models/gliner-x-base").string());

  // The flat folder as installed: the recogniser reads its character list from the file beside it.
  for (const char* file : {"ch_PP-OCRv4_det_infer.onnx", "ch_PP-OCRv4_rec_infer.onnx",
                           "ch_ppocr_mobile_v2.0_cls_infer.onnx", "ppocr_keys_v1.txt"})
    EXPECT_TRUE(fs::is_regular_file(ocr_dir / file) && !fs::is_symlink(ocr_dir / file)) << file;
  ASSERT_TRUE(ort::load((lib / "libonnxruntime.so.1").string()).has_value());
  ocr::OcrConfig config = ocr::OcrConfig::from_model_dir(ocr_dir);
  config.threads = 2;
  auto engine = ocr::OcrEngine::load(config);
  ASSERT_TRUE(engine.has_value()) << engine.error().text();

  const fs::path raw = tmp.path() / "page.raw";
  const std::vector<std::string> printed = {"Invoice 2024 for Anna Berg", "合同编号甲方北京市"};
  ASSERT_EQ(
      test_support::run_python(PAGE_SCRIPT, {"page", raw.string(), "1000", "320",
                                             "text:60,50,56," + printed[0], "text:60,190,56," + printed[1]}),
      "");
  std::ifstream in(raw, std::ios::binary);
  image::Rgb page;
  page.width = 1000;
  page.height = 320;
  page.data.assign(std::istreambuf_iterator<char>(in), {});
  auto lines = engine->recognize(page);
  ASSERT_TRUE(lines.has_value()) << lines.error().text();
  // In reading order; the detector may cut a line where its words stand apart.
  std::string read;
  for (const ocr::OcrLine& line : *lines) read += without_spaces(line.text);
  EXPECT_EQ(read, without_spaces(printed[0]) + printed[1]);
}

}  // namespace
