#include "desktop/src/pipeline/load.h"

// Loading dispatches on the extension. An e-mail message loads its attachments through `load_bytes`
// again, one level deeper each time; the depth is bounded by the policy and by MAX_ATTACHMENT_DEPTH,
// so the recursion is at most nine frames deep whatever the message holds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "desktop/src/host.h"
#include "desktop/src/messages.h"
#include "desktop/src/progress.h"
#include "engine/src/calendar.h"
#include "engine/src/escapes.h"
#include "engine/src/file_kind.h"
#include "engine/src/hidden.h"
#include "engine/src/unicode.h"
#include "ocr/src/ocr.h"

namespace pipeline {
namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(system_text(EISDIR));
  auto opened = host::open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  // Read straight into the result: one byte more than the file's size, so the read that meets the
  // end needs no larger buffer; a file that grows meanwhile doubles it.
  struct stat st {};
  std::size_t want =
      ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 16;
  std::string out;
  int error = 0;
  for (bool done = false; !done; want = out.size() * 2) {
    const std::size_t had = out.size();
    out.resize_and_overwrite(want, [&](char* data, std::size_t size) {
      std::size_t at = had;
      while (at < size) {
        const ssize_t n = ::read(fd, data + at, size - at);
        if (n > 0) {
          at += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
          if (n < 0) error = errno;
          done = true;
          break;
        }
      }
      return at;
    });
  }
  ::close(fd);
  if (error != 0) return std::unexpected(system_text(error));
  return out;
}

std::string extension_of(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || !unicode::is_valid_utf8(ext)) return {};
  return unicode::ascii_lower(std::string_view(ext).substr(1));
}

bool is_pdf(const std::filesystem::path& path) { return extension_of(path) == "pdf"; }

bool may_hold_pdf(const std::filesystem::path& path) {
  const std::string ext = extension_of(path);
  return ext == "pdf" || ext == "eml";
}

