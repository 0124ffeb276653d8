// Our declarations of the PDFium C entry points the PDF modules call, the table of them resolved at
// bind, owning handles for documents, pages and text pages, and the shared page operations
// (`render_rgb`, `device_box`, `pe`). Only the PDF modules include this header.
//
// Every function here requires PDFium to be bound (`PdfEngine::current`) and `GUARD` to be held.
// Character indices of text pages count UTF-16 units.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/pdf/pdf.h"

namespace pdf::pdfium {

// Opaque PDFium handles.
struct Document_;
struct Page_;
struct TextPage_;
struct Annotation_;
struct Attachment_;
struct PageObject_;
struct Bitmap_;
struct Font_;
struct PageObjectMark_;
struct PathSegment_;
using FPDF_DOCUMENT = Document_*;
using FPDF_PAGE = Page_*;
using FPDF_TEXTPAGE = TextPage_*;
using FPDF_ANNOTATION = Annotation_*;
using FPDF_ATTACHMENT = Attachment_*;
using FPDF_PAGEOBJECT = PageObject_*;
using FPDF_BITMAP = Bitmap_*;
using FPDF_FONT = Font_*;
using FPDF_PAGEOBJECTMARK = PageObjectMark_*;
using FPDF_PATHSEGMENT = PathSegment_*;
using FPDF_BOOL = int;
using FPDF_WCHAR = unsigned short;

struct FS_RECTF {
  float left, top, right, bottom;
};
struct FS_MATRIX {
  float a, b, c, d, e, f;
};
// A file PDFium reads block by block through `m_GetBlock` (non-zero on success).
struct FPDF_FILEACCESS {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
  void* m_Param;
};

inline constexpr int FPDFBitmap_BGRA = 4;
inline constexpr int FPDF_REVERSE_BYTE_ORDER = 0x10;
inline constexpr int FPDF_ANNOT_LINK = 2;
inline constexpr int FPDF_ANNOT_WIDGET = 20;
inline constexpr int FPDF_ANNOT_XFAWIDGET = 24;
inline constexpr int FPDF_PAGEOBJ_TEXT = 1;
inline constexpr int FPDF_PAGEOBJ_PATH = 2;
inline constexpr int FPDF_PAGEOBJ_IMAGE = 3;
inline constexpr int FPDF_PAGEOBJ_FORM = 5;
inline constexpr int FPDF_SEGMENT_BEZIERTO = 1;
inline constexpr int FPDF_SEGMENT_MOVETO = 2;
inline constexpr int FPDF_FILLMODE_NONE = 0;

// The entry points, resolved once at bind. FillRect returns a flag in newer builds and nothing in
// older ones, so its result is never read.
struct Api {
  void (*FPDF_InitLibrary)();
  unsigned long (*FPDF_GetLastError)();
  FPDF_DOCUMENT (*FPDF_LoadMemDocument64)(const void* data, std::size_t size, const char* password);
  void (*FPDF_CloseDocument)(FPDF_DOCUMENT);
  int (*FPDF_GetPageCount)(FPDF_DOCUMENT);
  FPDF_PAGE (*FPDF_LoadPage)(FPDF_DOCUMENT, int index);
  void (*FPDF_ClosePage)(FPDF_PAGE);
  float (*FPDF_GetPageWidthF)(FPDF_PAGE);
  float (*FPDF_GetPageHeightF)(FPDF_PAGE);
  int (*FPDFPage_GetRotation)(FPDF_PAGE);
  unsigned long (*FPDF_GetMetaText)(FPDF_DOCUMENT, const char* tag, void* buffer, unsigned long length);
  int (*FPDFDoc_GetAttachmentCount)(FPDF_DOCUMENT);
  FPDF_ATTACHMENT (*FPDFDoc_GetAttachment)(FPDF_DOCUMENT, int index);
  unsigned long (*FPDFAttachment_GetName)(FPDF_ATTACHMENT, FPDF_WCHAR* buffer, unsigned long length);
  int (*FPDFPage_GetAnnotCount)(FPDF_PAGE);
  FPDF_ANNOTATION (*FPDFPage_GetAnnot)(FPDF_PAGE, int index);
  int (*FPDFAnnot_GetSubtype)(FPDF_ANNOTATION);
  unsigned long (*FPDFAnnot_GetStringValue)(FPDF_ANNOTATION, const char* key, FPDF_WCHAR* buffer,
                                            unsigned long length);
  void (*FPDFPage_CloseAnnot)(FPDF_ANNOTATION);
  FPDF_TEXTPAGE (*FPDFText_LoadPage)(FPDF_PAGE);
  void (*FPDFText_ClosePage)(FPDF_TEXTPAGE);
  int (*FPDFText_CountChars)(FPDF_TEXTPAGE);
  unsigned int (*FPDFText_GetUnicode)(FPDF_TEXTPAGE, int index);
  FPDF_BOOL (*FPDFText_GetLooseCharBox)(FPDF_TEXTPAGE, int index, FS_RECTF* rect);
  double (*FPDFText_GetFontSize)(FPDF_TEXTPAGE, int index);
  FPDF_BOOL (*FPDFText_GetMatrix)(FPDF_TEXTPAGE, int index, FS_MATRIX* matrix);
  FPDF_BOOL (*FPDFText_GetCharOrigin)(FPDF_TEXTPAGE, int index, double* x, double* y);
  int (*FPDFPage_CountObjects)(FPDF_PAGE);
  FPDF_PAGEOBJECT (*FPDFPage_GetObject)(FPDF_PAGE, int index);
  int (*FPDFPageObj_GetType)(FPDF_PAGEOBJECT);
  FPDF_BOOL (*FPDFPage_RemoveObject)(FPDF_PAGE, FPDF_PAGEOBJECT);
  void (*FPDFPageObj_Destroy)(FPDF_PAGEOBJECT);
  int (*FPDFFormObj_CountObjects)(FPDF_PAGEOBJECT);
  FPDF_PAGEOBJECT (*FPDFFormObj_GetObject)(FPDF_PAGEOBJECT, unsigned long index);
  // Optional (absent from older builds): each null when the library lacks it.
  FPDF_BOOL (*FPDFFormObj_RemoveObject)(FPDF_PAGEOBJECT form, FPDF_PAGEOBJECT object);
  FPDF_FONT (*FPDFTextObj_GetFont)(FPDF_PAGEOBJECT text);
  // The text object that draws character `index` of a text page; null when none does.
  FPDF_PAGEOBJECT (*FPDFText_GetTextObject)(FPDF_TEXTPAGE, int index);
  // The text object's render mode (0 fill ... 3 invisible ... 7 clip only); -1 when unknown.
  int (*FPDFTextObj_GetTextRenderMode)(FPDF_PAGEOBJECT text);
  int (*FPDFFont_GetIsEmbedded)(FPDF_FONT);
  FPDF_BOOL (*FPDFFont_GetFontData)(FPDF_FONT, std::uint8_t* buffer, std::size_t length, std::size_t* needed);
  int (*FPDFPageObj_CountMarks)(FPDF_PAGEOBJECT);
  FPDF_PAGEOBJECTMARK (*FPDFPageObj_GetMark)(FPDF_PAGEOBJECT, unsigned long index);
  // The type of a marked-content property's value; 0 (unknown) when the property list lacks the key.
  int (*FPDFPageObjMark_GetParamValueType)(FPDF_PAGEOBJECTMARK, const char* key);
  // A path object's segments in its own space (a Bézier curve is three segments), how it is painted
  // (fill mode 0: not filled) and an object's matrix to the space holding it.
  int (*FPDFPath_CountSegments)(FPDF_PAGEOBJECT path);
  FPDF_PATHSEGMENT (*FPDFPath_GetPathSegment)(FPDF_PAGEOBJECT path, int index);
  FPDF_BOOL (*FPDFPathSegment_GetPoint)(FPDF_PATHSEGMENT, float* x, float* y);
  int (*FPDFPathSegment_GetType)(FPDF_PATHSEGMENT);
  FPDF_BOOL (*FPDFPath_GetDrawMode)(FPDF_PAGEOBJECT path, int* fillmode, FPDF_BOOL* stroke);
  FPDF_BOOL (*FPDFPageObj_GetMatrix)(FPDF_PAGEOBJECT, FS_MATRIX* matrix);
  FPDF_DOCUMENT (*FPDF_LoadCustomDocument)(FPDF_FILEACCESS* access, const char* password);
  FPDF_BOOL (*FPDF_DocumentHasValidCrossReferenceTable)(FPDF_DOCUMENT);
  FPDF_BITMAP (*FPDFBitmap_CreateEx)(int width, int height, int format, void* first_scan, int stride);
  void (*FPDFBitmap_FillRect)(FPDF_BITMAP, int left, int top, int width, int height, unsigned long color);
  void (*FPDF_RenderPageBitmap)(FPDF_BITMAP, FPDF_PAGE, int start_x, int start_y, int size_x, int size_y,
                                int rotate, int flags);
  int (*FPDFBitmap_GetWidth)(FPDF_BITMAP);
  int (*FPDFBitmap_GetHeight)(FPDF_BITMAP);
  int (*FPDFBitmap_GetStride)(FPDF_BITMAP);
  void* (*FPDFBitmap_GetBuffer)(FPDF_BITMAP);
  void (*FPDFBitmap_Destroy)(FPDF_BITMAP);
  FPDF_BOOL(*FPDF_DeviceToPage)
  (FPDF_PAGE, int start_x, int start_y, int size_x, int size_y, int rotate, int device_x, int device_y,
   double* page_x, double* page_y);
  FPDF_BOOL(*FPDF_PageToDevice)
  (FPDF_PAGE, int start_x, int start_y, int size_x, int size_y, int rotate, double page_x, double page_y,
   int* device_x, int* device_y);
};

// The bound table. Requires PDFium to be bound.
const Api& api();

// PDFium's last error as text, prefixed with the operation that failed: "FPDF_LoadPage: format error".
std::string last_error(std::string_view operation);

// Owning handles; each closes its object when it goes out of scope.
class Document {
 public:
  // Opens `bytes` (no password). PDFium keeps a pointer to them: they must outlive the document.
  static Result<Document> load(std::span<const std::uint8_t> bytes);
  // Opens the file `access` reads (no password); what it reads from must outlive the document.
  // `Processing` also when the library has no such entry point.
  static Result<Document> load_custom(FPDF_FILEACCESS& access);
  Document(Document&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
  Document& operator=(Document&&) = delete;
  ~Document();
  FPDF_DOCUMENT get() const { return doc_; }
  std::size_t page_count() const;
  // Whether the cross-reference table was read as written (not rebuilt by scanning the file); false
  // when the library cannot tell.
  bool valid_cross_reference() const;

 private:
  explicit Document(FPDF_DOCUMENT doc) : doc_(doc) {}
  FPDF_DOCUMENT doc_;
};

class Page {
 public:
  static Result<Page> load(const Document& doc, std::size_t index);
  Page(Page&& other) noexcept : page_(std::exchange(other.page_, nullptr)) {}
  Page& operator=(Page&&) = delete;
  ~Page();
  FPDF_PAGE get() const { return page_; }

