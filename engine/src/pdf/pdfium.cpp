#include "engine/src/pdf/pdfium.h"

// Binding: the library is opened with dlopen (lazy, local symbols; plus deep binding outside sanitizer
// builds, whose interceptors refuse it) and never closed, every entry point of `Api` is resolved, and
// FPDF_InitLibrary is called once. Never RTLD_GLOBAL: PDFium exports its own operator new/delete and
// FreeType, which must not replace ours. The table and the label are once-set cells published with
// release stores after everything is in place, so readers need no lock.

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "engine/src/safe_library.h"
#include "engine/src/unicode.h"

namespace pdf {
namespace {

std::atomic<const pdfium::Api*> PDFIUM{nullptr};
std::atomic<const std::string*> BOUND_TO{nullptr};

constexpr const char* SYSTEM_LABEL = "(system)";

// Opens the library and resolves every entry point; the error text is what the loader said.
std::expected<pdfium::Api, std::string> open_library(const char* file) {
  int flags = RTLD_LAZY | RTLD_LOCAL;
#if !defined(ZR_SANITIZED)
  flags |= RTLD_DEEPBIND;
#endif
  void* lib = dlopen(file, flags);
  if (lib == nullptr) {
    const char* why = dlerror();
    return std::unexpected(why != nullptr ? why : "dlopen failed");
  }
  pdfium::Api api{};
  std::string missing;
  auto resolve = [&](auto& slot, const char* name) {
    void* sym = dlsym(lib, name);
    if (sym == nullptr && missing.empty()) missing = concat("missing entry point ", name);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
  };
#define ZR_RESOLVE(name) resolve(api.name, #name)
  ZR_RESOLVE(FPDF_InitLibrary);
  ZR_RESOLVE(FPDF_GetLastError);
  ZR_RESOLVE(FPDF_LoadMemDocument64);
  ZR_RESOLVE(FPDF_CloseDocument);
  ZR_RESOLVE(FPDF_GetPageCount);
  ZR_RESOLVE(FPDF_LoadPage);
  ZR_RESOLVE(FPDF_ClosePage);
  ZR_RESOLVE(FPDF_GetPageWidthF);
  ZR_RESOLVE(FPDF_GetPageHeightF);
  ZR_RESOLVE(FPDFPage_GetRotation);
  ZR_RESOLVE(FPDF_GetMetaText);
  ZR_RESOLVE(FPDFDoc_GetAttachmentCount);
  ZR_RESOLVE(FPDFDoc_GetAttachment);
  ZR_RESOLVE(FPDFAttachment_GetName);
  ZR_RESOLVE(FPDFPage_GetAnnotCount);
  ZR_RESOLVE(FPDFPage_GetAnnot);
  ZR_RESOLVE(FPDFAnnot_GetSubtype);
  ZR_RESOLVE(FPDFAnnot_GetStringValue);
  ZR_RESOLVE(FPDFPage_CloseAnnot);
  ZR_RESOLVE(FPDFText_LoadPage);
  ZR_RESOLVE(FPDFText_ClosePage);
  ZR_RESOLVE(FPDFText_CountChars);
  ZR_RESOLVE(FPDFText_GetUnicode);
  ZR_RESOLVE(FPDFText_GetLooseCharBox);
  ZR_RESOLVE(FPDFText_GetFontSize);
  ZR_RESOLVE(FPDFText_GetMatrix);
  ZR_RESOLVE(FPDFText_GetCharOrigin);
  ZR_RESOLVE(FPDFPage_CountObjects);
  ZR_RESOLVE(FPDFPage_GetObject);
  ZR_RESOLVE(FPDFPageObj_GetType);
  ZR_RESOLVE(FPDFPage_RemoveObject);
  ZR_RESOLVE(FPDFPageObj_Destroy);
  ZR_RESOLVE(FPDFFormObj_CountObjects);
  ZR_RESOLVE(FPDFFormObj_GetObject);
  ZR_RESOLVE(FPDFBitmap_CreateEx);
  ZR_RESOLVE(FPDFBitmap_FillRect);
  ZR_RESOLVE(FPDF_RenderPageBitmap);
  ZR_RESOLVE(FPDFBitmap_GetWidth);
  ZR_RESOLVE(FPDFBitmap_GetHeight);
  ZR_RESOLVE(FPDFBitmap_GetStride);
  ZR_RESOLVE(FPDFBitmap_GetBuffer);
  ZR_RESOLVE(FPDFBitmap_Destroy);
  ZR_RESOLVE(FPDF_DeviceToPage);
  ZR_RESOLVE(FPDF_PageToDevice);
#undef ZR_RESOLVE
  const auto optional = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
  };
  optional(api.FPDFFormObj_RemoveObject, "FPDFFormObj_RemoveObject");
  optional(api.FPDFTextObj_GetFont, "FPDFTextObj_GetFont");
  optional(api.FPDFText_GetTextObject, "FPDFText_GetTextObject");
  optional(api.FPDFTextObj_GetTextRenderMode, "FPDFTextObj_GetTextRenderMode");
  optional(api.FPDFFont_GetIsEmbedded, "FPDFFont_GetIsEmbedded");
  optional(api.FPDFFont_GetFontData, "FPDFFont_GetFontData");
  optional(api.FPDFPageObj_CountMarks, "FPDFPageObj_CountMarks");
  optional(api.FPDFPageObj_GetMark, "FPDFPageObj_GetMark");
  optional(api.FPDFPageObjMark_GetParamValueType, "FPDFPageObjMark_GetParamValueType");
  optional(api.FPDFPath_CountSegments, "FPDFPath_CountSegments");
  optional(api.FPDFPath_GetPathSegment, "FPDFPath_GetPathSegment");
  optional(api.FPDFPathSegment_GetPoint, "FPDFPathSegment_GetPoint");
  optional(api.FPDFPathSegment_GetType, "FPDFPathSegment_GetType");
  optional(api.FPDFPath_GetDrawMode, "FPDFPath_GetDrawMode");
  optional(api.FPDFPageObj_GetMatrix, "FPDFPageObj_GetMatrix");
  optional(api.FPDF_LoadCustomDocument, "FPDF_LoadCustomDocument");
  optional(api.FPDF_DocumentHasValidCrossReferenceTable, "FPDF_DocumentHasValidCrossReferenceTable");
  if (!missing.empty()) {
    dlclose(lib);
    return std::unexpected(missing);
  }
  return api;
}

std::string_view error_name(unsigned long code) {
  switch (code) {
    case 0:
      return "success";
    case 2:
      return "file not found or could not be opened";
    case 3:
      return "file not in PDF format or corrupted";
    case 4:
      return "password required or incorrect password";
    case 5:
      return "unsupported security scheme";
    case 6:
      return "page not found or content error";
    default:
      return "unknown error";
  }
}

}  // namespace

