#include "engine/src/pdf/page_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#ifndef ZR_NO_QPDF
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/src/pdf/vector_page.h"
#endif

namespace pdf::page_window {
namespace {

bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Where the last "startxref" of the file points, and whether a table ("xref") starts there.
std::optional<std::pair<std::uint64_t, bool>> last_section(std::string_view file) {
  const std::size_t at = file.rfind("startxref");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + 9;
  while (i < file.size() && is_pdf_space(file[i])) ++i;
  std::uint64_t offset = 0;
  const std::size_t digits = i;
  for (; i < file.size() && file[i] >= '0' && file[i] <= '9'; ++i) {
    if (i - digits > 15) return std::nullopt;
    offset = offset * 10 + static_cast<std::uint64_t>(file[i] - '0');
  }
  if (i == digits || offset >= at) return std::nullopt;
  std::size_t s = offset;
  while (s < file.size() && is_pdf_space(file[s])) ++s;
  if (file.substr(s).starts_with("xref")) return std::pair{offset, false};
  if (s < file.size() && file[s] >= '0' && file[s] <= '9') return std::pair{offset, true};
  return std::nullopt;
}

std::string ref(std::pair<std::uint32_t, std::uint16_t> id) {
  return std::to_string(id.first) + " " + std::to_string(id.second) + " R";
}

// `value` as `width` big-endian bytes.
void put_be(std::string& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

File::File(std::span<const std::uint8_t> bytes, std::string update)
    : bytes_(bytes), update_(std::move(update)) {
  access_.m_FileLen = static_cast<unsigned long>(bytes_.size() + update_.size());
  access_.m_GetBlock = &File::get_block;
  access_.m_Param = this;
}

int File::get_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const File& f = *static_cast<const File*>(param);
  const std::size_t total = f.bytes_.size() + f.update_.size();
  if (position > total || size > total - position) return 0;
  std::size_t at = position, left = size;
  if (at < f.bytes_.size()) {
    const std::size_t n = std::min(left, f.bytes_.size() - at);
    std::memcpy(buffer, f.bytes_.data() + at, n);
    buffer += n;
    at += n;
    left -= n;
  }
  if (left > 0) std::memcpy(buffer, f.update_.data() + (at - f.bytes_.size()), left);
  return 1;
}

std::optional<Windows> Windows::read(std::span<const std::uint8_t> bytes) {
#ifdef ZR_NO_QPDF
  (void)bytes;
  return std::nullopt;
#else
  std::optional<Windows> walked;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("verified", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    walked = walk(q, bytes, [](std::size_t, Id) {}).windows;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return settled(std::move(walked));
#endif
}

std::optional<Windows> Windows::settled(std::optional<Windows> walked) {
  if (!walked) return std::nullopt;
  std::optional<Windows> out(*walked);
  return out;
}

#ifndef ZR_NO_QPDF
Walk Windows::walk(QPDF& q, std::span<const std::uint8_t> bytes,
                   const std::function<void(std::size_t, Id)>& visit) {
  using OH = QPDFObjectHandle;
  const std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // What the windows need from the file before the walk, which drops the pages it passes.
  std::optional<Windows> w;
  long long count = 0;
  try {
    const auto section = last_section(file);
    OH trailer = q.getTrailer();
    OH catalog = trailer.getKey("/Root");
    OH size = trailer.getKey("/Size");
    OH root = catalog.getKey("/Pages");
    if (section && !q.isEncrypted() && !trailer.getKey("/Encrypt").isDictionary() && !q.isLinearized() &&
        catalog.isIndirect() && size.isInteger() && size.getIntValue() > 0 && root.isIndirect() &&
        root.isDictionary() && root.getKey("/Count").isInteger()) {
      w.emplace();
      w->file_size_ = bytes.size();
      w->file_hash_ = std::hash<std::string_view>()(file);
      w->prev_ = section->first;
      w->xref_stream_ = section->second;
      w->catalog_ = vector::id_of(catalog);
      w->root_node_ = vector::id_of(root);
      w->size_ = static_cast<std::uint64_t>(size.getIntValue());
      count = root.getKey("/Count").getIntValue();
      for (auto [key, value] : root.getDictAsMap()) {
        if (key == "/Kids" || key == "/Count" || value.isNull()) continue;
        w->root_entries_ += " " + OH::newName(key).unparse() + " " + value.unparse();
      }
    }
  } catch (const std::exception&) {
    w.reset();
  }
  Walk out;
  out.pages = vector::visit_pages_once(q, visit);
  // PDFium takes the root's count as the number of pages: it must be the tree's.
  if (w && out.pages && !out.pages->empty() && static_cast<long long>(out.pages->size()) == count &&
      !q.anyWarnings()) {
    w->pages_ = *out.pages;
    out.windows = std::move(w);
  }
  return out;
}
#endif

bool Windows::fits(std::span<const std::uint8_t> bytes) const {
  return bytes.size() == file_size_ &&
         std::hash<std::string_view>()(
             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) == file_hash_;
}

std::string Windows::update(std::size_t from, std::size_t to) const {
  to = std::min(to, pages_.size());
  std::string out = "\n";
  const std::uint64_t node_at = file_size_ + out.size();
  out += std::to_string(root_node_.first) + " " + std::to_string(root_node_.second) + " obj\n<<" +
         root_entries_ + " /Kids [";
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += ref(pages_[i]);
  }
  out += "] /Count " + std::to_string(to > from ? to - from : 0) + " >>\nendobj\n";
  const std::uint64_t xref_at = file_size_ + out.size();
  const std::uint64_t size = std::max<std::uint64_t>(size_, std::uint64_t{root_node_.first} + 1);
  if (xref_stream_) {
    // A cross-reference stream of its own number, one past the last, listing the root and itself.
    const std::uint64_t self = size;
    std::string rows;
    for (const auto& [at, gen] :
         {std::pair{node_at, root_node_.second}, std::pair{xref_at, std::uint16_t{0}}}) {
      put_be(rows, 1, 1);
      put_be(rows, at, 8);
      put_be(rows, gen, 2);
    }
    out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) +
           " /W [1 8 2] /Index [" + std::to_string(root_node_.first) + " 1 " + std::to_string(self) +
           " 1] /Root " + ref(catalog_) + " /Prev " + std::to_string(prev_) + " /Length " +
           std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  } else {
    char line[32];
    std::snprintf(line, sizeof line, "%010llu %05u n \n", static_cast<unsigned long long>(node_at),
                  static_cast<unsigned>(root_node_.second));
    out += "xref\n" + std::to_string(root_node_.first) + " 1\n" + line + "trailer\n<< /Size " +
           std::to_string(size) + " /Root " + ref(catalog_) + " /Prev " + std::to_string(prev_) + " >>\n";
  }
  out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

Result<Window> Windows::open(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) const {
  to = std::min(to, pages_.size());
  Window w;
  w.from = from;
  w.to = to;
  w.file = std::make_unique<File>(bytes, update(from, to));
  auto doc = pdfium::Document::load_custom(w.file->access());
  if (!doc) return std::unexpected(doc.error());
  w.doc.emplace(std::move(*doc));
  if (!w.doc->valid_cross_reference() || w.doc->page_count() != to - from)
    return std::unexpected(pe("the window of pages " + std::to_string(from) + " to " + std::to_string(to) +
                              " read differently"));
  return w;
}

Result<void> Pages::start(std::size_t first) {
  if (windows_ && open_window(first)) return {};
  return open_whole();
}

Result<pdfium::Page> Pages::page(std::size_t p) {
  if (window_ && (p < window_->from || p >= window_->to) && !open_window(p)) {
    if (auto opened = open_whole(); !opened) return std::unexpected(opened.error());
  }
  if (window_) return pdfium::Page::load(*window_->doc, p - window_->from);
  if (!whole_ || (reopen_every_ > 0 && read_ == reopen_every_)) {
    if (auto opened = open_whole(); !opened) return std::unexpected(opened.error());
  }
  ++read_;
  return pdfium::Page::load(*whole_, p);
}

bool Pages::open_window(std::size_t p) {
  window_.reset();
  if (!windows_ || p >= windows_->page_count()) {
    windows_.reset();
    return false;
  }
  const std::size_t from = p / window_pages_ * window_pages_;
  auto w = windows_->open(bytes_, from, from + window_pages_);
  if (!w) {
    windows_.reset();
    return false;
  }
  window_.emplace(std::move(*w));
  return true;
}

Result<void> Pages::open_whole() {
  window_.reset();
  windows_.reset();
  whole_.reset();
  read_ = 0;
  auto doc = pdfium::Document::load(bytes_);
  if (!doc) return std::unexpected(doc.error());
  whole_.emplace(std::move(*doc));
  return {};
}

}  // namespace pdf::page_window
