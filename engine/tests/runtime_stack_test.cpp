// Proof that setup delivered the runtime pieces the engine relies on: the regex engine built from
// Debian's crates and linked in, PDFium loaded at run time, and the CJK font file.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/pattern.h"

namespace {

TEST(RuntimeStack, RegexEngineMatchesUnicodeWordsAndHan) {
  auto re = pattern::Regex::compile(R"(\b\p{L}+\b|\p{Han}+)");
  ASSERT_TRUE(re.has_value()) << re.error().message;
  const std::string subject = "\xe5\x8e\x9f\xe5\x91\x8a Zo\xc3\xab";  // 原告 Zoë
  const auto found = re->find_all_spans(subject);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(subject.substr(found[0].start, found[0].end - found[0].start), "\xe5\x8e\x9f\xe5\x91\x8a");
  EXPECT_EQ(subject.substr(found[1].start, found[1].end - found[1].start), "Zo\xc3\xab");  // \b knows ë
}

// A one-page PDF showing `text` in Helvetica, with a correct cross-reference table.
std::string make_pdf(const std::string& text) {
  const std::string stream = "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(RuntimeStack, PdfiumLoadsAndReadsPageText) {
  int flags = RTLD_NOW | RTLD_LOCAL;
#ifndef ZR_SANITIZED
  flags |= RTLD_DEEPBIND;  // AddressSanitizer refuses deep binding
#endif
  void* lib = dlopen(ZR_THIRD_PARTY_DIR "/pdfium/libpdfium.so", flags);
  ASSERT_NE(lib, nullptr) << dlerror();

  using InitLibrary = void (*)();
  using LoadMemDocument = void* (*)(const void*, int, const char*);
  using GetPageCount = int (*)(void*);
  using LoadPage = void* (*)(void*, int);
  using TextLoadPage = void* (*)(void*);
  using TextCountChars = int (*)(void*);
  using TextGetText = int (*)(void*, int, int, unsigned short*);
  using Close = void (*)(void*);
  auto sym = [&](const char* name) {
    void* p = dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return p;
  };
  auto init = reinterpret_cast<InitLibrary>(sym("FPDF_InitLibrary"));
  auto load_doc = reinterpret_cast<LoadMemDocument>(sym("FPDF_LoadMemDocument"));
  auto page_count = reinterpret_cast<GetPageCount>(sym("FPDF_GetPageCount"));
  auto load_page = reinterpret_cast<LoadPage>(sym("FPDF_LoadPage"));
  auto text_load = reinterpret_cast<TextLoadPage>(sym("FPDFText_LoadPage"));
  auto count_chars = reinterpret_cast<TextCountChars>(sym("FPDFText_CountChars"));
  auto get_text = reinterpret_cast<TextGetText>(sym("FPDFText_GetText"));
  auto text_close = reinterpret_cast<Close>(sym("FPDFText_ClosePage"));
  auto page_close = reinterpret_cast<Close>(sym("FPDF_ClosePage"));
  auto doc_close = reinterpret_cast<Close>(sym("FPDF_CloseDocument"));
  ASSERT_FALSE(::testing::Test::HasFailure());

  init();
  const std::string pdf = make_pdf("Hello Redaction");
  void* doc = load_doc(pdf.data(), static_cast<int>(pdf.size()), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(page_count(doc), 1);
  void* page = load_page(doc, 0);
  ASSERT_NE(page, nullptr);
  void* text = text_load(page);
  ASSERT_NE(text, nullptr);
  const int n = count_chars(text);
  ASSERT_GT(n, 0);
  std::vector<unsigned short> buf(static_cast<std::size_t>(n) + 1);
  const int written = get_text(text, 0, n, buf.data());  // UTF-16 units, terminator included
  ASSERT_EQ(written, n + 1);
  const std::string got(buf.begin(), buf.begin() + n);
  EXPECT_EQ(got, "Hello Redaction");
  text_close(text);
  page_close(page);
  doc_close(doc);
  // The library stays loaded: PDFium is bound once per process.
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

TEST(RuntimeStack, CjkFontIsATrueTypeCollectionWithGlyphOutlines) {
  std::ifstream in(ZR_CJK_FONT_PATH, std::ios::binary);
  ASSERT_TRUE(in) << ZR_CJK_FONT_PATH;
  const std::string font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(font.size(), 1000u);
  ASSERT_EQ(font.substr(0, 4), "ttcf");
  ASSERT_GE(be32(font, 8), 1u);  // number of faces
  const std::uint32_t face0 = be32(font, 12);
  ASSERT_LT(face0 + 12, font.size());
  EXPECT_EQ(be32(font, face0), 0x00010000u);  // TrueType outlines
  const std::uint32_t tables =
      (std::uint32_t(std::uint8_t(font[face0 + 4])) << 8) | std::uint8_t(font[face0 + 5]);
  bool has_glyf = false;
  for (std::uint32_t i = 0; i < tables && face0 + 12 + 16 * i + 4 <= font.size(); ++i) {
    has_glyf |= font.compare(face0 + 12 + 16 * i, 4, "glyf") == 0;
  }
  EXPECT_TRUE(has_glyf);
}

}  // namespace
