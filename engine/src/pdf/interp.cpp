#include "engine/src/pdf/interp.h"

// Design: `run` walks the operations of one stream with a `Run` record (its graphics state, its own
// q/Q stack and text matrices) and dispatches on the operator. Operands are taken from the end of
// the list. A form XObject runs as a nested `run` with a fresh `Run`; the nesting is bounded by
// MAX_FORM_DEPTH and the set of forms being drawn, so a form cannot draw itself. Fonts are loaded
// once per key per interpreter, failures included; form contents are decoded once per interpreter.
// qpdf may throw while it resolves objects of a damaged file: each run catches that into an error.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/src/pdf/numbers.h"
#include "engine/src/picture.h"
#include "engine/src/unicode.h"

namespace pdf::interp {

using lexer::Operand;
using lexer::OperandKind;
using lexer::Operation;
using numbers::to_f32;

struct Interpreter::Run {
  StreamKey key;
  std::optional<QPDFObjectHandle> resources;
  GState gs;
  Matrix base;  // the CTM the stream started with: a pattern's space is based on it
  std::vector<GState> saved;
  Matrix tm;
  Matrix tlm;
  std::size_t depth = 0;
  // The path under construction (with `record_fills`): its subpaths so far, whether the current one
  // is open, and whether a clip is set from it.
  std::vector<SubPath> path;
  bool subpath_open = false;
  bool clips = false;
};

namespace {

// Appends an operand of an inline image dictionary in content syntax, strings in hexadecimal.
void write_operand(std::string& out, const Operand& v) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  switch (v.kind) {
    case OperandKind::Null:
      out += "null";
      break;
    case OperandKind::Bool:
      out += v.flag ? "true" : "false";
      break;
    case OperandKind::Number:
      write_num(out, v.number);
      break;
    case OperandKind::Name:
      write_name(out, v.bytes);
      break;
    case OperandKind::String:
      out += '<';
      for (const unsigned char c : v.bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
      }
      out += '>';
      break;
    case OperandKind::Array:
      out += '[';
      for (const Operand& item : v.items) {
        if (out.back() != '[') out += ' ';
        write_operand(out, item);
      }
      out += ']';
      break;
    case OperandKind::Dict:
      out += "<<";
      for (const lexer::DictEntry& e : v.entries) {
        out += ' ';
        write_name(out, e.key);
        out += ' ';
        write_operand(out, e.value);
      }
      out += " >>";
      break;
  }
}

// The edit that takes the text a JPEG inline image's file carries beside its pixels (comments, EXIF,
// XMP, maker segments) out of `stream`, which holds the BI operation `op`: its data, or with a length
// in its dictionary the whole operation; none when there is no such text or the data do not read as
// a JPEG file. The coded pixels stay byte for byte.
std::optional<Scrub> inline_picture_text(const Operation& op, std::string_view stream) {
  if (!op.inline_data || op.operands.size() != 1) return std::nullopt;
  const Operand& dict = op.operands.front();
  const Operand* filter = dict.dict_get("F");
  if (filter == nullptr) filter = dict.dict_get("Filter");
  if (filter != nullptr && filter->is(OperandKind::Array) && filter->items.size() == 1)
    filter = &filter->items.front();
  if (filter == nullptr || !filter->is(OperandKind::Name) ||
      (filter->bytes != "DCT" && filter->bytes != "DCTDecode"))
    return std::nullopt;
  const auto [first, second] = *op.inline_data;
  if (first > second || second > stream.size()) return std::nullopt;
  const std::string_view data = stream.substr(first, second - first);
  auto stripped = picture::strip_metadata(data);
  if (!stripped || stripped->size() == data.size()) return std::nullopt;
  const bool counted = std::any_of(dict.entries.begin(), dict.entries.end(), [](const lexer::DictEntry& e) {
    return e.key == "L" || e.key == "Length";
  });
  if (!counted) return Scrub{std::move(*stripped), first, second, {}};
  Scrub scrub{"BI", op.start, op.end, {}};
  for (const lexer::DictEntry& e : dict.entries) {
    scrub.replacement += ' ';
    write_name(scrub.replacement, e.key);
    scrub.replacement += ' ';
    if (e.key == "L" || e.key == "Length") {
      scrub.replacement += std::to_string(stripped->size());
    } else {
      write_operand(scrub.replacement, e.value);
    }
  }
  scrub.replacement += " ID ";
  scrub.replacement += *stripped;
  scrub.replacement += "\nEI";
  return scrub;
}

error::Error fail(std::string message) { return error::Error::invalid(std::move(message)); }

// The last n operands as numbers, by the numeric operand rule.
template <std::size_t N>
error::Result<std::array<double, N>> numbers_of(const Operation& op) {
  if (op.operands.size() < N) {
    return std::unexpected(
        fail("operator " + op.op + " with " + std::to_string(op.operands.size()) + " operands"));
  }
  std::array<double, N> out{};
  const std::size_t base = op.operands.size() - N;
  for (std::size_t i = 0; i < N; ++i) {
    const Operand& o = op.operands[base + i];
    if (!o.is(OperandKind::Number)) return std::unexpected(fail("non-numeric operand for " + op.op));
    out[i] = o.number;
  }
  return out;
}

const Operand* last(const Operation& op) { return op.operands.empty() ? nullptr : &op.operands.back(); }

// The pieces of a show of one string.
std::vector<Elem> one_piece(const std::string& text) {
  std::vector<Elem> pieces(1);
  pieces[0].value.emplace<0>(text);
  return pieces;
}

Matrix translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }

