#include "desktop/src/pipeline/render.h"

// One function per format. An e-mail renders each loaded attachment by calling `render_at` on it, one
// level deeper (nesting is bounded by what loading opened, MAX_ATTACHMENT_DEPTH), hands the new
// attachment bodies to the message writer, and reads the written message back at its own depth so
// that the returned paragraphs are those of the written bytes.

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/names.h"
#include "desktop/src/pipeline/release.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/src/pipeline/written.h"
#include "desktop/src/progress.h"
#include "engine/src/escapes.h"
#include "engine/src/package.h"
#include "engine/src/picture.h"
#include "engine/src/text.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

constexpr std::string_view MARKER_PREFIX = "Zoreradi.";

std::vector<docx::Replacement> replacements_of(std::span<const PlanItem> items,
                                               std::span<const std::string> paragraphs, std::size_t below) {
  std::vector<docx::Replacement> out;
  out.reserve(std::count_if(items.begin(), items.end(), [&](const PlanItem& item) { return item.para < below; }));
  for (const PlanItem& item : items) {
    if (item.para < below) out.push_back(to_replacement(item, paragraphs));
  }
  return out;
}

std::string overlapping_text() {
  return docx::DocxError{docx::DocxError::Kind::BadSpan, {}, false}.message();
}

// The redacted values and the matter's must-redact terms: a term the package holds outside its
// paragraphs (an attribute, an embedded file) is looked for too.
std::vector<rescan::Value> with_must_redact(const RenderTerms& terms) {
  std::vector<rescan::Value> values = terms.terms;
  for (const std::string& term : terms.must_redact)
    if (std::none_of(values.begin(), values.end(), [&](const rescan::Value& v) { return v.text == term; }))
      values.push_back({term, "custom"});
  return values;
}

// A file name stem as every reader takes it in a part name: ASCII letters, digits and "-" kept, each
// run of other characters one "_" between them.
std::string part_stem(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  return out;
}

// Names the files of a package that hold a redacted value or a must-redact term, as the re-scan
// finds them in a file name: the stem with each value replaced by its placeholder (`part_stem`), or
// "file" when nothing of it is left or it still holds a value. The extension stays the entry's own.
class PartNamer {
 public:
  explicit PartNamer(const RenderTerms& terms)
      : surfaces_(with_must_redact(terms), terms.name_terms), pairs_(terms.replaced_pairs) {}
  PartNamer(const PartNamer&) = delete;  // holds the re-scan's tables
  PartNamer& operator=(const PartNamer&) = delete;

  bool idle() const { return surfaces_.needles().empty(); }
  std::optional<std::string> operator()(std::string_view file) const {
    if (surfaces_.in_name(file).empty()) return std::nullopt;
    const std::size_t dot = file.rfind('.');
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot);
    std::string out = part_stem(replace_in_file_name(stem, pairs_));
    if (out.empty() || !surfaces_.in_name(out).empty()) out = "file";
    if (out == stem) return std::nullopt;  // the value is in the extension: no new stem removes it
    return out;
  }

 private:
  rescan::Surfaces surfaces_;
  std::span<const ValuePair> pairs_;
};

// Lets go of the text model of `doc` but its package bytes and what `DocxDocument::part_kind` reads
// (part classes, paragraph sources and the paragraph index).
void release_text_model(docx::DocxDocument& doc) {
  for (docx::Part& part : doc.parts) {
    release(part.xml);
    release(part.nodes);
    release(part.labels);
    release(part.cell_refs);
    release(part.containers);
    release(part.header_rows);
    release(part.cells);
  }
}

