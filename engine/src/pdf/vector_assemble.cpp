#include "engine/src/pdf/vector.h"

// Design: one round parses the session's bytes again into a fresh working copy, adds the objects the
// overlays draw with, edits or replaces every page in page order and, when no page fell back,
// removes what could carry input text outside the page content (catalog and page keys, then every
// reachable dictionary), writes a new document information dictionary and saves. The writer keeps
// only objects reachable from the trailer and numbers them from 1, so objects no page uses (the
// fonts of an overlay-free round, replaced content streams) do not reach the output.

#include <algorithm>
#include <exception>
#include <memory>
#include <set>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/src/pdf/cjk_font.h"
#include "engine/src/pdf/numbers.h"
#include "engine/src/pdf/placeholder.h"
#include "engine/src/pdf/vector_page.h"
#include "engine/src/unicode.h"

namespace pdf::vector {
namespace {

using OH = QPDFObjectHandle;

constexpr const char* CATALOG_REMOVED[] = {
    "/Metadata",     "/Info",           "/Names",    "/Outlines",   "/AcroForm",       "/OpenAction",
    "/AA",           "/StructTreeRoot", "/MarkInfo", "/Collection", "/Perms",          "/Legal",
    "/Requirements", "/SpiderInfo",     "/Threads",  "/Dests",      "/NeedsRendering", "/DSS",
    "/AF",           "/PieceInfo",      "/URI",      "/PageLabels"};

// Texts of the optional-content configurations that a viewer shows in its layer panel: the
// configuration's name and creator, and the labels of the layer tree (/Order); /AS reads the /Usage
// that the layers lose.
constexpr const char* LAYER_CONFIG_REMOVED[] = {"/Name", "/Creator", "/Order", "/AS"};

// Keeps the layers' visibility settings and drops the texts of their configurations; the layers'
// own names go in `scrub_document`, which knows a layer by its /Type: a listed layer without one (a
// viewer still shows its /Name) gets it, and one typed otherwise loses its /Name here.
void scrub_layer_configs(OH catalog) {
  OH properties = catalog.getKey("/OCProperties");
  if (!properties.isDictionary()) return;
  OH layers = properties.getKey("/OCGs");
  if (layers.isArray()) {
    for (OH layer : layers.getArrayAsVector()) {
      if (!layer.isDictionary()) continue;
      OH type = layer.getKey("/Type");
      if (!type.isName()) {
        layer.replaceKey("/Type", OH::newName("/OCG"));
      } else if (!type.isNameAndEquals("/OCG")) {
        layer.removeKey("/Name");
      }
    }
  }
  std::vector<OH> configs{properties.getKey("/D")};
  OH more = properties.getKey("/Configs");
  if (more.isArray()) {
    for (OH c : more.getArrayAsVector()) configs.push_back(c);
  }
  for (OH c : configs) {
    if (!c.isDictionary()) continue;
    for (const char* key : LAYER_CONFIG_REMOVED) c.removeKey(key);
  }
}

constexpr const char* PAGE_REMOVED[] = {"/Annots",
                                        "/AA",
                                        "/Metadata",
                                        "/PieceInfo",
                                        "/Thumb",
                                        "/B",
                                        "/Trans",
                                        "/StructParents",
                                        "/AF",
                                        "/ID",
                                        "/TemplateInstantiated",
                                        "/PresSteps",
                                        "/VP"};

error::Error failure(std::string message) { return error::Error::invalid(std::move(message)); }

// Removes every trailer key but /Root and /Size (the writer makes a new /ID; /Info is written
// afresh); the number of keys removed other than those the format defines.
std::size_t scrub_trailer(OH trailer) {
  static constexpr std::string_view DEFINED[] = {"/Info", "/ID", "/Encrypt", "/Prev", "/XRefStm"};
  std::size_t others = 0;
  for (const std::string& key : trailer.getKeys()) {
    if (key == "/Root" || key == "/Size") continue;
    if (std::find(std::begin(DEFINED), std::end(DEFINED), key) == std::end(DEFINED)) ++others;
    trailer.removeKey(key);
  }
  return others;
}

// Removes what assembly removes from the catalog.
void scrub_catalog(OH catalog) {
  if (!catalog.isDictionary()) return;
  for (const char* key : CATALOG_REMOVED) catalog.removeKey(key);
  scrub_layer_configs(catalog);
}

// Removes what assembly removes from a page.
void scrub_page(OH page) {
  if (!page.isDictionary()) return;
  for (const char* key : PAGE_REMOVED) page.removeKey(key);
}

std::string fixed2(float v) {
  std::string out;
  append_fixed2(out, v);
  return out;
}

// Replaces page `page` by the image of `raster` with its placeholder texts.
error::Result<void> place_raster(QPDF& doc, ObjectId page, const RasterPage& raster, const Added& added) {
  OH image = doc.newStream();
  image.replaceStreamData(raster.image, OH::newName("/FlateDecode"), OH::newNull());
  OH image_dict = image.getDict();
  image_dict.replaceKey("/Type", OH::newName("/XObject"));
  image_dict.replaceKey("/Subtype", OH::newName("/Image"));
  image_dict.replaceKey("/Width",
                        OH::newInteger(numbers::saturate<long long>(static_cast<double>(raster.width))));
  image_dict.replaceKey("/Height",
                        OH::newInteger(numbers::saturate<long long>(static_cast<double>(raster.height))));
  image_dict.replaceKey("/ColorSpace", OH::newName(raster.components == 3 ? "/DeviceRGB" : "/DeviceGray"));
  image_dict.replaceKey("/BitsPerComponent", OH::newInteger(8));

  const auto [width, height] = raster.size;
  std::string content = "q " + fixed2(width) + " 0 0 " + fixed2(height) + " 0 0 cm ";
  content += "/" + std::string(RASTER_IMAGE) + " Do Q\n" + raster.text_ops;
  OH stream = doc.newStream();
  store_compressed(stream, content);

  auto dict = page_dict_mut(doc, page);
  if (!dict) return std::unexpected(dict.error());
  const bool has_parent = dict->hasKey("/Parent");
  OH parent = dict->getKey("/Parent");
  for (const std::string& key : dict->getKeys()) dict->removeKey(key);

  OH fonts = OH::newDictionary();
  if (!raster.cjk_chars.empty())
    fonts.replaceKey("/" + std::string(RASTER_CJK_FONT), object_at(doc, added.cjk_font));
  if (raster.latin) fonts.replaceKey("/" + std::string(RASTER_LATIN_FONT), object_at(doc, added.helvetica));
  OH xobjects = OH::newDictionary();
  xobjects.replaceKey("/" + std::string(RASTER_IMAGE), image);
  OH resources = OH::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  if (!fonts.getKeys().empty()) resources.replaceKey("/Font", fonts);

  dict->replaceKey("/Type", OH::newName("/Page"));
  if (has_parent) dict->replaceKey("/Parent", parent);
  dict->replaceKey("/MediaBox", OH::newArray({OH::newInteger(0), OH::newInteger(0),
                                              OH::newReal(fixed2(width)), OH::newReal(fixed2(height))}));
  dict->replaceKey("/Resources", resources);
  dict->replaceKey("/Contents", stream);
  // The image is already upright and whole: a turn or crop inherited from the page tree would apply twice.
  if (inherited(doc, page, "Rotate")) dict->replaceKey("/Rotate", OH::newInteger(0));
  if (inherited(doc, page, "CropBox")) dict->replaceKey("/CropBox", dict->getKey("/MediaBox").shallowCopy());
  return {};
}

// A marker property's key: the name without characters other than ASCII letters, digits, ".", "-"
// and "_".
std::string info_key(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_')
      out += c;
  }
  return out;
}

// A text string: its bytes when all are printable ASCII, else FE FF and the text in UTF-16BE.
std::string info_value(std::string_view value) {
  bool printable = true;
  for (const unsigned char c : value) printable &= c >= 0x20 && c <= 0x7E;
  if (printable) return std::string(value);
  std::string out = "\xFE\xFF";
  const auto unit = [&out](std::uint32_t u) {
    out += static_cast<char>((u >> 8) & 0xFF);
    out += static_cast<char>(u & 0xFF);
  };
  for (const unicode::CharAt c : unicode::chars(value)) {
    const std::uint32_t cp = c.cp;
    if (cp > 0xFFFF) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

OH info_dictionary(std::span<const std::pair<std::string, std::string>> marker) {
  OH info = OH::newDictionary();
  info.replaceKey("/Producer", OH::newString(std::string(PRODUCER)));
  for (const auto& [name, value] : marker) {
    const std::string key = info_key(name);
    if (key.empty()) continue;
    info.replaceKey("/" + key, OH::newString(info_value(value)));
  }
  return info;
}

// Keeps what the writer gives in blocks of a fixed size: a file grown in one string would move
// and keep up to as much again in spare room while the whole object model is held.
class Blocks final : public Pipeline {
 public:
  Blocks() : Pipeline("output", nullptr) {}

  void write(unsigned char const* data, size_t len) override {
    while (len > 0) {
      if (blocks_.empty() || blocks_.back().size() == BLOCK) {
        blocks_.emplace_back();
        blocks_.back().reserve(BLOCK);
      }
      std::string& last = blocks_.back();
      const std::size_t n = std::min(len, BLOCK - last.size());
      last.append(reinterpret_cast<const char*>(data), n);
      data += n;
      len -= n;
    }
  }
  void finish() override {}

  // The whole file, each block let go once copied.
  std::string joined() && {
    std::size_t size = 0;
    for (const std::string& b : blocks_) size += b.size();
    std::string out;
    out.reserve(size);
    for (std::string& b : blocks_) {
      out += b;
      std::string().swap(b);
    }
    blocks_.clear();
    return out;
  }

 private:
  static constexpr std::size_t BLOCK = std::size_t{1} << 20;
  std::vector<std::string> blocks_;
};

// The most outline items counted; a longer (or looping) list is noted with this count.
constexpr std::size_t MAX_OUTLINE_ITEMS = 100000;

// Outline items reachable from `first` through /First and /Next, each counted once.
std::size_t outline_items(OH first) {
  std::set<QPDFObjGen> seen;
  std::size_t count = 0;
  std::vector<OH> stack{std::move(first)};
  while (!stack.empty() && count < MAX_OUTLINE_ITEMS) {
    OH item = std::move(stack.back());
    stack.pop_back();
    if (!item.isDictionary() || (item.isIndirect() && !seen.insert(item.getObjGen()).second)) continue;
    ++count;
    stack.push_back(item.getKey("/Next"));
    stack.push_back(item.getKey("/First"));
  }
  return count;
}

// The notes of `DocumentScan` from the catalog of `doc`, and the count of texts left in other keys,
// which scrubs `doc` and drops each object once read. `pages` (ascending) are the page objects when
// already known, so that the pages need not all be read first.
void add_document_notes(QPDF& doc, const std::vector<ObjectId>* pages,
                        std::vector<hidden_risk::HiddenRisk>& out) {
  const auto note = [&out](std::string detail) {
    out.push_back({std::move(detail) + "（输出中不携带）", "pdf:document", true, hidden_risk::METADATA});
  };
  OH catalog = doc.getRoot();
  if (!catalog.isDictionary()) return;
  OH outlines = catalog.getKey("/Outlines");
  if (outlines.isDictionary()) {
    if (const std::size_t n = outline_items(outlines.getKey("/First")); n > 0)
      note(std::to_string(n) + " 条书签");
  }
  OH layers = catalog.getKey("/OCProperties").getKey("/OCGs");
  if (layers.isArray() && layers.getArrayNItems() > 0)
    note(std::to_string(layers.getArrayNItems()) + " 个图层名称");
  if (catalog.hasKey("/PageLabels")) note("页码标签");
  OH threads = catalog.getKey("/Threads");
  if (threads.isArray() && threads.getArrayNItems() > 0)
    note(std::to_string(threads.getArrayNItems()) + " 条文章线程");
  if (catalog.hasKey("/Collection")) note("文件集合视图");
  std::string trees;
  OH names = catalog.getKey("/Names");
  if (names.isDictionary()) {
    // Only the tree names the format defines are quoted: a key is input text too.
    static constexpr std::string_view KNOWN[] = {"Dests",     "AP",  "JavaScript", "Pages",
                                                 "Templates", "IDS", "URLS",       "AlternatePresentations",
                                                 "Renditions"};
    for (const std::string& key : names.getKeys()) {
      if (key == "/EmbeddedFiles") continue;  // noted as attachments
      const std::string_view bare = std::string_view(key).substr(1);
      const bool known = std::find(std::begin(KNOWN), std::end(KNOWN), bare) != std::end(KNOWN);
      if (!trees.empty()) trees += "、";
      trees += known ? std::string(bare) : std::string("其他");
    }
  }
  if (catalog.hasKey("/Dests") && trees.find("Dests") == std::string::npos)
    trees += trees.empty() ? "Dests" : "、Dests";
  if (!trees.empty()) note("名称树: " + trees);
  if (catalog.getKey("/Metadata").isStream()) note("XMP 元数据");
  // The texts left in other keys once the above are gone.
  std::size_t others = scrub_trailer(doc.getTrailer());
  scrub_catalog(catalog);
  if (pages != nullptr) {
    // A page loses its keys when the walk first meets it, before anything it holds is read.
    others += scrub_document(doc, true, [pages](OH value) {
      if (std::binary_search(pages->begin(), pages->end(), id_of(value))) scrub_page(value);
    });
  } else {
    for (OH page : doc.getAllPages()) scrub_page(page);
    others += scrub_document(doc, true);
  }
  if (others > 0) note(std::to_string(others) + " 处其他键中的文本");
}

bool encrypted(QPDF& doc) { return doc.isEncrypted() || doc.getTrailer().getKey("/Encrypt").isDictionary(); }

// Parses `bytes` into `doc` for a scan.
void parse_for_scan(QPDF& doc, std::span<const std::uint8_t> bytes) {
  doc.setSuppressWarnings(true);
  doc.processMemoryFile("input", reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

DocumentScan scan_document(std::span<const std::uint8_t> bytes) {
  DocumentScan scan;
  // The object model keeps every object it has read, and a page with its values takes a few
  // kilobytes: two copies are read one after the other, each letting go of the pages it is done
  // with, the first for the glyphs and the page list, the second for the notes (which scrub it).
  std::optional<std::vector<ObjectId>> pages;
  try {
    QPDF doc;
    parse_for_scan(doc, bytes);
    const bool glyphs = !encrypted(doc);
    std::map<QPDFObjGen, bool> known;
    std::vector<std::size_t> glyph_pages;
    pages = visit_pages_once(doc, [&](std::size_t i, ObjectId page) {
      if (glyphs && shows_glyph_text(doc, page, known)) glyph_pages.push_back(i);
    });
    if (pages) {
      scan.glyph_pages = std::move(glyph_pages);
      std::sort(pages->begin(), pages->end());
    }
  } catch (const std::exception&) {
    pages.reset();
  }
  try {
    QPDF doc;
    parse_for_scan(doc, bytes);
    // A page tree the object model repairs is read whole, as repaired; the glyphs are read
    // first, as the notes scrub this copy.
    if (!pages && !encrypted(doc)) scan.glyph_pages = glyph_text_pages(doc);
    add_document_notes(doc, pages ? &*pages : nullptr, scan.notes);
  } catch (const std::exception&) {
    // Extraction goes on with what PDFium reads.
  }
  return scan;
}

error::Result<Assembly> Session::assemble(std::span<const std::vector<PdfRedaction>> boxes,
                                          const std::map<std::size_t, RasterPage>& raster,
                                          std::span<const std::pair<std::string, std::string>> marker) const {
  // Owned here so that it goes before the written file is joined into one string.
  auto model = std::make_unique<QPDF>();
  QPDF& work = *model;
  if (auto r = load(work); !r) return std::unexpected(r.error());
  try {
    // The fonts and graphics state the overlays draw with.
    std::vector<char32_t> chars;
    for (const std::vector<PdfRedaction>& page : boxes) {
      for (const PdfRedaction& b : page) append_cjk_chars(b.placeholder, chars);
    }
    for (const auto& [index, page] : raster)
      chars.insert(chars.end(), page.cjk_chars.begin(), page.cjk_chars.end());
    const std::set<char32_t> cjk(chars.begin(), chars.end());
    auto cjk_font = cjk_font::embed(cjk).add_to(work);
    if (!cjk_font) return std::unexpected(cjk_font.error());
    OH helvetica = work.makeIndirectObject(
        OH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    OH gstate =
        work.makeIndirectObject(OH::parse("<< /Type /ExtGState /ca 1 /CA 1 /BM /Normal /SMask /None >>"));
    const Added added{{numbers::saturate<std::uint32_t>(cjk_font->getObj()),
                       numbers::saturate<std::uint16_t>(cjk_font->getGen())},
                      id_of(helvetica),
                      id_of(gstate)};

    Assembly out;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (const auto r = raster.find(i); r != raster.end()) {
        if (auto placed = place_raster(work, pages_[i], r->second, added); !placed)
          return std::unexpected(placed.error());
        continue;
      }
      const std::span<const PdfRedaction> page_boxes =
          i < boxes.size() ? std::span<const PdfRedaction>(boxes[i]) : std::span<const PdfRedaction>();
      auto edited = edit_page(work, pages_[i], page_boxes, added);
      if (page_boxes.empty() && (edited || !edited.error().without_boxes)) continue;
      if (edited) {
        out.vector_pages.push_back(i);
      } else {
        out.fallbacks.emplace_back(i, std::move(edited.error()));
      }
    }
    if (!out.fallbacks.empty()) return out;

    OH trailer = work.getTrailer();
    OH root = trailer.getKey("/Root");
    if (!root.isIndirect()) {
      return std::unexpected(failure(std::string("trailer without /Root: ") +
                                     (root.isNull() ? "key is missing" : "not a reference")));
    }
    // A resource of an input page that no content draws (a form with text, say) is not shown but
    // would be written. Content qpdf cannot parse keeps its resources.
    try {
      QPDFPageDocumentHelper(work).pushInheritedAttributesToPage();
      for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (!raster.contains(i))
          QPDFPageObjectHelper(object_at(work, pages_[i])).removeUnreferencedResources();
      }
    } catch (const std::exception&) {
    }
    scrub_catalog(root);
    for (const ObjectId& id : pages_) {
      scrub_page(object_at(work, id));
      remove_private_page_keys(object_at(work, id));
    }
    scrub_trailer(trailer);
    scrub_document(work);
    trailer.replaceKey("/Info", work.makeIndirectObject(info_dictionary(marker)));

    Blocks sink;
    try {
      QPDFWriter writer(work);
      writer.setOutputPipeline(&sink);
      writer.setObjectStreamMode(qpdf_o_disable);
      writer.setPreserveEncryption(false);
      writer.setCompressStreams(false);
      writer.setDecodeLevel(qpdf_dl_none);
      writer.setDeterministicID(true);
      writer.write();
    } catch (const std::exception& e) {
      return std::unexpected(failure(std::string("qpdf: save: ") + e.what()));
    }
    model.reset();
    out.output.emplace(std::move(sink).joined());
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(failure(std::string("qpdf: ") + e.what()));
  }
}

}  // namespace pdf::vector
