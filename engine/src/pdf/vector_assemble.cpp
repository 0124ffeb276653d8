#include "engine/src/pdf/vector.h"

// Design: one round parses the session's bytes again into a fresh working copy, adds the objects the
// overlays draw with, edits or replaces every page in page order and, when no page fell back,
// removes what could carry input text outside the page content (catalog and page keys, then every
// reachable dictionary), writes a new document information dictionary and saves. The writer keeps
// only objects reachable from the trailer and numbers them from 1, so objects no page uses (the
// fonts of an overlay-free round, replaced content streams) do not reach the output.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/src/pdf/cjk_font.h"
#include "engine/src/pdf/numbers.h"
#include "engine/src/pdf/page_window.h"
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

  void each(const std::function<void(const std::string&)>& visit) const {
    for (const std::string& b : blocks_) visit(b);
  }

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
  std::size_t pictures = 0;
  if (pages != nullptr) {
    // A page loses its keys when the walk first meets it, before anything it holds is read.
    others += scrub_document(
        doc, true,
        [pages](OH value) {
          if (std::binary_search(pages->begin(), pages->end(), id_of(value))) scrub_page(value);
        },
        &pictures);
  } else {
    for (OH page : doc.getAllPages()) scrub_page(page);
    others += scrub_document(doc, true, {}, &pictures);
  }
  if (others > 0) note(std::to_string(others) + " 处其他键中的文本");
  if (pictures > 0) note(std::to_string(pictures) + " 张图像携带的元数据");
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
  std::optional<page_window::Windows> windows;
  try {
    QPDF doc;
    parse_for_scan(doc, bytes);
    const bool glyphs = !encrypted(doc);
    std::map<QPDFObjGen, PageGlyphs> known;
    GlyphPages found;
    std::vector<std::size_t> fill_pages;
    std::map<QPDFObjGen, std::size_t> decoded;
    auto walked = page_window::Windows::walk(doc, bytes, [&](std::size_t i, ObjectId page) {
      if (!scan.oversized) scan.oversized = oversized_content(doc, page, i, decoded);
      if (glyphs) found.add(i, page_glyphs(doc, page, known));
      if (glyphs &&
          (fills_with_image(doc, page) || (!found.painted_pages.empty() && found.painted_pages.back() == i)))
        fill_pages.push_back(i);
    });
    pages = std::move(walked.pages);
    windows = std::move(walked.windows);
    if (pages) {
      scan.glyph_pages = std::move(found.glyph_pages);
      scan.unread_pages = std::move(found.unread_pages);
      scan.image_fill_pages = std::move(fill_pages);
      std::sort(pages->begin(), pages->end());
    }
  } catch (const std::exception&) {
    pages.reset();
    windows.reset();
  }
  if (auto kept = page_window::Windows::settled(std::move(windows)))
    scan.windows = std::make_shared<const page_window::Windows>(std::move(*kept));
  try {
    QPDF doc;
    parse_for_scan(doc, bytes);
    // A page tree the object model repairs is read whole, as repaired; the glyphs are read
    // first, as the notes scrub this copy.
    if (!pages && !encrypted(doc)) {
      GlyphPages found = glyph_text_pages(doc);
      scan.glyph_pages = std::move(found.glyph_pages);
      scan.unread_pages = std::move(found.unread_pages);
      const std::vector<OH> all = doc.getAllPages();
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (fills_with_image(doc, id_of(all[i])) ||
            std::binary_search(found.painted_pages.begin(), found.painted_pages.end(), i))
          scan.image_fill_pages.push_back(i);
      }
    }
    if (!pages) {
      std::map<QPDFObjGen, std::size_t> decoded;
      const std::vector<OH> all = doc.getAllPages();
      for (std::size_t i = 0; i < all.size() && !scan.oversized; ++i)
        scan.oversized = oversized_content(doc, id_of(all[i]), i, decoded);
    }
    add_document_notes(doc, pages ? &*pages : nullptr, scan.notes);
  } catch (const std::exception&) {
    // Extraction goes on with what PDFium reads.
  }
  return scan;
}