// `spent`, when given, is the document of `office`, whose text model is let go once its changes are
// made.
Result<RenderedOutput> render_office(const Ooxml& office, std::span<const std::string> paragraphs,
                                     std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                     const RenderTerms& terms, docx::DocxDocument* spent = nullptr) {
  const bool leave_running = spent != nullptr;
  docx::DocxDocument::Changes changes;
  {
    const auto replacements = replacements_of(items, paragraphs, paragraphs.size());
    // The replacements, the link targets and the marker go into one write of the package.
    std::vector<std::string> carried;  // the values an embedded HTML file must not keep out of sight
    for (const rescan::Value& v : with_must_redact(terms)) carried.push_back(v.text);
    auto made = office.doc.changes(replacements, carried);
    if (!made) return std::unexpected(made.error().message());
    changes = std::move(*made);
  }
  if (spent) release_text_model(*spent);
  if (auto go_on = progress::check_cancel(); !go_on) return std::unexpected(go_on.error());
  package::Edits edits{std::move(changes.entries), {}, {}, {}};
  auto link_marks = package::rewrite_external_links_into(office.doc.bytes, edits, terms.replaced_pairs);
  if (!link_marks) return std::unexpected(link_marks.error().message());
  if (auto done = mark::stamp_into(office.doc.bytes, edits, marker); !done)
    return std::unexpected(done.error().message());
  std::vector<package::Renamed> renamed;
  if (const PartNamer namer(terms); !namer.idle()) {
    auto done = package::rename_parts_into(office.doc.bytes, edits,
                                           [&namer](std::string_view file) { return namer(file); });
    if (!done) return std::unexpected(done.error().message());
    renamed = std::move(*done);
  }
  package::LinkMarks marks;
  for (auto& [key, list] : *link_marks) marks[package::renamed_key(key, renamed)] = std::move(list);
  auto stamped = package::rebuild(office.doc.bytes, edits);
  if (!stamped) return std::unexpected(stamped.error().message());
  release(edits);
  RenderedOutput out;
  std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> mapped;
  {
    // The written package's model is needed for its paragraphs and mapped ranges only: it is gone
    // before the re-scan builds its own tables.
    auto reopened = docx::DocxDocument::open_as(*stamped, office.doc.format);
    if (!reopened) return std::unexpected(office_error_text(reopened.error()));
    mapped = reopened->mapped_ranges();
    out.paragraphs = reopened->paragraphs();
  }
  // The scan owns what it reads, so that it may outlive this call.
  auto scan = [bytes = std::move(*stamped), values = with_must_redact(terms), mapped = std::move(mapped),
               names = terms.name_terms, marks = std::move(marks), ahead = office.ahead,
               listed = terms.listed_names]() mutable {
    const std::shared_ptr<const rescan::PartReadings> read = ahead.valid() ? ahead.get() : nullptr;
    auto leaks =
        rescan::scan_package_for_leaks_except(bytes, values, mapped, names, marks, read.get(), listed.get());
    return ScannedPackage{std::move(bytes), std::move(leaks)};
  };
  // std::async takes the scan whether or not it can start a thread: handed a shared one, the scan
  // keeps what it owns for this thread when it cannot.
  auto shared_scan = std::make_shared<decltype(scan)>(std::move(scan));
  if (leave_running) {
    try {
      out.scanning = std::async(std::launch::async, [shared_scan] { return (*shared_scan)(); });
    } catch (const std::system_error&) {
      // scanned below, on this thread
    }
  }
  if (!out.scanning.valid()) {
    ScannedPackage scanned = (*shared_scan)();
    if (!scanned.leaks) return std::unexpected(office_error_text(scanned.leaks.error()));
    out.leaks = std::move(*scanned.leaks);
    out.bytes = std::move(scanned.bytes);
  }

  out.placeholders = placeholder_ranges(out.paragraphs, paragraphs, items);
  out.preview_swaps = std::move(changes.swaps);
  out.renamed = std::move(renamed);
  return out;
}

