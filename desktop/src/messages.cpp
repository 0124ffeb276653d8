#include "desktop/src/messages.h"

// Every wording lives in messages.tsv, one row per key with its four languages; the functions
// here only pick the key, read the language once and fill the places. Messages built from several
// wordings (the low-memory hint, model causes, package places, PDF errors) take all their pieces
// in the one language read at their start, so a language change mid-way cannot mix two.

#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "embedded/desktop_core.h"
#include "engine/src/labels.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/tsv.h"

namespace messages {
namespace {

constexpr std::array<std::string_view, 4> CODES = {"zh", "en", "es", "fr"};

std::size_t count_places(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = s.find("{}"); at != std::string_view::npos; at = s.find("{}", at + 2)) ++n;
  return n;
}

struct Index {
  std::unordered_map<std::string_view, std::size_t> rows;
};

const Index& index() {
  static const Index INDEX = [] {
    Index ix;
    const Catalogue& c = catalogue();
    for (std::size_t i = 0; i < c.rows.size(); ++i) ix.rows.try_emplace(c.rows[i].key, i);
    return ix;
  }();
  return INDEX;
}

std::optional<std::string_view> find(std::string_view key, std::uint8_t l) {
  const Index& ix = index();
  const auto it = ix.rows.find(key);
  if (it == ix.rows.end()) return std::nullopt;
  return catalogue().rows[it->second].text[l];
}

// The wording of key in language l; a key missing from the table reads as itself.
std::string_view word(std::string_view key, std::uint8_t l) { return find(key, l).value_or(key); }

// The template with its "{}" places filled by args in order; places beyond the arguments stay.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  const std::string_view* arg = args.begin();
  for (;;) {
    const std::size_t at = tmpl.find("{}");
    if (at == std::string_view::npos || arg == args.end()) break;
    out.append(tmpl.substr(0, at));
    out.append(*arg++);
    tmpl.remove_prefix(at + 2);
  }
  out.append(tmpl);
  return out;
}

std::string num(std::uint64_t n) { return std::to_string(n); }

// The message of key in the current language.
std::string say(std::string_view key, std::initializer_list<std::string_view> args = {}) {
  return fill(word(key, lang()), args);
}

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

std::string hinted(std::string_view message, std::uint8_t l) {
  if (!out_of_memory(message)) return std::string(message);
  return fill(word("with_low_memory_hint", l), {message, word("low_memory_hint", l)});
}

std::string load_failed_with(std::uint8_t l, bool ocr, std::string_view cause, std::string_view error) {
  return fill(word(ocr ? "model_load_failed_with_ocr" : "model_load_failed_with", l), {cause, error});
}

// The text of a refused PDF output: its reason, and for a still-readable item a hint after it.
std::string refused_text(const pdf::Refusal& r, std::uint8_t l) {
  using K = pdf::Refusal::Kind;
  std::string reason;
  std::string_view hint;
  switch (r.kind) {
    case K::PreviewPageOutOfRange:
      reason = fill(word("pdf_reason_preview_page", l), {num(r.page), num(r.page_count)});
      break;
    case K::PageOutOfRange:
      reason = fill(word("pdf_reason_page", l), {num(r.page), num(r.page_count)});
      break;
    case K::NoPosition:
      reason = word("pdf_reason_no_position", l);
      break;
    case K::NoPixels:
      reason = fill(word("pdf_reason_no_pixels", l), {num(r.page)});
      break;
    case K::StillReadable:
      if (r.in_image) {
        reason = fill(word("pdf_reason_in_image", l), {num(r.page)});
        hint = word("pdf_hint_in_image", l);
      } else {
        const std::string_view what = word(r.long_piece    ? "pdf_what_long_piece"
                                           : r.common_word ? "pdf_what_common_word"
                                                           : "pdf_what_item",
                                           l);
        reason = fill(word(r.scan ? "pdf_reason_scan" : "pdf_reason_painted", l), {num(r.page), what});
        hint = word(r.common_word && !r.long_piece ? "pdf_hint_common_word" : "pdf_hint_kept", l);
      }
      break;
    case K::PositionUnknown:
      reason = fill(word("pdf_reason_position_unknown", l), {num(r.page)});
      break;
  }
  std::string out = fill(word("pdf_refused", l), {reason});
  if (!hint.empty()) out.append(" ").append(hint);
  return out;
}