std::optional<std::vector<std::size_t>> actual_text_pages(std::span<const std::uint8_t> bytes) {
  try {
    QPDF doc;
    parse_for_scan(doc, bytes);
    if (encrypted(doc)) return std::nullopt;
    std::vector<std::size_t> found;
    const auto pages = visit_pages_once(doc, [&](std::size_t i, ObjectId page) {
      if (actual_text_hides(doc, page)) found.push_back(i);
    });
    if (!pages) return std::nullopt;
    return found;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// The characters the overlays and raster pages draw in the CJK font.
std::set<char32_t> overlay_chars(std::span<const std::vector<PdfRedaction>> boxes,
                                 const std::map<std::size_t, RasterPage>& raster) {
  std::vector<char32_t> chars;
  for (const std::vector<PdfRedaction>& page : boxes) {
    for (const PdfRedaction& b : page) append_cjk_chars(b.placeholder, chars);
  }
  for (const auto& [index, page] : raster)
    chars.insert(chars.end(), page.cjk_chars.begin(), page.cjk_chars.end());
  return {chars.begin(), chars.end()};
}

// Adds the fonts and graphics state the overlays draw with; the same objects get the same numbers
// in every copy parsed from the same bytes.
error::Result<Added> add_overlay_objects(QPDF& work, const cjk_font::Embedded& cjk) {
  auto cjk_font = cjk.add_to(work);
  if (!cjk_font) return std::unexpected(cjk_font.error());
  OH helvetica = work.makeIndirectObject(
      OH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  OH gstate =
      work.makeIndirectObject(OH::parse("<< /Type /ExtGState /ca 1 /CA 1 /BM /Normal /SMask /None >>"));
  return Added{{numbers::saturate<std::uint32_t>(cjk_font->getObj()),
                numbers::saturate<std::uint16_t>(cjk_font->getGen())},
               id_of(helvetica),
               id_of(gstate)};
}

// Places or edits page i of `work`, noting an edited page with boxes or a fallback in `out`.
error::Result<void> place_or_edit(const Session& session, QPDF& work, std::size_t i,
                                  std::span<const std::vector<PdfRedaction>> boxes,
                                  const std::map<std::size_t, RasterPage>& raster, const Added& added,
                                  Assembly& out) {
  const ObjectId page = session.pages()[i];
  if (const auto r = raster.find(i); r != raster.end()) return place_raster(work, page, r->second, added);
  const std::span<const PdfRedaction> page_boxes =
      i < boxes.size() ? std::span<const PdfRedaction>(boxes[i]) : std::span<const PdfRedaction>();
  auto edited = session.edit_page(work, page, page_boxes, added);
  if (page_boxes.empty() && (edited || !edited.error().without_boxes)) return {};
  if (edited) {
    out.vector_pages.push_back(i);
  } else {
    out.fallbacks.emplace_back(i, std::move(edited.error()));
  }
  return {};
}

// Writes objects of one working copy after another into one file, each under one number: an object
// of the input or of the overlays by its number in the copy (the same in every copy), any other new
// object of a copy (page content, raster images) by its number in that copy only. Numbers 1 to 3 are
// the catalog, the page tree and the document information; the pages follow in page order.
class WindowWriter {
 public:
  static constexpr std::uint32_t CATALOG = 1, TREE = 2, INFO = 3, FIRST_PAGE = 4;

  WindowWriter(const std::vector<ObjectId>& pages, std::string_view version) : pages_(pages) {
    put("%PDF-" + std::string(version) + "\n%\xBF\xF7\xA2\xFE\n");
    for (std::size_t i = 0; i < pages.size(); ++i)
      numbers_.emplace(key(pages[i]), FIRST_PAGE + static_cast<std::uint32_t>(i));
    next_ = FIRST_PAGE + static_cast<std::uint32_t>(pages.size());
    offsets_.assign(next_, 0);
    sorted_ = pages;
    std::sort(sorted_.begin(), sorted_.end());
  }

  // Starts a copy whose objects numbered up to `shared_up_to` are the input's and the overlays'.
  void begin(std::uint32_t shared_up_to) {
    shared_up_to_ = shared_up_to;
    own_.clear();
    met_.clear();
  }

  bool is_page(ObjectId id) const { return std::binary_search(sorted_.begin(), sorted_.end(), id); }

  // Whether an indirect object is written by a window of its own (a page) or stands for the page
  // tree; scrubs and writes of other objects do not pass through it.
  bool elsewhere(OH obj) {
    const QPDFObjGen og = obj.getObjGen();
    if (static_cast<std::uint32_t>(og.getObj()) > shared_up_to_) return false;
    return is_page(id_of(obj)) || (obj.isDictionary() && obj.getKey("/Type").isNameAndEquals("/Pages"));
  }

  // Writes the catalog of the current copy and what it holds.
  void catalog(OH root) { write_with(CATALOG, root, {}); }

  // Writes page `i` of the current copy and what it holds.
  void page(std::size_t i, OH dict) {
    write_with(FIRST_PAGE + static_cast<std::uint32_t>(i), dict, "/Parent");
  }

  // Whether an object written from an earlier copy read differently in a later one.
  bool changed() const { return changed_; }

  // The page tree, the document information, the cross-reference table and the trailer.
  std::string finish(OH info) && {
    std::string tree = "<< /Type /Pages /Kids [";
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (i > 0) tree += ' ';
      tree += std::to_string(FIRST_PAGE + i) + " 0 R";
    }
    tree += "] /Count " + std::to_string(pages_.size()) + " >>";
    object(TREE, tree);
    std::string text;
    value(info, text);
    object(INFO, text);
    const std::string id = digest();
    const std::uint64_t xref = size_;
    std::string tail = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t n = 1; n < offsets_.size(); ++n) {
      if (offsets_[n] == 0) {
        tail += "0000000000 00001 f \n";  // a number given but never written reads as null
        continue;
      }
      std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[n]));
      tail += line;
    }
    tail += "trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root 1 0 R /Info 3 0 R /ID [<" + id +
            "><" + id + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    put(tail);
    return std::move(sink_).joined();
  }

 private:
  static std::uint64_t key(ObjectId id) { return (std::uint64_t{id.first} << 16) | id.second; }

  void put(std::string_view bytes) {
    sink_.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    size_ += bytes.size();
  }

  void object(std::uint32_t n, std::string_view body) {
    if (n >= offsets_.size()) offsets_.resize(n + 1, 0);
    offsets_[n] = size_;
    put(std::to_string(n) + " 0 obj\n");
    put(body);
    put("\nendobj\n");
  }

  // The number of indirect object `obj`, given when first met; an object not written yet is queued.
  std::uint32_t number_of(OH obj) {
    const QPDFObjGen og = obj.getObjGen();
    if (static_cast<std::uint32_t>(og.getObj()) > shared_up_to_) {
      auto [at, added] = own_.try_emplace(og, next_);
      if (added) {
        ++next_;
        queue_.push_back({obj, at->second});
      }
      return at->second;
    }
    if (elsewhere(obj) && !is_page(id_of(obj))) return TREE;
    auto [at, added] = numbers_.try_emplace(key(id_of(obj)), next_);
    if (added) {
      ++next_;
      met_.insert(og);
      queue_.push_back({obj, at->second});
    } else if (!is_page(id_of(obj)) && met_.insert(og).second) {
      queue_.push_back({obj, at->second});  // written before: read again to see that it is unchanged
    }
    return at->second;
  }

  void value(OH v, std::string& out, std::string_view parent_key = {}, bool top = true) {
    if (!top && v.isIndirect()) {
      out += std::to_string(number_of(v)) + " 0 R";
      return;
    }
    if (v.isDictionary()) {
      out += "<<";
      for (auto [k, item] : v.getDictAsMap()) {
        if (top && !parent_key.empty() && k == parent_key) continue;
        if (item.isNull()) continue;
        out += ' ';
        out += OH::newName(k).unparse();
        out += ' ';
        value(item, out, {}, false);
      }
      if (top && !parent_key.empty())
        out += " " + std::string(parent_key) + " " + std::to_string(TREE) + " 0 R";
      out += " >>";
    } else if (v.isArray()) {
      out += '[';
      const int n = v.getArrayNItems();
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        value(v.getArrayItem(i), out, {}, false);
      }
      out += ']';
    } else {
      out += v.unparse();
    }
  }

  // The text of indirect object `obj` (a stream with its raw data), `parent_key` pointing at the tree.
  std::string text_of(OH obj, std::string_view parent_key) {
    std::string out;
    if (obj.isStream()) {
      const auto data = obj.getRawStreamData();
      OH dict = obj.getDict().unsafeShallowCopy();
      dict.removeKey("/Length");
      dict.replaceKey("/Length", OH::newInteger(static_cast<long long>(data->getSize())));
      value(dict, out);
      out += "\nstream\n";
      out.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      out += "\nendstream";
    } else {
      value(obj, out, parent_key);
    }
    return out;
  }

  void write_with(std::uint32_t n, OH obj, std::string_view parent_key) {
    object(n, text_of(obj, parent_key));
    while (!queue_.empty()) {
      auto [next, number] = queue_.back();
      queue_.pop_back();
      std::string text = text_of(next, {});
      const std::size_t hash = std::hash<std::string>()(text);
      if (number < offsets_.size() && offsets_[number] != 0) {
        if (hashes_[number] != hash) changed_ = true;
        continue;
      }
      if (static_cast<std::uint32_t>(next.getObjGen().getObj()) <= shared_up_to_) hashes_[number] = hash;
      object(number, text);
    }
  }

  // The file's identifier: MD5 of what was written so far, in hexadecimal.
  std::string digest() {
    auto md5 = QPDFCryptoProvider::getImpl();
    md5->MD5_init();
    sink_.each([&md5](const std::string& block) {
      md5->MD5_update(reinterpret_cast<const unsigned char*>(block.data()), block.size());
    });
    md5->MD5_finalize();
    QPDFCryptoImpl::MD5_Digest d;
    md5->MD5_digest(d);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : d) {
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
    return out;
  }

  const std::vector<ObjectId>& pages_;
  std::vector<ObjectId> sorted_;
  Blocks sink_;
  std::uint64_t size_ = 0;
  std::vector<std::uint64_t> offsets_;                        // by number; 0 until written
  std::unordered_map<std::uint64_t, std::uint32_t> numbers_;  // input and overlay objects
  std::unordered_map<std::uint32_t, std::size_t> hashes_;     // of the shared objects written
  std::map<QPDFObjGen, std::uint32_t> own_;                   // the current copy's other new objects
  std::set<QPDFObjGen> met_;                                  // written objects read again in this copy
  std::vector<std::pair<OH, std::uint32_t>> queue_;
  std::uint32_t next_ = 0;
  std::uint32_t shared_up_to_ = 0;
  bool changed_ = false;
};