Result<void> PdfEngine::bind(std::optional<std::string_view> path) {
  const std::string file = path ? resolve_library_path(*path) : std::string();
  const std::string label = path ? file : std::string(SYSTEM_LABEL);
  std::lock_guard lock(GUARD);
  if (PDFIUM.load(std::memory_order_acquire) != nullptr) {
    const std::string* bound = BOUND_TO.load(std::memory_order_acquire);
    const std::string stored = bound != nullptr ? *bound : std::string();
    if (stored == label) return {};
    return std::unexpected(PdfError::bound_elsewhere(stored, label));
  }
  auto trusted = safe_library::trusted_path(path ? file : std::string("libpdfium.so"));
  if (!trusted) return std::unexpected(PdfError::unavailable(trusted.error()));
  auto api = open_library(trusted->c_str());
  if (!api) return std::unexpected(PdfError::unavailable(concat(label, ": ", api.error())));
  api->FPDF_InitLibrary();
  // Both cells live until the process ends: PDFium is never unbound.
  PDFIUM.store(new pdfium::Api(*api), std::memory_order_release);
  BOUND_TO.store(new std::string(label), std::memory_order_release);
  return {};
}

std::optional<PdfEngine> PdfEngine::current() {
  if (PDFIUM.load(std::memory_order_acquire) == nullptr) return std::nullopt;
  return PdfEngine();
}

std::optional<std::string> PdfEngine::bound_to() {
  if (PDFIUM.load(std::memory_order_acquire) == nullptr) return std::nullopt;
  const std::string* bound = BOUND_TO.load(std::memory_order_acquire);
  if (bound == nullptr) return std::nullopt;
  return *bound;
}

PdfError pe(std::string text) { return PdfError::processing(std::move(text)); }

std::string utf16_to_utf8(std::span<const pdfium::FPDF_WCHAR> units) {
  return unicode::utf8_from_utf16(units);
}

