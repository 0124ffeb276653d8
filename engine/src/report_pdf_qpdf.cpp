#include "engine/src/report_pdf.h"

// Reading a report PDF's embedded file through qpdf. Kept apart so builds without qpdf (the fuzzing
// build) still have the rest of the module.

#include <exception>
#include <memory>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace report_pdf {
namespace {

using OH = QPDFObjectHandle;
using Found = std::expected<OH, std::string>;

// Collects what a stream decodes to, up to `cap` bytes; past that it records the overflow and stops
// the decoding by throwing.
class CappedSink final : public Pipeline {
 public:
  struct Overflow : std::exception {};

  explicit CappedSink(std::size_t cap) : Pipeline("embedded report", nullptr), cap_(cap) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > cap_ - bytes.size()) {
      overflow = true;
      throw Overflow{};
    }
    bytes.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

  std::string bytes;
  bool overflow = false;

 private:
  std::size_t cap_;
};

// The object itself, its reference resolved.
Found resolve(OH h) {
  try {
    h.getTypeCode();  // resolves an indirect reference
    return h;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("broken reference: ") + e.what());
  }
}

// The entry `key` of `dict`, resolved; `absent` when the dictionary has no such entry.
Found entry(OH dict, const char* key, std::string_view absent) {
  if (!dict.hasKey(key)) return std::unexpected(std::string(absent));
  return resolve(dict.getKey(key));
}

// The decoded stream data, or its stored bytes when the filters do not decode; at most `cap` bytes.
std::expected<std::string, std::string> stream_bytes(OH stream, std::size_t cap) {
  for (const auto level : {qpdf_dl_specialized, qpdf_dl_none}) {
    CappedSink sink(cap);
    bool ok = false;
    try {
      ok = stream.pipeStreamData(&sink, nullptr, 0, level, true, level != qpdf_dl_none);
    } catch (const std::exception&) {
      ok = false;
    }
    if (sink.overflow) return std::unexpected(std::string(TOO_LARGE));
    if (ok) return std::move(sink.bytes);
  }
  return std::unexpected(std::string("embedded file is not a stream"));
}

std::expected<std::string, std::string> read_embedded(QPDF& doc, std::size_t cap) {
  OH root;
  try {
    root = doc.getRoot();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("no catalog: ") + e.what());
  }
  if (!root.isDictionary())
    return std::unexpected(std::string("no catalog: the catalog is not a dictionary"));

  auto names = entry(root, "/Names", "this PDF carries no embedded report");
  if (!names) return std::unexpected(names.error());
  if (!names->isDictionary()) return std::unexpected(std::string("malformed /Names"));
  auto files = entry(*names, "/EmbeddedFiles", "this PDF carries no embedded report");
  if (!files) return std::unexpected(files.error());
  if (!files->isDictionary()) return std::unexpected(std::string("malformed /EmbeddedFiles"));
  auto tree = entry(*files, "/Names", "the embedded-files tree is empty");
  if (!tree) return std::unexpected(tree.error());
  if (!tree->isArray()) return std::unexpected(std::string("malformed name tree"));
  if (tree->getArrayNItems() < 2) return std::unexpected(std::string("the embedded-files tree is empty"));
  auto spec = resolve(tree->getArrayItem(1));
  if (!spec) return std::unexpected(spec.error());
  if (!spec->isDictionary()) return std::unexpected(std::string("malformed file specification"));
  auto ef = entry(*spec, "/EF", "file specification without a stream");
  if (!ef) return std::unexpected(ef.error());
  if (!ef->isDictionary()) return std::unexpected(std::string("malformed /EF"));
  auto file = entry(*ef, "/F", "file specification without a stream");
  if (!file) return std::unexpected(file.error());
  if (!file->isStream()) return std::unexpected(std::string("embedded file is not a stream"));
  return stream_bytes(*file, cap);
}

}  // namespace

std::expected<std::string, std::string> embedded_report(std::string_view pdf, std::size_t cap) {
  // qpdf reads from this buffer for as long as the QPDF object lives, so it is declared first.
  const std::string buffer(pdf);
  QPDF doc;
  doc.setSuppressWarnings(true);
  try {
    doc.processMemoryFile("report.pdf", buffer.data(), buffer.size());
  } catch (const std::exception& e) {
    return std::unexpected(std::string("not a readable PDF: ") + e.what());
  }
  try {
    return read_embedded(doc, cap);
  } catch (const std::exception& e) {
    // Any later failure of the object model is a reference that would not resolve.
    return std::unexpected(std::string("broken reference: ") + e.what());
  }
}

}  // namespace report_pdf