std::string leak_cause(std::string_view key, std::uint64_t count, std::string_view examples) {
  return say(key, {num(count), examples});
}

}  // namespace

void set_lang(std::string_view code) {
  std::uint8_t v = 1;
  if (code == "zh")
    v = 0;
  else if (code == "es")
    v = 2;
  else if (code == "fr")
    v = 3;
  UI_LANG.store(v, std::memory_order_relaxed);
}

std::uint8_t lang() {
  const std::uint8_t v = UI_LANG.load(std::memory_order_relaxed);
  return v < 4 ? v : 1;
}

std::string_view lang_code() { return CODES[lang()]; }

std::string unsupported_file_type(std::string_view extension) {
  return say("unsupported_file_type", {extension});
}
std::string eml_attachment_too_deep(std::string_view attachment) {
  return say("eml_attachment_too_deep", {attachment});
}

std::string eml_attachment_too_deep_holds(std::string_view attachment) {
  return say("eml_attachment_too_deep_holds", {attachment});
}
std::string eml_attachment_unreadable(std::string_view attachment, std::string_view error) {
  return say("eml_attachment_unreadable", {attachment, error});
}
std::string eml_attachment_skipped_type(std::string_view attachment) {
  return say("eml_attachment_skipped_type", {attachment});
}
std::string embedded_too_deep(std::string_view object) { return say("embedded_too_deep", {object}); }
std::string embedded_unreadable(std::string_view object) { return say("embedded_unreadable", {object}); }
std::string office_not_package() { return say("office_not_package"); }

std::string file_kind_refused(std::string_view kind) {
  struct Next {
    std::string_view kind, next;
  };
  // What each kind is saved as, or done with, to be read here.
  constexpr Next NEXT[] = {{"odt", "docx"}, {"odf", "docx"},  {"doc", "docx"}, {"ods", "xlsx"},
                           {"xls", "xlsx"}, {"odp", "pptx"},  {"ppt", "pptx"}, {"encrypted", "password"},
                           {"ole", "text"}, {"zip", "unpack"}};
  std::string_view next = "image";
  for (const Next& n : NEXT)
    if (n.kind == kind) next = n.next;
  const std::uint8_t l = lang();
  const std::string kind_key = "kind." + std::string(kind);
  const std::string next_key = "kind_next." + std::string(next);
  return fill(word("file_kind_refused", l), {word(kind_key, l), word(next_key, l)});
}

std::string file_kind_misnamed(std::string_view kind) {
  const std::uint8_t l = lang();
  const std::string kind_key = "kind." + std::string(kind);
  return fill(word("file_kind_misnamed", l), {word(kind_key, l), kind, kind});
}

std::string model_dir_incomplete(bool ocr, std::string_view required, std::string_view folder) {
  return say(ocr ? "model_dir_incomplete_ocr" : "model_dir_incomplete", {required, folder});
}
std::string found_but_incomplete(std::string_view required, std::string_view folder) {
  return say("found_but_incomplete", {required, folder});
}
std::string found_but_no_runtime(std::string_view library, std::string_view folder) {
  return say("found_but_no_runtime", {library, folder});
}
std::string ner_model_missing(std::string_view folder) { return say("ner_model_missing", {folder}); }
std::string model_load_failed_with(bool ocr, std::string_view cause, std::string_view error) {
  return load_failed_with(lang(), ocr, cause, error);
}
std::string and_list(std::span<const std::string_view> items) {
  const std::string_view tmpl = word("and_list", lang());
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out = i == 0 ? std::string(items[0]) : fill(tmpl, {out, items[i]});
  return out;
}
std::string model_files_any(std::string_view a, std::string_view b, std::string_view c) {
  return say("model_files_any", {a, b, c});
}
std::string runtime_path_changed() { return say("runtime_path_changed"); }
std::string pdf_runtime_changed() { return say("pdf_runtime_changed"); }
std::string model_load_failed(bool ocr, bool located, std::string_view error) {
  const std::uint8_t l = lang();
  std::string_view cause;
  if (out_of_memory(error))
    cause = word("low_memory_hint", l);
  else if (ocr)
    cause = word(located ? "model_cause_ocr_located" : "model_cause_ocr_search", l);
  else
    cause = word(located ? "model_cause_located" : "model_cause_search", l);
  return load_failed_with(l, ocr, cause, error);
}

