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
// pages. Everything here requires `GUARD` where PDFium is called.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/pdf/pdf.h"
#include "engine/src/pdf/pdfium.h"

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

class Windows {
 public:
  // What windows of `bytes` need (they must outlive the result, and every window opened); nothing
  // for a file that does not take part (see above).
  static std::optional<Windows> read(std::span<const std::uint8_t> bytes);

  std::size_t page_count() const { return pages_.size(); }

  // The bytes appended to the file so that its page tree holds pages [from, to) only, in order.
  std::string update(std::size_t from, std::size_t to) const;

  // Opens pages [from, to). `Processing` when PDFium cannot load it, rebuilt its cross-reference
  // table, or counts other pages than the window's: the caller then reads the file whole.
  Result<Window> open(std::size_t from, std::size_t to) const;

 private:
  using Id = std::pair<std::uint32_t, std::uint16_t>;
  std::span<const std::uint8_t> bytes_;
  std::vector<Id> pages_;
  Id root_node_{};
  std::string root_entries_;  // the root node's entries but /Kids and /Count, as written
  Id catalog_{};
  std::uint64_t size_ = 0;    // the trailer's /Size
  std::uint64_t prev_ = 0;    // where the file's last cross-reference section starts
  bool xref_stream_ = false;  // that section is a cross-reference stream
};

// The pages of one document, read a window at a time when it has windows, else from the whole
// document, which is opened afresh every `reopen_every` pages read when that is not 0 (letting go of
// part of what PDFium parsed). A window that cannot be opened turns to the whole document for good.
class Pages {
 public:
  Pages(std::span<const std::uint8_t> bytes, std::optional<Windows> windows, std::size_t window_pages,
        std::size_t reopen_every = 0)
      : bytes_(bytes),
        windows_(std::move(windows)),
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
  std::optional<Windows> windows_;
  std::size_t window_pages_;
  std::size_t reopen_every_;
  std::optional<Window> window_;
  std::optional<pdfium::Document> whole_;
  std::size_t read_ = 0;  // pages read since the whole document was opened
};

}  // namespace pdf::page_window
