#include "desktop/src/messages.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/file_kind.h"
#include "engine/src/labels.h"
#include "engine/src/pdf/pdf.h"

namespace {

// Sets UI_LANG for one test and puts the previous value back.
class Lang {
 public:
  explicit Lang(std::uint8_t v) : old_(messages::UI_LANG.load()) { messages::UI_LANG.store(v); }
  ~Lang() { messages::UI_LANG.store(old_); }
  Lang(const Lang&) = delete;
  Lang& operator=(const Lang&) = delete;

 private:
  std::uint8_t old_;
};

constexpr std::uint8_t ZH = 0, EN = 1, ES = 2, FR = 3;

struct Call {
  const char* name;
  std::function<std::string()> make;
  std::vector<std::string_view> shown;  // arguments that must appear in every language
};

pdf::PdfError refused(const pdf::Refusal& r) { return pdf::PdfError::refused(r); }

// Every message function with distinct arguments.
const std::vector<Call>& calls() {
  using namespace messages;
  static const std::vector<Call> list = {
      {"unsupported_file_type", [] { return unsupported_file_type("rtf"); }, {".rtf"}},
      {"eml_attachment_too_deep", [] { return eml_attachment_too_deep("a.zip"); }, {"a.zip"}},
      {"eml_attachment_too_deep_holds",
       [] { return eml_attachment_too_deep_holds("attachment 1.1.1"); },
       {"attachment 1.1.1"}},
      {"eml_attachment_unreadable",
       [] { return eml_attachment_unreadable("a.docx", "E1"); },
       {"a.docx", "E1"}},
      {"eml_attachment_skipped_type", [] { return eml_attachment_skipped_type("b.pdf"); }, {"b.pdf"}},
      {"embedded_too_deep", [] { return embedded_too_deep("a.docx!b.xlsx"); }, {"a.docx!b.xlsx"}},
      {"embedded_unreadable", [] { return embedded_unreadable("a.docx!c.pptx"); }, {"a.docx!c.pptx"}},
      {"office_not_package", [] { return office_not_package(); }, {}},
      {"model_dir_incomplete", [] { return model_dir_incomplete(false, "R1", "/m"); }, {"R1", "/m"}},
      {"model_dir_incomplete ocr", [] { return model_dir_incomplete(true, "R1", "/m"); }, {"R1", "/m"}},
      {"found_but_incomplete", [] { return found_but_incomplete("R2", "/f"); }, {"R2", "/f"}},
      {"model_files_any", [] { return model_files_any("F1", "F2", "F3"); }, {"F1", "F2", "F3"}},
      {"found_but_no_runtime", [] { return found_but_no_runtime("libx.so", "/f"); }, {"libx.so", "/f"}},
      {"ner_model_missing", [] { return ner_model_missing("/d/gliner-x-base"); }, {"/d/gliner-x-base"}},
      {"model_load_failed_with", [] { return model_load_failed_with(false, "C1", "E2"); }, {"C1", "E2"}},
      {"model_load_failed_with ocr", [] { return model_load_failed_with(true, "C1", "E2"); }, {"C1", "E2"}},
      {"model_load_failed 00", [] { return model_load_failed(false, false, "E3"); }, {"E3"}},
      {"model_load_failed 01", [] { return model_load_failed(false, true, "E3"); }, {"E3"}},
      {"model_load_failed 10", [] { return model_load_failed(true, false, "E3"); }, {"E3"}},
      {"model_load_failed 11", [] { return model_load_failed(true, true, "E3"); }, {"E3"}},
      {"with_low_memory_hint", [] { return with_low_memory_hint("bad_alloc"); }, {"bad_alloc"}},
      {"rules_signature_missing", [] { return rules_signature_missing("/s.minisig"); }, {"/s.minisig"}},
      {"rules_signature_invalid", [] { return rules_signature_invalid("R3"); }, {"R3"}},
      {"rules_pack_invalid", [] { return rules_pack_invalid("R4"); }, {"R4"}},
      {"rules_stored_not_trusted", [] { return rules_stored_not_trusted("R5"); }, {"R5"}},
      {"overlay_signature_missing", [] { return overlay_signature_missing("/o.minisig"); }, {"/o.minisig"}},
      {"overlay_signature_invalid", [] { return overlay_signature_invalid("R6"); }, {"R6"}},
      {"overlay_invalid", [] { return overlay_invalid("R7"); }, {"R7"}},
      {"overlay_stored_not_trusted", [] { return overlay_stored_not_trusted("R8"); }, {"R8"}},
      {"overlay_set_aside", [] { return overlay_set_aside("R9"); }, {"R9"}},
      {"output_folder_failed", [] { return output_folder_failed("E4"); }, {"E4"}},
      {"folder_is_link", [] { return folder_is_link("/l1"); }, {"/l1"}},
      {"output_name_taken", [] { return output_name_taken("/t1", "/t2"); }, {"/t1", "/t2"}},
      {"write_left_nothing", [] { return write_left_nothing("E10"); }, {"E10"}},
      {"write_left_vault", [] { return write_left_vault("E11", "E12"); }, {"E11", "E12"}},
      {"risks_not_fixed", [] { return risks_not_fixed(3); }, {"3"}},
      {"risk_not_fixed",
       [] { return risk_not_fixed(risk_kind_word("hidden_sheet"), "xl/a.xml"); },
       {"xl/a.xml"}},
      {"output_not_ours", [] { return output_not_ours("/p1"); }, {"/p1"}},
      {"output_not_found", [] { return output_not_found("/p2"); }, {"/p2"}},
      {"restored_not_found", [] { return restored_not_found("/p3"); }, {"/p3"}},
      {"output_open_failed", [] { return output_open_failed("E5"); }, {"E5"}},
      {"handoff_open_failed", [] { return handoff_open_failed("E6"); }, {"E6"}},
      {"reveal_failed", [] { return reveal_failed("/f1"); }, {"/f1"}},
      {"handoff_endpoint_invalid", [] { return handoff_endpoint_invalid("http://x"); }, {"http://x"}},
      {"batch_nothing_to_do", [] { return batch_nothing_to_do(); }, {}},
      {"batch_already_running", [] { return batch_already_running(); }, {}},
      {"batch_internal_error", [] { return batch_internal_error(); }, {}},
      {"update_check_failed", [] { return update_check_failed("E7"); }, {"E7"}},
      {"update_install_failed", [] { return update_install_failed("E8"); }, {"E8"}},
      {"update_endpoint_invalid", [] { return update_endpoint_invalid("ftp://u"); }, {"ftp://u"}},
      {"report_invalid", [] { return report_invalid("E9"); }, {"E9"}},
      {"report_unsigned", [] { return report_unsigned(); }, {}},
      {"refill_unread_refused",
       [] {
         return refill_unread_refused(std::vector<std::string>{"[P1]", "[P2]"});
       },
       {"[P1], [P2]"}},
      {"refill_dates_put_back", [] { return refill_dates_put_back(57); }, {"57"}},
      {"refill_dates_left",
       [] {
         return refill_dates_left(std::vector<std::string>{"07/08/2023", "民國1年1月5日"});
       },
       {"07/08/2023, 民國1年1月5日"}},
      {"pdf_span_not_locatable", [] { return pdf_span_not_locatable(41); }, {"41"}},
      {"pdf_preview_page_out_of_range", [] { return pdf_preview_page_out_of_range(42, 43); }, {"42", "43"}},
      {"pdf_error unavailable", [] { return pdf_error(pdf::PdfError::unavailable("/l: E10")); }, {"/l: E10"}},
      {"pdf_error bound",
       [] { return pdf_error(pdf::PdfError::bound_elsewhere("/b1", "/b2")); },
       {"/b1", "/b2"}},
      {"pdf_error processing", [] { return pdf_error(pdf::PdfError::processing("E11")); }, {"E11"}},
      {"pdf_error ocr", [] { return pdf_error(pdf::PdfError::ocr("E12", 54, false)); }, {"54", "E12"}},
      {"pdf_error ocr after", [] { return pdf_error(pdf::PdfError::ocr("E12", 54, true)); }, {"54", "E12"}},
      {"pdf_error stopped", [] { return pdf_error(pdf::PdfError::stopped()); }, {}},
      {"pdf_error preview page",
       [] { return pdf_error(refused(pdf::Refusal::preview_page_out_of_range(55, 56))); },
       {"55", "56"}},
      {"pdf_error page",
       [] { return pdf_error(refused(pdf::Refusal::page_out_of_range(57, 58))); },
       {"57", "58"}},
      {"pdf_error no position", [] { return pdf_error(refused(pdf::Refusal::no_position())); }, {}},
      {"pdf_error no pixels", [] { return pdf_error(refused(pdf::Refusal::no_pixels(59))); }, {"59"}},
      {"pdf_error in image",
       [] { return pdf_error(refused(pdf::Refusal::still_readable(60, true, true, true, true))); },
       {"60"}},
      {"pdf_error scan long",
       [] { return pdf_error(refused(pdf::Refusal::still_readable(61, true, true, false, false))); },
       {"61"}},
      {"pdf_error painted common",
       [] { return pdf_error(refused(pdf::Refusal::still_readable(62, false, false, true, false))); },
       {"62"}},
      {"pdf_error painted item",
       [] { return pdf_error(refused(pdf::Refusal::still_readable(63, false, false, false, false))); },
       {"63"}},
      {"pdf_error position unknown",
       [] { return pdf_error(refused(pdf::Refusal::position_unknown(64))); },
       {"64"}},
      {"leak_refusal", [] { return leak_refusal(44, "X1"); }, {"44", "X1"}},
      {"leak_undetected", [] { return leak_undetected(45, "X2"); }, {"45", "X2"}},
      {"leak_common_word", [] { return leak_common_word(46, "X3"); }, {"46", "X3"}},
      {"leak_outside_text", [] { return leak_outside_text(47, "X4"); }, {"47", "X4"}},
      {"leak_outside_text mail", [] { return leak_outside_text(47, "X4", FileKind::Mail); }, {"47", "X4"}},
      {"leak_outside_text pdf", [] { return leak_outside_text(47, "X4", FileKind::Pdf); }, {"47", "X4"}},
      {"leak_outside_text text", [] { return leak_outside_text(47, "X4", FileKind::Text); }, {"47", "X4"}},
      {"leak_inside_kept_span", [] { return leak_inside_kept_span(48, "X5"); }, {"48", "X5"}},
      {"leak_inside_placeholder", [] { return leak_inside_placeholder(49, "X6"); }, {"49", "X6"}},
      {"leak_example", [] { return leak_example(50, "person", 51); }, {"50", "51"}},
      {"leak_place_example", [] { return leak_place_example("P1", "person", 52); }, {"P1", "52"}},
      {"package_place",
       [] {
         return package_place({"slide", 53, PlaceView::What::Attribute, "descr", true});
       },
       {"53", "descr"}},
  };
  return list;
}

TEST(Catalogue, EmbeddedTableIsSound) {
  const messages::Catalogue& c = messages::catalogue();
  for (const std::string& fault : c.faults) ADD_FAILURE() << fault;
  EXPECT_FALSE(c.rows.empty());
}

TEST(Catalogue, ReadingNamesFaultyRows) {
  const struct Case {
    std::string_view table, fault;
  } cases[] = {
      {"k\tzh {}\ten {}\tes {}\n", "k: no fr wording"},
      {"k\tzh\n", "k: no en wording"},
      {"k\tzh {}\ten {}\tes\tfr {}\n", "k: places zh 1, en 1, es 0, fr 1"},
      {"k\ta\tb\tc\td\tx\n", "k: more than four wordings"},
      {"k\ta\t\tc\td\n", "k: empty en wording"},
      {"k\ta\tb\tc\td\nk\ta\tb\tc\td\n", "k: repeated key"},
  };
  for (const Case& c : cases) {
    const messages::Catalogue cat = messages::read_catalogue(c.table);
    EXPECT_EQ(cat.faults, std::vector<std::string>{std::string(c.fault)}) << c.table;
  }
  const messages::Catalogue good = messages::read_catalogue("# comment\nk\t{}：\t{} :\t{}\t« {} »\r\n");
  EXPECT_TRUE(good.faults.empty());
  ASSERT_EQ(good.rows.size(), 1u);
  EXPECT_EQ(good.rows[0].text[3], "« {} »");
}

TEST(Language, SetLangComparesExactly) {
  const struct Case {
    std::string_view code;
    std::uint8_t lang;
  } cases[] = {{"zh", ZH}, {"es", ES}, {"fr", FR}, {"en", EN},  {"ZH", EN}, {"zh-CN", EN},
               {"EN", EN}, {"", EN},   {"de", EN}, {"fr ", EN}, {"Es", EN}};
  const Lang keep(EN);
  for (const Case& c : cases) {
    messages::UI_LANG.store(ZH == c.lang ? EN : ZH);  // start from another value
    messages::set_lang(c.code);
    EXPECT_EQ(messages::UI_LANG.load(), c.lang) << "'" << c.code << "'";
  }
}

TEST(Language, OutOfRangeReadsEnglishForEveryMessage) {
  for (const Call& call : calls()) {
    std::string english;
    {
      const Lang l(EN);
      english = call.make();
    }
    for (std::uint8_t v : {std::uint8_t{4}, std::uint8_t{200}}) {
      const Lang l(v);
      EXPECT_EQ(call.make(), english) << call.name << " at " << int(v);
      EXPECT_EQ(messages::lang_code(), "en");
    }
  }
}

TEST(Language, EveryMessageHasFourFilledWordings) {
  for (const Call& call : calls()) {
    std::set<std::string> seen;
    for (std::uint8_t v : {ZH, EN, ES, FR}) {
      const Lang l(v);
      const std::string text = call.make();
      EXPECT_EQ(text.find("{}"), std::string::npos) << call.name << " lang " << int(v) << ": " << text;
      EXPECT_EQ(text.find(call.name), std::string::npos) << call.name << " lang " << int(v) << ": no wording";
      for (std::string_view arg : call.shown)
        EXPECT_NE(text.find(arg), std::string::npos) << call.name << " lang " << int(v) << " lacks " << arg;
      seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 4u) << call.name << ": two languages share a wording";
  }
}

TEST(Messages, FixedWordings) {
  const struct Case {
    std::uint8_t lang;
    std::function<std::string()> make;
    std::string_view want;
  } cases[] = {
      {FR, [] { return messages::unsupported_file_type("rtf"); },
       "Type de fichier non pris en charge : .rtf (docx / xlsx / pptx / pdf / txt / md / eml sont acceptés)"},
      {EN, [] { return messages::batch_already_running(); },
       "A batch is already running; wait for it to finish or cancel it first."},
      {ZH, [] { return messages::eml_attachment_unreadable("a.docx", "zip error"); },
       "附件无法读取，原样保留: a.docx（zip error）"},
      {ES, [] { return messages::pdf_preview_page_out_of_range(7, 3); },
       "Se pidió la página 7, pero este PDF tiene 3 páginas."},
      // Text arguments go in unchanged: no escaping, no second filling of their own braces.
      {EN, [] { return messages::output_not_found("/x/{}/\"a\" 100%"); },
       "The redacted file is no longer there (moved, renamed or deleted): /x/{}/\"a\" 100%"},
      {FR, [] { return messages::report_unsigned(); }, "Le rapport n'est pas signé"},
      // Twelve shown, the rest counted.
      {EN,
       [] {
         std::vector<std::string> unread;
         for (int i = 1; i <= 14; ++i) unread.push_back("[X" + std::to_string(i) + "]");
         return messages::refill_unread_refused(unread);
       },
       "This file holds substitute names this matter never gave out: [X1], [X2], [X3], [X4], [X5], [X6], "
       "[X7], [X8], [X9], [X10], [X11], [X12] …(+2). It most likely comes from another matter, and "
       "restoring it would put this matter's real names in, for the wrong people. Check that the matter "
       "is the right one; to restore it all the same, add --anyway (those substitute names are kept as "
       "they are)."},
      {EN, [] { return messages::pdf_span_not_locatable(18446744073709551615u); },
       "An item set to Replace in paragraph 18446744073709551615 has no position on the page, so it cannot "
       "be "
       "painted over; the output was refused."},
  };
  for (const Case& c : cases) {
    const Lang l(c.lang);
    EXPECT_EQ(c.make(), c.want);
    EXPECT_EQ(c.make(), c.want) << "second call";
  }
}

TEST(OutOfMemory, Phrases) {
  const struct Case {
    std::string_view text;
    bool oom;
  } cases[] = {
      {"Out Of Memory", true},
      {"OUT OF MEMORY", true},
      {"std::bad_alloc", true},
      {"Failed to allocate 12 MB", true},
      {"NOT ENOUGH MEMORY left", true},
      {"a Bad Allocation", true},
      {"outofmemory", false},
      {"memory allocation failed", false},
      {"", false},
      {"out of\tmemory", false},
      {"ＯＵＴ OF MEMORY", false},  // only ASCII letters fold
  };
  for (const Case& c : cases) EXPECT_EQ(messages::out_of_memory(c.text), c.oom) << c.text;
}

TEST(OutOfMemory, HintFollowsMessage) {
  const struct Case {
    std::uint8_t lang;
    std::string_view message, want;
  } cases[] = {
      {EN, "Failed to allocate 12 MB",
       "Failed to allocate 12 MB (the computer ran out of memory: close the programs you are not using and "
       "try "
       "again)"},
      {ZH, "Failed to allocate 12 MB",
       "Failed to allocate 12 MB（电脑可用内存不足，请关闭暂时不用的程序后重试）"},
      {FR, "bad_alloc",
       "bad_alloc (l'ordinateur manque de mémoire : fermez les programmes que vous n'utilisez pas et "
       "réessayez)"},
      {EN, "disk full", "disk full"},
      {ZH, "disk full", "disk full"},
      {EN, "", ""},
  };
  for (const Case& c : cases) {
    const Lang l(c.lang);
    EXPECT_EQ(messages::with_low_memory_hint(c.message), c.want);
  }
}

TEST(ModelLoadFailed, CauseByPlaceOrMemory) {
  const Lang l(EN);
  EXPECT_EQ(
      messages::model_load_failed(false, true, "cannot open model"),
      "The recognition model failed to load; detection was stopped rather than run without it (you can "
      "correct the model location in Settings, restore the defaults, or switch the model off): cannot open "
      "model");
  EXPECT_EQ(
      messages::model_load_failed(true, true, "ORT: Out of memory"),
      "The scanned-page OCR model failed to load; detection was stopped rather than run without it (the "
      "computer ran out of memory: close the programs you are not using and try again): ORT: Out of memory");
  // The four advice texts are distinct: each (ocr, located) pair picks its own.
  std::set<std::string> causes;
  for (bool ocr : {false, true})
    for (bool located : {false, true}) causes.insert(messages::model_load_failed(ocr, located, "e"));
  EXPECT_EQ(causes.size(), 4u);
}

TEST(PdfError, EveryKindAndReason) {
  using pdf::PdfError;
  using pdf::Refusal;
  const struct Case {
    std::uint8_t lang;
    PdfError error;
    std::string_view want;
  } cases[] = {
      {EN, PdfError::ocr("out of memory", 2, false),
       "Processing the PDF failed: reading page 2 by OCR failed: out of memory (the computer ran out of "
       "memory: "
       "close the programs you are not using and try again)"},
      {ZH, PdfError::ocr("bad_alloc", 3, true),
       "PDF 处理失败: 第 3 页涂盖后的 OCR 复扫出错: "
       "bad_alloc（电脑可用内存不足，请关闭暂时不用的程序后重试）"},
      {ES, PdfError::ocr("model said no", 4, false),
       "No se pudo procesar el PDF: falló la lectura OCR de la página 4: model said no"},
      {EN, PdfError::stopped(), "Stopped"},
      {FR, PdfError::stopped(), "Arrêté"},
      {FR, PdfError::bound_elsewhere("/a/libpdfium.so", "(system)"),
       "La bibliothèque PDF est déjà chargée depuis /a/libpdfium.so (demandée maintenant : (system)) ; "
       "redémarrez l'application pour la changer."},
      {EN, PdfError::unavailable("/x/libpdfium.so: not found"),
       "The PDF runtime library is not available (pdfium was not found or could not be loaded): "
       "/x/libpdfium.so: not found"},
      {EN, PdfError::processing("out of memory"),
       "Processing the PDF failed: out of memory"},  // no hint here
      {EN, PdfError::refused(Refusal::still_readable(5, false, false, true, false)),
       "The PDF cannot be processed as asked: page 5 was painted as an image, and the OCR re-read could "
       "still read "
       "a short or common word set to Replace; the output was refused. A word like that is most likely set "
       "to "
       "Replace by mistake: set it to Keep in the review list and apply again."},
      // A long piece wins over the common-word flag, in the what-text and in the hint.
      {EN, PdfError::refused(Refusal::still_readable(6, true, true, true, false)),
       "The PDF cannot be processed as asked: page 6 is a scan, and after painting, the OCR re-read could "
       "still "
       "read a long piece of an item set to Replace; the output was refused. Usually the same text, or part "
       "of it "
       "(two similar addresses, say), is also in an item set to Keep on that page: set that one to Replace "
       "too in "
       "the review list, or add the text to this matter's must-redact list and detect again before "
       "applying."},
      {EN, PdfError::refused(Refusal::still_readable(7, true, false, true, true)),
       "The PDF cannot be processed as asked: page 7 carries an item set to Replace inside an image, and the "
       "OCR "
       "re-read could still read it after its whole line was painted over; the output was refused. Remove "
       "that "
       "image, or cover the text in it, in the original document and run it again."},
      {EN, PdfError::refused(Refusal::no_position()),
       "The PDF cannot be processed as asked: an item set to Replace has no position on the page, so it "
       "cannot be "
       "painted over; the output was refused."},
      {ZH, PdfError::refused(Refusal::preview_page_out_of_range(9, 4)),
       "PDF 内容不受支持: 请求预览第 9 页，但文档只有 4 页"},
  };
  for (const Case& c : cases) {
    const Lang l(c.lang);
    EXPECT_EQ(messages::pdf_error(c.error), c.want) << pdf::kind_name(c.error.kind);
  }
}

TEST(PackagePlace, PartWordsNumbersAndHolders) {
  using What = messages::PlaceView::What;
  const struct Case {
    std::uint8_t lang;
    messages::PlaceView place;
    std::string_view want;
  } cases[] = {
      {EN, {"header", 2, What::Attribute, "descr", true}, "attachment › header 2 · attribute descr"},
      {ZH, {"header", 2, What::Attribute, "descr", true}, "附件 › 页眉 2·属性 descr"},
      {ES, {"other", std::nullopt, What::Text, "", false}, "otra parte · texto"},
      {ES, {"Slide", std::nullopt, What::Text, "", false}, "otra parte · texto"},  // exact match only
      {FR, {"", 0, What::Link, "", false}, "autre partie 0 · adresse du lien"},
      {ZH, {"slide", 3, What::Text, "", false}, "幻灯片 3·文字"},
      {FR,
       {"footnote", std::nullopt, What::Link, "", true},
       "pièce jointe › notes de bas de page · adresse du lien"},
      {EN, {"customxml", 1, What::Text, "", false}, "custom XML data 1 · text"},
      {EN,
       {"presentation", std::nullopt, What::Attribute, "name", false},
       "presentation settings · attribute name"},
  };
  for (const Case& c : cases) {
    const Lang l(c.lang);
    EXPECT_EQ(messages::package_place(c.place), c.want) << c.place.part;
  }
}

TEST(LeakRefusal, ExamplesAndCausesCompose) {
  const Lang l(EN);
  const std::string person = std::string(labels::label_word("person", "en"));
  EXPECT_EQ(messages::leak_example(4, "person", 12), "para 4 · " + person + " · 12 chars");
  const std::string place = messages::package_place({"chart", 1, messages::PlaceView::What::Text, "", false});
  const std::string examples =
      messages::leak_example(4, "person", 12) + "; " + messages::leak_place_example(place, "person", 3);
  EXPECT_EQ(examples, "para 4 · " + person + " · 12 chars; chart 1 · text · " + person + " · 3 chars");
  const std::string refusal = messages::leak_refusal(2, messages::leak_outside_text(2, examples));
  EXPECT_TRUE(
      refusal.starts_with("The re-scan before writing found 2 item(s) set to Replace that are still "
                          "readable, so the output was refused. 2 of them are outside the document's "
                          "text, in places the review list does not show (" +
                          examples + ")."))
      << refusal;
  EXPECT_NE(messages::leak_inside_placeholder(1, "x").find("a \"Company\" set to Replace"),
            std::string::npos);
  const Lang zh(ZH);
  EXPECT_EQ(messages::leak_example(4, "person", 12),
            "第4段·" + std::string(labels::label_word("person", "zh")) + "·12字");
}

}  // namespace