bool out_of_memory(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  constexpr std::string_view PHRASES[] = {"bad allocation", "bad_alloc", "failed to allocate",
                                          "out of memory", "not enough memory"};
  for (std::string_view p : PHRASES)
    if (lower.find(p) != std::string::npos) return true;
  return false;
}

std::string with_low_memory_hint(std::string_view message) { return hinted(message, lang()); }

std::string usage_export_onto_records(std::string_view path) {
  return say("usage_export_onto_records", {path});
}
std::string rules_signature_missing(std::string_view signature_path) {
  return say("rules_signature_missing", {signature_path});
}
std::string rules_signature_invalid(std::string_view reason) {
  return say("rules_signature_invalid", {reason});
}
std::string rules_pack_invalid(std::string_view reason) { return say("rules_pack_invalid", {reason}); }
std::string rules_stored_not_trusted(std::string_view reason) {
  return say("rules_stored_not_trusted", {reason});
}
std::string overlay_signature_missing(std::string_view signature_path) {
  return say("overlay_signature_missing", {signature_path});
}
std::string overlay_signature_invalid(std::string_view reason) {
  return say("overlay_signature_invalid", {reason});
}
std::string overlay_invalid(std::string_view reason) { return say("overlay_invalid", {reason}); }
std::string overlay_stored_not_trusted(std::string_view reason) {
  return say("overlay_stored_not_trusted", {reason});
}
std::string overlay_set_aside(std::string_view reason) { return say("overlay_set_aside", {reason}); }

std::string output_folder_failed(std::string_view error) { return say("output_folder_failed", {error}); }
std::string folder_is_link(std::string_view folder) { return say("folder_is_link", {folder}); }
std::string output_name_taken(std::string_view taken, std::string_view used) {
  return say("output_name_taken", {taken, used});
}
std::string output_kept_edited(std::string_view kept, std::string_view used) {
  return say("output_kept_edited", {kept, used});
}
std::string restored_name_taken(std::string_view kept, std::string_view used) {
  return say("restored_name_taken", {kept, used});
}
std::string report_output_missing(std::string_view output) { return say("report_output_missing", {output}); }
std::string report_output_differs(std::string_view output) { return say("report_output_differs", {output}); }
std::string write_left_nothing(std::string_view error) { return say("write_left_nothing", {error}); }
std::string write_left_vault(std::string_view error, std::string_view undo_error) {
  return say("write_left_vault", {error, undo_error});
}
std::string risks_not_fixed(std::uint64_t count) { return say("risks_not_fixed", {num(count)}); }
std::string risk_not_fixed(std::string_view kind_word, std::string_view place) {
  return say("risk_not_fixed", {kind_word, place});
}
std::string risk_kind_word(std::string_view kind) {
  return std::string(find("risk." + std::string(kind), lang()).value_or(kind));
}
std::string output_not_ours(std::string_view path) { return say("output_not_ours", {path}); }
std::string output_not_found(std::string_view path) { return say("output_not_found", {path}); }
std::string restored_not_found(std::string_view path) { return say("restored_not_found", {path}); }
std::string output_open_failed(std::string_view error) { return say("output_open_failed", {error}); }
std::string handoff_open_failed(std::string_view error) { return say("handoff_open_failed", {error}); }
std::string reveal_failed(std::string_view folder) { return say("reveal_failed", {folder}); }
std::string handoff_endpoint_invalid(std::string_view endpoint) {
  return say("handoff_endpoint_invalid", {endpoint});
}