// Replaces by null, before anything is added to `work`, every object that the pages of `window` do not
// reach: the object model reads every object of the file when the first one is added, and would
// hold all pages in each window. The page tree's nodes above the pages stay for what they pass on.
void keep_only_window(QPDF& work, std::span<const ObjectId> window, WindowWriter& writer) {
  std::set<QPDFObjGen> kept;
  std::vector<OH> stack;
  OH root = work.getTrailer().getKey("/Root");
  if (root.isIndirect()) kept.insert(root.getObjGen());
  for (const ObjectId& id : window) {
    OH page = object_at(work, id);
    kept.insert(page.getObjGen());
    push_children(page, stack);
    // Every node on the way up, with what it passes on, but not its other pages.
    for (OH node = page.getKey("/Parent"); node.isIndirect() && node.isDictionary();
         node = node.getKey("/Parent")) {
      if (!kept.insert(node.getObjGen()).second) break;
      for (auto [key, value] : node.getDictAsMap()) {
        if (key != "/Kids" && key != "/Parent") stack.push_back(value);
      }
    }
  }
  while (!stack.empty()) {
    OH value = std::move(stack.back());
    stack.pop_back();
    if (value.isIndirect()) {
      if (writer.elsewhere(value) || !kept.insert(value.getObjGen()).second) continue;
    }
    push_children(value, stack);
  }
  for (const auto& [og, entry] : work.getXRefTable()) {
    if (!kept.contains(og)) work.replaceObject(og, OH::newNull());
  }
}

}  // namespace