namespace {

Result<Loaded> load_office(std::string_view bytes, docx::Format format) {
  // A compound file: an encrypted package (its parts inside an encrypted stream) or a binary .doc,
  // .xls or .ppt saved under a package's name.
  if (bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
    return std::unexpected(messages::office_not_package());
  hidden::StripOptions options = hidden::StripOptions::all();
  options.chart_data = KEEP_CHART_DATA.load() ? 0 : 1;
  auto stripped = hidden::strip_as(bytes, options, format);
  if (!stripped) return std::unexpected(stripped.error().message());
  auto doc = docx::DocxDocument::open_as(stripped->bytes, format);
  if (!doc) return std::unexpected(office_error_text(doc.error()));
  // An embedded Office package or plain-text file is read with the document (one that cannot be read
  // refuses it), so its values are replaced like the document's own.
  for (HiddenRisk& r : stripped->risks) {
    if (r.kind != hidden_risk::EMBEDDED_OBJECT || r.fixed) continue;
    r.fixed = docx::embedded_format(r.part).has_value() ||
              std::ranges::any_of(doc->parts, [&](const docx::Part& p) {
                return p.part_class == docx::EMBEDDED_TEXT_CLASS && p.name == r.part;
              });
  }
  return Loaded{LoadedDoc{Ooxml{std::move(*doc), {}}}, std::move(stripped->risks)};
}

// The values of a calendar or card that no reader of its text shows (a file attached to an event, a
// sound, a key), each named as not read at `place` (beside the value's property).
std::vector<HiddenRisk> unread_value_risks(std::string_view text, std::string_view place) {
  std::vector<HiddenRisk> out;
  for (const escapes::UnreadValue& v : escapes::unread_values(text)) {
    out.push_back({messages::eml_attachment_unreadable(v.name, "given inline in a calendar or card"),
                   place.empty() ? v.property : nested_place(place, v.property), false,
                   hidden_risk::EMBEDDED_OBJECT});
  }
  return out;
}

// A text in `format` is read, and written again, with the spellings of that format that stand for
// plain characters undone (folded lines joined, references and escapes of plain characters resolved):
// its reader sees the same text, and detection sees what the reader sees. A document of its own (not
// an attachment) is read without the invisible characters that only hide what it says, for the same
// reason; they stay in what is written.
Result<Loaded> load_text(std::string_view bytes, std::optional<escapes::Format> format = std::nullopt,
                         bool document = false) {
  auto decoded = text::decode(bytes);
  if (!decoded) return std::unexpected(std::string(decoded.error().message()));
  if (format) {
    const text::SourceEncoding e = decoded->encoding;
    const bool utf8 = e == text::SourceEncoding::Utf8 || e == text::SourceEncoding::Utf8Bom;
    const bool unicode_encoding =
        utf8 || e == text::SourceEncoding::Utf16Le || e == text::SourceEncoding::Utf16Be;
    // Markup takes back what its encoding cannot hold as references, but a page of ASCII alone may
    // declare a character set of its own that UTF-8 would not match; JSON has no references, and a
    // card's plain value is marked as UTF-8.
    const bool ascii_text =
        utf8 && std::ranges::all_of(document ? escapes::without_invisible(decoded->text) : decoded->text,
                                    [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool ascii_only = (*format == escapes::Format::Markup && ascii_text) ||
                            (*format == escapes::Format::Json && !unicode_encoding) ||
                            (*format == escapes::Format::Folded && !utf8);
    decoded->text = escapes::plain_spelling(decoded->text, *format, ascii_only);
  }
  std::string written;
  if (document) {
    escapes::ShownText shown(decoded->text);
    if (shown.dropped_any()) {
      written = std::move(decoded->text);
      decoded->text = std::move(shown).text();
    }
  }
  std::vector<HiddenRisk> risks;
  if (format == escapes::Format::Folded) risks = unread_value_risks(decoded->text, "");
  return Loaded{
      LoadedDoc{Text{std::move(decoded->text), decoded->encoding, format == escapes::Format::Markdown,
                     format == escapes::Format::Json, false, std::move(written)}},
      std::move(risks)};
}

Result<Loaded> load_pdf(std::string_view bytes, pdf::OcrPage* ocr) {
  const auto engine = pdf::PdfEngine::current();
  if (!engine) return std::unexpected(pdf_engine_missing());
  const pdf::ExtractOptions options{10, 150.0f};
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto text = engine->extract_reporting(view, ocr, options, [](std::size_t done, std::size_t total) {
    return progress::pages_read(done, total);
  });
  if (!text) return std::unexpected(messages::pdf_error(text.error()));
  // Copied once extraction is done: it holds most of its memory while reading.
  std::vector<std::uint8_t> owned(bytes.begin(), bytes.end());
  std::vector<HiddenRisk> risks = text->risks;
  std::vector<pdf::PdfBlock> blocks = pdf::blocks::blocks(*text);
  return Loaded{LoadedDoc{Pdf{std::move(owned), std::move(*text), std::move(blocks)}}, std::move(risks)};
}

// Extensions of text formats that an attachment of a type outside the policy is redacted as: as text.
constexpr std::array<std::string_view, 10> TEXT_EXTENSIONS = {"html", "htm", "csv", "tsv",  "ics",
                                                              "vcf",  "vcs", "xml", "json", "log"};

// Whether an attachment is text the policy does not name but that is redacted as plain text rather
// than passed on unread: a text/* or delivery-report type, or a text format's extension.
bool redacted_as_text(const eml::Attachment& a, std::string_view ext) {
  if (a.content_type.starts_with("text/") || a.content_type == "message/delivery-status" ||
      a.content_type == "message/disposition-notification")
    return true;
  return std::find(TEXT_EXTENSIONS.begin(), TEXT_EXTENSIONS.end(), ext) != TEXT_EXTENSIONS.end();
}

Result<Loaded> load_owned(std::string&& bytes, std::string_view extension, pdf::OcrPage* ocr,
                          std::uint64_t depth);

// The format whose own spellings a text attachment is read without, by its type or its extension.
std::optional<escapes::Format> text_format(const eml::Attachment& a, std::string_view ext) {
  const std::string_view type = a.content_type;
  if (type == "text/calendar" || type == "text/vcard" || type == "text/x-vcard" || type == "text/directory" ||
      ext == "ics" || ext == "vcf" || ext == "vcs")
    return escapes::Format::Folded;
  if (type == "text/html" || type == "text/xml" || type == "application/xml" || type == "application/xhtml+xml" ||
      ext == "html" || ext == "htm" || ext == "xml")
    return escapes::Format::Markup;
  if (type == "application/json" || ext == "json") return escapes::Format::Json;
  return std::nullopt;
}

Result<Loaded> load_eml(std::string&& bytes, pdf::OcrPage* ocr, std::uint64_t depth) {
  auto parsed = eml::EmlDocument::open_owned(std::move(bytes));
  if (!parsed) return std::unexpected(parsed.error().display());
  std::vector<HiddenRisk> risks = parsed->scan();
  for (HiddenRisk& r : risks) r.fixed = true;  // the writer strips these headers

  const EmlPolicy policy = eml_policy();
  const std::uint64_t max_depth = std::min(policy.max_depth, MAX_ATTACHMENT_DEPTH);
  std::vector<EmlAttachment> attachments;
  std::size_t n = 0;
  // Each attachment is decoded when it is loaded and let go once its document is made.
  for (const eml::Attachment& a : parsed->attachments(false)) {
    const std::string label = "attachment " + std::to_string(++n);
    const std::string ext = attachment_extension(a);
    EmlAttachment out{a.name, std::nullopt, a.part_index, nullptr};
    const bool listed = std::find(policy.types.begin(), policy.types.end(), ext) != policy.types.end();
    const bool as_text = !listed && redacted_as_text(a, ext);
    if (!listed && !as_text) {
      out.note = messages::eml_attachment_skipped_type(a.name);
    } else if (max_depth < depth + 1) {
      out.note = messages::eml_attachment_too_deep(a.name);
      out.too_deep = true;
    } else if (auto loaded = as_text ? load_text(parsed->attachment_data(a.part_index), text_format(a, ext))
                                     : load_owned(parsed->attachment_data(a.part_index), ext, ocr, depth + 1)) {
      if (Text* t = std::get_if<Text>(&loaded->doc.form); t && as_text)
        t->calendar = calendar::is_calendar_type(a.content_type) || ext == "ics" || ext == "vcs";
      for (HiddenRisk& r : loaded->risks) {
        r.part = nested_place(label, r.part);
        risks.push_back(std::move(r));
      }
      out.doc = std::make_unique<const LoadedDoc>(std::move(loaded->doc));
    } else {
      if (auto go_on = progress::check_cancel(); !go_on) return std::unexpected(go_on.error());
      out.note = messages::eml_attachment_unreadable(a.name, loaded.error());
    }
    if (out.note) risks.push_back({*out.note, label, false, hidden_risk::EMBEDDED_OBJECT});
    attachments.push_back(std::move(out));
  }
  // Inline parts that are neither text nor attachments (an unnamed image or PDF) pass unread.
  for (const std::size_t k : parsed->unread_parts()) {
    const eml::Part& p = parsed->parts()[k];
    const std::string name = p.filename.value_or("part " + std::to_string(k) + " (" + p.content_type + ")");
    risks.push_back({messages::eml_attachment_skipped_type(name), "e-mail part " + std::to_string(k), false,
                     hidden_risk::EMBEDDED_OBJECT});
  }
  // Files uuencoded in a text body, which mail programs show as attachments.
  for (const auto& [k, name] : parsed->uuencoded_files()) {
    risks.push_back({messages::eml_attachment_unreadable(name, "uuencoded in the text"),
                     "e-mail part " + std::to_string(k), false, hidden_risk::EMBEDDED_OBJECT});
  }
  // Calendars and cards read as bodies: the values in them that no reading shows.
  for (const eml::Unit& u : parsed->units()) {
    if (u.kind != eml::Unit::Kind::Plain) continue;
    const std::string_view type = parsed->parts()[u.index].content_type;
    if (type != "text/calendar" && type != "text/x-vcalendar" && type != "text/vcard" &&
        type != "text/x-vcard" && type != "text/directory")
      continue;
    std::string text;
    for (const std::string& line : u.lines) text += line + "\n";
    for (HiddenRisk& r : unread_value_risks(text, "e-mail part " + std::to_string(u.index)))
      risks.push_back(std::move(r));
  }
  return Loaded{LoadedDoc{Eml{std::move(*parsed), std::move(attachments)}}, std::move(risks)};
}

// As `load_bytes`; a message keeps the bytes it is given instead of a copy of them.
Result<Loaded> load_owned(std::string&& bytes, std::string_view extension, pdf::OcrPage* ocr,
                          std::uint64_t depth) {
  if (extension == "eml") return load_eml(std::move(bytes), ocr, depth);
  return load_bytes(bytes, extension, ocr, depth);
}

// The texts of a missing PDF engine: zh, en, es, fr.
constexpr std::array<std::string_view, 4> PDF_ENGINE_MISSING = {
    "PDF 支持需要 pdfium 运行库，当前未找到：全量离线安装包已随附；轻量包请在设置页指定 pdfium "
    "库文件位置（或把它放到安装目录的 pdfium/ 下）。",
    "PDF support needs the pdfium runtime library and none was found. The full offline installer ships "
    "it; otherwise point to it in Settings, or place it under pdfium/ in the install folder.",
    "La compatibilidad con PDF necesita la biblioteca pdfium y no se ha encontrado ninguna. El "
    "instalador completo sin conexión la incluye; si no, indíquela en Ajustes o colóquela en pdfium/ "
    "dentro de la carpeta de instalación.",
    "La prise en charge du PDF nécessite la bibliothèque pdfium, introuvable. L'installeur complet hors "
    "ligne la fournit ; sinon, indiquez-la dans les Réglages ou placez-la dans pdfium/ au sein du "
    "dossier d'installation.",
};

}  // namespace

EmlPolicy eml_policy() {
  std::shared_lock lock(EML_POLICY_LOCK);
  return EML_POLICY.value_or(EmlPolicy{});
}

void set_eml_policy(std::optional<EmlPolicy> policy) {
  std::unique_lock lock(EML_POLICY_LOCK);
  EML_POLICY = std::move(policy);
}

std::string office_error_text(const docx::DocxError& error) {
  switch (error.kind) {
    case docx::DocxError::Kind::EmbeddedTooDeep:
      return messages::embedded_too_deep(error.detail);
    case docx::DocxError::Kind::EmbeddedUnreadable:
      return messages::embedded_unreadable(error.detail);
    default:
      return error.message();
  }
}

std::string pdf_engine_missing() { return std::string(PDF_ENGINE_MISSING[messages::lang()]); }

Result<Loaded> load_doc_ocr(const std::filesystem::path& path, pdf::OcrPage* ocr) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return load_owned(std::move(*bytes), extension_of(path), ocr, 0);
}

bool is_text_extension(std::string_view extension) {
  constexpr std::array<std::string_view, 11> TEXT = {"txt", "md",   "markdown", "csv", "tsv", "html",
                                                     "htm", "json", "xml",      "rtf", "log"};
  return std::find(TEXT.begin(), TEXT.end(), extension) != TEXT.end();
}

std::optional<std::string> refusal_by_content(std::string_view bytes) {
  const file_kind::Kind kind = file_kind::of(bytes);
  if (kind == file_kind::Kind::Unknown) return std::nullopt;
  if (file_kind::is_package(kind) || kind == file_kind::Kind::Pdf)
    return messages::file_kind_misnamed(file_kind::key(kind));
  return messages::file_kind_refused(file_kind::key(kind));
}

Result<Loaded> load_bytes(std::string_view bytes, std::string_view extension, pdf::OcrPage* ocr,
                          std::uint64_t depth) {
  // A document given under a text extension is told by its content first: a binary file is never
  // reported as text of an unknown encoding. (An attachment keeps the reading of its own name.)
  if (depth == 0 && is_text_extension(extension))
    if (auto refused = refusal_by_content(bytes)) return std::unexpected(std::move(*refused));
  if (extension == "md") return load_text(bytes, escapes::Format::Markdown, true);
  if (extension == "txt") return load_text(bytes, std::nullopt, true);
  if (extension == "pdf") return load_pdf(bytes, ocr);
  if (extension == "eml") return load_eml(std::string(bytes), ocr, depth);
  if (extension == "docx" || extension == "xlsx" || extension == "pptx") {
    return load_office(bytes, *docx::from_extension(extension));
  }
  return std::unexpected(messages::unsupported_file_type(extension));
}

std::string attachment_extension(const eml::Attachment& a) {
  if (a.content_type == "message/rfc822" || a.content_type == "message/global") return "eml";
  const std::size_t dot = a.name.rfind('.');
  if (dot == std::string::npos) return {};
  return unicode::ascii_lower(std::string_view(a.name).substr(dot + 1));
}

std::string nested_place(std::string_view label, std::string_view part) {
  constexpr std::string_view PREFIX = "attachment ";
  if (part.size() > PREFIX.size() && part.starts_with(PREFIX) && part[PREFIX.size()] >= '0' &&
      part[PREFIX.size()] <= '9') {
    std::string out(label);
    out += '.';
    out += part.substr(PREFIX.size());
    return out;
  }
  std::string out(label);
  out += " \xE2\x80\xBA ";
  out += part;
  return out;
}

std::expected<std::vector<pdf::OcrTextLine>, std::string> RapidOcrPage::recognize(
    std::size_t width, std::size_t height, std::span<const std::uint8_t> pixels) {
  image::Rgb page{std::vector<std::uint8_t>(pixels.begin(), pixels.end()), width, height};
  auto lines = engine_->recognize(page);
  if (!lines) return std::unexpected(lines.error().text());
  std::vector<pdf::OcrTextLine> out;
  out.reserve(lines->size());
  for (ocr::OcrLine& line : *lines) {
    pdf::OcrTextLine l;
    l.text = std::move(line.text);
    for (ocr::OcrChar& c : line.chars) l.chars.push_back({std::move(c.text), c.start, c.end});
    for (std::size_t i = 0; i < 4; ++i) l.corners[i] = {line.quad[i].x, line.quad[i].y};
    l.score = line.score;
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace pipeline
