// Black-box runs of `apply` on documents made to take more memory than any real one: one text node,
// one mail header, one PDF content stream just past their caps. Each is refused (exit 3, the cap named
// in the message) before its copies are made, writes nothing, and the run's peak memory stays far
// below what reading it whole took. An allocation that fails anyway ends the run the same way (a run
// in this process, with allocations made to fail).
//
// Outside a sanitizer build the runs also go under a 2 GiB address-space limit (prlimit --as), as a
// small machine would run them; AddressSanitizer reserves far more address space than that for its
// shadow memory, so there the peak resident size of the run is the bound checked.

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/pdf_file.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "engine/src/eml.h"
#include "engine/src/pdf/fonts.h"
#include "engine/src/xml.h"
#include "engine/tests/support/failing_new.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/tests/support/scratch.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZR_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using cli_test::MatterTool;
using cli_test::Ran;

// The peak resident size any of these runs may reach; reading the inputs below whole took several
// times as much.
constexpr long MAX_PEAK_KB = 512L << 10;

// A .docx whose body is one paragraph holding one text node of `bytes` letters.
std::string docx_with_text_node(std::size_t bytes) {
  const std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" )"
      R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
      R"(Target="word/document.xml"/></Relationships>)";
  std::string body =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:body><w:p><w:r><w:t>)";
  body.append(bytes, 'a');
  body += "</w:t></w:r></w:p></w:body></w:document>";
  return zip_fixture::build({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", body}});
}

// A message whose Subject header is `bytes` letters long.
std::string mail_with_subject(std::size_t bytes) {
  return "From: jane.roe@example.com\r\nTo: john@example.com\r\nSubject: " + std::string(bytes, 'b') +
         "\r\n\r\nCall +44 20 7946 0958.\r\n";
}

// `bytes` of content stream (one line of text, then blanks) compressed a megabyte at a time, so
// that making it holds no more than the compressed stream.
std::string deflated_content(std::size_t bytes) {
  const std::string head = "BT /F1 12 Tf 72 720 Td (Call +44 20 7946 0958) Tj ET\n";
  const std::string blanks(1 << 20, ' ');
  z_stream z{};
  deflateInit(&z, 9);
  std::string out;
  char buf[1 << 16];
  std::size_t left = bytes;
  bool first = true;
  for (;;) {
    const std::string& piece = first ? head : blanks;
    const std::size_t n = std::min(left, piece.size());
    left -= n;
    first = false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&z);
  return out;
}

// A one-page PDF whose content inflates to `bytes`, in `streams` content streams of equal size.
std::string pdf_with_content(std::size_t bytes, std::size_t streams = 1) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string contents = "[";
  for (std::size_t i = 0; i < streams; ++i) {
    const std::string data = deflated_content(bytes / streams + (i == 0 ? bytes % streams : 0));
    contents += " " + std::to_string(objects.size() + 1) + " 0 R";
    objects.push_back("<< /Length " + std::to_string(data.size()) + " /Filter /FlateDecode >>\nstream\n" + data +
                      "\nendstream");
  }
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
               "/Contents " + contents + " ] >>";
  return cli_test::pdf_file(objects);
}

// The largest resident size of any child this process has waited for, in kilobytes.
long children_peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// `apply` of the file, under the 2 GiB address-space limit outside sanitizer builds.
Ran apply_bounded(const MatterTool& tool, const fs::path& file, cli_test::Env extra = {}) {
  std::vector<std::string> args = {"apply", file.string(), "--matter", tool.matter(), "--ticks", "all"};
#ifndef ZR_ASAN
  return tool.run_under({"/usr/bin/prlimit", "--as=2147483648", "--"}, std::move(args), std::move(extra));
#else
  return tool.run_under({}, std::move(args), std::move(extra));
#endif
}

