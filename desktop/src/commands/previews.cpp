#include "desktop/src/commands/previews.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "desktop/src/commands/json_out.h"
#include "desktop/src/messages.h"
#include "desktop/src/models.h"
#include "desktop/src/pipeline/views.h"

namespace commands {
namespace fs = std::filesystem;

PreviewResult<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::generic_category().message(errno));
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified = states::FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  return s;
}

}  // namespace commands

namespace states {

void PdfPreviewShared::remember(const std::filesystem::path& path,
                                std::shared_ptr<const pipeline::LoadedDoc> document) {
  auto stamp = commands::file_stamp(path);
  if (!stamp) return;
  cached.set(CachedPdf{path, stamp->size, stamp->modified, std::move(document)});
}

}  // namespace states

namespace commands {

std::string pdf_preview_only_text() {
  // The page renderer's own refusal of a document that is not a PDF, so that both say the same.
  static const pipeline::LoadedDoc NOT_PDF{pipeline::Text{}};
  auto refused = pipeline::preview_pdf_page(NOT_PDF, 0, 0, {});
  return refused ? std::string() : std::move(refused.error());
}

PreviewResult<std::shared_ptr<const pipeline::LoadedDoc>> load_pdf_for_preview(
    const AppContext& ctx, states::PdfPreviewShared& previews, states::OcrShared& ocr, const fs::path& path) {
  if (auto stamp = file_stamp(path)) {
    const std::optional<states::CachedPdf> held = previews.cached.get();
    if (held && host::same_folder(held->path, path) && held->size == stamp->size &&
        held->modified == stamp->modified)
      return held->document;
  }
  if (!pipeline::is_pdf(path)) return std::unexpected(pdf_preview_only_text());
  auto h = host::host(ctx.app);
  if (!h) return std::unexpected(h.error());
  if (auto bound = h->ensure_pdf(); !bound) return std::unexpected(bound.error());
  auto engine = models::ensure_ocr(ctx.app, ocr);
  if (!engine) return std::unexpected(engine.error());
  std::optional<pipeline::RapidOcrPage> reader;
  if (*engine) reader.emplace(std::move(**engine));
  pdf::OcrPage* page_reader = reader ? &*reader : nullptr;
  auto loaded = ctx.load_doc ? ctx.load_doc(path, page_reader) : pipeline::load_doc_ocr(path, page_reader);
  if (!loaded) return std::unexpected(loaded.error());
  auto doc = std::make_shared<const pipeline::LoadedDoc>(std::move(loaded->doc));
  previews.remember(path, doc);
  return doc;
}

std::string base64(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += ALPHABET[v >> 6 & 63];
    out += ALPHABET[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += rest == 2 ? ALPHABET[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string PagePreviewDto::to_json() const {
  json_out::Writer w;
  w.reserve(image.size() + 64 + boxes.size() * 64);
  w.begin_object();
  w.member("page", page);
  w.member("width", width);
  w.member("height", height);
  w.member("image", image);
  w.key("boxes");
  w.begin_array();
  for (const PageBoxDto& b : boxes) {
    w.begin_object();
    w.member("index", b.index);
    for (auto [name, v] : {std::pair{"x0", b.x0}, {"y0", b.y0}, {"x1", b.x1}, {"y1", b.y1}}) {
      w.key(name);
      w.number(static_cast<std::int64_t>(v));
    }
    w.end_object();
  }
  w.end_array();
  w.key("missing");
  w.begin_array();
  for (const std::uint64_t m : missing) w.number(m);
  w.end_array();
  w.end_object();
  return w.take();
}

PreviewResult<PagePreviewDto> pdf_page_preview(const AppContext& ctx, states::PdfPreviewShared& previews,
                                               states::OcrShared& ocr, const fs::path& path, std::uint64_t page,
                                               std::uint64_t width, std::span<const pipeline::PreviewSpan> spans) {
  auto doc = load_pdf_for_preview(ctx, previews, ocr, path);
  if (!doc) return std::unexpected(doc.error());
  if (page == 0)
    return std::unexpected(messages::pdf_preview_page_out_of_range(0, pipeline::page_sizes(**doc).size()));
  auto image = pipeline::preview_pdf_page(**doc, static_cast<std::size_t>(page - 1),
                                          static_cast<std::size_t>(std::min<std::uint64_t>(width, SIZE_MAX)), spans);
  if (!image) return std::unexpected(image.error());
  PagePreviewDto dto;
  dto.page = page;
  dto.width = image->width;
  dto.height = image->height;
  dto.image = "data:image/png;base64," + base64(image->png);
  for (const auto& [index, box] : image->boxes) dto.boxes.push_back({index, box.x0, box.y0, box.x1, box.y1});
  dto.missing = std::move(image->missing);
  return dto;
}

PreviewResult<std::string> preview_doc(const fs::path& path) { return pipeline::preview_docx_bytes(path); }

}  // namespace commands
