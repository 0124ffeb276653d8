// The message catalogue: every text the desktop back end and the command-line tool show a user (a
// command's error, a note beside the rule pack, why a file or an attachment was left alone, why an
// output was refused), each in Chinese, English, Spanish and French.
//
// One function per message. Each reads the message language UI_LANG once, takes that language's
// wording from the embedded wording table (messages.tsv, read once on first use) and fills the
// wording's "{}" places with its arguments in order: unsigned numbers in plain decimal, texts
// inserted unchanged (never translated or escaped). Boolean arguments choose between wordings and
// are never printed. Every function returns a new string and never fails; none touches a file.
// Thread-safe: UI_LANG is atomic and the table is read-only once built.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {
struct PdfError;
}

namespace messages {

// The message language of the process: 0 Chinese (simplified), 1 English, 2 Spanish, 3 French;
// any value of 4 or more reads as English. A text once made keeps the language it was made in.
inline std::atomic<std::uint8_t> UI_LANG{1};

// Sets UI_LANG from a language code: "zh" 0, "es" 2, "fr" 3, anything else 1 (compared exactly,
// so "ZH", "zh-CN" and "" give English).
void set_lang(std::string_view code);
// UI_LANG read once, with 4 or more read as 1.
std::uint8_t lang();
// The code of lang(): "zh", "en", "es" or "fr".
std::string_view lang_code();

// ---- Files and formats, e-mail attachments ----
std::string unsupported_file_type(std::string_view extension);  // extension without the dot
std::string eml_attachment_too_deep(std::string_view attachment);
// A message refused for an attachment deeper than the policy reads that holds a value it redacts.
std::string eml_attachment_too_deep_holds(std::string_view attachment);
std::string eml_attachment_unreadable(std::string_view attachment, std::string_view error);
std::string eml_attachment_skipped_type(std::string_view attachment);
// An Office document refused for an embedded object it cannot read: nested too deep, or damaged.
std::string embedded_too_deep(std::string_view object);
std::string embedded_unreadable(std::string_view object);
// An Office file that is no package at all: an encrypted one, or one of the older binary formats.
std::string office_not_package();
// A file of a kind this app does not read, told by its content, and what to do with it: the kind's
// key as `file_kind::key` gives it ("odt", "doc", "encrypted", "ole", "zip", "png", ...).
std::string file_kind_refused(std::string_view kind);
// A file of a kind this app reads ("docx", "xlsx", "pptx" or "pdf") under another extension: the
// kind, and the extension to give it.
std::string file_kind_misnamed(std::string_view kind);

// ---- Models ----
// A model folder named by a setting or the environment lacks files; ocr picks the OCR model's
// wording over the entity model's.
std::string model_dir_incomplete(bool ocr, std::string_view required, std::string_view folder);
std::string found_but_incomplete(std::string_view required, std::string_view folder);
std::string found_but_no_runtime(std::string_view library, std::string_view folder);
// No entity-model folder was found: what is lost without one, and what to put at `folder` (the
// default model folder).
std::string ner_model_missing(std::string_view folder);
std::string model_load_failed_with(bool ocr, std::string_view cause, std::string_view error);
// The items joined by the language's "and": "a 与 b", "a and b", "a y b", "a et b" (each pair of
// neighbours joined so); "" for none.
std::string and_list(std::span<const std::string_view> items);
// The three model files an entity-model folder may hold, any one of which will do: "one of a, b or
// c" (Spanish joins the last with "u": each name begins with "onnx/").
std::string model_files_any(std::string_view a, std::string_view b, std::string_view c);
// A model load asked for another runtime library than the one this process already loaded.
std::string runtime_path_changed();
// The PDF library named now is not the one this process bound.
std::string pdf_runtime_changed();
// model_load_failed_with with a cause chosen for the error: the low-memory hint when the error
// means memory ran out, else advice by (ocr, located); located: the folder came from a setting or
// the environment rather than the automatic search.
std::string model_load_failed(bool ocr, bool located, std::string_view error);

// Whether an error text means memory ran out: it holds, ignoring ASCII case, "bad allocation",
// "bad_alloc", "failed to allocate", "out of memory" or "not enough memory".
bool out_of_memory(std::string_view text);
// The message with the low-memory hint added in parentheses when out_of_memory(message) holds
// (full-width and unspaced in Chinese); otherwise the message unchanged.
std::string with_low_memory_hint(std::string_view message);

// ---- Rule packs and overlays ----
std::string usage_export_onto_records(std::string_view path);
std::string rules_signature_missing(std::string_view signature_path);
std::string rules_signature_invalid(std::string_view reason);
std::string rules_pack_invalid(std::string_view reason);
std::string rules_stored_not_trusted(std::string_view reason);
std::string overlay_signature_missing(std::string_view signature_path);
std::string overlay_signature_invalid(std::string_view reason);
std::string overlay_invalid(std::string_view reason);
std::string overlay_stored_not_trusted(std::string_view reason);
std::string overlay_set_aside(std::string_view reason);

// ---- Outputs and handoff ----
std::string output_folder_failed(std::string_view error);
// An output folder (Redacted, Reports, Restored) that is a symbolic link is not written through.
std::string folder_is_link(std::string_view folder);
// The output name of another input was free under another name: the taken name, the name used.
std::string output_name_taken(std::string_view taken, std::string_view used);
// This input's earlier output was changed since it was written (the user's notes): it was kept, and
// this output was named otherwise. The kept name, the name used.
std::string output_kept_edited(std::string_view kept, std::string_view used);
// A file at the restored copy's name held other bytes: it was kept, and the copy named otherwise.
std::string restored_name_taken(std::string_view kept, std::string_view used);
// What `verify` finds of the output a report names: missing beside the report, or other bytes than
// the report's output.sha256 (the path as displayed).
std::string report_output_missing(std::string_view output);
std::string report_output_differs(std::string_view output);
// A failed write and what it left: nothing at all, or nothing but a vault change that could not be
// undone (the undo's own error).
std::string write_left_nothing(std::string_view error);
std::string write_left_vault(std::string_view error, std::string_view undo_error);
// Hidden-content findings left in an output: their count, and one line per finding with the kind's
// word (risk_kind_word) and its place.
std::string risks_not_fixed(std::uint64_t count);
std::string risk_not_fixed(std::string_view kind_word, std::string_view place);
// The word of a hidden-content kind code ("embedded_object" ...); an unknown code reads as itself.
std::string risk_kind_word(std::string_view kind);
std::string output_not_ours(std::string_view path);
std::string output_not_found(std::string_view path);
std::string restored_not_found(std::string_view path);
std::string output_open_failed(std::string_view error);
std::string handoff_open_failed(std::string_view error);
std::string reveal_failed(std::string_view folder);
std::string handoff_endpoint_invalid(std::string_view endpoint);

// ---- Batch, updates, reports ----
std::string batch_nothing_to_do();
std::string batch_already_running();
std::string batch_internal_error();
std::string update_check_failed(std::string_view error);
std::string update_install_failed(std::string_view error);
std::string update_endpoint_invalid(std::string_view detail);
// The manifest lists no package for this platform.
std::string update_no_package();
// Nothing newer to install.
std::string update_nothing_to_install();
std::string report_invalid(std::string_view detail);
// The note of a report without a signature.
std::string report_unsigned();

// ---- Refill ----
// The refusal of a file holding placeholders the matter never gave out: the first 12, joined with
// ", ", then " …(+n)" for the n left out.
std::string refill_unread_refused(std::span<const std::string> unread);
// The refusal of a file holding the matter's placeholders altered by an edit: the first 12 places as
// "text → placeholder (n)" (n the paragraph or line from 1, left out for the file's name), joined and
// cut as above.
std::string refill_altered_refused(std::span<const std::string> places);
// The refusal of a legacy-encoded file that cannot hold a value to put back: the encoding's name.
std::string refill_value_not_encodable(std::string_view encoding);
// Shifted dates the file writes in another form: how many were put back, and the ones left as they
// stand (the first 12, joined and cut as above).
std::string refill_dates_put_back(std::uint64_t count);
std::string refill_dates_left(std::span<const std::string> dates);

// ---- PDF ----
// An item set to Replace in a PDF paragraph (counted from 1) has no place on its page.
std::string pdf_span_not_locatable(std::uint64_t paragraph);
// The refusal of a PDF whose images on `pages` (joined with ", ") were not read for want of OCR.
std::string pdf_images_unread(std::span<const std::string> pages);
// The note that such images were kept as they are because the user asked for it.
std::string pdf_images_kept_unread(std::span<const std::string> pages);
// The refusal of an Office file whose embedded files (entries joined with ", "), which cannot be
// rewritten, hold values to redact.
std::string embedded_files_hold_values(std::span<const std::string> entries);
// The note that such files were kept as they are because the user asked for it.
std::string embedded_files_kept(std::span<const std::string> entries);
std::string pdf_preview_page_out_of_range(std::uint64_t page, std::uint64_t pages);
// The user text of a PDF engine error, for every kind and refusal reason; an OCR failure's message
// gets the low-memory hint, a cancelled run reads as the bare stopped text.
std::string pdf_error(const pdf::PdfError& error);

// ---- Tasks ----
// A task the user stopped: "已停止", "Stopped", "Detenido", "Arrêté".
std::string stopped();

// ---- Leaks found before writing ----
// The refusal: count surviving items, then the explanation (the cause texts below, joined with
// nothing between them).
std::string leak_refusal(std::uint64_t count, std::string_view explanation);
// One cause text each: count items of that cause and their examples joined with "; ".
std::string leak_undetected(std::uint64_t count, std::string_view examples);
std::string leak_common_word(std::uint64_t count, std::string_view examples);
// The kinds of file whose places outside the text the advice of `leak_outside_text` names.
enum class FileKind : std::uint8_t { Office, Pdf, Mail, Text };
// Its advice fits the file kind: an Office item, a PDF's bookmarks, annotations and properties, a
// message's header, part or attachment, a text's escaped or hidden forms.
std::string leak_outside_text(std::uint64_t count, std::string_view examples, FileKind kind = FileKind::Office);
std::string leak_inside_kept_span(std::uint64_t count, std::string_view examples);
std::string leak_inside_placeholder(std::uint64_t count, std::string_view examples);
// One example: a surviving item of a paragraph counted from 1, with the display word of its
// detection label (labels::label_word) and its length in characters.
std::string leak_example(std::uint64_t paragraph, std::string_view label, std::uint64_t chars);
// The same for an item inside a package part; place is package_place's text.
std::string leak_place_example(std::string_view place, std::string_view label, std::uint64_t chars);

// The fields of a place inside an Office package that its description reads.
struct PlaceView {
  enum class What : std::uint8_t { Text, Attribute, Link };
  std::string_view part;                // the part's kind word ("slide", "header", ...)
  std::optional<std::uint32_t> number;  // the part's number (the 3 of the third slide)
  What what = What::Text;               // the part's text, an attribute or a link address
  std::string_view attribute;           // the attribute's name, for What::Attribute
  bool attachment = false;              // the place lies inside an e-mail attachment
};
// The place described for a user: "attachment › header 2 · attribute descr". A part word the
// catalogue does not know reads as "another part".
std::string package_place(const PlaceView& place);

// ---- The wording table ----
struct Wording {
  std::string_view key;
  std::array<std::string_view, 4> text;  // zh, en, es, fr; indexed by lang()
};
struct Catalogue {
  std::vector<Wording> rows;
  // One line per faulty row: a missing or extra language, an empty wording, a repeated key, or
  // languages with different numbers of "{}" places.
  std::vector<std::string> faults;
};
// Reads a wording table: TAB-separated key, zh, en, es, fr; "#" lines are comments. Views borrow
// from the table text.
Catalogue read_catalogue(std::string_view table);
// The embedded table, read once.
const Catalogue& catalogue();

}  // namespace messages
