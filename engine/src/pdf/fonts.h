// PDF fonts as the content-stream interpreter needs them: how a shown string splits into character
// codes, and how far each code advances the text position.
//
// `Font::load` turns one font dictionary of a document (qpdf object model) into a `Font`: simple
// fonts (one-byte codes; /Widths, or the standard-14 metrics through the font's encoding), Type3
// fonts (widths scaled by /FontMatrix) and composite Type0 fonts (codes through a CMap, widths from
// the descendant's /W and /DW). Widths are in thousandths of the text size. Loading never fetches
// anything outside the document and never fails for a merely odd value; only the cases listed at
// `Font::load` refuse a font. qpdf exceptions are caught here and become errors.
// A `Font` is immutable after loading and may be shared between threads; the qpdf document is not
// thread-safe, so `load` and the lookup helpers run on the thread that owns the document.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "engine/src/error.h"
#include "engine/src/pdf/afm.h"
#include "engine/src/pdf/cmap.h"

namespace pdf::fonts {

// Largest decoded size of one content, form or CMap stream. A stream that inflates beyond it is
// refused as undecodable, so a compression bomb costs a fallback, not the machine's memory.
constexpr std::size_t MAX_DECODED_STREAM = std::size_t{256} << 20;

// The most form XObjects followed from one Type3 font's glyph procedures when looking for text they
// show; a font whose procedures draw more counts as showing text.
constexpr std::size_t MAX_GLYPH_FORMS = 1000;

// The decoded data of a stream, through every filter qpdf can undo, or the reason it cannot be
// had: a filter qpdf cannot decode, damaged data, or more than `limit` bytes ("decoded stream
// exceeds {limit} bytes", code Limit).
error::Result<std::string> stream_data(QPDFObjectHandle stream, std::size_t limit = MAX_DECODED_STREAM);

// The size the stream decodes to through every filter qpdf undoes without loss (as `stream_data`),
// or none when that is more than `limit` bytes. The data is counted as it comes and never held, so
// the answer costs no more memory than a buffer of the decoder; undecodable data counts what came
// before the damage.
std::optional<std::size_t> decoded_size(QPDFObjectHandle stream, std::size_t limit = MAX_DECODED_STREAM);

// The lookup helpers below call qpdf, which may throw while it resolves objects of a damaged file;
// `Font::load` and `Interpreter::run` catch that around their own use.

// The object a value stands for: qpdf resolves an indirect reference when it is read (a reference to
// a missing object reads as null) and never keeps a reference as the whole value of an object, so
// a chain of references is at most one link long.
QPDFObjectHandle deref(QPDFObjectHandle obj);
// `dict`'s value for `key` (without the "/"), references followed; none when `dict` is not a
// dictionary (a stream's dictionary counts), the key is missing or the value is null.
std::optional<QPDFObjectHandle> get(QPDFObjectHandle dict, std::string_view key);
// A name's bytes (without the "/") read as UTF-8 with U+FFFD replacement; none for other kinds.
std::optional<std::string> name_str(QPDFObjectHandle obj);
// An integer or a real as a double; none for other kinds. Reals are read without the C locale.
std::optional<double> number(QPDFObjectHandle obj);

enum class FontKind { Simple, Type3, Composite };

// Where one character code sits in a shown string.
struct CodeSplit {
  std::size_t offset = 0;  // byte offset in the string
  std::size_t len = 0;     // bytes, at least 1
  std::uint32_t code = 0;
};

struct CidWidth {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  float width = 0;
};

// UTF-16BE bytes as units; an odd last byte is dropped.
std::u16string utf16_units(std::string_view bytes);

// A /ToUnicode map: single codes (bfchar), then ranges (bfrange) in stream order. A range maps code
// `low + k` to `first` with its last UTF-16 unit raised by k, or to `list[k]`.
struct ToUnicode {
  struct Range {
    std::uint32_t low = 0, high = 0;
    std::u16string first;
    std::vector<std::u16string> list;
  };
  std::unordered_map<std::uint32_t, std::u16string> chars;
  std::vector<Range> ranges;
  // Codes (first and last of each run) whose value is two or more UTF-16 units written with their
  // bytes swapped, printable ASCII over a zero byte ("ff" as <66006600>, as a PDF rewriter writes a
  // ligature's value): a reader takes them for other characters than those drawn.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> swapped;

