// Content-stream interpreter: where every glyph a page shows lies on the page and which bytes draw it.
//
// `Interpreter::run` executes parsed content (lexer::parse) with the graphics and text state that
// decides glyph positions (CTM, text matrices, text state parameters) and records each text-showing
// operation as a `TextShow` with one `Glyph` per character code, in page space. It also records the
// images, inline images and form XObjects drawn (`Drawn`, forms executed as nested streams) and the
// marked-content operators whose property lists carry text of their own and the JPEG inline images
// whose files carry text beside their pixels (`Scrub`), and when asked the
// filled paths (`Fill`). A tiling pattern's cell (selected by scn or SCN) and a soft mask's group (set
// by gs) are run once each like forms, since the text they show is drawn but never laid out as page
// text (`Analysis::painted_text`). Colours, clipping and Type3 glyph procedures are passed over;
// nothing in the document is changed.
// Offsets are byte offsets into the decoded stream named by a `StreamKey`. Errors are English texts
// in `error::Error::message`. One interpreter serves one page on one thread; it holds qpdf handles
// of the document, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "engine/src/error.h"
#include "engine/src/pdf/fonts.h"
#include "engine/src/pdf/lexer.h"

namespace pdf::interp {

// Form XObjects drawn inside each other; a deeper Do fails.
constexpr std::size_t MAX_FORM_DEPTH = 12;
// Operations executed plus glyphs recorded per interpreter. Forms may draw each other many times
// at every level of nesting, so the work of a page is not bounded by its size; beyond this budget
// the run fails ("content exceeds {} operations and glyphs", code Limit).
constexpr std::size_t MAX_WORK = 20'000'000;
// Links followed when a resource entry is a chain of references.
constexpr int MAX_REFERENCE_LINKS = 32;

using ObjectId = std::pair<std::uint32_t, std::uint16_t>;  // object number, generation

// The PDF matrix [a b c d e f]: (x, y) → (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // The last six operands when all are numbers; none with fewer than six or a non-number among them.
  static std::optional<Matrix> from_operands(const std::vector<lexer::Operand>& operands);
  // This matrix, then `n`: the product this × n.
  Matrix then(const Matrix& n) const;
  bool operator==(const Matrix&) const = default;
};

struct GState {
  Matrix ctm;
  std::shared_ptr<const fonts::Font> font;  // shared with the interpreter's font cache
  std::optional<std::string> font_error;    // why the last font selection gave no font
  double font_size = 0;
  double char_spacing = 0;
  double word_spacing = 0;
  double horizontal_scaling = 1.0;  // Tz / 100
  double leading = 0;
  double rise = 0;
};

// Which content stream an offset refers to: the page's own (monostate) or a form XObject's (a pattern
// cell's and a soft mask group's too: streams all three).
struct StreamKey {
  std::optional<ObjectId> form;  // none: the page
  static StreamKey page() { return {}; }
  static StreamKey of_form(ObjectId id) { return {id}; }
  bool is_page() const { return !form; }
  auto operator<=>(const StreamKey&) const = default;
};

// Key of the font cache: an indirect font resource, or a direct one by name within its stream.
struct FontKey {
  std::optional<ObjectId> ref;
  std::string name;  // Direct: the resource name bytes
  StreamKey stream;  // Direct: the stream whose resources hold it
  auto operator<=>(const FontKey&) const = default;
};

struct Point {
  float x = 0;
  float y = 0;
};

// One shown piece: a string, or a TJ adjustment in thousandths of text space.
struct Elem {
  std::variant<std::string, double> value;
  bool is_text() const { return value.index() == 0; }
  const std::string& text() const { return std::get<0>(value); }
  double adjust() const { return std::get<1>(value); }
};