namespace pdfium {

const Api& api() { return *PDFIUM.load(std::memory_order_acquire); }

std::string last_error(std::string_view operation) {
  const unsigned long code = api().FPDF_GetLastError();
  if (code == 0) return concat(operation, " failed");  // PDFium sets codes only when loading files
  return concat(operation, ": ", error_name(code), " (", code, ")");
}

Result<Document> Document::load(std::span<const std::uint8_t> bytes) {
  FPDF_DOCUMENT doc = api().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (doc == nullptr) return std::unexpected(pe(last_error("FPDF_LoadMemDocument64")));
  return Document(doc);
}

Result<Document> Document::load_custom(FPDF_FILEACCESS& access) {
  if (api().FPDF_LoadCustomDocument == nullptr)
    return std::unexpected(pe("FPDF_LoadCustomDocument: missing"));
  FPDF_DOCUMENT doc = api().FPDF_LoadCustomDocument(&access, nullptr);
  if (doc == nullptr) return std::unexpected(pe(last_error("FPDF_LoadCustomDocument")));
  return Document(doc);
}

bool Document::valid_cross_reference() const {
  const auto valid = api().FPDF_DocumentHasValidCrossReferenceTable;
  return valid != nullptr && valid(doc_) != 0;
}

Document::~Document() {
  if (doc_ != nullptr) api().FPDF_CloseDocument(doc_);
}

std::size_t Document::page_count() const {
  const int n = api().FPDF_GetPageCount(doc_);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

Result<Page> Page::load(const Document& doc, std::size_t index) {
  if (index > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(pe("FPDF_LoadPage: page index out of range"));
  }
  FPDF_PAGE page = api().FPDF_LoadPage(doc.get(), static_cast<int>(index));
  if (page == nullptr) return std::unexpected(pe(last_error("FPDF_LoadPage")));
  return Page(page);
}

Page::~Page() {
  if (page_ != nullptr) api().FPDF_ClosePage(page_);
}

Result<TextPage> TextPage::load(const Page& page) {
  FPDF_TEXTPAGE text = api().FPDFText_LoadPage(page.get());
  if (text == nullptr) return std::unexpected(pe(last_error("FPDFText_LoadPage")));
  return TextPage(text);
}

TextPage::~TextPage() {
  if (text_ != nullptr) api().FPDFText_ClosePage(text_);
}

}  // namespace pdfium

namespace {

// The pixel count of a side: points × scale rounded to the nearest pixel; -1 when it cannot be a
// bitmap side at all (negative, not finite, or beyond an int).
long long side_pixels(float points, float scale) {
  const double v = std::round(static_cast<double>(points) * static_cast<double>(scale));
  if (!std::isfinite(v) || v < 0 || v > std::numeric_limits<int>::max()) return -1;
  return static_cast<long long>(v);
}

}  // namespace

Result<RenderSettings> render_settings(const pdfium::Page& page, std::size_t index, float scale) {
  const pdfium::Api& f = pdfium::api();
  const long long w = side_pixels(f.FPDF_GetPageWidthF(page.get()), scale);
  const long long h = side_pixels(f.FPDF_GetPageHeightF(page.get()), scale);
  if (w < 0 || h < 0 ||
      static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h) > MAX_RENDER_PIXELS) {
    return std::unexpected(pe(concat("page ", index + 1, " too large to render (", w, "x", h, ")")));
  }
  return RenderSettings{0, 0, static_cast<int>(w), static_cast<int>(h), 0};
}

Result<RenderedBitmap> RenderedBitmap::render(const pdfium::Page& page, std::size_t index, float scale,
                                              std::vector<std::uint8_t>* memory) {
  const pdfium::Api& f = pdfium::api();
  auto settings = render_settings(page, index, scale);
  if (!settings) return std::unexpected(settings.error());
  const int w = settings->size_x, h = settings->size_y;
  if (w == 0 || h == 0) return RenderedBitmap(nullptr, w, h, *settings);
  void* first_scan = nullptr;
  if (memory != nullptr) {
    // Opaque white: every byte 0xFF. Cheaper than PDFium's own fill, and no fresh pages to fault in.
    memory->assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0xFF);
    first_scan = memory->data();
  }
  pdfium::FPDF_BITMAP bitmap =
      f.FPDFBitmap_CreateEx(w, h, pdfium::FPDFBitmap_BGRA, first_scan, first_scan != nullptr ? 4 * w : 0);
  if (bitmap == nullptr) {
    return std::unexpected(pe(concat("FPDFBitmap_CreateEx: no ", w, "x", h, " bitmap for page ", index + 1)));
  }
  RenderedBitmap out(bitmap, w, h, *settings);
  if (first_scan == nullptr) f.FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFFFFul);
  f.FPDF_RenderPageBitmap(bitmap, page.get(), 0, 0, w, h, 0, pdfium::FPDF_REVERSE_BYTE_ORDER);
  return out;
}