// The values that a reader of the text's own format would still show: a line read with its escapes
// decoded or its folded continuation joined (a calendar, a card, HTML, JSON, a link). The readings
// are scanned apart from each other, each hit placed at its run's first line.
// Also the lines of a legacy-encoded output (`bytes`, empty for Unicode) that read as UTF-8 past
// ASCII: a text of two encodings (a UTF-8 name pasted into a windows-1252 or GBK file) shows the name
// to a reader that guesses UTF-8, while the legacy reading hides it.
std::vector<rescan::LeakHit> escaped_leaks(std::span<const std::string> lines,
                                           std::span<const PlanItem> items, const RenderTerms& terms,
                                           std::string_view bytes = {}) {
  std::vector<escapes::Reading> readings = escapes::readings(lines);
  std::size_t line = 0;
  for (std::size_t from = 0; from < bytes.size(); ++line) {
    const std::size_t end = std::min(bytes.find('\n', from), bytes.size());
    const std::string_view raw = bytes.substr(from, end - from);
    from = end + 1;
    if (std::ranges::all_of(raw, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) continue;
    std::string utf8 = text::whatwg::decode_utf8(raw).text;
    bool letters = false;  // a character past ASCII other than U+FFFD
    for (std::size_t i = 0; i < utf8.size() && !letters; ++i) {
      if (utf8.compare(i, 3, "\xEF\xBF\xBD") == 0)
        i += 2;
      else
        letters = static_cast<unsigned char>(utf8[i]) >= 0x80;
    }
    if (letters) readings.push_back({std::move(utf8), line});
  }
  if (readings.empty()) return {};
  std::vector<std::string> placeholders;
  for (const PlanItem& item : items)
    if (!item.text.empty() &&
        std::find(placeholders.begin(), placeholders.end(), item.text) == placeholders.end())
      placeholders.push_back(item.text);
  // A line of its own between readings keeps a value from being read across two of them.
  constexpr std::string_view APART = "\x1F";
  std::vector<std::string_view> texts;
  std::vector<std::size_t> line_of;
  for (const escapes::Reading& r : readings) {
    texts.push_back(r.text);
    line_of.push_back(r.line);
    texts.push_back(APART);
    line_of.push_back(r.line);
  }
  std::vector<rescan::LeakHit> hits =
      rescan::scan_for_leaks_in(std::span<const std::string_view>(texts), with_must_redact(terms), {},
                                terms.kept_values, terms.name_terms, placeholders);
  for (rescan::LeakHit& hit : hits)
    hit.paragraph = hit.paragraph < line_of.size() ? line_of[hit.paragraph] : 0;
  return hits;
}

Result<RenderedOutput> render_text(const Text& text, std::span<const std::string> paragraphs,
                                   std::span<const PlanItem> items, const RenderTerms& terms) {
  std::map<std::uint64_t, std::vector<const PlanItem*>> by_para;
  for (const PlanItem& item : items) by_para[item.para].push_back(&item);

  std::vector<std::string> copies(paragraphs.begin(), paragraphs.end());
  // The lines as the file holds them, where detection read them without invisible characters: each
  // takes its items at the same places and keeps every invisible character outside them. A line
  // that does not read as the paragraph is written as read.
  std::vector<std::string> written;
  if (!text.written.empty()) {
    for (const std::string_view line : text_lines(text.written)) written.emplace_back(line);
    if (written.size() != copies.size()) written.clear();
  }
  for (auto& [para, mine] : by_para) {
    if (auto go_on = progress::check_cancel(); !go_on) return std::unexpected(go_on.error());
    if (para >= copies.size()) return std::unexpected(overlapping_text());
    auto applied = with_items(copies[para], mine);
    if (!applied) return std::unexpected(applied.error());
    if (!written.empty()) {
      const escapes::ShownText shown(written[para]);
      std::vector<PlanItem> moved;
      std::vector<const PlanItem*> order;
      moved.reserve(mine.size());
      for (const PlanItem* item : mine) {
        moved.push_back(*item);
        moved.back().range = {shown.start_in_written(item->range.start),
                              shown.end_in_written(item->range.end)};
      }
      for (const PlanItem& item : moved) order.push_back(&item);
      auto kept =
          shown.text() == copies[para] ? with_items(written[para], order) : Result<std::string>(*applied);
      if (!kept) return std::unexpected(kept.error());
      written[para] = std::move(*kept);
    }
    copies[para] = std::move(*applied);
  }
  RenderedOutput out;
  // UTF-8 is written as it was read: the rejoined text is the output itself, not copied again.
  std::string rejoined =
      written.empty() ? text::rejoin_lines(text.text, copies) : text::rejoin_lines(text.written, written);
  out.bytes = text.encoding == text::SourceEncoding::Utf8 ? std::move(rejoined)
                                                          : text::encode(rejoined, text.encoding);
  out.placeholders = placeholder_ranges(copies, paragraphs, items);
  out.leaks =
      escaped_leaks(copies, items, terms,
                    text::is_legacy(text.encoding) ? std::string_view(out.bytes) : std::string_view());
  out.paragraphs = std::move(copies);
  return out;
}

// A picture nobody reads as a document (an attachment, an inline image) still loses the texts it
// carries for viewers (EXIF, XMP, comments, PNG text chunks), as pictures in Office files do; its
// pixels stay as they are.
void without_picture_metadata(const eml::EmlDocument& message, std::size_t part,
                              std::vector<std::pair<std::size_t, std::string>>& bodies) {
  const std::string data = message.attachment_data(part);
  if (!picture::kind_of(data)) return;
  if (auto stripped = picture::strip_metadata(data); stripped && *stripped != data)
    bodies.emplace_back(part, std::move(*stripped));
}

// Whether an attachment kept as it is holds a value: in its text as a reader shows it (headers,
// bodies, attached messages read whole), or in an Office package or a PDF in it or in a message
// attached inside it. A package or PDF that cannot be read through counts as holding one: nothing
// shows it does not.
// Attached messages are opened from an explicit stack, as deep as the message reader reads them.
bool kept_holds_value(const eml::EmlDocument& message, std::size_t part,
                      std::span<const rescan::Value> values, std::span<const std::string> names,
                      const rescan::ListedNames* listed) {
  std::vector<std::size_t> others;
  for (std::size_t k = 0; k < message.parts().size(); ++k)
    if (k != part) others.push_back(k);
  for (const rescan::LeakHit& hit : rescan::scan_message_for_leaks(message, others, values, names, listed))
    if (hit.place && hit.place->number == part) return true;
  struct Kept {
    std::string bytes;
    std::string extension;
    std::size_t depth = 0;
  };
  std::vector<Kept> stack;
  for (const eml::Attachment& a : message.attachments(false))
    if (a.part_index == part) stack.push_back({message.attachment_data(part), attachment_extension(a), 0});
  while (!stack.empty()) {
    Kept kept = std::move(stack.back());
    stack.pop_back();
    if (kept.extension == "eml") {
      if (kept.depth >= eml::MAX_MULTIPART_DEPTH) return true;
      auto inner = eml::EmlDocument::open_owned(std::move(kept.bytes));
      if (!inner) continue;  // its bytes were read as they stand above
      for (eml::Attachment& a : inner->attachments(true))
        stack.push_back({std::move(a.data), attachment_extension(a), kept.depth + 1});
    } else if (docx::from_extension(kept.extension)) {
      auto leaks = rescan::scan_package_for_leaks_except(kept.bytes, values, {}, names, {}, nullptr, listed);
      if (!leaks || !leaks->empty()) return true;
    } else if (kept.extension == "pdf") {
      // Its text layer as a PDF is loaded here; pages read by no text layer are not searched.
      auto loaded = load_bytes(kept.bytes, "pdf", nullptr, 0);
      if (!loaded) return true;
      const std::vector<std::string> texts = doc_paragraphs(loaded->doc);
      if (!rescan::scan_for_leaks_in(texts, values, {}, {}, names, {}).empty()) return true;
      if (listed && std::ranges::any_of(texts, [&](const std::string& t) { return !listed->in(t).empty(); }))
        return true;
    }
  }
  return false;
}

// Where a document being rendered stands: the depth it was loaded at, and its place as findings name
// it ("" for the file itself, "attachment 1.2" for the second attachment of the first).
struct Nesting {
  std::uint64_t depth = 0;
  std::string place;
};

Result<RenderedOutput> render_at(const LoadedDoc& doc, std::span<const std::string> paragraphs,
                                 std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                 pdf::RedactMode mode, pdf::OcrPage* ocr, const RenderTerms& terms,
                                 const Nesting& nesting);

Result<RenderedOutput> render_eml(const Eml& message, std::span<const std::string> paragraphs,
                                  std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                  pdf::RedactMode mode, pdf::OcrPage* ocr, const RenderTerms& terms,
                                  const Nesting& nesting) {
  const std::size_t own = std::min(message.doc.index().size(), paragraphs.size());
  const auto replacements = replacements_of(items, paragraphs, own);
  // The matter's must-redact terms join the values: where the message holds one outside its
  // paragraphs (an attribute, a style sheet, a part no paragraph reads) it is removed or refused.
  const std::vector<rescan::Value> values = with_must_redact(terms);

  RenderedOutput out;
  std::vector<std::pair<std::size_t, std::string>> bodies;
  std::vector<std::pair<std::vector<std::string>, std::vector<std::vector<ByteRange>>>> kept;
  std::size_t counter = 0;
  std::size_t offset = own;
  std::vector<std::size_t> checked;  // parts of the attachments written and checked by their own format
  for (const EmlAttachment& attachment : message.attachments) {
    ++counter;
    const std::string prefix = "attachment " + std::to_string(counter);
    if (!attachment.doc) {
      // Kept as it is: a value in it would leave unredacted, as would one in an Office package
      // nested too deep, which refuses its document.
      if (attachment.too_deep &&
          kept_holds_value(message.doc, attachment.part, values, terms.name_terms, terms.listed_names.get()))
        return std::unexpected(messages::eml_attachment_too_deep_holds(
            nesting.place.empty() ? prefix : nested_place(nesting.place, prefix)));
      without_picture_metadata(message.doc, attachment.part, bodies);
      continue;
    }
    if (auto go_on = progress::check_cancel(); !go_on) return std::unexpected(go_on.error());
    const std::size_t n = doc_paragraph_count(*attachment.doc);
    const std::size_t from = std::min(offset, paragraphs.size());
    const std::size_t to = std::min(offset + n, paragraphs.size());
    std::vector<PlanItem> inner;
    for (const PlanItem& item : items) {
      if (item.para < offset || item.para >= offset + n) continue;
      inner.push_back(item);
      inner.back().para -= offset;
    }
    auto rendered =
        render_at(*attachment.doc, paragraphs.subspan(from, to - from), inner, marker, mode, ocr, terms,
                  {nesting.depth + 1, nesting.place.empty() ? prefix : nested_place(nesting.place, prefix)});
    if (!rendered) return rendered;
    checked.push_back(attachment.part);
    for (rescan::LeakHit& hit : rendered->leaks) {
      if (hit.place) {
        hit.place->attachment = true;
      } else {
        hit.paragraph += offset;  // a text attachment's line, as numbered in the message
      }
      out.leaks.push_back(std::move(hit));
    }
    for (const docx::PreviewSwap& swap : rendered->preview_swaps) {
      out.preview_swaps.push_back(
          {nested_place(prefix, swap.object_part), nested_place(prefix, swap.preview_part)});
    }
    for (const package::Renamed& r : rendered->renamed)
      out.renamed.push_back({nested_place(prefix, r.from), nested_place(prefix, r.to)});
    bodies.emplace_back(attachment.part, std::move(rendered->bytes));
    kept.emplace_back(std::move(rendered->paragraphs), std::move(rendered->placeholders));
    offset += n;
  }

  for (const std::size_t k : message.doc.unread_parts()) without_picture_metadata(message.doc, k, bodies);

  eml::WriteOptions options;
  options.markers = header_markers(marker.properties());
  for (const rescan::Value& term : values) options.terms.push_back(term.text);
  options.strip_tracking_headers = true;
  options.keep_transfer_encodings = nesting.depth > 0;
  auto written = message.doc.apply(replacements, bodies, options);
  if (!written) return std::unexpected(written.error().display());

  // Read back as deep as it was loaded, so that the same attachments are read.
  auto reloaded = load_bytes(*written, "eml", ocr, nesting.depth);
  if (!reloaded) return std::unexpected(reloaded.error());
  out.paragraphs = doc_paragraphs(reloaded->doc);
  const auto* again = std::get_if<Eml>(&reloaded->doc.form);
  if (again == nullptr) return std::unexpected(std::string("not an email message: rendered copy"));

  // Everything of the written message that no paragraph holds: headers, attributes, parts that are
  // no paragraph, attachments kept as they were; attachments written here were checked by their own
  // format.
  for (rescan::LeakHit& hit : rescan::scan_message_for_leaks(again->doc, checked, values, terms.name_terms,
                                                             terms.listed_names.get()))
    out.leaks.push_back(std::move(hit));

  // The written message's paragraphs are its own units, then each loaded attachment's: read in place
  // in the list just made rather than copied out again.
  const std::span<const std::string> written_all(out.paragraphs);
  const std::size_t own_written = std::min(again->doc.index().size(), written_all.size());
  out.placeholders = placeholder_ranges(written_all.first(own_written), paragraphs.first(own), items);
  std::size_t at = own_written;
  auto next = kept.begin();
  for (const EmlAttachment& attachment : again->attachments) {
    if (!attachment.doc) continue;
    const std::size_t n = std::min(doc_paragraph_count(*attachment.doc), written_all.size() - at);
    const std::span<const std::string> texts = written_all.subspan(at, n);
    at += n;
    if (next != kept.end() &&
        std::equal(next->first.begin(), next->first.end(), texts.begin(), texts.end())) {
      out.placeholders.insert(out.placeholders.end(), next->second.begin(), next->second.end());
    } else {
      out.placeholders.resize(out.placeholders.size() + texts.size());
    }
    if (next != kept.end()) ++next;
  }
  out.bytes = std::move(*written);
  return out;
}

}  // namespace