struct Glyph {
  std::size_t offset = 0;  // where the code's bytes start in its piece's string
  std::size_t len = 0;
  std::uint32_t code = 0;
  std::size_t piece = 0;  // index in the show's pieces (numbers count)
  Point centre;           // middle of the glyph's box, page space
  Point origin;           // baseline origin, rise included
  Point direction;        // unit writing direction; (1, 0) for a zero advance
  float width = 0;        // Font::width_1000, 0 when the font has none
  float spacing = 0;      // Tc, plus Tw when word spacing applied
  float font_size = 0;    // Tfs
  float size = 0;         // text size in page space
  bool flat = false;      // its box has no area in page space (size 0, no advance): nothing is drawn
};

enum class ShowKind { Tj, TJ, Quote, DoubleQuote };

struct TextShow {
  ShowKind kind = ShowKind::Tj;
  std::optional<std::pair<double, double>> quote_spacing;  // the double-quote operator's (aw, ac)
  std::vector<Elem> pieces;
  std::vector<Glyph> glyphs;
  std::optional<std::string> problem;  // why the geometry cannot be trusted
  std::size_t start = 0;
  std::size_t end = 0;
  StreamKey stream;
  std::shared_ptr<const fonts::Font> font;  // none when `problem` says why
  bool painted = false;                     // shown by a pattern cell or a soft mask group
};

struct Bbox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The smallest box holding the four corners mapped by `m`.
  Bbox transformed(const Matrix& m) const;
  bool operator==(const Bbox&) const = default;
};

enum class DrawnKind { Image, InlineImage, Form };

struct Drawn {
  Bbox bbox;
  std::optional<ObjectId> object;  // forms only
  DrawnKind kind = DrawnKind::Image;
};

// A BDC or DP whose inline property list holds a string (/ActualText, /Alt, /E or any other key),
// to be rewritten as a plain BMC or MP; a comment, to be replaced by a space; or a JPEG inline
// image's data (or whole operation, when its dictionary gives their length), to be replaced by its
// file without the text beside the pixels.
struct Scrub {
  std::string replacement;  // write_name(tag) + " BMC" or " MP", " ", or the inline image's
  std::size_t start = 0;
  std::size_t end = 0;
  StreamKey stream;
};

// One subpath of a filled path: the bytes of its construction operations in their stream (from its
// first to its last, operands included) and the box of its points, control points included, in page
// space.
struct SubPath {
  std::size_t start = 0;
  std::size_t end = 0;
  Bbox bbox;
};

// A path painted with a fill (f, F, f*, B, B*, b, b*): its subpaths, the bytes of the painting
// operation, and whether a clip (W, W*) is set from it too.
struct Fill {
  std::vector<SubPath> subpaths;
  std::size_t paint_start = 0;
  std::size_t paint_end = 0;
  bool clips = false;
  StreamKey stream;
};

struct Analysis {
  std::vector<TextShow> shows;
  std::vector<Fill> fills;  // only with `Interpreter::record_fills`
  std::vector<Drawn> elems;
  std::vector<Scrub> scrubs;
  std::vector<Scrub> comments;  // every comment of the streams run (a form's once a drawing), as a blank
  std::vector<ObjectId> forms;  // forms whose content was decoded, first use first
  std::map<StreamKey, std::string> streams;  // decoded content of every stream run
  bool glyph_text = false;                   // a shown Type3 font's glyph procedures show text of their own
  bool unread_text = false;                  // a shown code's character cannot be read (`Font::unread`)
  // Glyphs with area shown by a tiling pattern's cell or a soft mask's group: drawn (or masking what
  // is drawn) where no text layer holds them.
  bool painted_text = false;
  // Glyphs shown inside marked content with an /ActualText read as other characters than it (ligatures
  // expanded, white space aside), or as characters /ToUnicode does not tell: a reader of the text
  // layer gets the /ActualText in place of what they draw.
  bool actual_text_hides = false;
};

class Interpreter {
 public:
  // `page_resources`: the page's (inherited) /Resources, searched after the running stream's own.
  explicit Interpreter(std::optional<QPDFObjectHandle> page_resources = std::nullopt)
      : page_resources_(std::move(page_resources)) {}