Point point(double x, double y) { return {to_f32(x), to_f32(y)}; }

std::optional<ObjectId> object_id(QPDFObjectHandle obj) {
  if (!obj.isIndirect()) return std::nullopt;
  const QPDFObjGen og = obj.getObjGen();
  return ObjectId{numbers::saturate<std::uint32_t>(og.getObj()),
                  numbers::saturate<std::uint16_t>(og.getGen())};
}

// An array of exactly `n` elements read as 32-bit floats (non-numbers as 0); none otherwise.
std::optional<std::vector<double>> float_items(std::optional<QPDFObjectHandle> obj, std::size_t n) {
  if (!obj || !obj->isArray() || static_cast<std::size_t>(obj->getArrayNItems()) != n) return std::nullopt;
  std::vector<double> out;
  for (const QPDFObjectHandle& item : obj->getArrayAsVector()) {
    out.push_back(static_cast<double>(to_f32(fonts::number(fonts::deref(item)).value_or(0.0))));
  }
  return out;
}

// Whether a string stands anywhere inside `value` (nesting is walked on a stack of its own).
bool holds_string(const Operand& value) {
  std::vector<const Operand*> stack{&value};
  while (!stack.empty()) {
    const Operand* v = stack.back();
    stack.pop_back();
    if (v->is(OperandKind::String)) return true;
    for (const Operand& item : v->items) stack.push_back(&item);
    for (const lexer::DictEntry& e : v->entries) stack.push_back(&e.value);
  }
  return false;
}