Result<std::string> with_items(std::string_view text, std::span<const PlanItem* const> items) {
  std::vector<const PlanItem*> order(items.begin(), items.end());
  // Highest start first, as if applied from the end so that the ranges still to apply stay valid;
  // equal starts keep plan order. The copy is then built from the front in one pass.
  std::stable_sort(order.begin(), order.end(),
                   [](const PlanItem* a, const PlanItem* b) { return a->range.start > b->range.start; });
  std::size_t limit = text.size();
  std::size_t size = text.size();
  for (const PlanItem* item : order) {
    const ByteRange r = item->range;
    // An item reaching into one applied after it would be spliced into that item's placeholder.
    if (r.start > r.end || r.end > limit || !unicode::is_char_boundary(text, r.start) ||
        !unicode::is_char_boundary(text, r.end)) {
      return std::unexpected(overlapping_text());
    }
    size = size - (r.end - r.start) + item->text.size();
    limit = r.start;
  }
  std::string copy;
  copy.reserve(size);
  std::size_t at = 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    copy.append(text, at, (*it)->range.start - at);
    copy += (*it)->text;
    at = (*it)->range.end;
  }
  copy.append(text, at);
  return copy;
}

docx::Replacement to_replacement(const PlanItem& item, std::span<const std::string> paragraphs) {
  docx::Replacement out;
  out.text = item.text;
  out.paragraph = item.para;
  if (item.para >= paragraphs.size()) return out;
  const std::string_view text = paragraphs[item.para];
  const auto chars_before = [&](std::size_t at) {
    return unicode::char_count(text.substr(0, std::min(at, text.size())));
  };
  out.start = chars_before(item.range.start);
  out.end = chars_before(item.range.end);
  return out;
}