std::string batch_nothing_to_do() { return say("batch_nothing_to_do"); }
std::string batch_already_running() { return say("batch_already_running"); }
std::string batch_internal_error() { return say("batch_internal_error"); }
std::string update_check_failed(std::string_view error) { return say("update_check_failed", {error}); }
std::string update_install_failed(std::string_view error) { return say("update_install_failed", {error}); }
std::string update_endpoint_invalid(std::string_view detail) {
  return say("update_endpoint_invalid", {detail});
}
std::string update_no_package() { return say("update_no_package"); }
std::string update_nothing_to_install() { return say("update_nothing_to_install"); }
std::string report_invalid(std::string_view detail) { return say("report_invalid", {detail}); }
std::string report_unsigned() { return say("report_unsigned"); }

namespace {
// The first 12 joined with ", ", then " …(+n)" for the n left out.
std::string first_twelve(std::span<const std::string> texts) {
  constexpr std::size_t SHOWN = 12;
  std::string shown;
  for (std::size_t i = 0; i < texts.size() && i < SHOWN; ++i) shown += (i ? ", " : "") + texts[i];
  if (texts.size() > SHOWN) shown += " …(+" + num(texts.size() - SHOWN) + ")";
  return shown;
}
}  // namespace
std::string refill_unread_refused(std::span<const std::string> unread) {
  return say("refill_unread_refused", {first_twelve(unread)});
}
std::string refill_altered_refused(std::span<const std::string> places) {
  return say("refill_altered_refused", {first_twelve(places)});
}
std::string refill_value_not_encodable(std::string_view encoding) {
  return say("refill_value_not_encodable", {encoding});
}
std::string refill_dates_put_back(std::uint64_t count) { return say("refill_dates_put_back", {num(count)}); }
std::string refill_dates_left(std::span<const std::string> dates) {
  return say("refill_dates_left", {first_twelve(dates)});
}

std::string pdf_span_not_locatable(std::uint64_t paragraph) {
  return say("pdf_span_not_locatable", {num(paragraph)});
}
namespace {
std::string joined_pages(std::span<const std::string> pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) out += (i ? ", " : "") + pages[i];
  return out;
}
}  // namespace
std::string pdf_images_unread(std::span<const std::string> pages) {
  return say("pdf_images_unread", {joined_pages(pages)});
}
std::string pdf_images_kept_unread(std::span<const std::string> pages) {
  return say("pdf_images_kept_unread", {joined_pages(pages)});
}
std::string embedded_files_hold_values(std::span<const std::string> entries) {
  return say("embedded_files_hold_values", {joined_pages(entries)});
}
std::string embedded_files_kept(std::span<const std::string> entries) {
  return say("embedded_files_kept", {joined_pages(entries)});
}
std::string pdf_preview_page_out_of_range(std::uint64_t page, std::uint64_t pages) {
  return say("pdf_preview_page_out_of_range", {num(page), num(pages)});
}

std::string stopped() { return say("pdf_stopped"); }

std::string pdf_error(const pdf::PdfError& error) {
  const std::uint8_t l = lang();
  using K = pdf::PdfError::Kind;
  switch (error.kind) {
    case K::Unavailable:
      return fill(word("pdf_unavailable", l), {error.detail});
    case K::BoundElsewhere:
      return fill(word("pdf_bound_elsewhere", l), {error.bound, error.requested});
    case K::Processing:
      break;
    case K::Ocr:
      return fill(word(error.after_painting ? "pdf_ocr_after_painting" : "pdf_ocr", l),
                  {num(error.page), hinted(error.detail, l)});
    case K::Refused:
      return refused_text(error.refusal, l);
    case K::Stopped:
      return std::string(word("pdf_stopped", l));
  }
  return fill(word("pdf_processing", l), {error.detail});
}