  // Executes `ops` of the stream `key` with `resources` from state `gs` at form depth `depth`. Stops
  // at the first failing operation with its text; what was recorded before stays in `analysis`.
  // Font problems never fail a run: they become the `problem` of the shows that use the font.
  error::Result<void> run(const StreamKey& key, const std::vector<lexer::Operation>& ops,
                          std::optional<QPDFObjectHandle> resources, GState gs, std::size_t depth);

  // The entry `name` of `category` ("Font", "ExtGState", "XObject") in `resources`, else in the
  // page's resources; not resolved further.
  std::optional<QPDFObjectHandle> resource(const std::optional<QPDFObjectHandle>& resources,
                                           std::string_view category, std::string_view name) const;

  Analysis analysis;
  // Decoded size allowed for each form's content ("form XObject content: ..." beyond it).
  std::size_t stream_limit = fonts::MAX_DECODED_STREAM;
  // Operations and glyphs this interpreter may still execute and record.
  std::size_t work_left = MAX_WORK;
  // Whether filled paths are recorded in `analysis.fills`.
  bool record_fills = false;

 private:
  struct Run;
  error::Result<void> run_ops(Run& r, const std::vector<lexer::Operation>& ops);
  error::Result<void> do_xobject(Run& r, const lexer::Operation& op);
  // Runs the content of `stream` (object `id`: a form, or with `painted` a pattern cell or mask group,
  // which start from a fresh graphics state; `what` names it in errors) with `ctm`, one level deeper
  // than `r`.
  error::Result<void> run_stream(Run& r, QPDFObjectHandle stream, ObjectId id, const Matrix& ctm,
                                 std::string_view what, bool painted);
  // Runs the pattern cell or mask group `entry` (a reference to a stream; anything else draws no
  // text) once per interpreter, its /Matrix on `base`.
  error::Result<void> run_painted(Run& r, QPDFObjectHandle entry, const Matrix& base, std::string_view what);
  // scn / SCN naming a tiling pattern, gs whose dictionary has a soft mask group: their content is
  // run once per interpreter.
  error::Result<void> select_pattern(Run& r, const lexer::Operation& op);
  error::Result<void> set_soft_mask(Run& r, QPDFObjectHandle gstate);
  // Records a path construction or painting operation into `r`'s path and `analysis.fills`; false
  // for any other operation.
  bool path_operation(Run& r, const lexer::Operation& op);
  void select_font(Run& r, const std::string& name);
  void select_gs_font(Run& r, QPDFObjectHandle ref, double size);
  void show(Run& r, const lexer::Operation& op, ShowKind kind, std::vector<Elem> pieces,
            std::optional<std::pair<double, double>> quote_spacing);

  // The open marked content with an /ActualText: its text, the characters of the glyphs shown inside
  // it, and the nesting level it opened at.
  struct ActualSpan {
    std::string actual;
    std::string shown;
    bool unknown = false;  // a glyph's characters could not be told
    std::size_t level = 0;
  };
  void begin_marked(const Run& r, const lexer::Operation& op);
  void end_marked();

  std::optional<QPDFObjectHandle> page_resources_;
  std::size_t marked_level_ = 0;  // BMC and BDC open, counted only: a stream may open any number
  std::optional<ActualSpan> actual_;
  std::map<FontKey, std::variant<std::shared_ptr<const fonts::Font>, std::string>> fonts_;
  std::set<ObjectId> drawing_;
  std::set<ObjectId> painted_;  // pattern cells and mask groups already run
  bool painting_ = false;       // running a pattern cell or mask group
};

// Appends `name` in PDF syntax: "/" and the bytes, delimiters, "#" and bytes outside 0x21..0x7E as
// #XX (upper-case hex).
void write_name(std::string& out, std::string_view name);
// Appends `value` with at most three decimals, trailing zeros and point dropped, "-0" as "0"; a
// value that is not finite is written as "0", since "nan" or "inf" would read back as an operator.
void write_num(std::string& out, double value);

}  // namespace pdf::interp
