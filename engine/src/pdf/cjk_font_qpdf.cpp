#include "engine/src/pdf/cjk_font.h"

// The qpdf half of the CJK font: adding an embedded subset to a document held in the object model.
// Kept apart so builds without qpdf (the fuzzing build) still have the rest of the module.

#include <exception>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace pdf::cjk_font {
namespace {

using OH = QPDFObjectHandle;

// A new indirect stream holding `content`, already deflated; the writer is told to copy it as it is.
OH compressed_stream(QPDF& doc, const std::string& content) {
  OH s = doc.newStream();
  s.replaceStreamData(content, OH::newName("/FlateDecode"), OH::newNull());
  s.setFilterOnWrite(false);
  return s;
}

OH integer(std::int64_t v) { return OH::newInteger(static_cast<long long>(v)); }

}  // namespace

error::Result<QPDFObjGen> Embedded::add_to(QPDF& doc) const {
  try {
    OH file = compressed_stream(doc, font_file);
    file.getDict().replaceKey("/Length1", integer(static_cast<std::int64_t>(length1)));
    OH unicode = compressed_stream(doc, to_unicode);
    OH map = compressed_stream(doc, cid_to_gid);

    OH descriptor = OH::newDictionary();
    descriptor.replaceKey("/Type", OH::newName("/FontDescriptor"));
    descriptor.replaceKey("/FontName", OH::newName("/" + name));
    descriptor.replaceKey("/Flags", integer(4));
    descriptor.replaceKey(
        "/FontBBox", OH::newArray({integer(bbox[0]), integer(bbox[1]), integer(bbox[2]), integer(bbox[3])}));
    descriptor.replaceKey("/ItalicAngle", integer(0));
    descriptor.replaceKey("/Ascent", integer(ascent));
    descriptor.replaceKey("/Descent", integer(descent));
    descriptor.replaceKey("/CapHeight", integer(cap_height));
    descriptor.replaceKey("/StemV", integer(80));
    descriptor.replaceKey("/FontFile2", file);
    descriptor = doc.makeIndirectObject(descriptor);

    OH info = OH::newDictionary();
    info.replaceKey("/Registry", OH::newString("Adobe"));
    info.replaceKey("/Ordering", OH::newString("Identity"));
    info.replaceKey("/Supplement", integer(0));
    OH w = OH::newArray();
    for (const WidthRun& run : widths) {
      w.appendItem(integer(run.first));
      OH list = OH::newArray();
      for (const std::uint16_t width : run.widths) list.appendItem(integer(width));
      w.appendItem(list);
    }
    OH cid = OH::newDictionary();
    cid.replaceKey("/Type", OH::newName("/Font"));
    cid.replaceKey("/Subtype", OH::newName("/CIDFontType2"));
    cid.replaceKey("/BaseFont", OH::newName("/" + name));
    cid.replaceKey("/CIDSystemInfo", info);
    cid.replaceKey("/FontDescriptor", descriptor);
    cid.replaceKey("/DW", integer(1000));
    cid.replaceKey("/W", w);
    cid.replaceKey("/CIDToGIDMap", map);
    cid = doc.makeIndirectObject(cid);

    OH type0 = OH::newDictionary();
    type0.replaceKey("/Type", OH::newName("/Font"));
    type0.replaceKey("/Subtype", OH::newName("/Type0"));
    type0.replaceKey("/BaseFont", OH::newName("/" + name));
    type0.replaceKey("/Encoding", OH::newName("/Identity-H"));
    type0.replaceKey("/DescendantFonts", OH::newArray({cid}));
    type0.replaceKey("/ToUnicode", unicode);
    return doc.makeIndirectObject(type0).getObjGen();
  } catch (const std::exception& e) {
    return std::unexpected(
        error::Error{error::ErrorCode::Internal, {}, 0, std::string("cannot add the CJK font: ") + e.what()});
  }
}

}  // namespace pdf::cjk_font
