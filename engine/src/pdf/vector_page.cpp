#include "engine/src/pdf/vector_page.h"

// Design: qpdf resolves an indirect reference whenever a value is read, so "following a reference"
// is reading the value; a handle still tells whether it was stored as a reference (`isIndirect`),
// which decides between changing a shared dictionary in place and giving the page its own copy.
// The document scrub walks values with an explicit stack and a visited set of indirect objects, so
// neither deep nesting nor reference cycles reach the call stack.

#include <algorithm>
#include <set>
#include <vector>

#include <qpdf/Buffer.hh>

#include "engine/src/pdf/cjk_font.h"
#include "engine/src/pdf/interp.h"
#include "engine/src/pdf/numbers.h"
#include "engine/src/pdf/placeholder.h"
#include "engine/src/picture.h"

namespace pdf::vector {
namespace {

using OH = QPDFObjectHandle;

std::string key_of(std::string_view name) { return "/" + std::string(name); }

bool holds(OH value, ObjectId id) { return value.isIndirect() && id_of(value) == id; }

// The page's default box rotation: the quarter turn that undoes its /Rotate.
int default_rotation(QPDF& doc, ObjectId page) {
  long long rotate = 0;
  if (auto r = inherited(doc, page, "Rotate")) {
    if (r->isInteger()) {
      rotate = r->getIntValue();
    } else if (r->isReal()) {
      rotate = numbers::saturate<long long>(r->getNumericValue());
    }
  }
  long long reduced = ((rotate % 360) + 360) % 360;
  reduced = ((reduced + 45) / 90 * 90) % 360;
  return static_cast<int>((360 - reduced) % 360);
}

struct Frame {
  int a, b, c, d;
  float e, f, w, h;
};

Frame frame_for(int rotation, const Rect& r) {
  const float width = r.x1 - r.x0, height = r.y1 - r.y0;
  switch (rotation) {
    case 90:
      return {0, 1, -1, 0, r.x1, r.y0, height, width};
    case 180:
      return {-1, 0, 0, -1, r.x1, r.y1, width, height};
    case 270:
      return {0, -1, 1, 0, r.x0, r.y1, height, width};
    default:
      return {1, 0, 0, 1, r.x0, r.y0, width, height};
  }
}

}  // namespace

ObjectId id_of(QPDFObjectHandle obj) {
  const QPDFObjGen og = obj.getObjGen();
  return {numbers::saturate<std::uint32_t>(og.getObj()), numbers::saturate<std::uint16_t>(og.getGen())};
}

QPDFObjectHandle object_at(QPDF& doc, ObjectId id) {
  return doc.getObject(numbers::saturate<int>(static_cast<double>(id.first)), id.second);
}

std::optional<QPDFObjectHandle> inherited(QPDF& doc, ObjectId page, std::string_view key) {
  OH node = object_at(doc, page);
  const std::string k = key_of(key);
  for (int level = 0; level < MAX_TREE_LEVELS; ++level) {
    if (!node.isDictionary()) return std::nullopt;
    // Reading the value resolves a reference chain; a missing target reads as null.
    OH value = node.getKey(k);
    if (!value.isNull()) return value;
    OH parent = node.getKey("/Parent");
    if (!parent.isIndirect()) return std::nullopt;
    node = parent;
  }
  return std::nullopt;
}

error::Result<QPDFObjectHandle> page_dict_mut(QPDF& doc, ObjectId page) {
  OH obj = object_at(doc, page);
  if (!obj.isDictionary())
    return std::unexpected(
        error::Error::invalid("page " + std::to_string(page.first) + " is not a dictionary"));
  return obj;
}

error::Result<QPDFObjectHandle> resources_dict_mut(QPDF& doc, ObjectId page, ResourcesAt at) {
  if (at) {
    OH dict = object_at(doc, *at);
    if (!dict.isDictionary())
      return std::unexpected(error::Error::invalid("/Resources reference is not a dictionary"));
    return dict;
  }
  auto page_dict = page_dict_mut(doc, page);
  if (!page_dict) return std::unexpected(page_dict.error());
  OH dict = page_dict->getKey("/Resources");
  if (!dict.isDictionary())
    return std::unexpected(error::Error::invalid("/Resources is neither a dictionary nor a reference"));
  return dict;
}

error::Result<std::string> ensure_resource(QPDF& doc, ObjectId page, std::string_view category,
                                           std::string_view name, ObjectId object) {
  auto page_dict = page_dict_mut(doc, page);
  if (!page_dict) return std::unexpected(page_dict.error());
  OH resources = page_dict->getKey("/Resources");
  if (resources.isNull()) {
    // The page takes its own copy of what it inherits; references inside the copy stay shared.
    std::optional<OH> from = inherited(doc, page, "Resources");
    page_dict->replaceKey("/Resources",
                          from && from->isDictionary() ? from->shallowCopy() : OH::newDictionary());
    resources = page_dict->getKey("/Resources");
  }
  ResourcesAt at;
  if (resources.isIndirect()) {
    at = id_of(resources);
  } else if (!resources.isDictionary()) {
    return std::unexpected(error::Error::invalid("/Resources is neither a dictionary nor a reference"));
  }
  auto dict = resources_dict_mut(doc, page, at);
  if (!dict) return std::unexpected(dict.error());

  const std::string cat_key = key_of(category);
  OH cat = dict->getKey(cat_key);
  if (cat.isIndirect()) {
    if (!cat.isDictionary())
      return std::unexpected(error::Error::invalid("resource category reference is not a dictionary"));
  } else if (!cat.isDictionary()) {
    dict->replaceKey(cat_key, OH::newDictionary());
    cat = dict->getKey(cat_key);
  }

  OH target = object_at(doc, object);
  // A dictionary of n entries leaves a free candidate among the first n + 1.
  const std::size_t limit = cat.getKeys().size() + 1;
  for (std::size_t i = 1; i <= limit; ++i) {
    std::string candidate(name);
    if (i > 1) candidate += std::to_string(i);
    const std::string key = key_of(candidate);
    OH holder = cat.getKey(key);
    if (holder.isNull() || holds(holder, object)) {
      cat.replaceKey(key, target);
      return candidate;
    }
  }
  return std::unexpected(error::Error::invalid("no free resource name"));
}

std::string overlay_ops(QPDF& doc, ObjectId page, std::span<const PdfRedaction> boxes,
                        std::span<const std::optional<int>> rotations, std::string_view latin_font,
                        std::string_view cjk_font, std::string_view gstate) {
  const int fallback = default_rotation(doc, page);
  std::string out = "q\n";
  interp::write_name(out, gstate);
  out += " gs\n";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const int rotation = i < rotations.size() && rotations[i] ? *rotations[i] : fallback;
    const Frame f = frame_for(rotation, boxes[i].rect);
    out += "q " + std::to_string(f.a) + ' ' + std::to_string(f.b) + ' ' + std::to_string(f.c) + ' ' +
           std::to_string(f.d) + ' ';
    append_fixed2(out, f.e);
    out += ' ';
    append_fixed2(out, f.f);
    out += " cm\n1 g 0 0 ";
    append_fixed2(out, f.w);
    out += ' ';
    append_fixed2(out, f.h);
    out += " re f\n";
    out += placeholder_text_ops(boxes[i].placeholder, {latin_font, cjk_font}, 0, 0, f.w, f.h);
    out += "Q\n";
  }
  out += "Q\n";
  return out;
}