 private:
  explicit Page(FPDF_PAGE page) : page_(page) {}
  FPDF_PAGE page_;
};

class TextPage {
 public:
  static Result<TextPage> load(const Page& page);
  TextPage(TextPage&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  TextPage& operator=(TextPage&&) = delete;
  ~TextPage();
  FPDF_TEXTPAGE get() const { return text_; }

 private:
  explicit TextPage(FPDF_TEXTPAGE text) : text_(text) {}
  FPDF_TEXTPAGE text_;
};

}  // namespace pdf::pdfium

namespace pdf {

// The settings a page was rendered with; point and pixel conversions for that picture use them.
struct RenderSettings {
  int start_x = 0, start_y = 0;
  int size_x = 0, size_y = 0;
  int rotate = 0;
};

// A page rendered into PDFium's 4-byte bitmap with FPDF_REVERSE_BYTE_ORDER (bytes red, green, blue,
// alpha), cleared to opaque white, annotations not drawn. Owns the bitmap.
class RenderedBitmap {
 public:
  // Renders an open page (0-based `index`, used in messages) at `scale` pixels per point. A page of
  // no pixels gives an empty bitmap; one above MAX_RENDER_PIXELS is refused with `Processing`.
  // With `memory`, the pixels live there (resized, cleared to white; it must outlive the bitmap), so
  // that one buffer serves many pages.
  static Result<RenderedBitmap> render(const pdfium::Page& page, std::size_t index, float scale,
                                       std::vector<std::uint8_t>* memory = nullptr);
  RenderedBitmap(RenderedBitmap&& other) noexcept
      : bitmap_(std::exchange(other.bitmap_, nullptr)),
        width_(other.width_),
        height_(other.height_),
        settings_(other.settings_) {}
  RenderedBitmap& operator=(RenderedBitmap&&) = delete;
  ~RenderedBitmap();