RenderedBitmap::~RenderedBitmap() {
  if (bitmap_ != nullptr) pdfium::api().FPDFBitmap_Destroy(bitmap_);
}

int RenderedBitmap::bitmap_width() const {
  return bitmap_ != nullptr ? pdfium::api().FPDFBitmap_GetWidth(bitmap_) : 0;
}

int RenderedBitmap::bitmap_height() const {
  return bitmap_ != nullptr ? pdfium::api().FPDFBitmap_GetHeight(bitmap_) : 0;
}

int RenderedBitmap::stride() const {
  return bitmap_ != nullptr ? pdfium::api().FPDFBitmap_GetStride(bitmap_) : 0;
}

std::span<const std::uint8_t> RenderedBitmap::bytes() const {
  if (bitmap_ == nullptr) return {};
  const auto* buffer = static_cast<const std::uint8_t*>(pdfium::api().FPDFBitmap_GetBuffer(bitmap_));
  const int stride = this->stride(), height = bitmap_height();
  if (buffer == nullptr || stride <= 0 || height <= 0) return {};
  return {buffer, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)};
}

Result<RenderedRgb> render_rgb(const pdfium::Page& page, std::size_t index, float scale) {
  auto bitmap = RenderedBitmap::render(page, index, scale);
  if (!bitmap) return std::unexpected(bitmap.error());
  RenderedRgb out;
  out.width = bitmap->width();
  out.height = bitmap->height();
  out.settings = bitmap->settings();
  if (out.width == 0 || out.height == 0) {
    if (out.height == 0 && out.width > 0) {
      return std::unexpected(pe(concat("unexpected bitmap layout on page ", index + 1, " (0 bytes for ",
                                       out.width, "x", out.height, ")")));
    }
    return out;
  }
  const int bw = bitmap->bitmap_width(), bh = bitmap->bitmap_height(), stride = bitmap->stride();
  const std::span<const std::uint8_t> buffer = bitmap->bytes();
  if (buffer.empty() || static_cast<std::size_t>(bw) != out.width ||
      static_cast<std::size_t>(bh) != out.height || stride < 4 * bw) {
    return std::unexpected(pe(concat("unexpected bitmap layout on page ", index + 1, " (", buffer.size(),
                                     " bytes for ", bw, "x", bh, ")")));
  }
  out.rgb.assign(out.width * out.height * 3, 0);
  for (std::size_t y = 0; y < out.height; ++y) {
    const std::uint8_t* row = buffer.data() + y * static_cast<std::size_t>(stride);
    std::uint8_t* dst = out.rgb.data() + y * out.width * 3;
    for (std::size_t x = 0; x < out.width; ++x) {
      dst[3 * x] = row[4 * x];
      dst[3 * x + 1] = row[4 * x + 1];
      dst[3 * x + 2] = row[4 * x + 2];
    }
  }
  return out;
}

Result<PixelRect> device_box(const RenderSettings& s, const pdfium::Page& page, const Rect& rect) {
  const pdfium::Api& f = pdfium::api();
  const float corners[4][2] = {
      {rect.x0, rect.y1}, {rect.x1, rect.y1}, {rect.x0, rect.y0}, {rect.x1, rect.y0}};
  PixelRect box;
  for (int i = 0; i < 4; ++i) {
    int x = 0, y = 0;
    if (!f.FPDF_PageToDevice(page.get(), s.start_x, s.start_y, s.size_x, s.size_y, s.rotate, corners[i][0],
                             corners[i][1], &x, &y)) {
      return std::unexpected(pe("FPDF_PageToDevice: conversion refused"));
    }
    if (i == 0 || x < box.x0) box.x0 = x;
    if (i == 0 || x > box.x1) box.x1 = x;
    if (i == 0 || y < box.y0) box.y0 = y;
    if (i == 0 || y > box.y1) box.y1 = y;
  }
  return box;
}

Result<std::pair<double, double>> device_to_page(const RenderSettings& s, const pdfium::Page& page, int x,
                                                 int y) {
  double px = 0, py = 0;
  if (!pdfium::api().FPDF_DeviceToPage(page.get(), s.start_x, s.start_y, s.size_x, s.size_y, s.rotate, x, y,
                                       &px, &py)) {
    return std::unexpected(pe("FPDF_DeviceToPage: conversion refused"));
  }
  return std::pair{px, py};
}

}  // namespace pdf