void store_compressed(QPDFObjectHandle stream, const std::string& bytes) {
  const std::string packed = cjk_font::deflate(bytes);
  if (packed.size() + 19 < bytes.size()) {
    stream.replaceStreamData(packed, OH::newName("/FlateDecode"), OH::newNull());
  } else {
    stream.replaceStreamData(bytes, OH::newNull(), OH::newNull());
  }
}

error::Result<void> set_page_contents(QPDF& doc, ObjectId page, const std::string& body,
                                      const std::string& overlay) {
  auto dict = page_dict_mut(doc, page);
  if (!dict) return std::unexpected(dict.error());
  OH open = doc.newStream(std::string("q\n"));
  OH main = doc.newStream();
  store_compressed(main, body);
  OH close = doc.newStream(std::string("\nQ\n"));
  OH over = doc.newStream();
  store_compressed(over, overlay);
  dict->replaceKey("/Contents", OH::newArray({open, main, close, over}));
  return {};
}

namespace {

// A language tag: ASCII letters, digits and hyphens.
bool language_tag(OH value) {
  if (!value.isString()) return false;
  const std::string tag = value.getStringValue();
  return !tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Whether the string at `key` of `dict` (held at `held_at`) is kept: a language tag, a CID font's
// character collection, a font descriptor's glyph name list and a font style's classification bytes.
bool string_kept(OH dict, const std::string& held_at, const std::string& key, OH value) {
  if (key == "/Lang") return language_tag(value);
  if (key == "/Registry" || key == "/Ordering") return dict.hasKey("/Supplement");
  if (key == "/CharSet") return dict.getKey("/Type").isNameAndEquals("/FontDescriptor");
  return key == "/Panose" && held_at == "/Style";
}

// The keys a page, an inner node of the page tree, the catalog and a resource dictionary keep; any
// other key of theirs is one no drawing reads and goes with everything it holds.
constexpr std::string_view TREE_KEYS[] = {
    "/Type",    "/Parent",   "/Kids",    "/Count",    "/Resources",    "/MediaBox",
    "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox",   "/BoxColorInfo", "/Contents",
    "/Rotate",  "/Group",    "/Tabs",    "/UserUnit", "/Dur",          "/OutputIntents"};
constexpr std::string_view CATALOG_KEYS[] = {
    "/Type",     "/Version",           "/Extensions",   "/Pages", "/PageLayout",
    "/PageMode", "/ViewerPreferences", "/OCProperties", "/Lang",  "/OutputIntents"};
constexpr std::string_view RESOURCE_KEYS[] = {"/ExtGState", "/ColorSpace", "/Pattern", "/Shading",
                                              "/XObject",   "/Font",       "/ProcSet", "/Properties"};

enum class Role { Other, Catalog, Tree, Resources };

std::span<const std::string_view> kept_keys(Role role) {
  switch (role) {
    case Role::Catalog:
      return CATALOG_KEYS;
    case Role::Tree:
      return TREE_KEYS;
    case Role::Resources:
      return RESOURCE_KEYS;
    case Role::Other:
      break;
  }
  return {};
}

// How a picture's file is coded: the last filter of its image stream.
enum class Coding { Jpeg, Jpeg2000, Jbig2 };

// The data of a JPEG, JPEG 2000 or JBIG2 image as its last filter (DCTDecode, JPXDecode or
// JBIG2Decode) reads them, the filters before that one undone by the object model (an ASCII85 or
// Flate layer over the picture's file), with that filter's name and parameters; none for other
// images and when an earlier filter cannot be undone.
struct CodedPicture {
  std::string data;
  OH filter, parms;
  Coding coding = Coding::Jpeg;
};

std::optional<CodedPicture> coded_picture(QPDF& doc, OH image) {
  OH dict = image.getDict();
  OH filters = dict.getKey("/Filter");
  OH parms = dict.getKey("/DecodeParms");
  const int n = filters.isArray() ? filters.getArrayNItems() : 1;
  if (n < 1) return std::nullopt;
  CodedPicture out;
  out.filter = filters.isArray() ? filters.getArrayItem(n - 1) : filters;
  if (out.filter.isNameAndEquals("/DCTDecode") || out.filter.isNameAndEquals("/DCT")) {
    out.coding = Coding::Jpeg;
  } else if (out.filter.isNameAndEquals("/JPXDecode")) {
    out.coding = Coding::Jpeg2000;
  } else if (out.filter.isNameAndEquals("/JBIG2Decode")) {
    out.coding = Coding::Jbig2;
  } else {
    return std::nullopt;
  }
  out.parms = parms.isArray() ? (parms.getArrayNItems() == n ? parms.getArrayItem(n - 1) : OH::newNull())
                              : (n == 1 ? parms : OH::newNull());
  const std::shared_ptr<Buffer> raw = image.getRawStreamData();
  std::string bytes(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  if (n == 1) {
    out.data = std::move(bytes);
    return out;
  }
  // A stream of the same bytes with the earlier filters only, decoded and let go again.
  std::vector<OH> before, before_parms;
  for (int i = 0; i + 1 < n; ++i) {
    before.push_back(filters.getArrayItem(i));
    before_parms.push_back(parms.isArray() && parms.getArrayNItems() == n ? parms.getArrayItem(i)
                                                                           : OH::newNull());
  }
  OH layer = doc.newStream();
  layer.replaceStreamData(bytes, OH::newArray(before), OH::newArray(before_parms));
  std::shared_ptr<Buffer> decoded;
  try {
    decoded = layer.getStreamData(qpdf_dl_generalized);
  } catch (const std::exception&) {
  }
  doc.replaceObject(layer.getObjGen(), OH::newNull());
  if (!decoded) return std::nullopt;
  out.data.assign(reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize());
  return out;
}

error::Result<std::string> without_text(Coding coding, std::string_view data) {
  switch (coding) {
    case Coding::Jpeg:
      return picture::strip_metadata(data);
    case Coding::Jpeg2000:
      return picture::strip_jpeg2000_metadata(data);
    case Coding::Jbig2:
      break;
  }
  return picture::strip_jbig2_metadata(data);
}

// Takes the text a picture's file carries beside its pixels out of an image (comments, EXIF, XMP,
// maker segments, XML boxes, what follows the end marker, the comment segments of a JBIG2 image and
// its globals), which no drawing reads; with `write` false, only tells. The image keeps the coded
// pixels byte for byte, under its last filter alone; data that do not read as such a file stay as
// they are. Returns whether there was any such text.
bool picture_text(QPDF& doc, OH image, bool write) {
  auto coded = coded_picture(doc, image);
  if (!coded) return false;
  bool found = false;
  if (auto stripped = without_text(coded->coding, coded->data); stripped && *stripped != coded->data) {
    found = true;
    if (write) image.replaceStreamData(*stripped, coded->filter, coded->parms);
  }
  OH globals = coded->coding == Coding::Jbig2 && coded->parms.isDictionary()
                   ? coded->parms.getKey("/JBIG2Globals")
                   : OH::newNull();
  if (globals.isStream()) {
    std::shared_ptr<Buffer> data;
    try {
      data = globals.getStreamData(qpdf_dl_generalized);
    } catch (const std::exception&) {
    }
    if (data) {
      const std::string_view bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      if (auto stripped = picture::strip_jbig2_metadata(bytes); stripped && *stripped != bytes) {
        found = true;
        if (write) globals.replaceStreamData(*stripped, OH::newNull(), OH::newNull());
      }
    }
  }
  return found;
}

// An indexed colour space, whose lookup table may be a string.
bool indexed_colour_space(OH array) {
  if (array.getArrayNItems() < 1) return false;
  OH base = array.getArrayItem(0);
  return base.isNameAndEquals("/Indexed") || base.isNameAndEquals("/I");
}

}  // namespace

void remove_private_page_keys(QPDFObjectHandle page) {
  if (!page.isDictionary()) return;
  for (const std::string& key : page.getKeys()) {
    if (std::find(std::begin(TREE_KEYS), std::end(TREE_KEYS), key) == std::end(TREE_KEYS))
      page.removeKey(key);
  }
}

namespace {

// Where a walk starts: a value, the trailer key it is held at, and what it is.
struct Root {
  OH value;
  std::string key;
  Role role = Role::Other;
};

std::size_t scrub_from(QPDF& doc, std::vector<Root> roots, bool release,
                       const std::function<void(QPDFObjectHandle)>& first,
                       const std::function<bool(QPDFObjectHandle)>& skip, ScrubParts* parts,
                       std::size_t* pictures) {
  // /Alternates: an image's other versions, which a printer may draw instead of the one shown.
  static constexpr const char* REMOVED[] = {"/Metadata", "/PieceInfo", "/ActualText", "/Alt", "/Alternates"};
  // Embedded files of file specifications, and the files associated with an object: never drawn.
  static constexpr const char* FILES[] = {"/EF", "/RF", "/AF"};
  // A value waiting on the stack with where it is held. Whether it is a string to take out is asked
  // only when it is taken from the stack: asking reads the object a reference points at, and a page
  // tree's /Kids would otherwise have every page read before the first is let go.
  struct Held {
    OH value;
    OH container;
    std::string key;    // its key in a dictionary
    int index = -1;     // its place in an array
    bool text = false;  // a string here is removed (dictionary) or emptied (array)
    Role role = Role::Other;
    bool dropped = false;  // reached through a key that was removed
  };
  std::size_t layers = 0;
  std::size_t strings = 0;
  std::set<QPDFObjGen> visited;
  std::vector<Held> stack;
  for (Root& root : roots)
    stack.push_back({std::move(root.value), {}, std::move(root.key), -1, false, root.role, false});
  while (!stack.empty()) {
    Held held = std::move(stack.back());
    stack.pop_back();
    OH& value = held.value;
    if (held.text && value.isString()) {
      if (held.index < 0) {
        if (held.container.isDictionary()) held.container.removeKey(held.key);
        ++strings;
      } else if (!value.getStringValue().empty()) {
        // Emptied in place: the array's length and the other items' places stay.
        if (held.container.isArray()) held.container.setArrayItem(held.index, OH::newString(""));
        ++strings;
      }
      continue;
    }
    if (value.isIndirect()) {
      if (skip && skip(value)) continue;
      // A page or tree node a removed key refers to is read where the tree holds it.
      if (held.dropped && value.isDictionary() &&
          (value.getKey("/Type").isNameAndEquals("/Page") || value.getKey("/Type").isNameAndEquals("/Pages")))
        continue;
      if (!visited.insert(value.getObjGen()).second) continue;
      if (first) first(value);
      // The data of a stream that goes with a removed key (a private one's, say) is counted.
      if (held.dropped && value.isStream()) ++strings;
    }
    OH dict = value.isStream() ? value.getDict() : value;
    // A copy that is only counted has its pictures read only when they are counted.
    if (value.isStream() && dict.getKey("/Subtype").isNameAndEquals("/Image") && (!release || pictures)) {
      const bool own_metadata = !dict.getKey("/Metadata").isNull() || !dict.getKey("/Alternates").isNull();
      const bool file_text = picture_text(doc, value, !release);
      if (pictures && (own_metadata || file_text)) ++*pictures;
    }
    if (dict.isDictionary()) {
      for (const char* key : REMOVED) dict.removeKey(key);
      for (const char* key : FILES) {
        if (!dict.getKey(key).isNull()) ++strings;
        dict.removeKey(key);
      }
      // Texts no drawing reads (private keys, viewer settings, file names of replaced images) can
      // still carry input text; they go as their entries are taken. A layer keeps its place in the
      // visibility settings but not the name a viewer lists.
      const bool layer = dict.getKey("/Type").isNameAndEquals("/OCG");
      if (layer) {
        std::size_t number = 0;
        if (parts == nullptr) {
          number = ++layers;
        } else if (!value.isIndirect()) {
          number = ++parts->next_layer;
        } else {
          auto [at, added] = parts->layers.try_emplace(value.getObjGen(), parts->next_layer + 1);
          if (added) ++parts->next_layer;
          number = at->second;
        }
        dict.replaceKey("/Name", OH::newUnicodeString("Layer " + std::to_string(number)));
        dict.removeKey("/Usage");
      }
      // Named property lists may carry an expansion text of their own.
      OH properties = dict.getKey("/Properties");
      if (properties.isDictionary()) {
        for (auto [name, list] : properties.getDictAsMap()) {
          if (list.isDictionary()) list.removeKey("/E");
        }
      }
      Role role = held.role;
      if (role == Role::Other && !held.dropped &&
          (dict.getKey("/Type").isNameAndEquals("/Page") || dict.getKey("/Type").isNameAndEquals("/Pages")))
        role = Role::Tree;
      const std::span<const std::string_view> kept = kept_keys(role);
      for (const auto& [key, item] : dict.getDictAsMap()) {
        // Keys of the catalog, the page tree and resource dictionaries other than those drawing
        // reads go with what they hold; what they hold is still walked, to be counted.
        const bool dropped =
            held.dropped || (role != Role::Other && std::find(kept.begin(), kept.end(), key) == kept.end());
        Role inner = Role::Other;
        if (key == "/Resources") inner = Role::Resources;
        if ((role == Role::Catalog && key == "/Pages") || (role == Role::Tree && key == "/Parent"))
          inner = Role::Tree;
        // /Kids is walked as a list of tree nodes.
        if (role == Role::Tree && key == "/Kids") inner = Role::Tree;
        const bool text = !(layer && key == "/Name") && !string_kept(dict, held.key, key, item);
        stack.push_back({item, dict, key, -1, text, dropped ? Role::Other : inner, dropped});
        if (dropped && !held.dropped) dict.removeKey(key);
      }
    } else if (dict.isArray()) {
      const bool lookup = indexed_colour_space(dict);
      const Role inner = held.role == Role::Tree && held.key == "/Kids" ? Role::Tree : Role::Other;
      const int n = dict.getArrayNItems();
      for (int i = 0; i < n; ++i)
        stack.push_back({dict.getArrayItem(i), dict, {}, i, !lookup, inner, held.dropped});
    }
    // What it holds is on the stack now; the object itself is never visited again.
    if (release && value.isIndirect()) doc.replaceObject(value.getObjGen(), OH::newNull());
  }
  return strings;
}

}  // namespace

std::size_t scrub_document(QPDF& doc, bool release, const std::function<void(QPDFObjectHandle)>& first,
                           std::size_t* pictures) {
  std::vector<Root> roots;
  for (const auto& [key, value] : doc.getTrailer().getDictAsMap())
    roots.push_back({value, key, key == "/Root" ? Role::Catalog : Role::Other});
  return scrub_from(doc, std::move(roots), release, first, {}, nullptr, pictures);
}

std::size_t scrub_reachable(QPDF& doc, std::vector<QPDFObjectHandle> roots,
                            const std::function<bool(QPDFObjectHandle)>& skip, ScrubParts& parts) {
  // The catalog keeps only the keys drawing reads, as in a walk from the trailer; pages are known
  // by their /Type.
  const OH catalog = doc.getTrailer().getKey("/Root");
  std::vector<Root> from;
  for (OH& value : roots) {
    const bool is_catalog = catalog.isIndirect() && value.isIndirect() && value.getObjGen() == catalog.getObjGen();
    from.push_back({std::move(value), is_catalog ? "/Root" : "", is_catalog ? Role::Catalog : Role::Other});
  }
  return scrub_from(doc, std::move(from), false, {}, skip, &parts, nullptr);
}

}  // namespace pdf::vector