  // The size asked for, in pixels.
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  const RenderSettings& settings() const { return settings_; }
  // PDFium's own view of the bitmap; all zero when nothing was rendered.
  int bitmap_width() const;
  int bitmap_height() const;
  int stride() const;
  // The buffer, stride × bitmap height bytes; empty when nothing was rendered.
  std::span<const std::uint8_t> bytes() const;

 private:
  RenderedBitmap(pdfium::FPDF_BITMAP bitmap, std::size_t width, std::size_t height, RenderSettings settings)
      : bitmap_(bitmap), width_(width), height_(height), settings_(settings) {}
  pdfium::FPDF_BITMAP bitmap_;
  std::size_t width_, height_;
  RenderSettings settings_;
};

// The settings `RenderedBitmap::render` uses for `page` at `scale` (the page size in points times the
// scale, rounded to whole pixels); `Processing` for a page too large to render.
Result<RenderSettings> render_settings(const pdfium::Page& page, std::size_t index, float scale);

struct RenderedRgb {
  std::vector<std::uint8_t> rgb;  // width × height × 3: red, green, blue; rows top to bottom
  std::size_t width = 0, height = 0;
  RenderSettings settings;
};

// Renders an open page (0-based `index`, used in messages) at `scale` pixels per point onto white,
// annotations not drawn. A bitmap above MAX_RENDER_PIXELS is refused with `Processing`.
Result<RenderedRgb> render_rgb(const pdfium::Page& page, std::size_t index, float scale);

// The pixel box of `rect` on a picture rendered with `settings`.
Result<PixelRect> device_box(const RenderSettings& settings, const pdfium::Page& page, const Rect& rect);

// A pixel of a picture rendered with `settings` as a point on the page.
Result<std::pair<double, double>> device_to_page(const RenderSettings& settings, const pdfium::Page& page,
                                                 int x, int y);

// One character of a text page: its Unicode value (U+FFFD when no scalar value) and its loose box
// (all zeros when PDFium gives none).
struct TextChar {
  char32_t cp = 0;
  Rect box;
};

// The character at UTF-16 index `i` of a text page with `count` units; a surrogate pair is one
// character whose box unites both halves, and `i` is then left on its second unit.
TextChar text_char(const pdfium::TextPage& text, int& i, int count);

// The whole text of a text page, character by character (surrogate pairs joined, U+FFFD for a value
// that is no scalar), white space and PDFium's line breaks included.
std::string page_text(const pdfium::TextPage& text);

// Joins texts and integers into one message.
inline void append_piece(std::string& out, std::string_view text) { out += text; }
template <std::integral T>
void append_piece(std::string& out, T number) {
  out += std::to_string(number);
}
template <typename... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

// A PDFium failure as `Processing` carrying its text.
PdfError pe(std::string text);

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::span<const pdfium::FPDF_WCHAR> units);

}  // namespace pdf