std::vector<std::pair<std::string, std::string>> header_markers(
    std::vector<std::pair<std::string, std::string>> pairs) {
  for (auto& [name, value] : pairs) {
    std::string_view rest = name;
    while (rest.starts_with(MARKER_PREFIX)) rest.remove_prefix(MARKER_PREFIX.size());
    name = std::string(rest);
  }
  return pairs;
}

Result<void> settle_leaks(RenderedOutput& out) {
  if (!out.scanning.valid()) return {};
  ScannedPackage scanned = out.scanning.get();
  out.bytes = std::move(scanned.bytes);
  if (!scanned.leaks) return std::unexpected(office_error_text(scanned.leaks.error()));
  out.leaks.insert(out.leaks.end(), scanned.leaks->begin(), scanned.leaks->end());
  return {};
}

namespace {

Result<RenderedOutput> render_at(const LoadedDoc& doc, std::span<const std::string> paragraphs,
                                 std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                 pdf::RedactMode mode, pdf::OcrPage* ocr, const RenderTerms& terms,
                                 const Nesting& nesting) {
  if (const auto* office = std::get_if<Ooxml>(&doc.form))
    return render_office(*office, paragraphs, items, marker, terms);
  if (const auto* text = std::get_if<Text>(&doc.form)) return render_text(*text, paragraphs, items, terms);
  if (const auto* message = std::get_if<Eml>(&doc.form)) {
    return render_eml(*message, paragraphs, items, marker, mode, ocr, terms, nesting);
  }
  return render_pdf(std::get<Pdf>(doc.form), paragraphs, items, marker, mode, ocr, terms);
}

}  // namespace