// A PDF text string as UTF-8: UTF-16BE or UTF-8 after their byte-order marks; other bytes taken one
// to a character (the printable ASCII of PDFDocEncoding reads the same).
std::string text_string(std::string_view bytes) {
  std::string out;
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    const std::u16string units = fonts::utf16_units(bytes.substr(2));
    return unicode::utf8_from_utf16(std::span<const char16_t>(units.data(), units.size()));
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  for (const char b : bytes) unicode::append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

// `text` without white space and with the Latin ligatures U+FB00 to U+FB06 written out.
std::string comparable(std::string_view text) {
  static constexpr std::string_view LIGATURES[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  std::string out;
  for (const auto c : unicode::chars(text)) {
    if (unicode::is_white_space(c.cp)) continue;
    if (c.cp >= 0xFB00 && c.cp <= 0xFB06) {
      out += LIGATURES[c.cp - 0xFB00];
    } else {
      out.append(text, c.at, c.len);
    }
  }
  return out;
}

}  // namespace

void Interpreter::begin_marked(const Run& r, const Operation& op) {
  ++marked_level_;
  std::optional<std::string> actual;
  if (op.op == "BDC" && op.operands.size() >= 2) {
    const Operand& props = op.operands[1];
    if (props.is(OperandKind::Dict)) {
      if (const Operand* a = props.dict_get("ActualText"); a && a->is(OperandKind::String))
        actual = text_string(a->bytes);
    } else if (props.is(OperandKind::Name)) {
      if (auto entry = resource(r.resources, "Properties", props.bytes)) {
        if (auto a = fonts::get(*entry, "ActualText"); a && a->isString())
          actual = text_string(a->getStringValue());
      }
    }
  }
  if (!actual) return;
  // An /ActualText inside another is not compared: the outer one stands for both.
  if (actual_) {
    analysis.actual_text_hides = true;
    return;
  }
  actual_ = ActualSpan{std::move(*actual), {}, false, marked_level_};
}

void Interpreter::end_marked() {
  if (marked_level_ == 0) return;
  if (actual_ && actual_->level == marked_level_) {
    // A span that shows no glyph hides none.
    if (actual_->unknown ||
        (!actual_->shown.empty() && comparable(actual_->shown) != comparable(actual_->actual)))
      analysis.actual_text_hides = true;
    actual_.reset();
  }
  --marked_level_;
}

std::optional<Matrix> Matrix::from_operands(const std::vector<lexer::Operand>& operands) {
  if (operands.size() < 6) return std::nullopt;
  double v[6];
  const std::size_t base = operands.size() - 6;
  for (std::size_t i = 0; i < 6; ++i) {
    if (!operands[base + i].is(OperandKind::Number)) return std::nullopt;
    v[i] = operands[base + i].number;
  }
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

Matrix Matrix::then(const Matrix& n) const {
  return {a * n.a + b * n.c, a * n.b + b * n.d,       c * n.a + d * n.c,
          c * n.b + d * n.d, e * n.a + f * n.c + n.e, e * n.b + f * n.d + n.f};
}

Bbox Bbox::transformed(const Matrix& m) const {
  const double xs[4] = {x0, x1, x0, x1};
  const double ys[4] = {y0, y0, y1, y1};
  Bbox out{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 4; ++i) {
    const double x = m.a * xs[i] + m.c * ys[i] + m.e;
    const double y = m.b * xs[i] + m.d * ys[i] + m.f;
    out.x0 = std::min(out.x0, x);
    out.y0 = std::min(out.y0, y);
    out.x1 = std::max(out.x1, x);
    out.y1 = std::max(out.y1, y);
  }
  return out;
}

std::optional<QPDFObjectHandle> Interpreter::resource(const std::optional<QPDFObjectHandle>& resources,
                                                      std::string_view category,
                                                      std::string_view name) const {
  const std::string key = "/" + std::string(name);
  for (const auto* dict : {&resources, &page_resources_}) {
    if (!*dict) continue;
    // qpdf follows reference chains itself (see fonts::deref), so the link budget cannot run out here.
    auto cat = fonts::get(**dict, category);
    if (!cat || !cat->isDictionary() || !cat->hasKey(key)) continue;
    return cat->getKey(key);
  }
  return std::nullopt;
}

void Interpreter::select_font(Run& r, const std::string& name) {
  auto entry = resource(r.resources, "Font", name);
  if (!entry) {
    r.gs.font = nullptr;
    r.gs.font_error = "font resource /" + lexer::lossy(name) + " is missing";
    return;
  }
  FontKey key;
  if (auto id = object_id(*entry)) {
    key.ref = id;
  } else {
    key.name = name;
    key.stream = r.key;
  }
  auto it = fonts_.find(key);
  if (it == fonts_.end()) {
    QPDFObjectHandle dict = fonts::deref(*entry);
    if (dict.isDictionary()) {
      auto loaded = fonts::Font::load(dict);
      if (loaded) {
        it = fonts_.emplace(key, std::make_shared<const fonts::Font>(std::move(*loaded))).first;
      } else {
        it = fonts_.emplace(key, loaded.error().message).first;
      }
    } else {
      it = fonts_.emplace(key, "font resource /" + lexer::lossy(name) + " is not a dictionary").first;
    }
  }
  if (const auto* font = std::get_if<0>(&it->second)) {
    r.gs.font = *font;
    r.gs.font_error.reset();
  } else {
    r.gs.font = nullptr;
    r.gs.font_error = std::get<1>(it->second);
  }
}

void Interpreter::select_gs_font(Run& r, QPDFObjectHandle ref, double size) {
  FontKey key;
  key.ref = object_id(ref);
  auto it = fonts_.find(key);
  if (it == fonts_.end()) {
    QPDFObjectHandle dict = fonts::deref(ref);
    std::variant<std::shared_ptr<const fonts::Font>, std::string> result =
        std::string("ExtGState font is not a dictionary");
    if (dict.isDictionary()) {
      auto loaded = fonts::Font::load(dict);
      if (loaded) {
        result = std::make_shared<const fonts::Font>(std::move(*loaded));
      } else {
        result = loaded.error().message;
      }
    }
    it = fonts_.emplace(key, std::move(result)).first;
  }
  if (const auto* font = std::get_if<0>(&it->second)) {
    r.gs.font = *font;
    r.gs.font_error.reset();
  } else {
    r.gs.font = nullptr;
    r.gs.font_error = std::get<1>(it->second);
  }
  r.gs.font_size = static_cast<double>(to_f32(size));
}

void Interpreter::show(Run& r, const Operation& op, ShowKind kind, std::vector<Elem> pieces,
                       std::optional<std::pair<double, double>> quote_spacing) {
  TextShow s;
  s.kind = kind;
  s.quote_spacing = quote_spacing;
  s.start = op.start;
  s.end = op.end;
  s.stream = r.key;
  s.problem = r.gs.font_error;
  s.font = r.gs.font;
  s.painted = painting_;
  const GState& g = r.gs;
  if (!g.font) {
    if (!s.problem) s.problem = "text shown without a font";
    s.pieces = std::move(pieces);
    analysis.shows.push_back(std::move(s));
    return;
  }
  const fonts::Font& font = *g.font;
  if (font.glyphs_show_text) analysis.glyph_text = true;
  bool one_byte_space = !font.cmap;
  if (font.cmap) {
    for (const cmap::CodeRange& range : font.cmap->codespace) one_byte_space |= range.bytes == 1;
  }
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const Elem& piece = pieces[index];
    if (!piece.is_text()) {
      const double tx = -(piece.adjust() / 1000) * g.font_size * g.horizontal_scaling;
      r.tm = translation(tx, 0).then(r.tm);
      continue;
    }
    const std::vector<fonts::CodeSplit> codes = font.codes(piece.text());
    // Glyphs count against the work budget; once it is spent, the next operation fails the run.
    work_left -= std::min(work_left, codes.size());
    for (const fonts::CodeSplit& c : codes) {
      std::optional<float> w1000 = font.width_1000(c.code);
      if (!w1000 && !s.problem)
        s.problem = "font " + font.name + " has no width for code " + std::to_string(c.code);
      const double w = w1000.value_or(0.0f);
      const bool word = c.len == 1 && c.code == 32 && one_byte_space;
      const double spacing = g.char_spacing + (word ? g.word_spacing : 0.0);
      const Matrix m = r.tm.then(g.ctm);
      const double ox = m.c * g.rise + m.e;
      const double oy = m.d * g.rise + m.f;
      const double adv = g.font_size * g.horizontal_scaling;
      const double ax = m.a * adv, ay = m.b * adv;
      const double ux = m.c * g.font_size, uy = m.d * g.font_size;
      const double lift = (font.ascent + font.descent) / 2000.0;
      const double along = w / 2000;
      const double length = std::hypot(ax, ay);
      Glyph glyph;
      glyph.offset = c.offset;
      glyph.len = c.len;
      glyph.code = c.code;
      glyph.piece = index;
      glyph.centre = point(ox + ux * lift + ax * along, oy + uy * lift + ay * along);
      glyph.origin = point(ox, oy);
      glyph.direction = length > 0 && std::isfinite(length) ? point(ax / length, ay / length) : Point{1, 0};
      glyph.width = to_f32(w);
      glyph.spacing = to_f32(spacing);
      glyph.font_size = to_f32(g.font_size);
      glyph.size = to_f32(std::hypot(ux, uy));
      glyph.flat = !(std::fabs(ax * uy - ay * ux) > 0);
      if (!glyph.flat && font.unread(c.code)) analysis.unread_text = true;
      if (!glyph.flat && painting_) analysis.painted_text = true;
      if (actual_ && !glyph.flat) {
        if (const auto text = font.text_of(c.code)) {
          actual_->shown += *text;
        } else {
          actual_->unknown = true;
        }
      }
      s.glyphs.push_back(glyph);
      const double tx = ((w / 1000) * g.font_size + spacing) * g.horizontal_scaling;
      r.tm = translation(tx, 0).then(r.tm);
    }
  }
  s.pieces = std::move(pieces);
  analysis.shows.push_back(std::move(s));
}

error::Result<void> Interpreter::do_xobject(Run& r, const Operation& op) {
  const Operand* name = last(op);
  if (!name || !name->is(OperandKind::Name)) return std::unexpected(fail("Do without a name"));
  auto entry = resource(r.resources, "XObject", name->bytes);
  if (!entry) return std::unexpected(fail("XObject /" + lexer::lossy(name->bytes) + " is missing"));
  const std::optional<ObjectId> id = object_id(*entry);
  if (!id) return std::unexpected(fail("XObject is not an indirect stream"));
  QPDFObjectHandle stream = fonts::deref(*entry);
  if (!stream.isStream())
    return std::unexpected(fail("XObject /" + lexer::lossy(name->bytes) + " is not a stream"));
  QPDFObjectHandle dict = stream.getDict();
  const auto subtype = fonts::get(dict, "Subtype");
  const std::optional<std::string> kind = subtype ? fonts::name_str(*subtype) : std::nullopt;
  if (kind == "Image") {
    analysis.elems.push_back({Bbox{0, 0, 1, 1}.transformed(r.gs.ctm), std::nullopt, DrawnKind::Image});
    return {};
  }
  if (kind != "Form") return {};

  if (r.depth >= MAX_FORM_DEPTH) return std::unexpected(fail("form XObjects nested too deeply"));
  if (drawing_.contains(*id)) return std::unexpected(fail("form XObject draws itself"));
  Matrix form_matrix;
  if (auto m = float_items(fonts::get(dict, "Matrix"), 6)) {
    form_matrix = {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
  }
  const Matrix ctm = form_matrix.then(r.gs.ctm);
  Bbox box;
  if (auto b = float_items(fonts::get(dict, "BBox"), 4)) {
    const Bbox corners{std::min((*b)[0], (*b)[2]), std::min((*b)[1], (*b)[3]), std::max((*b)[0], (*b)[2]),
                       std::max((*b)[1], (*b)[3])};
    box = corners.transformed(ctm);
  } else {
    constexpr double M = std::numeric_limits<double>::max();
    box = {-M, -M, M, M};
  }
  analysis.elems.push_back({box, id, DrawnKind::Form});
  return run_stream(r, stream, *id, ctm, "form XObject", false);
}

error::Result<void> Interpreter::run_stream(Run& r, QPDFObjectHandle stream, ObjectId id, const Matrix& ctm,
                                            std::string_view what, bool painted) {
  const std::string name(what);
  if (r.depth >= MAX_FORM_DEPTH) return std::unexpected(fail("form XObjects nested too deeply"));
  if (drawing_.contains(id)) return std::unexpected(fail(name + " draws itself"));
  QPDFObjectHandle dict = stream.getDict();
  std::optional<QPDFObjectHandle> resources = r.resources;
  if (auto own = fonts::get(dict, "Resources"); own && own->isDictionary()) resources = own;

  const StreamKey key = StreamKey::of_form(id);
  auto stored = analysis.streams.find(key);
  if (stored == analysis.streams.end()) {
    auto data = fonts::stream_data(stream, stream_limit);
    if (!data) return std::unexpected(fail(name + " content: " + data.error().message));
    stored = analysis.streams.emplace(key, std::move(*data)).first;
    analysis.forms.push_back(id);
  }
  std::vector<std::pair<std::size_t, std::size_t>> comments;
  auto ops = lexer::parse(stored->second, &comments);
  for (const auto& [start, end] : comments) analysis.comments.push_back({" ", start, end, key});
  if (!ops) return std::unexpected(fail(name + " " + std::to_string(id.first) + ": " + ops.error().message));

  GState gs = painted ? GState{} : r.gs;
  gs.ctm = ctm;
  drawing_.insert(id);
  const bool was_painting = painting_;
  painting_ = painting_ || painted;
  auto result = run(key, *ops, resources, std::move(gs), r.depth + 1);
  painting_ = was_painting;
  drawing_.erase(id);
  return result;
}

error::Result<void> Interpreter::run_painted(Run& r, QPDFObjectHandle entry, const Matrix& base,
                                             std::string_view what) {
  const std::optional<ObjectId> id = object_id(entry);
  QPDFObjectHandle stream = fonts::deref(entry);
  // Shading patterns are dictionaries: they draw no text.
  if (!id || !stream.isStream() || painted_.contains(*id)) return {};
  painted_.insert(*id);
  Matrix matrix;
  if (auto m = float_items(fonts::get(stream.getDict(), "Matrix"), 6)) {
    matrix = {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
  }
  analysis.elems.push_back({Bbox{}, id, DrawnKind::Form});
  return run_stream(r, stream, *id, matrix.then(base), what, true);
}

error::Result<void> Interpreter::select_pattern(Run& r, const Operation& op) {
  const Operand* name = last(op);
  if (!name || !name->is(OperandKind::Name)) return {};
  auto entry = resource(r.resources, "Pattern", name->bytes);
  if (!entry) return {};
  return run_painted(r, *entry, r.base, "pattern");
}

error::Result<void> Interpreter::set_soft_mask(Run& r, QPDFObjectHandle gstate) {
  auto mask = fonts::get(gstate, "SMask");
  if (!mask || !mask->isDictionary()) return {};
  return run_painted(r, mask->getKey("/G"), r.gs.ctm, "soft mask group");
}

error::Result<void> Interpreter::run(const StreamKey& key, const std::vector<Operation>& ops,
                                     std::optional<QPDFObjectHandle> resources, GState gs,
                                     std::size_t depth) {
  const Matrix base = gs.ctm;
  Run r{key, std::move(resources), std::move(gs), base, {}, {}, {}, depth, {}, false, false};
  try {
    auto done = run_ops(r, ops);
    // Marked content left open at the end of the page closes there.
    if (depth == 0) {
      while (marked_level_ > 0) end_marked();
    }
    return done;
  } catch (const std::exception& e) {
    return std::unexpected(fail(std::string("object model error: ") + e.what()));
  }
}

error::Result<void> Interpreter::run_ops(Run& r, const std::vector<Operation>& ops) {
  for (const Operation& op : ops) {
    if (work_left == 0) {
      return std::unexpected(
          error::Error{error::ErrorCode::Limit,
                       {},
                       op.start,
                       "content exceeds " + std::to_string(MAX_WORK) + " operations and glyphs"});
    }
    --work_left;
    const std::string& o = op.op;
    const Operand* tail = last(op);
    auto next_line = [&r](double tx, double ty) {
      r.tlm = translation(tx, ty).then(r.tlm);
      r.tm = r.tlm;
    };
    if (record_fills && path_operation(r, op)) continue;
    if (o == "q") {
      r.saved.push_back(r.gs);
    } else if (o == "Q") {
      if (!r.saved.empty()) {
        r.gs = std::move(r.saved.back());
        r.saved.pop_back();
      }
    } else if (o == "cm") {
      auto m = Matrix::from_operands(op.operands);
      if (!m) return std::unexpected(fail("bad cm operands"));
      r.gs.ctm = m->then(r.gs.ctm);
    } else if (o == "gs") {
      if (!tail || !tail->is(OperandKind::Name)) continue;
      auto entry = resource(r.resources, "ExtGState", tail->bytes);
      if (!entry) continue;
      QPDFObjectHandle dict = fonts::deref(*entry);
      if (!dict.isDictionary()) continue;
      if (auto done = set_soft_mask(r, dict); !done) return done;
      auto font = fonts::get(dict, "Font");
      if (!font || !font->isArray() || font->getArrayNItems() < 2) continue;
      const QPDFObjectHandle ref = font->getArrayItem(0);
      const auto size = fonts::number(font->getArrayItem(1));
      if (!size || !ref.isIndirect()) continue;
      select_gs_font(r, ref, *size);
    } else if (o == "BT") {
      r.tm = r.tlm = Matrix{};
    } else if (o == "Tc" || o == "Tw" || o == "Tz" || o == "TL" || o == "Ts") {
      auto n = numbers_of<1>(op);
      if (!n) return std::unexpected(n.error());
      const double v = (*n)[0];
      if (o == "Tc") r.gs.char_spacing = v;
      if (o == "Tw") r.gs.word_spacing = v;
      if (o == "Tz") r.gs.horizontal_scaling = v / 100;
      if (o == "TL") r.gs.leading = v;
      if (o == "Ts") r.gs.rise = v;
    } else if (o == "Td" || o == "TD") {
      auto n = numbers_of<2>(op);
      if (!n) return std::unexpected(n.error());
      if (o == "TD") r.gs.leading = -(*n)[1];
      next_line((*n)[0], (*n)[1]);
    } else if (o == "Tm") {
      auto m = Matrix::from_operands(op.operands);
      if (!m) return std::unexpected(fail("bad Tm operands"));
      r.tm = r.tlm = *m;
    } else if (o == "T*") {
      next_line(0, -r.gs.leading);
    } else if (o == "Tf") {
      auto n = numbers_of<1>(op);
      if (!n) return std::unexpected(n.error());
      if (op.operands.size() < 2 || !op.operands[op.operands.size() - 2].is(OperandKind::Name)) {
        return std::unexpected(fail("Tf without a font name"));
      }
      select_font(r, op.operands[op.operands.size() - 2].bytes);
      r.gs.font_size = (*n)[0];
    } else if (o == "Tj" || o == "'") {
      if (!tail || !tail->is(OperandKind::String)) return std::unexpected(fail(o + " without a string"));
      if (o == "'") next_line(0, -r.gs.leading);
      show(r, op, o == "Tj" ? ShowKind::Tj : ShowKind::Quote, one_piece(tail->bytes), std::nullopt);
    } else if (o == "\"") {
      const std::size_t n = op.operands.size();
      if (n < 3) return std::unexpected(fail("\" with fewer than 3 operands"));
      if (!op.operands[n - 3].is(OperandKind::Number)) return std::unexpected(fail("bad aw"));
      if (!op.operands[n - 2].is(OperandKind::Number)) return std::unexpected(fail("bad ac"));
      if (!tail->is(OperandKind::String)) return std::unexpected(fail("\" without a string"));
      const double aw = op.operands[n - 3].number;
      const double ac = op.operands[n - 2].number;
      r.gs.word_spacing = aw;
      r.gs.char_spacing = ac;
      next_line(0, -r.gs.leading);
      show(r, op, ShowKind::DoubleQuote, one_piece(tail->bytes), std::pair{aw, ac});
    } else if (o == "TJ") {
      if (!tail || !tail->is(OperandKind::Array)) return std::unexpected(fail("TJ without an array"));
      std::vector<Elem> pieces;
      pieces.reserve(tail->items.size());
      for (const Operand& item : tail->items) {
        if (item.is(OperandKind::String)) {
          pieces.push_back(Elem{item.bytes});
        } else if (item.is(OperandKind::Number)) {
          pieces.push_back(Elem{item.number});
        } else {
          return std::unexpected(fail("TJ array with a non string/number element"));
        }
      }
      show(r, op, ShowKind::TJ, std::move(pieces), std::nullopt);
    } else if (o == "Do") {
      if (auto done = do_xobject(r, op); !done) return done;
    } else if (o == "scn" || o == "SCN") {
      if (auto done = select_pattern(r, op); !done) return done;
    } else if (o == "BI") {
      analysis.elems.push_back(
          {Bbox{0, 0, 1, 1}.transformed(r.gs.ctm), std::nullopt, DrawnKind::InlineImage});
      if (const auto stream = analysis.streams.find(r.key); stream != analysis.streams.end()) {
        if (auto scrub = inline_picture_text(op, stream->second)) {
          scrub->stream = r.key;
          analysis.scrubs.push_back(std::move(*scrub));
        }
      }
    } else if (o == "BMC" || o == "BDC") {
      begin_marked(r, op);
    } else if (o == "EMC") {
      end_marked();
    }
    if (o == "BDC" || o == "DP") {
      if (op.operands.size() < 2 || !op.operands[0].is(OperandKind::Name)) continue;
      // An inline property list's texts (an expansion, a private key's) are never drawn.
      if (holds_string(op.operands[1])) {
        Scrub scrub{{}, op.start, op.end, r.key};
        write_name(scrub.replacement, op.operands[0].bytes);
        scrub.replacement += o == "BDC" ? " BMC" : " MP";
        analysis.scrubs.push_back(std::move(scrub));
      }
    }
  }
  return {};
}

bool Interpreter::path_operation(Run& r, const Operation& op) {
  const std::string& o = op.op;
  if (o.empty() || o.size() > 2) return false;
  // A point of the path in page space, added to the current subpath's box.
  const auto add = [&](double x, double y) {
    const Matrix& m = r.gs.ctm;
    const double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
    Bbox& b = r.path.back().bbox;
    b = {std::min(b.x0, px), std::min(b.y0, py), std::max(b.x1, px), std::max(b.y1, py)};
    r.path.back().end = op.end;
  };
  const auto start = [&](double x, double y) {
    r.path.push_back({op.start, op.end, {}});
    constexpr double INF = std::numeric_limits<double>::infinity();
    r.path.back().bbox = {INF, INF, -INF, -INF};
    r.subpath_open = true;
    add(x, y);
  };
  // Numbers as operands; an operation without them leaves the path as it was.
  const auto points = [&](std::size_t n) -> std::optional<std::vector<double>> {
    if (op.operands.size() < n) return std::nullopt;
    std::vector<double> v;
    for (std::size_t i = op.operands.size() - n; i < op.operands.size(); ++i) {
      if (!op.operands[i].is(OperandKind::Number)) return std::nullopt;
      v.push_back(op.operands[i].number);
    }
    return v;
  };
  if (o == "m") {
    if (auto v = points(2)) start((*v)[0], (*v)[1]);
  } else if (o == "l" || o == "c" || o == "v" || o == "y") {
    const std::size_t n = o == "l" ? 2 : o == "c" ? 6 : 4;
    auto v = points(n);
    if (v && r.subpath_open) {
      for (std::size_t i = 0; i + 1 < n; i += 2) add((*v)[i], (*v)[i + 1]);
    }
  } else if (o == "h") {
    if (r.subpath_open) r.path.back().end = op.end;
  } else if (o == "re") {
    if (auto v = points(4)) {
      const auto [x, y, w, h] = std::array{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
      start(x, y);
      add(x + w, y);
      add(x + w, y + h);
      add(x, y + h);
      r.subpath_open = false;
    }
  } else if (o == "W" || o == "W*") {
    r.clips = true;
  } else if (o == "f" || o == "F" || o == "f*" || o == "B" || o == "B*" || o == "b" || o == "b*" ||
             o == "S" || o == "s" || o == "n") {
    const bool fills = o != "S" && o != "s" && o != "n";
    if (fills && !r.path.empty())
      analysis.fills.push_back({std::move(r.path), op.start, op.end, r.clips, r.key});
    r.path.clear();
    r.subpath_open = r.clips = false;
  } else {
    return false;
  }
  return true;
}

void write_name(std::string& out, std::string_view name) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  out += '/';
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = c >= 0x21 && c <= 0x7E && c != '#' && !lexer::is_delimiter(c);
    if (plain) {
      out += ch;
    } else {
      out += '#';
      out += DIGITS[c >> 4];
      out += DIGITS[c & 15];
    }
  }
}

void write_num(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += '0';
    return;
  }
  char buf[400];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  std::string_view s = ec == std::errc() ? std::string_view(buf, static_cast<std::size_t>(ptr - buf)) : "0";
  while (!s.empty() && s.back() == '0') s.remove_suffix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty() || s == "-" || s == "-0") {
    out += '0';
  } else {
    out += s;
  }
}

}  // namespace pdf::interp