std::string leak_refusal(std::uint64_t count, std::string_view explanation) {
  return say("leak_refusal", {num(count), explanation});
}
std::string leak_undetected(std::uint64_t count, std::string_view examples) {
  return leak_cause("leak_undetected", count, examples);
}
std::string leak_common_word(std::uint64_t count, std::string_view examples) {
  return leak_cause("leak_common_word", count, examples);
}
std::string leak_outside_text(std::uint64_t count, std::string_view examples, FileKind kind) {
  switch (kind) {
    case FileKind::Pdf:
      return leak_cause("leak_outside_pdf", count, examples);
    case FileKind::Mail:
      return leak_cause("leak_outside_mail", count, examples);
    case FileKind::Text:
      return leak_cause("leak_outside_plain", count, examples);
    case FileKind::Office:
      break;
  }
  return leak_cause("leak_outside_text", count, examples);
}
std::string leak_inside_kept_span(std::uint64_t count, std::string_view examples) {
  return leak_cause("leak_inside_kept_span", count, examples);
}
std::string leak_inside_placeholder(std::uint64_t count, std::string_view examples) {
  return leak_cause("leak_inside_placeholder", count, examples);
}

std::string leak_example(std::uint64_t paragraph, std::string_view label, std::uint64_t chars) {
  const std::uint8_t l = lang();
  return fill(word("leak_example", l), {num(paragraph), labels::label_word(label, CODES[l]), num(chars)});
}
std::string leak_place_example(std::string_view place, std::string_view label, std::uint64_t chars) {
  const std::uint8_t l = lang();
  return fill(word("leak_place_example", l), {place, labels::label_word(label, CODES[l]), num(chars)});
}

std::string package_place(const PlaceView& place) {
  const std::uint8_t l = lang();
  const std::string key = "part." + std::string(place.part);
  std::string part(find(key, l).value_or(word("part_other", l)));
  if (place.number) part += " " + num(*place.number);
  if (place.attachment) part = fill(word("place_attachment", l), {part});
  std::string what;
  switch (place.what) {
    case PlaceView::What::Text:
      what = word("place_text", l);
      break;
    case PlaceView::What::Attribute:
      what = fill(word("place_attribute", l), {place.attribute});
      break;
    case PlaceView::What::Link:
      what = word("place_link", l);
      break;
  }
  return fill(word("place", l), {part, what});
}

Catalogue read_catalogue(std::string_view table) {
  Catalogue c;
  std::unordered_set<std::string_view> seen;
  tsv::Lines lines(table);
  for (std::string_view line; lines.next(line);) {
    tsv::Split s = tsv::split_tab(line);
    Wording w{s.head, {}};
    const std::string key(w.key);
    std::size_t given = 0;
    while (s.rest && given < 4) {
      s = tsv::split_tab(*s.rest);
      w.text[given++] = s.head;
    }
    if (w.key.empty()) c.faults.push_back("row without a key: " + std::string(line.substr(0, 40)));
    if (given < 4) c.faults.push_back(key + ": no " + std::string(CODES[given]) + " wording");
    if (s.rest) c.faults.push_back(key + ": more than four wordings");
    for (std::size_t i = 0; i < given; ++i)
      if (w.text[i].empty()) c.faults.push_back(key + ": empty " + std::string(CODES[i]) + " wording");
    if (given == 4) {
      std::array<std::size_t, 4> places{};
      for (std::size_t i = 0; i < 4; ++i) places[i] = count_places(w.text[i]);
      if (places != std::array<std::size_t, 4>{places[0], places[0], places[0], places[0]})
        c.faults.push_back(key + ": places zh " + num(places[0]) + ", en " + num(places[1]) + ", es " +
                           num(places[2]) + ", fr " + num(places[3]));
    }
    if (!seen.insert(w.key).second) {
      c.faults.push_back(key + ": repeated key");
      continue;
    }
    c.rows.push_back(w);
  }
  return c;
}

const Catalogue& catalogue() {
  static const Catalogue CATALOGUE = read_catalogue(embedded::desktop_core::messages_tsv());
  return CATALOGUE;
}

}  // namespace messages
