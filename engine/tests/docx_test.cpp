#include "engine/src/docx.h"

#include <gtest/gtest.h>

namespace {

TEST(DocxParts, TextPartsAndEmbeddedFormats) {
  const struct {
    const char* part;
    bool text;
  } parts[] = {
      {"word/document.xml", true}, {"word/comments.xml", true},  {"word/header1.xml", true},
      {"word/footer.xml", true},   {"word/header.xm", false},    {"word/headerx.rels", false},
      {"word/styles.xml", false},  {"Word/document.xml", false},
  };
  for (const auto& p : parts) EXPECT_EQ(docx::is_text_part(p.part), p.text) << p.part;

  EXPECT_EQ(docx::embedded_format("word/embeddings/Book1.XLSX"), docx::Format::Xlsx);
  EXPECT_EQ(docx::embedded_format("ppt/Embeddings/deck.ppsm"), docx::Format::Pptx);
  EXPECT_EQ(docx::embedded_format("xl/embeddings/a.dotm"), docx::Format::Docx);
  EXPECT_FALSE(docx::embedded_format("word/embeddings/oleObject1.bin"));
  EXPECT_FALSE(docx::embedded_format("word/media/Book1.xlsx"));
  EXPECT_EQ(docx::from_extension("Docx"), docx::Format::Docx);
  EXPECT_FALSE(docx::from_extension("doc"));
  EXPECT_FALSE(docx::from_extension(""));
}

}  // namespace