Result<RenderedOutput> render_output(const LoadedDoc& doc, std::span<const std::string> paragraphs,
                                     std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                     pdf::RedactMode mode, pdf::OcrPage* ocr, const RenderTerms& terms) {
  return render_at(doc, paragraphs, items, marker, mode, ocr, terms, {});
}

Result<RenderedOutput> render_output_last(LoadedDoc& doc, std::span<const std::string> paragraphs,
                                          std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                          pdf::RedactMode mode, pdf::OcrPage* ocr, const RenderTerms& terms) {
  if (auto* office = std::get_if<Ooxml>(&doc.form))
    return render_office(*office, paragraphs, items, marker, terms, &office->doc);
  Pdf* pdf = std::get_if<Pdf>(&doc.form);
  if (pdf == nullptr || !pdf::PdfEngine::current())
    return render_output(doc, paragraphs, items, marker, mode, ocr, terms);
  auto boxes = pdf_redactions(*pdf, paragraphs, items, terms);
  if (!boxes) return std::unexpected(boxes.error());
  // The characters' places are in the boxes now; the block count stays for the paragraphs' parts.
  std::vector<pdf::PdfLine>().swap(pdf->text.lines);
  for (pdf::PdfBlock& block : pdf->blocks) block = pdf::PdfBlock();
  return render_pdf_boxes(*pdf, *boxes, marker, mode, ocr, terms);
}

}  // namespace pipeline
