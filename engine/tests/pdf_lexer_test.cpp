#include "engine/src/pdf/lexer.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

using pdf::lexer::Operand;
using pdf::lexer::OperandKind;

std::string show_bytes(std::string_view b) {
  std::string out;
  for (unsigned char c : b) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string dump(const Operand& o) {
  switch (o.kind) {
    case OperandKind::Null:
      return "null";
    case OperandKind::Bool:
      return o.flag ? "true" : "false";
    case OperandKind::Number: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", o.number);
      return buf;
    }
    case OperandKind::Name:
      return "/" + show_bytes(o.bytes);
    case OperandKind::String:
      return "(" + show_bytes(o.bytes) + ")";
    case OperandKind::Array: {
      std::string out = "[";
      for (const Operand& i : o.items) out += (out.size() > 1 ? " " : "") + dump(i);
      return out + "]";
    }
    case OperandKind::Dict: {
      std::string out = "<<";
      for (const auto& [k, v] : o.entries) out += "/" + show_bytes(k) + " " + dump(v) + ";";
      return out + ">>";
    }
  }
  return "?";
}

// Each operation as op[start,end](operands){data range}, joined by spaces; an error gives its text.
std::string dump(std::string_view data) {
  auto ops = pdf::lexer::parse(data);
  if (!ops) return "error: " + ops.error().message;
  std::string out;
  for (const auto& op : *ops) {
    if (!out.empty()) out += ' ';
    out += op.op + "[" + std::to_string(op.start) + "," + std::to_string(op.end) + ")(";
    for (std::size_t i = 0; i < op.operands.size(); ++i) out += (i ? " " : "") + dump(op.operands[i]);
    out += ")";
    if (op.inline_data) {
      out += "{" + std::to_string(op.inline_data->first) + "," + std::to_string(op.inline_data->second) + "}";
    }
  }
  return out;
}

struct Case {
  std::string data;
  std::string want;
};

TEST(PdfLexer, ParsesOperationsWithTheirByteRanges) {
  const Case cases[] = {
      {"", ""},
      {"  % only a comment", ""},
      {"% comment\n q", "q[11,12)()"},
      {"1 0 0 1 0 0 cm", "cm[0,14)(1 0 0 1 0 0)"},
      {"(a(b)c) Tj", "Tj[0,10)((a(b)c))"},
      {"(a\\)b) Tj", "Tj[0,9)((a)b))"},
      {"(\\101\\60) Tj", "Tj[0,12)((A0))"},
      {"(\\777) Tj", "Tj[0,9)((\\xFF))"},
      {"(a\\\nb) Tj", "Tj[0,9)((ab))"},
      {"(a\r\nb) Tj", "Tj[0,9)((a\\x0Ab))"},
      {"(\\n\\q) Tj", "Tj[0,9)((\\x0Aq))"},
      {"<48 65 6C6C 6F> Tj", "Tj[0,18)((Hello))"},
      {"<ABC> Tj", "Tj[0,8)((\\xAB\\xC0))"},
      {"/A#20B /A#2 / n", "n[0,15)(/A B /A#2 /)"},
      {"5. .5 -.5 +3 -0 n", "n[0,17)(5 0.5 -0.5 3 -0)"},
      {"[(a) -120 (b)] TJ", "TJ[0,17)([(a) -120 (b)])"},
      {"/Span <</MCID 3>> BDC", "BDC[0,21)(/Span <</MCID 3;>>)"},
      {"<</A 1 /A 2>> x", "x[0,15)(<</A 1;/A 2;>>)"},
      {"true false null x", "x[0,17)(true false null)"},
      {"q 1 2", "q[0,1)()"},
      {"BT\n/F1 12 Tf\nET", "BT[0,2)() Tf[3,12)(/F1 12) ET[13,15)()"},
      {"BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI Q", "BI[0,35)(<</W 2;/H 1;/BPC 8;/CS /G;>>){30,32} Q[36,37)()"},
      // A computed length wins over a false "EI" inside the data.
      {"BI /W 4 /H 1 /BPC 8 /CS /G ID x EI EI", "BI[0,37)(<</W 4;/H 1;/BPC 8;/CS /G;>>){30,34}"},
      // With a filter the end is searched; an "EI" without white space before it is data.
      {"BI /F /AHx /W 9 /H 1 ID 00xEI 11 EI", "BI[0,35)(<</F /AHx;/W 9;/H 1;>>){24,32}"},
      {"BI /L 3 ID abc EI", "BI[0,17)(<</L 3;>>){11,14}"},
      {"1 2 BI /IM true /W 8 /H 2 /CS [/Indexed /G 1 <00ff>] ID ab EI",
       "BI[0,61)(<</IM true;/W 8;/H 2;/CS [/Indexed /G 1 (\\x00\\xFF)];>>){56,58}"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.data), c.want) << c.data;
}