  // Reads the bfchar and bfrange blocks of a decoded stream; malformed entries are skipped.
  static ToUnicode parse(std::string_view data);
  // The characters (UTF-8) given to `code`; none when the map lists none.
  std::optional<std::string> text_of(std::uint32_t code) const;
};

struct Font {
  std::string name;  // /BaseFont as written (subset tag kept), UTF-8 with U+FFFD; empty without one
  FontKind kind = FontKind::Simple;
  std::vector<float> widths;  // simple: /Widths truncated; Type3: scaled to 1/1000 of text size
  std::int64_t first_char = 0;
  bool has_widths = false;
  std::optional<float> missing_width;                                  // simple only
  std::optional<std::vector<std::optional<std::string>>> glyph_names;  // simple and Type3: 256 entries
  const afm::CoreFont* core = nullptr;                                 // simple only
  std::vector<CidWidth> cid_widths;                                    // composite only
  float default_width = 0;                                             // composite: /DW or 1000
  std::optional<cmap::CMap> cmap;                                      // composite only
  bool unicode_cmap = false;  // composite with a predefined Uni...-UCS2-/-UTF16- ...-H encoding
  float ascent = 0;           // thousandths of the text size
  float descent = 0;          // thousandths of the text size, normally negative
  // Type3 only: a glyph procedure shows text of its own, directly or through forms at any depth, or
  // cannot be read.
  bool glyphs_show_text = false;
  // Codes whose characters text extraction cannot tell: for a simple or Type3 font, codes its
  // /ToUnicode does not list that are named by a glyph name no reader maps (such as "g23") or, in a
  // symbolic or Type3 font, by none; every code of a composite font without /ToUnicode whose CIDs are
  // of no standard character collection (/Identity), unless its encoding is a Unicode one; codes whose
  // /ToUnicode value has its bytes swapped (`ToUnicode::swapped`), every code of a composite font
  // with one. Such text is drawn but not read.
  std::bitset<256> unread_codes;
  bool unread_cids = false;  // composite: its CIDs are of no standard character collection
  // The /ToUnicode stream's map; none without a stream that decodes. Shared by copies of the font.
  std::shared_ptr<const ToUnicode> unicode;

  // Loads a resolved font dictionary. Refusals (texts exact, {} the font's name unless said):
  // "font {} has no /Widths and is not a standard font", "composite font {} without a descendant
  // font", "composite font {} without an encoding", "CMap stream of {}: {error}", the CMap parser's
  // text, "vertical writing (embedded CMap) is not supported", "vertical writing (Identity-V) is not
  // supported", "vertical writing ({encoding}) is not supported", "predefined CMap {encoding} is not
  // supported"; and "font object cannot be read: {error}" when qpdf throws on a damaged document.
  static error::Result<Font> load(QPDFObjectHandle dict);

  // The codes of a shown string, covering it from first to last byte without gaps.
  std::vector<CodeSplit> codes(std::string_view bytes) const;
  // Whether the character of `code` is drawn but cannot be read back from the document (see
  // `unread_codes`).
  bool unread(std::uint32_t code) const;
  // The characters /ToUnicode gives `code`; none when it lists no characters for it.
  std::optional<std::string> text_of(std::uint32_t code) const;
  // The advance of a code in thousandths of the text size; none for a simple font's code above 255.
  std::optional<float> width_1000(std::uint32_t code) const;
};

}  // namespace pdf::fonts
