// A large PDF shown to PDFium a window of pages at a time, so that reading it page by page never
// holds every page: PDFium parses each page dictionary on its way through the page tree and keeps it
// until the document closes.
//
// A window is the file's own bytes followed by an incremental update that redefines the root node of
// the page tree with only the window's pages as kids (and the window's size as count). Pages keep
// their objects and their /Parent links, so what they inherit (resources, boxes, rotation) is found
// exactly as in the whole file: the redefined root keeps every entry of the original root but
// /Kids and /Count. The catalog and everything else stay as they are.
//
// Only files the object model reads as they stand take part: unencrypted, not linearized, read
// without a warning, with a page tree `vector::visit_pages_once` walks and whose root counts its
// pages. What windows need is read once per document (`Windows`) and shared, immutable, by every
// reading of the same bytes. Everything here requires `GUARD` where PDFium is called.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/pdf/pdf.h"
#include "engine/src/pdf/pdfium.h"

class QPDF;

namespace pdf::page_window {

// The file and its update as one file that PDFium reads through its custom access.
class File {
 public:
  File(std::span<const std::uint8_t> bytes, std::string update);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  pdfium::FPDF_FILEACCESS& access() { return access_; }

 private:
  static int get_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
  std::span<const std::uint8_t> bytes_;
  std::string update_;
  pdfium::FPDF_FILEACCESS access_{};
};

// One window opened: page i of `doc` is page `from` + i of the file.
struct Window {
  std::size_t from = 0, to = 0;
  std::unique_ptr<File> file;  // outlives `doc`, which reads from it
  std::optional<pdfium::Document> doc;
};

using Id = std::pair<std::uint32_t, std::uint16_t>;  // object number, generation
struct Walk;

class Windows {
 public:
  // What windows of `bytes` need; nothing for a file that does not take part (see above).
  static std::optional<Windows> read(std::span<const std::uint8_t> bytes);

  // Walks the page tree of `q`, which parsed `bytes` and has read nothing since, with
  // `vector::visit_pages_once(q, visit)`, and reads the windows of `bytes` on the way, so that a reading
  // which walks the pages anyway need not walk them twice. A warning of the object model, the visit's
  // included, leaves the windows out. Throws what the walk throws.
  static Walk walk(QPDF& q, std::span<const std::uint8_t> bytes,
                   const std::function<void(std::size_t, Id)>& visit);
  // A copy of `walked`, to be made once the object model that walked the pages is gone: the memory
  // of windows made during a walk lies above what the object model then frees, and would keep the
  // process from giving that back while the windows live.
  static std::optional<Windows> settled(std::optional<Windows> walked);

  std::size_t page_count() const { return pages_.size(); }

  // Whether `bytes` are those the windows were read from (their size and a hash of every byte).
  bool fits(std::span<const std::uint8_t> bytes) const;

  // The bytes appended to the file so that its page tree holds pages [from, to) only, in order.
  std::string update(std::size_t from, std::size_t to) const;

  // Opens pages [from, to) of `bytes`, which the windows must fit and which must outlive the window.
  // `Processing` when PDFium cannot load it, rebuilt its cross-reference table, or counts other pages
  // than the window's: the caller then reads the file whole.
  Result<Window> open(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) const;

 private:
  std::uint64_t file_size_ = 0;
  std::size_t file_hash_ = 0;
  std::vector<Id> pages_;
  Id root_node_{};
  std::string root_entries_;  // the root node's entries but /Kids and /Count, as written
  Id catalog_{};
  std::uint64_t size_ = 0;    // the trailer's /Size
  std::uint64_t prev_ = 0;    // where the file's last cross-reference section starts
  bool xref_stream_ = false;  // that section is a cross-reference stream
};

// The page list of a walk and the windows read on the way.
struct Walk {
  std::optional<std::vector<Id>> pages;  // as `vector::visit_pages_once` gives them
  std::optional<Windows> windows;        // nothing for a file that does not take part
};

// The pages of one document, read a window at a time when it has windows that fit it, else from the
// whole document, which is opened afresh every `reopen_every` pages read when that is not 0 (letting
// go of part of what PDFium parsed). A window that cannot be opened turns to the whole document for
// good. `bytes` must outlive the object.
class Pages {
 public:
  Pages(std::span<const std::uint8_t> bytes, std::shared_ptr<const Windows> windows, std::size_t window_pages,
        std::size_t reopen_every = 0)
      : bytes_(bytes),
        windows_(windows && windows->fits(bytes) ? std::move(windows) : nullptr),
        window_pages_(std::max<std::size_t>(window_pages, 1)),
        reopen_every_(reopen_every) {}

  // Opens the document where page `first` is read; the error of loading the whole document.
  Result<void> start(std::size_t first);

  // Page `p` of the document.
  Result<pdfium::Page> page(std::size_t p);

 private:
  bool open_window(std::size_t p);
  Result<void> open_whole();

  std::span<const std::uint8_t> bytes_;
  std::shared_ptr<const Windows> windows_;
  std::size_t window_pages_;
  std::size_t reopen_every_;
  std::optional<Window> window_;
  std::optional<pdfium::Document> whole_;
  std::size_t read_ = 0;  // pages read since the whole document was opened
};

}  // namespace pdf::page_window
