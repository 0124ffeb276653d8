#include "desktop/src/pipeline/refusal.h"

#include <gtest/gtest.h>

#include "desktop/src/messages.h"

namespace {

using pipeline::SurvivorKind;
using rescan::LeakHit;

LeakHit para_hit(std::string_view value, std::size_t para, std::uint8_t tag = rescan::TAG_SURVIVOR) {
  LeakHit h;
  h.label = "person";
  h.digest = rescan::digest16(value);
  h.paragraph = para;
  h.chars = value.size();
  h.tag = tag;
  return h;
}

LeakHit package_hit(std::string_view value, std::string part, std::uint32_t number) {
  LeakHit h = para_hit(value, 0, rescan::TAG_OUTSIDE_MODEL);
  h.place = rescan::PackagePlace{std::move(part), number, {}, false};
  return h;
}

TEST(LeakRefusal, FiveHitsOfOneKindShowThreeExamplesAndCountFive) {
  std::vector<LeakHit> hits;
  for (std::size_t p = 0; p < 5; ++p) hits.push_back(para_hit("Falcon", p));
  std::string examples;
  for (std::size_t p = 0; p < 3; ++p) examples += (p ? "; " : "") + pipeline::leak_example(hits[p]);
  EXPECT_EQ(pipeline::leak_refusal_message(hits),
            messages::leak_refusal(5, messages::leak_undetected(5, examples)));
  EXPECT_EQ(pipeline::leak_example(hits[4]), messages::leak_example(5, "person", 6));
  const std::string message = pipeline::leak_refusal_message(hits);
  EXPECT_EQ(message.find("Falcon"), std::string::npos);
}

// A value outside the text gets advice about what a file of that kind holds, in every language: a
// message's header, part or attachment; a PDF's bookmarks, annotations and properties; the text
// itself; an Office file's items. Only the Office advice speaks of an Office application.
TEST(LeakRefusal, AdviceForValuesOutsideTheTextFitsTheFileKind) {
  using messages::FileKind;
  const struct Case {
    FileKind kind;
    std::string part;
    const char* words[4];  // zh, en, es, fr
  } cases[] = {
      {FileKind::Mail, "mailheaders", {"附件", "attachment", "adjunto", "pièce jointe"}},
      {FileKind::Mail, "mailpart", {"邮件头", "header", "encabezado", "en-tête"}},
      {FileKind::Pdf, "page", {"书签", "bookmark", "marcador", "signet"}},
      {FileKind::Pdf, "page", {"表单域", "form field", "campo de formulario", "champ de formulaire"}},
      {FileKind::Text, "body", {"文本编辑器", "text editor", "editor de texto", "éditeur de texte"}},
      {FileKind::Text, "body", {"字符引用", "character references", "referencias de caracteres",
                                "références de caractères"}},
      {FileKind::Office, "theme", {"选择窗格", "Selection Pane", "panel de selección", "volet Sélection"}},
  };
  const char* office[4] = {"Office", "Office", "Office", "Office"};
  const std::vector<const char*> langs = {"zh", "en", "es", "fr"};
  for (const Case& c : cases) {
    const std::vector<LeakHit> hits{package_hit("Anna Berg", c.part, 1)};
    for (std::size_t l = 0; l < langs.size(); ++l) {
      messages::set_lang(langs[l]);
      const std::string message = pipeline::leak_refusal_message(hits, c.kind);
      EXPECT_NE(message.find(c.words[l]), std::string::npos) << langs[l] << ": " << message;
      if (c.kind != FileKind::Office) {
        EXPECT_EQ(message.find(office[l]), std::string::npos) << message;
      }
      EXPECT_EQ(message.find("Anna Berg"), std::string::npos) << message;
    }
  }
  messages::set_lang("en");
}

TEST(LeakRefusal, KindsFollowTheTagsAndAPlaceholderHitColoursTheValue) {
  const std::vector<LeakHit> hits{para_hit("A", 0, rescan::TAG_IN_KEPT), para_hit("B", 0),
                                  para_hit("C", 0, rescan::TAG_ENCLOSED), para_hit("C", 1),
                                  package_hit("D", "slide", 2)};
  std::vector<LeakHit> common = {para_hit("E", 0)};
  common[0].common_word = true;
  EXPECT_EQ(
      pipeline::survivor_kinds(hits),
      (std::vector<SurvivorKind>{SurvivorKind::Kept, SurvivorKind::Undetected, SurvivorKind::Placeholder,
                                 SurvivorKind::Placeholder, SurvivorKind::Outside}));
  EXPECT_EQ(pipeline::survivor_kinds(common), std::vector<SurvivorKind>{SurvivorKind::Common});
}

TEST(LeakRefusal, SurvivorsMergeSortAndPlace) {
  const std::vector<std::string> input{"Intro", "Falcon met Falcon here", "Falcon again"};
  const std::vector<std::string> rendered = input;
  const std::vector<std::vector<pipeline::ByteRange>> ranges(3);
  const std::vector<pipeline::ValuePair> pairs{{"Falcon", "person"}, {"Kestrel", "person"}};
  const std::vector<std::string> kept{"Falcon Street"};
  const pipeline::SurvivorInputs in{pairs, rendered, ranges, input, {}, {}, kept, {}, {}};
  // Undetected three times in two paragraphs, kept once: two survivors, "kept" first; hits only in
  // package places give no paragraphs, context or place.
  const std::vector<LeakHit> hits{para_hit("Falcon", 2),
                                  para_hit("Falcon", 1),
                                  para_hit("Falcon", 1),
                                  para_hit("Falcon", 2, rescan::TAG_IN_KEPT),
                                  package_hit("Kestrel", "chart", 1),
                                  package_hit("Kestrel", "comment", 1),
                                  para_hit("Unknown", 0)};
  const std::vector<pipeline::Survivor> out = pipeline::survivors(hits, in);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].kind, SurvivorKind::Kept);
  EXPECT_EQ(out[1].kind, SurvivorKind::Undetected);
  EXPECT_EQ(out[1].places, 3u);
  EXPECT_EQ(out[1].paras, (std::vector<std::uint64_t>{1, 2}));
  ASSERT_TRUE(out[1].context.has_value());
  EXPECT_EQ(out[1].context->before, "");
  EXPECT_EQ(out[1].context->hit, "Falcon");
  EXPECT_EQ(out[1].context->after, " met Falcon he\u2026");
  ASSERT_TRUE(out[1].at.has_value());
  EXPECT_EQ(out[1].at->part, "body");
  EXPECT_EQ(out[1].at->para, 1u);
  EXPECT_EQ(out[1].at->char_start, 0u);
  EXPECT_EQ(out[1].at->char_end, 6u);
  EXPECT_EQ(out[2].kind, SurvivorKind::Outside);
  EXPECT_EQ(out[2].text, "Kestrel");
  EXPECT_TRUE(out[2].paras.empty());
  EXPECT_EQ(out[2].inside.size(), 2u);
  EXPECT_FALSE(out[2].context.has_value());
  EXPECT_FALSE(out[2].at.has_value());
}

TEST(LeakRefusal, AroundCutsByCharacters) {
  const std::string text =
      "ab\xc3\xa9"
      "cdefgh";                                      // abécdefgh
  const auto c = pipeline::around(text, {4, 5}, 2);  // the "c"
  EXPECT_EQ(c.before, "\u2026b\xc3\xa9");
  EXPECT_EQ(c.hit, "c");
  EXPECT_EQ(c.after, "de\u2026");
  const auto whole = pipeline::around("xy", {0, 2}, 14);
  EXPECT_EQ(whole.before, "");
  EXPECT_EQ(whole.after, "");
}

}  // namespace