TEST(PdfLexer, RefusesMalformedContentWithItsText) {
  const Case cases[] = {
      {"(x\\", "unterminated literal string"},
      {"(abc", "unterminated literal string"},
      {") Tj", "unexpected ')' at 0"},
      {"q {", "unexpected '{' at 2"},
      {"<4G> Tj", "bad hex digit 0x47"},
      {"<41", "unterminated hex string"},
      {"a > b", "stray '>' at 2"},
      {".", "bad number \".\" at 0"},
      {"-", "bad number \"-\" at 0"},
      {"1 1e5 x", "bad number \"1e5\" at 2"},
      {"1.2.3", "bad number \"1.2.3\" at 0"},
      {"--1", "bad number \"--1\" at 0"},
      {"1\"x", "bad number \"1\\\"x\" at 0"},
      {"] Tj", "unbalanced ']' at 0"},
      {"<< ] >>", "unbalanced ']' at 3"},
      {"[ >> Tj", "unbalanced '>>' at 2"},
      {"<</A>> Tj", "odd dictionary at 4"},
      {"<<1 2>> Tj", "dictionary key is not a name at 5"},
      {"[1 2 Tj", "unclosed container before \"Tj\" at 5"},
      {"[1 2", "unclosed container at end of stream"},
      {"BI /W 1 ]", "unbalanced ']' in inline image"},
      {"BI /D << >> ID", "nested dictionary in inline image"},
      {"BI /W 1", "inline image without ID"},
      {"BI /W 1 Tj ID", "unexpected operator \"Tj\" in inline image"},
      {"BI /W 1 ID", "inline image data missing"},
      {"BI /W 1 ID ", "inline image without EI"},
      {"BI /W ID xx EI", "odd inline image dictionary"},
      {"BI 1 2 ID xx EI", "inline image key is not a name"},
      {"BI /F /Fl ID xxEI", "inline image without EI"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.data), "error: " + c.want) << c.data;
}

// Comments are found between operations, between operands and at the end; a "%" inside a string
// or inline image data is none.
TEST(PdfLexer, RecordsCommentsOutsideStringsAndImageData) {
  const std::string data = "%a\n1 w %b\r[(x%) %c\n(y)] TJ BI /L 3 ID %%% EI %d";
  std::vector<std::pair<std::size_t, std::size_t>> comments;
  ASSERT_TRUE(pdf::lexer::parse(data, &comments));
  std::string found;
  for (const auto& [start, end] : comments) found += "[" + data.substr(start, end - start) + "]";
  EXPECT_EQ(found, "[%a][%b][%c][%d]");
}

TEST(PdfLexer, RefusesNumbersBeyondTheDoubleRange) {
  const std::string huge(400, '9');
  EXPECT_EQ(dump(huge + " w"), "error: bad number \"" + huge + "\" at 0");
  // A value too small for a double is a finite number: zero.
  EXPECT_EQ(dump("-0." + std::string(400, '0') + "1 w"), "w[0,406)(-0)");
}

TEST(PdfLexer, CapsNesting) {
  const std::string deep(pdf::lexer::MAX_NESTING + 1, '[');
  auto ops = pdf::lexer::parse(deep);
  ASSERT_FALSE(ops);
  EXPECT_EQ(ops.error().code, error::ErrorCode::Limit);
  EXPECT_EQ(ops.error().message, "containers nested too deeply at 256");
  const std::string ok =
      std::string(pdf::lexer::MAX_NESTING, '[') + std::string(pdf::lexer::MAX_NESTING, ']') + " x";
  EXPECT_TRUE(pdf::lexer::parse(ok));
  const std::string inline_deep = "BI /D " + std::string(pdf::lexer::MAX_NESTING + 1, '[');
  auto in = pdf::lexer::parse(inline_deep);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().code, error::ErrorCode::Limit);
}

TEST(PdfLexer, InlineLengthFromTheImageDictionary) {
  auto dict = [](std::string_view text) {
    auto ops = pdf::lexer::parse(std::string("BI ") + std::string(text) + " ID x EI");
    EXPECT_TRUE(ops) << text;
    return ops ? (*ops)[0].operands[0] : Operand{};
  };
  const struct {
    const char* dict;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"/L 7.9", 7},
      {"/Length -3", 0},
      {"/L /x /W 3 /H 2 /BPC 8 /CS /RGB", 18},
      {"/W 3 /H 2 /BPC 1 /CS /G", 2},
      {"/W 3 /H 2 /IM true", 2},
      {"/W 10 /H 2 /BPC 8 /CS /CMYK", 80},
      {"/W 2 /H 2 /BPC 8 /CS [/CalRGB 1]", 12},
      {"/W 2 /H 2 /BPC 8 /F [] /CS /G", 4},
      {"/W 2 /H 2 /BPC 8 /F /Fl /CS /G", std::nullopt},
      {"/W 2 /H 2 /BPC 8 /CS /Pattern", std::nullopt},
      {"/W 2 /H 2 /CS /G", std::nullopt},
      {"/W 2 /BPC 8 /CS /G", std::nullopt},
      // Sizes far beyond 64 bits saturate instead of wrapping round to a small count.
      {"/W 99999999999999999999 /H 99999999999999999999 /BPC 16 /CS /CMYK", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::lexer::inline_length(dict(c.dict)), c.want) << c.dict;
  EXPECT_EQ(pdf::lexer::inline_length(Operand{}), std::nullopt);
  EXPECT_EQ(pdf::lexer::inline_length(Operand::of(OperandKind::Dict)), std::nullopt);
}

TEST(PdfLexer, FindEiNeedsWhiteSpaceBeforeAndADelimiterAfter) {
  EXPECT_EQ(pdf::lexer::find_ei("ab EI", 0), 2u);
  EXPECT_EQ(pdf::lexer::find_ei("abEI EI/", 0), 4u);
  EXPECT_EQ(pdf::lexer::find_ei(" EIx EI", 0), 4u);
  EXPECT_EQ(pdf::lexer::find_ei("EI", 0), std::nullopt);
  EXPECT_EQ(pdf::lexer::find_ei(" EI", 1), std::nullopt);  // no data byte before it
}

TEST(PdfLexer, DictGetTakesTheFirstOfDuplicateKeys) {
  auto ops = pdf::lexer::parse("<</A 1 /A 2>> x");
  ASSERT_TRUE(ops);
  const Operand* a = (*ops)[0].operands[0].dict_get("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->number, 1);
  EXPECT_EQ((*ops)[0].operands[0].dict_get("B"), nullptr);
  EXPECT_EQ(Operand::make_number(1).dict_get("A"), nullptr);
}

}  // namespace