// Every file under the documents folder (outputs, reports, temporaries), the inputs aside.
std::vector<std::string> written_beside(const MatterTool& tool, const std::vector<std::string>& inputs) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(tool.docs())) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) out.push_back(e.path().string());
  }
  return out;
}

TEST(CliMemoryLimits, OversizedPiecesAreRefusedInBoundedMemory) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string cap;  // named in the message
  };
  const Case CASES[] = {
      {"node.docx", docx_with_text_node(xml::MAX_TEXT_BYTES + 1), "MAX_TEXT_BYTES"},
      {"subject.eml", mail_with_subject(eml::MAX_HEADER_BYTES), "MAX_HEADER_BYTES"},
      {"content.pdf", pdf_with_content(pdf::fonts::MAX_DECODED_STREAM + 1), "MAX_DECODED_STREAM"},
      // Each stream within the cap, the page's content, which they make together, past it.
      {"parts.pdf", pdf_with_content(pdf::fonts::MAX_DECODED_STREAM + 1, 2), "MAX_DECODED_STREAM"},
  };
  MatterTool tool("Limits");
  std::vector<std::string> inputs;
  for (const Case& c : CASES) {
    inputs.push_back(c.name);
    vault_test::spit(tool.docs() / c.name, c.bytes);
    const Ran r = apply_bounded(tool, tool.docs() / c.name);
    EXPECT_EQ(r.code, 3) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.cap), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(written_beside(tool, inputs), std::vector<std::string>{}) << c.name;
    EXPECT_LT(children_peak_kb(), MAX_PEAK_KB) << c.name;
  }
}

// Documents just within the caps still go through.
TEST(CliMemoryLimits, PiecesWithinTheCapsPass) {
  MatterTool tool("Within");
  const Ran mail = tool.apply("subject.eml", mail_with_subject(eml::MAX_HEADER_BYTES - 64));
  EXPECT_EQ(mail.code, 0) << mail.err;
  const Ran pdf = tool.apply("content.pdf", pdf_with_content(std::size_t{8} << 20));
  EXPECT_EQ(pdf.code, 0) << pdf.err;
}

// A run in this process while every allocation above 32 MB fails, as on a machine whose memory ran
// out (a sanitizer's allocator stops the program instead of failing, so the tool itself cannot be
// run that way): the run ends with the message and exit 3, with --json the error object too, and
// writes nothing.
TEST(CliMemoryLimits, AFailedAllocationEndsTheRunWithAMessage) {
  vault_test::Scratch dir;
  const fs::path docs = dir.path() / "docs";
  fs::create_directories(docs);
  fs::create_directories(dir.path() / "home");
  ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  ::setenv("ZORERADI_VAULT_KEY_HEX", cli_test::random_vault_key().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  const std::string data = (dir.path() / "data").string();
  const auto run = [&](std::vector<std::string> args, std::string& out, std::string& err) {
    args.insert(args.begin(), {"--data-dir", data});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = cli::run(args);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return code;
  };
  std::string out, err;
  ASSERT_EQ(run({"matter", "new", "Alloc", "--style", "label"}, out, err), 0) << err;
  const std::string matter = out.substr(0, 16);
  std::string text(std::size_t{96} << 20, ' ');
  text.replace(0, 40, "Call +44 20 7946 0958 or jane@example.c");
  vault_test::spit(docs / "big.txt", text);
  text = std::string();
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"apply", (docs / "big.txt").string(), "--matter", matter};
    if (json) args.push_back("--json");
    int code = 0;
    {
      const failing_new::FailLargerThan out_of_memory(std::size_t{32} << 20);
      code = run(args, out, err);
    }
    EXPECT_EQ(code, 3) << err;
    EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
    if (json) {
      EXPECT_NE(out.find(R"("code":3)"), std::string::npos) << out;
    }
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(docs))
      if (e.is_regular_file() && e.path().filename() != "big.txt") written.push_back(e.path().string());
    EXPECT_EQ(written, std::vector<std::string>{});
  }
}

}  // namespace