error::Result<std::optional<Assembly>> Session::assemble_windows(
    std::span<const std::vector<PdfRedaction>> boxes, const std::map<std::size_t, RasterPage>& raster,
    std::span<const std::pair<std::string, std::string>> marker) const {
  const cjk_font::Embedded cjk = cjk_font::embed(overlay_chars(boxes, raster));
  ScrubParts parts;
  std::optional<WindowWriter> writer;
  Assembly out;
  try {
    {
      QPDF head;
      if (auto r = parse(head); !r) return std::unexpected(r.error());
      OH trailer = head.getTrailer();
      OH root = trailer.getKey("/Root");
      if (!root.isIndirect()) {
        return std::unexpected(error::Error::invalid(std::string("trailer without /Root: ") +
                                                     (root.isNull() ? "key is missing" : "not a reference")));
      }
      writer.emplace(pages_, head.getPDFVersion());
      // Nothing is added to this copy: counting its objects would read every one of them.
      writer->begin(std::numeric_limits<std::uint32_t>::max());
      scrub_catalog(root);
      scrub_reachable(
          head, {root}, [&](OH obj) { return writer->elsewhere(obj); }, parts);
      writer->catalog(root);
    }
    for (std::size_t from = 0; from < pages_.size(); from += window_pages_) {
      const std::size_t to = std::min(pages_.size(), from + window_pages_);
      QPDF work;
      if (auto r = parse(work); !r) return std::unexpected(r.error());
      keep_only_window(work, std::span(pages_).subspan(from, to - from), *writer);
      auto added = add_overlay_objects(work, cjk);
      if (!added) return std::unexpected(added.error());
      // Objects up to here are the same in every copy; later ones are this copy's own.
      const auto shared = numbers::saturate<std::uint32_t>(static_cast<double>(work.getObjectCount()));
      for (std::size_t i = from; i < to; ++i) {
        if (auto r = place_or_edit(*this, work, i, boxes, raster, *added, out); !r)
          return std::unexpected(r.error());
      }
      if (!out.fallbacks.empty()) continue;  // every page is still edited, to list every fallback
      writer->begin(shared);
      std::vector<OH> dicts;
      const std::set<ObjectId> window(pages_.begin() + static_cast<std::ptrdiff_t>(from),
                                      pages_.begin() + static_cast<std::ptrdiff_t>(to));
      const auto in_window = [&window](OH obj) { return window.contains(id_of(obj)); };
      for (std::size_t i = from; i < to; ++i) {
        OH page = object_at(work, pages_[i]);
        if (!raster.contains(i)) {
          for (const char* key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
            if (page.hasKey(key)) continue;
            if (auto v = inherited(work, pages_[i], std::string_view(key).substr(1)))
              page.replaceKey(key, v->isIndirect() ? *v : v->shallowCopy());
          }
          try {
            QPDFPageObjectHelper(page).removeUnreferencedResources();
          } catch (const std::exception&) {
          }
        }
        scrub_page(page);
        remove_private_page_keys(page);
        page.removeKey("/Parent");
        dicts.push_back(page);
      }
      scrub_reachable(
          work, dicts, [&](OH obj) { return writer->elsewhere(obj) && !in_window(obj); }, parts);
      for (std::size_t i = from; i < to; ++i) writer->page(i, dicts[i - from]);
      if (writer->changed()) return std::optional<Assembly>();
    }
  } catch (const std::exception& e) {
    return std::unexpected(error::Error::invalid(std::string("qpdf: ") + e.what()));
  }
  if (!out.fallbacks.empty()) return std::optional<Assembly>(std::move(out));
  out.output.emplace(std::move(*writer).finish(info_dictionary(marker)));
  return std::optional<Assembly>(std::move(out));
}