// Every kind of file told by its content has its words and a way forward in each language, and no
// two languages share them; the kinds this app reads are named with the extension to give them.
TEST(Messages, EveryFileKindIsNamedInEachLanguage) {
  for (auto k = static_cast<std::uint8_t>(file_kind::Kind::Docx);
       k <= static_cast<std::uint8_t>(file_kind::Kind::Webp); ++k) {
    const auto kind = static_cast<file_kind::Kind>(k);
    const std::string key(file_kind::key(kind));
    const bool read_here = file_kind::is_package(kind) || kind == file_kind::Kind::Pdf;
    std::set<std::string> seen;
    for (std::uint8_t v : {ZH, EN, ES, FR}) {
      const Lang l(v);
      const std::string text =
          read_here ? messages::file_kind_misnamed(key) : messages::file_kind_refused(key);
      for (std::string_view left : {"kind.", "kind_next.", "{}", "file_kind"})
        EXPECT_EQ(text.find(left), std::string::npos) << key << " lang " << int(v) << ": " << text;
      if (read_here)
        EXPECT_NE(text.find("." + key), std::string::npos) << key << " lang " << int(v) << ": " << text;
      seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 4u) << key;
  }
  const Lang l(EN);
  EXPECT_EQ(
      messages::file_kind_misnamed("docx"),
      "This file is a Word document, but its name does not end in .docx; it was refused and nothing was "
      "written. Rename it to end in .docx and try again.");
}