error::Result<Assembly> Session::assemble(std::span<const std::vector<PdfRedaction>> boxes,
                                          const std::map<std::size_t, RasterPage>& raster,
                                          std::span<const std::pair<std::string, std::string>> marker) const {
  if (pages_.size() >= windows_from_) {
    auto windowed = assemble_windows(boxes, raster, marker);
    if (!windowed) return std::unexpected(windowed.error());
    if (*windowed) return std::move(**windowed);
  }
  // Owned here so that it goes before the written file is joined into one string.
  auto model = std::make_unique<QPDF>();
  QPDF& work = *model;
  if (auto r = load(work); !r) return std::unexpected(r.error());
  try {
    auto added = add_overlay_objects(work, cjk_font::embed(overlay_chars(boxes, raster)));
    if (!added) return std::unexpected(added.error());
    Assembly out;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (auto r = place_or_edit(*this, work, i, boxes, raster, *added, out); !r)
        return std::unexpected(r.error());
    }
    if (!out.fallbacks.empty()) return out;

    OH trailer = work.getTrailer();
    OH root = trailer.getKey("/Root");
    if (!root.isIndirect()) {
      return std::unexpected(error::Error::invalid(std::string("trailer without /Root: ") +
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
      return std::unexpected(error::Error::invalid(std::string("qpdf: save: ") + e.what()));
    }
    model.reset();
    out.output.emplace(std::move(sink).joined());
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(error::Error::invalid(std::string("qpdf: ") + e.what()));
  }
}

}  // namespace pdf::vector
