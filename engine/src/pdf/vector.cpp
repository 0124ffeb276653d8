#include "engine/src/pdf/vector.h"

// Design: a page edit reads the page's content streams into one buffer, runs the interpreter over it
// in page space and decides per glyph whether a box covers it. Every text-showing operation with a
// covered glyph is replaced by a rewritten TJ whose kerning numbers stand in for the removed glyphs,
// so the text after them keeps its place; marked-content spans that carry text become plain BMC.
// The edits are byte-range splices on the decoded streams (never a re-serialisation); a form
// XObject is edited in place only when nothing else draws it. The page then gets "q", its body,
// "Q" and the overlay of white boxes as four new content streams (vector_page.cpp).

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/src/pdf/fonts.h"
#include "engine/src/pdf/interp.h"
#include "engine/src/pdf/lexer.h"
#include "engine/src/pdf/numbers.h"
#include "engine/src/pdf/page_window.h"
#include "engine/src/pdf/placeholder.h"
#include "engine/src/pdf/vector_page.h"
#include "engine/src/report_docx.h"

namespace pdf::vector {
namespace {

using OH = QPDFObjectHandle;
using interp::StreamKey;

constexpr std::string_view ENCRYPTED = "encrypted document (a password is required)";
// Decoded content of one page, all its content streams joined.
constexpr std::size_t MAX_PAGE_CONTENT = fonts::MAX_DECODED_STREAM;

std::string number_text(std::uint32_t n) { return std::to_string(n); }

// Parses `bytes` into `q`, refusing encrypted input.
error::Result<void> parse_into(QPDF& q, std::string_view bytes) {
  q.setSuppressWarnings(true);
  try {
    q.processMemoryFile("input", bytes.data(), bytes.size());
    if (q.isEncrypted() || q.getTrailer().getKey("/Encrypt").isDictionary())
      return std::unexpected(error::Error::invalid(std::string(ENCRYPTED)));
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password)
      return std::unexpected(error::Error::invalid(std::string(ENCRYPTED)));
    return std::unexpected(error::Error::invalid(std::string("qpdf: ") + e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(error::Error::invalid(std::string("qpdf: ") + e.what()));
  }
  return {};
}

// The page objects in page-tree order.
error::Result<std::vector<ObjectId>> page_ids(QPDF& q) {
  std::vector<ObjectId> out;
  try {
    for (OH page : q.getAllPages()) out.push_back(id_of(page));
  } catch (const std::exception& e) {
    return std::unexpected(error::Error::invalid(std::string("qpdf: ") + e.what()));
  }
  return out;
}

// Calls visit(category, entry, dict) for every entry that a resource dictionary reaches (XObjects
// with their own resources, patterns, fonts, graphics states and their soft masks' groups, category
// "/SMask", at any depth; an indirect entry once), `dict` being the entry's dictionary; stops and
// returns true as soon as visit does.
template <typename Visit>
bool walk_from(OH resources, Visit visit) {
  std::set<QPDFObjGen> visited;
  std::vector<OH> stack{std::move(resources)};
  while (!stack.empty()) {
    OH resources = std::move(stack.back());
    stack.pop_back();
    if (!resources.isDictionary()) continue;
    for (const char* category : {"/XObject", "/Pattern", "/Font", "/ExtGState"}) {
      OH entries = resources.getKey(category);
      if (!entries.isDictionary()) continue;
      for (auto [name, entry] : entries.getDictAsMap()) {
        if (entry.isIndirect() && !visited.insert(entry.getObjGen()).second) continue;
        OH dict = entry.isStream() ? entry.getDict() : entry;
        if (!dict.isDictionary()) continue;
        if (visit(std::string_view(category), entry, dict)) return true;
        stack.push_back(dict.getKey("/Resources"));
        // A soft mask's group is a form drawn into the mask.
        OH group = category == std::string_view("/ExtGState") && dict.getKey("/SMask").isDictionary()
                       ? dict.getKey("/SMask").getKey("/G")
                       : OH::newNull();
        if (!group.isStream() || (group.isIndirect() && !visited.insert(group.getObjGen()).second)) continue;
        if (visit(std::string_view("/SMask"), group, group.getDict())) return true;
        stack.push_back(group.getDict().getKey("/Resources"));
      }
    }
  }
  return false;
}

// `walk_from` the page's resources.
template <typename Visit>
bool walk_reach(QPDF& doc, ObjectId page, Visit visit) {
  auto resources = inherited(doc, page, "Resources");
  return resources && walk_from(*resources, visit);
}

// For every object that a page's resources reach, how many pages reach it: shared or inherited
// resource dictionaries share what they hold.
std::map<ObjectId, std::uint64_t> count_reach(QPDF& doc, std::span<const ObjectId> pages) {
  std::map<ObjectId, std::uint64_t> out;
  for (const ObjectId& page : pages) {
    walk_reach(doc, page, [&out](std::string_view, OH entry, OH) {
      if (entry.isIndirect()) ++out[id_of(entry)];
      return false;
    });
  }
  return out;
}

// ---- glyph test, box rotation, TJ rewriting ----

bool covers(const PdfRedaction& box, const interp::Glyph& g) {
  const double size = std::fabs(static_cast<double>(g.size));
  const double x0 = box.rect.x0, y0 = box.rect.y0, x1 = box.rect.x1, y1 = box.rect.y1;
  const double pad = 0.02 * size + 0.1;
  const double cx = g.centre.x, cy = g.centre.y, oy = g.origin.y;
  if (!(x0 - pad <= cx && cx <= x1 + pad)) return false;
  return (y0 - 0.05 * size <= cy && cy <= y1 + 0.05 * size) ||
         (y0 - 0.35 * size <= oy && oy <= y1 - 0.05 * size);
}

// ---- outlined text under boxes ----

// A filled subpath that a box over outlined text takes: its centre in the box (with the glyph test's
// slack), and all of it within half the box's height of the box, so that a shape reaching far out of
// the box (a frame, a banner behind the text) stays.
bool takes(const Rect& box, const interp::Bbox& s) {
  const double h = static_cast<double>(box.y1) - box.y0;
  const double pad = 0.02 * h + 0.1, reach = 0.5 * h;
  const double cx = (s.x0 + s.x1) / 2, cy = (s.y0 + s.y1) / 2;
  return box.x0 - pad <= cx && cx <= box.x1 + pad && box.y0 - pad <= cy && cy <= box.y1 + pad &&
         s.x0 >= box.x0 - reach && s.x1 <= box.x1 + reach && s.y0 >= box.y0 - reach && s.y1 <= box.y1 + reach;
}

bool within(const interp::Bbox& in, const interp::Bbox& out) {
  return in.x0 >= out.x0 && in.x1 <= out.x1 && in.y0 >= out.y0 && in.y1 <= out.y1;
}

// An edit of one stream, as `Splice` with the stream it applies to.
struct StreamSplice {
  std::string replacement;
  std::size_t start = 0, end = 0;
  StreamKey stream;
};

// The edits that take out of the content every filled subpath a box over outlined text takes (with
// the subpaths after it inside it: a letter's counters), and a painting operation left
// with no subpath. A path that also sets a clip is not edited: the page is not edited as vector
// content ("outlined text under a box sets a clip").
std::expected<std::vector<StreamSplice>, Fallback> cut_outlines(std::span<const interp::Fill> fills,
                                                                std::span<const PdfRedaction> boxes) {
  std::vector<StreamSplice> out;
  // A form drawn twice reports its paths twice.
  std::set<std::pair<StreamKey, std::size_t>> seen;
  for (const interp::Fill& fill : fills) {
    if (!seen.emplace(fill.stream, fill.paint_start).second) continue;
    std::vector<bool> taken(fill.subpaths.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < fill.subpaths.size(); ++i) {
      for (const PdfRedaction& b : boxes) {
        if (b.outline && takes(b.rect, fill.subpaths[i].bbox)) {
          taken[i] = any = true;
          break;
        }
      }
    }
    if (!any) continue;
    if (fill.clips) return std::unexpected(Fallback::content("outlined text under a box sets a clip"));
    // A counter follows its letter's outer subpath and lies inside it.
    std::size_t outer = 0;
    for (std::size_t i = 1; i < fill.subpaths.size(); ++i) {
      if (within(fill.subpaths[i].bbox, fill.subpaths[outer].bbox)) {
        taken[i] = taken[i] || taken[outer];
      } else {
        outer = i;
      }
    }
    bool all = true;
    for (std::size_t i = 0; i < fill.subpaths.size(); ++i) {
      if (taken[i]) {
        out.push_back({"", fill.subpaths[i].start, fill.subpaths[i].end, fill.stream});
      } else {
        all = false;
      }
    }
    if (all) out.push_back({"", fill.paint_start, fill.paint_end, fill.stream});
  }
  return out;
}

// The boxes that may cover a glyph, found by the bands of the page that the boxes and the glyph's
// centre and baseline stand in: on a page of many boxes each glyph is tested against the boxes of its
// bands, not against all. Every box that `covers` a glyph is among them (some more than once).
class BoxBands {
 public:
  explicit BoxBands(std::span<const PdfRedaction> boxes) : count_(boxes.size()) {
    constexpr std::size_t INDEXED = 32;  // fewer boxes are all tested
    if (boxes.size() < INDEXED) return;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const PdfRedaction& b : boxes) {
      if (!std::isfinite(b.rect.y0) || !std::isfinite(b.rect.y1)) return;
      lo = std::min({lo, static_cast<double>(b.rect.y0), static_cast<double>(b.rect.y1)});
      hi = std::max({hi, static_cast<double>(b.rect.y0), static_cast<double>(b.rect.y1)});
    }
    if (!(hi > lo)) return;
    lo_ = lo;
    step_ = (hi - lo) / static_cast<double>(boxes.size());
    bands_.resize(boxes.size());
    constexpr std::size_t MAX_SPAN = 64;  // a box over more bands is tested for every glyph
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      const std::size_t r0 = band(std::min(boxes[b].rect.y0, boxes[b].rect.y1));
      const std::size_t r1 = band(std::max(boxes[b].rect.y0, boxes[b].rect.y1));
      if (r1 - r0 > MAX_SPAN) {
        wide_.push_back(b);
        continue;
      }
      for (std::size_t r = r0; r <= r1; ++r) bands_[r].push_back(b);
    }
  }

  template <typename F>
  void each(const interp::Glyph& g, F&& f) const {
    const double size = std::fabs(static_cast<double>(g.size));
    // The heights a covering box reaches into, from both tests of `covers`.
    const double cy = g.centre.y, oy = g.origin.y;
    // A margin over rounding: the query may take in more boxes than cover, never fewer.
    const double margin = 0.01 + 1e-9 * (std::fabs(cy) + std::fabs(oy) + size);
    const double ylo = std::min(cy - 0.05 * size, oy + 0.05 * size) - margin;
    const double yhi = std::max(cy + 0.05 * size, oy + 0.35 * size) + margin;
    if (bands_.empty() || !std::isfinite(ylo) || !std::isfinite(yhi)) {
      for (std::size_t b = 0; b < count_; ++b) f(b);
      return;
    }
    for (const std::size_t b : wide_) f(b);
    for (std::size_t r = band(ylo), last = band(yhi); r <= last; ++r)
      for (const std::size_t b : bands_[r]) f(b);
  }

 private:
  std::size_t band(double y) const {
    const double at = std::floor((y - lo_) / step_);
    if (!(at > 0)) return 0;
    return std::min(bands_.size() - 1, static_cast<std::size_t>(std::min(at, 1e18)));
  }

  std::size_t count_ = 0;
  double lo_ = 0, step_ = 1;
  std::vector<std::vector<std::size_t>> bands_;
  std::vector<std::size_t> wide_;
};

// The quarter turn nearest to the writing direction: 0, 90, 180 or 270.
int rotation_of(const interp::Glyph& g) {
  const float degrees = std::atan2(g.direction.y, g.direction.x) * 57.29578f;
  const long quarters = std::lround(degrees / 90.0f);
  long r = (quarters * 90) % 360;
  if (r < 0) r += 360;
  return static_cast<int>(r);
}

constexpr char HEX[] = "0123456789ABCDEF";

// The operation `show` rewritten as a TJ without its covered glyphs.
std::string rewrite(const interp::TextShow& show, const std::vector<bool>& covered) {
  std::string out;
  if (show.kind == interp::ShowKind::Quote) {
    out += "T* ";
  } else if (show.kind == interp::ShowKind::DoubleQuote) {
    const auto [aw, ac] = show.quote_spacing.value_or(std::pair<double, double>{0, 0});
    interp::write_num(out, aw);
    out += " Tw ";
    interp::write_num(out, ac);
    out += " Tc T* ";
  }
  out += '[';
  double pending = 0;
  std::string run;
  bool open = false;
  const auto space = [&out] {
    if (out.back() != '[') out += ' ';
  };
  const auto close = [&] {
    if (!open) return;
    out += '<';
    for (const unsigned char c : run) {
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
    out += '>';
    run.clear();
    open = false;
  };
  for (std::size_t p = 0; p < show.pieces.size(); ++p) {
    const interp::Elem& piece = show.pieces[p];
    if (!piece.is_text()) {
      close();
      pending += piece.adjust();
      continue;
    }
    const std::string& text = piece.text();
    for (std::size_t i = 0; i < show.glyphs.size(); ++i) {
      const interp::Glyph& g = show.glyphs[i];
      if (g.piece != p) continue;
      if (covered[i]) {
        close();
        const double spacing = g.font_size != 0 ? static_cast<double>(g.spacing) * 1000.0 / g.font_size : 0.0;
        pending -= static_cast<double>(g.width) + spacing;
        continue;
      }
      if (pending != 0) {
        space();
        interp::write_num(out, pending);
        pending = 0;
      }
      if (!open) {
        space();
        open = true;
      }
      if (g.offset < text.size()) run.append(text, g.offset, std::min(g.len, text.size() - g.offset));
    }
    close();
  }
  if (pending != 0) {
    space();
    interp::write_num(out, pending);
  }
  out += "] TJ";
  return out;
}

// The page's content streams decoded and joined by single line feeds.
std::expected<std::string, Fallback> page_content(OH page) {
  std::vector<OH> streams;
  OH contents = page.getKey("/Contents");
  if (contents.isArray()) {
    streams = contents.getArrayAsVector();
  } else if (!contents.isNull()) {
    streams.push_back(contents);
  }
  std::string buffer;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    OH& s = streams[i];
    const std::uint32_t number = numbers::saturate<std::uint32_t>(s.getObjectID());
    if (!s.isStream())
      return std::unexpected(Fallback::content("content " + number_text(number) + " is not a stream"));
    auto data = fonts::stream_data(s);
    if (!data) {
      return std::unexpected(
          Fallback::content("content stream " + number_text(number) + ": " + data.error().message));
    }
    if (i > 0) buffer += '\n';
    if (data->size() > MAX_PAGE_CONTENT - std::min(MAX_PAGE_CONTENT, buffer.size())) {
      return std::unexpected(
          Fallback::content("page content exceeds " + std::to_string(MAX_PAGE_CONTENT) + " bytes"));
    }
    buffer += *data;
  }
  return buffer;
}

// Steps 1-4 of a page edit: the page's content streams decoded, joined, parsed and run in page
// space by `in`, made here over the page's inherited resources.
std::expected<void, Fallback> interpret_page(QPDF& doc, ObjectId page, OH dict,
                                             std::optional<interp::Interpreter>& in,
                                             bool record_fills = false) {
  auto buffer = page_content(dict);
  if (!buffer) return std::unexpected(buffer.error());
  std::optional<OH> resources = inherited(doc, page, "Resources");
  if (resources && !resources->isDictionary()) resources.reset();
  std::vector<std::pair<std::size_t, std::size_t>> comments;
  auto ops = lexer::parse(*buffer, &comments);
  if (!ops) return std::unexpected(Fallback::content(ops.error().message));
  in.emplace(resources);
  in->record_fills = record_fills;
  for (const auto& [start, end] : comments)
    in->analysis.comments.push_back({" ", start, end, StreamKey::page()});
  in->analysis.streams[StreamKey::page()] = std::move(*buffer);
  if (auto r = in->run(StreamKey::page(), *ops, resources, interp::GState{}, 0); !r)
    return std::unexpected(Fallback::content(r.error().message));
  return {};
}

// The fonts a page's resources reach, through forms, patterns and fonts at any depth, that may draw
// text its text layer does not read: a Type3 font whose glyph procedures show text, and a font with
// codes whose characters cannot be read; `known` keeps each indirect font's answer across pages.
PageGlyphs reaches_hidden_glyphs(QPDF& doc, ObjectId page, std::map<QPDFObjGen, PageGlyphs>& known) {
  PageGlyphs out;
  walk_reach(doc, page, [&](std::string_view category, OH entry, OH dict) {
    if ((category == "/Pattern" && entry.isStream()) || category == "/SMask") out.painted_text = true;
    if (category != "/Font") return false;
    const auto answer = [&dict] {
      auto font = fonts::Font::load(dict);
      if (!font) return PageGlyphs{};
      return PageGlyphs{font->glyphs_show_text, font->unread_codes.any()};
    };
    PageGlyphs font;
    if (!entry.isIndirect()) {
      font = answer();
    } else {
      auto [at, fresh] = known.try_emplace(entry.getObjGen());
      if (fresh) at->second = answer();
      font = at->second;
    }
    out.type3_text |= font.type3_text;
    out.unread_text |= font.unread_text;
    return out.type3_text && out.unread_text && out.painted_text;
  });
  return out;
}

// Whether the page's content, read as bytes (when it cannot be run), spells one of `values`: the page's
// streams and those of the forms, pattern cells and soft mask groups its resources reach, each read
// as codes of every font those resources reach, and byte for byte.
bool raw_content_spells(QPDF& doc, ObjectId page, OH dict, const spelled::Values& values) {
  std::vector<std::string> streams;
  if (auto buffer = page_content(dict)) streams.push_back(std::move(*buffer));
  std::vector<fonts::Font> loaded;
  walk_reach(doc, page, [&](std::string_view category, OH entry, OH d) {
    if (category == "/Font") {
      if (auto f = fonts::Font::load(d)) loaded.push_back(std::move(*f));
    } else if (entry.isStream() &&
               (category != "/XObject" || d.getKey("/Subtype").isNameAndEquals("/Form"))) {
      if (auto data = fonts::stream_data(entry, MAX_PAGE_CONTENT)) streams.push_back(std::move(*data));
    }
    return false;
  });
  return std::any_of(streams.begin(), streams.end(),
                     [&](const std::string& s) { return spelled::in_bytes(s, loaded, values); });
}

}  // namespace

void push_children(OH value, std::vector<OH>& stack) {
  if (value.isStream()) value = value.getDict();
  if (value.isDictionary()) {
    for (const auto& [key, item] : value.getDictAsMap()) stack.push_back(item);
  } else if (value.isArray()) {
    for (OH item : value.getArrayAsVector()) stack.push_back(item);
  }
}

// ---- Fallback ----

std::string_view Fallback::code() const {
  switch (kind) {
    case Kind::Forced:
      return "forced";
    case Kind::Document:
      return "document";
    case Kind::Content:
      return "content";
    case Kind::Font:
      return "font";
    case Kind::Image:
      return "image";
    case Kind::SharedForm:
      return "shared_form";
    case Kind::Verification:
      return "verification";
    case Kind::ValueShown:
      return "value_shown";
    case Kind::Scanned:
      return "scanned";
  }
  return "content";
}

std::string Fallback::label_for(std::string_view style) const {
  const report_docx::FallbackWords words = report_docx::words_for(style).fallback();
  std::string out(words.for_code(code()).value_or(""));
  std::string inner;
  switch (kind) {
    case Kind::Document:
    case Kind::Content:
    case Kind::Font:
      inner = detail;
      break;
    case Kind::Verification:
      inner = words.verify_note(failure);
      break;
    default:
      return out;
  }
  out += words.open_bracket();
  out += inner;
  out += words.close_bracket();
  return out;
}

// ---- splicing ----

error::Result<std::string> splice(std::string_view source, std::span<const Splice> splices) {
  std::vector<const Splice*> order;
  order.reserve(splices.size());
  for (const Splice& s : splices) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(),
                   [](const Splice* a, const Splice* b) { return a->start < b->start; });
  std::string out;
  out.reserve(source.size() + 64);
  std::size_t cursor = 0;
  for (const Splice* s : order) {
    if (s->start < cursor || s->end > source.size() || s->end < s->start)
      return std::unexpected(error::Error::invalid("overlapping or out-of-range edits"));
    out.append(source.substr(cursor, s->start - cursor));
    out += s->replacement;
    cursor = s->end;
  }
  out.append(source.substr(cursor));
  return out;
}

// ---- reference counts ----

std::map<ObjectId, std::uint64_t> count_references(QPDF& doc, bool release) {
  std::map<ObjectId, std::uint64_t> counts;
  std::vector<OH> stack;
  // count_references::walk: a reference counts its target; containers are descended without
  // recursion, since direct values nest as deep as the file makes them.
  const auto drain = [&] {
    while (!stack.empty()) {
      OH value = std::move(stack.back());
      stack.pop_back();
      if (value.isIndirect()) {
        ++counts[id_of(value)];
      } else {
        push_children(value, stack);
      }
    }
  };
  if (release) {
    // Object by object as listed, each let go once read; asking for all objects at once would read
    // them all first.
    for (const auto& [og, entry] : doc.getXRefTable()) {
      push_children(doc.getObject(og), stack);
      drain();
      doc.replaceObject(og, OH::newNull());
    }
  } else {
    for (OH obj : doc.getAllObjects()) {
      push_children(obj, stack);
      drain();
    }
  }
  push_children(doc.getTrailer(), stack);
  drain();
  return counts;
}

// ---- Session ----

error::Result<Session> Session::open(std::span<const std::uint8_t> bytes) {
  return open(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

error::Result<Session> Session::open(std::string_view bytes) {
  auto owned = std::make_unique<const std::string>(bytes);
  const std::string_view in = *owned;
  auto s = over(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
  if (s) s->owned_ = std::move(owned);
  return s;
}

error::Result<Session> Session::over(std::span<const std::uint8_t> bytes) {
  Session s;
  s.bytes_ = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto counted = s.count_in_two_readings(); !counted) return std::unexpected(counted.error());
  if (!s.pages_.empty()) return s;
  QPDF q;
  if (auto r = parse_into(q, s.bytes_); !r) return std::unexpected(r.error());
  auto pages = page_ids(q);
  if (!pages) return std::unexpected(pages.error());
  if (pages->empty()) return std::unexpected(error::Error::invalid("no pages"));
  s.pages_ = std::move(*pages);
  try {
    s.references_ = count_references(q);
    s.reached_ = count_reach(q, s.pages_);
  } catch (const std::exception& e) {
    return std::unexpected(error::Error::invalid(std::string("qpdf: ") + e.what()));
  }
  return s;
}

error::Result<void> Session::parse(QPDF& work) const { return parse_into(work, bytes_); }

error::Result<void> Session::count_in_two_readings() {
  std::map<ObjectId, std::uint64_t> reached;
  std::optional<std::vector<ObjectId>> pages;
  std::optional<page_window::Windows> windows;
  {
    QPDF q;
    if (auto r = parse_into(q, bytes_); !r) return std::unexpected(r.error());
    try {
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size());
      auto walked = page_window::Windows::walk(q, bytes, [&](std::size_t, ObjectId page) {
        walk_reach(q, page, [&reached](std::string_view, OH entry, OH) {
          if (entry.isIndirect()) ++reached[id_of(entry)];
          return false;
        });
      });
      pages = std::move(walked.pages);
      windows = std::move(walked.windows);
    } catch (const std::exception&) {
      pages.reset();
    }
  }
  if (!pages || pages->empty()) return {};
  if (auto kept = page_window::Windows::settled(std::move(windows)))
    windows_ = std::make_shared<const page_window::Windows>(std::move(*kept));
  QPDF q;
  if (auto r = parse_into(q, bytes_); !r) return std::unexpected(r.error());
  try {
    references_ = count_references(q, true);
  } catch (const std::exception&) {
    return {};
  }
  pages_ = std::move(*pages);
  reached_ = std::move(reached);
  return {};
}

error::Result<void> Session::load(QPDF& work) const {
  if (auto r = parse_into(work, bytes_); !r) return r;
  // The page list is built as at open, so that the page tree is repaired the same way.
  auto pages = page_ids(work);
  if (!pages) return std::unexpected(pages.error());
  if (*pages != pages_)
    return std::unexpected(error::Error::invalid("the document parsed differently on a second reading"));
  return {};
}

std::expected<void, Fallback> Session::edit_page(QPDF& work, ObjectId page,
                                                 std::span<const PdfRedaction> boxes,
                                                 const Added& added) const {
  // Glyphs that spell a value are taken out whether a box covers them or not; a page that holds
  // such text and cannot be edited is written as an image even without boxes.
  bool spells = false;
  auto done = [&]() -> std::expected<void, Fallback> {
    try {
      auto dict = page_dict_mut(work, page);
      if (!dict) return std::unexpected(Fallback::content(dict.error().message));

      // 1-4: content, resources, parse, interpret in page space.
      std::optional<interp::Interpreter> run;
      const bool outlines =
          std::any_of(boxes.begin(), boxes.end(), [](const PdfRedaction& b) { return b.outline; });
      if (auto r = interpret_page(work, page, *dict, run, outlines); !r) {
        spells = !spelled_.empty() && raw_content_spells(work, page, *dict, spelled_);
        return std::unexpected(r.error());
      }
      interp::Interpreter& in = *run;
      const interp::Analysis& a = in.analysis;
      const std::vector<std::vector<bool>> spelling = spelled::in_shows(a, spelled_);
      for (std::size_t i = 0; i < a.shows.size(); ++i) {
        const std::vector<bool>& g = spelling[i];
        if (std::find(g.begin(), g.end(), true) == g.end()) continue;
        spells = true;
        if (a.shows[i].problem) return std::unexpected(Fallback::font(*a.shows[i].problem));
      }
      if (a.glyph_text) return std::unexpected(Fallback::glyph_text());
      if (a.unread_text && !boxes.empty()) return std::unexpected(Fallback::unread_text());

      // 5: fonts and images under boxes.
      if (!boxes.empty()) {
        for (const interp::TextShow& s : a.shows) {
          if (s.problem) return std::unexpected(Fallback::font(*s.problem));
        }
        for (const interp::Drawn& d : a.elems) {
          if (d.kind == interp::DrawnKind::Form) continue;
          for (const PdfRedaction& b : boxes) {
            if (b.rect.x0 < d.bbox.x1 && d.bbox.x0 < b.rect.x1 && b.rect.y0 < d.bbox.y1 &&
                d.bbox.y0 < b.rect.y1)
              return std::unexpected(Fallback::image());
          }
        }
      }

      // 6-8: covered glyphs, box rotations, splices.
      std::vector<std::optional<int>> rotations(boxes.size());
      std::map<StreamKey, std::vector<Splice>> splices;
      // Streams losing glyphs; an expansion-text rewrite alone changes nothing drawn.
      std::set<StreamKey> removing;
      const BoxBands bands(boxes);
      // Whether a form is drawn more than once, here or elsewhere.
      const auto shared = [&](const ObjectId& form) {
        const std::size_t drawn = static_cast<std::size_t>(std::count_if(
            a.elems.begin(), a.elems.end(),
            [&](const interp::Drawn& d) { return d.kind == interp::DrawnKind::Form && d.object == form; }));
        const auto refs = references_.find(form);
        const auto reach = reached_.find(form);
        return (refs != references_.end() && refs->second > 1) || drawn > 1 ||
               (reach != reached_.end() && reach->second > 1);
      };
      for (std::size_t si = 0; si < a.shows.size(); ++si) {
        const interp::TextShow& s = a.shows[si];
        std::vector<bool> covered(s.glyphs.size(), false);
        bool any = false, flat = false;
        for (std::size_t i = 0; i < s.glyphs.size(); ++i) {
          const interp::Glyph& g = s.glyphs[i];
          if (spelling[si][i]) covered[i] = any = true;
          // A glyph drawn at no size shows nothing, yet a text reader takes it as it stands; it goes
          // whether a box covers it or not, from a form only when drawn once (another drawing may
          // give it a size). The rewrite keeps the text after it in place only when the font's
          // widths are known.
          if (g.flat && !s.problem && (s.stream.is_page() || !shared(*s.stream.form))) {
            covered[i] = flat = true;
            continue;
          }
          bands.each(g, [&](std::size_t b) {
            if (!covers(boxes[b], g)) return;
            covered[i] = any = true;
            if (!rotations[b]) rotations[b] = rotation_of(g);
          });
        }
        if (any) {
          splices[s.stream].push_back({rewrite(s, covered), s.start, s.end});
          removing.insert(s.stream);
        } else if (flat) {
          splices[s.stream].push_back({rewrite(s, covered), s.start, s.end});
        }
      }
      // Outlined text under its boxes: the shapes go from the content.
      if (outlines) {
        auto cut = cut_outlines(a.fills, boxes);
        if (!cut) return std::unexpected(cut.error());
        for (StreamSplice& c : *cut) {
          removing.insert(c.stream);
          splices[c.stream].push_back({std::move(c.replacement), c.start, c.end});
        }
      }
      // A form drawn more than once reports its rewrites once per drawing.
      std::set<std::pair<StreamKey, std::size_t>> scrubbed;
      for (const interp::Scrub& s : a.scrubs) {
        if (scrubbed.emplace(s.stream, s.start).second)
          splices[s.stream].push_back({s.replacement, s.start, s.end});
      }

      // Comments carry no drawing but any text: each becomes a space unless an edit above already
      // rewrites its bytes (a comment between the operands of a rewritten operator).
      // A form drawn twice reports its comments twice. Edits of one stream never overlap, so the one
      // starting last before a comment's end is the only one that may overlap it.
      std::map<StreamKey, std::map<std::size_t, std::size_t>> taken;
      for (const auto& [key, list] : splices) {
        for (const Splice& s : list) taken[key].emplace(s.start, s.end);
      }
      for (const interp::Scrub& c : a.comments) {
        std::map<std::size_t, std::size_t>& edits = taken[c.stream];
        const auto after = edits.lower_bound(c.end);
        if (after != edits.begin() && std::prev(after)->second > c.start) continue;
        edits.emplace(c.start, c.end);
        splices[c.stream].push_back({c.replacement, c.start, c.end});
      }

      // 9: nothing to do.
      if (splices.empty() && boxes.empty()) return {};

      // 10: a form loses glyphs only when this page alone draws it, once.
      for (const auto& [key, list] : splices) {
        if (key.is_page() || !removing.contains(key)) continue;
        if (shared(*key.form)) return std::unexpected(Fallback::shared_form());
      }

      // 11-12: apply the splices.
      const auto page_source = a.streams.find(StreamKey::page());
      std::string body = page_source != a.streams.end() ? page_source->second : std::string();
      for (const auto& [key, list] : splices) {
        const auto source = a.streams.find(key);
        if (source == a.streams.end()) return std::unexpected(Fallback::content("edited buffer missing"));
        auto edited = splice(source->second, list);
        if (!edited) return std::unexpected(Fallback::content(edited.error().message));
        if (key.is_page()) {
          body = std::move(*edited);
          continue;
        }
        OH form = object_at(work, *key.form);
        if (!form.isStream())
          return std::unexpected(
              Fallback::content("object " + number_text(key.form->first) + " is not a stream"));
        store_compressed(form, *edited);
      }

      // 13-15: resources, overlay, new contents.
      std::vector<std::string_view> placeholders;
      for (const PdfRedaction& b : boxes) placeholders.emplace_back(b.placeholder);
      const FontsUsed used = fonts_used(placeholders);
      std::string cjk_name = "QrvnF", latin_name = "QrvnH";
      if (used.cjk) {
        auto n = ensure_resource(work, page, "Font", "QrvnF", added.cjk_font);
        if (!n) return std::unexpected(Fallback::content(n.error().message));
        cjk_name = std::move(*n);
      }
      if (used.latin) {
        auto n = ensure_resource(work, page, "Font", "QrvnH", added.helvetica);
        if (!n) return std::unexpected(Fallback::content(n.error().message));
        latin_name = std::move(*n);
      }
      auto gs_name = ensure_resource(work, page, "ExtGState", "QrvnGS", added.gstate);
      if (!gs_name) return std::unexpected(Fallback::content(gs_name.error().message));
      const std::string overlay = overlay_ops(work, page, boxes, rotations, latin_name, cjk_name, *gs_name);
      if (auto r = set_page_contents(work, page, body, overlay); !r)
        return std::unexpected(Fallback::content(r.error().message));
      return {};
    } catch (const std::exception& e) {
      return std::unexpected(Fallback::content(std::string("qpdf: ") + e.what()));
    }
  }();
  if (!done && spells) done.error().without_boxes = true;
  return done;
}

PageGlyphs page_glyphs(QPDF& doc, ObjectId page, std::map<QPDFObjGen, PageGlyphs>& known) {
  try {
    const PageGlyphs reached = reaches_hidden_glyphs(doc, page, known);
    if (!reached.type3_text && !reached.unread_text && !reached.painted_text) return {};
    std::optional<interp::Interpreter> in;
    auto dict = page_dict_mut(doc, page);
    // Content that cannot be run may still draw the fonts: its page is listed.
    if (!dict || !interpret_page(doc, page, *dict, in)) return reached;
    const interp::Analysis& a = in->analysis;
    return {reached.type3_text && a.glyph_text, reached.unread_text && a.unread_text,
            reached.painted_text && a.painted_text};
  } catch (const std::exception&) {
    return {true, true, true};
  }
}

bool actual_text_hides(QPDF& doc, ObjectId page) {
  try {
    std::optional<interp::Interpreter> in;
    auto dict = page_dict_mut(doc, page);
    if (!dict || !interpret_page(doc, page, *dict, in)) return true;
    return in->analysis.actual_text_hides;
  } catch (const std::exception&) {
    return true;
  }
}

bool fills_with_image(QPDF& doc, ObjectId page) {
  try {
    return walk_reach(doc, page, [](std::string_view category, OH, OH dict) {
      return category == "/Pattern" &&
             walk_from(dict.getKey("/Resources"), [](std::string_view inner, OH, OH d) {
               return inner == "/XObject" && d.getKey("/Subtype").isNameAndEquals("/Image");
             });
    });
  } catch (const std::exception&) {
    return true;
  }
}

std::optional<std::string> oversized_content(QPDF& doc, ObjectId page, std::size_t index,
                                             std::map<QPDFObjGen, std::size_t>& sizes) {
  // The decoded size of a stream, each indirect one decoded once; none past `limit`.
  const auto size_of = [&sizes](OH stream, std::size_t limit) -> std::optional<std::size_t> {
    if (!stream.isStream()) return 0;
    if (stream.isIndirect())
      if (const auto known = sizes.find(stream.getObjGen()); known != sizes.end())
        return known->second <= limit ? std::optional(known->second) : std::nullopt;
    const auto size = fonts::decoded_size(stream, limit);
    // A stream past one limit is past every later one: the page's content is refused at once.
    if (stream.isIndirect()) sizes.emplace(stream.getObjGen(), size.value_or(fonts::MAX_DECODED_STREAM + 1));
    return size;
  };
  bool found = false;
  try {
    // The page's content streams are joined into one: together they stay within the cap.
    OH dict = object_at(doc, page);
    OH contents = dict.isDictionary() ? dict.getKey("/Contents") : OH::newNull();
    std::size_t left = fonts::MAX_DECODED_STREAM;
    const int count = contents.isArray() ? contents.getArrayNItems() : 1;
    for (int i = 0; i < count && !found; ++i) {
      const auto size = size_of(contents.isArray() ? contents.getArrayItem(i) : contents, left);
      found = !size;
      if (size) left -= *size;
    }
    if (!found)
      found = walk_reach(doc, page, [&size_of](std::string_view category, OH entry, OH dict) {
        return category != "/Font" && !dict.getKey("/Subtype").isNameAndEquals("/Image") &&
               !size_of(entry, fonts::MAX_DECODED_STREAM);
      });
  } catch (const std::exception&) {
    // A page the object model cannot read is left to PDFium, which reports it.
  }
  if (!found) return std::nullopt;
  return "page " + std::to_string(index + 1) + ": content decodes past MAX_DECODED_STREAM (" +
         std::to_string(fonts::MAX_DECODED_STREAM) + " bytes)";
}

GlyphPages glyph_text_pages(QPDF& doc) {
  GlyphPages out;
  auto pages = page_ids(doc);
  if (!pages) return out;
  std::map<QPDFObjGen, PageGlyphs> known;
  for (std::size_t i = 0; i < pages->size(); ++i) out.add(i, page_glyphs(doc, (*pages)[i], known));
  return out;
}

struct ContentSpelling::Parsed {
  QPDF doc;
  std::optional<std::vector<ObjectId>> pages;  // none when the bytes cannot be read
};

ContentSpelling::ContentSpelling(std::span<const std::uint8_t> bytes, spelled::Values values)
    : bytes_(bytes), values_(std::move(values)) {}

ContentSpelling::~ContentSpelling() = default;

bool ContentSpelling::page_spells(std::size_t index, std::span<const Rect> masks) {
  if (values_.empty()) return false;
  try {
    if (!parsed_) {
      parsed_ = std::make_unique<Parsed>();
      const std::string_view in(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
      if (parse_into(parsed_->doc, in)) {
        if (auto pages = page_ids(parsed_->doc)) parsed_->pages = std::move(*pages);
      }
    }
    if (!parsed_->pages || index >= parsed_->pages->size()) return true;
    const ObjectId page = (*parsed_->pages)[index];
    auto dict = page_dict_mut(parsed_->doc, page);
    if (!dict) return true;
    std::optional<interp::Interpreter> in;
    if (!interpret_page(parsed_->doc, page, *dict, in))
      return raw_content_spells(parsed_->doc, page, *dict, values_);
    for (const std::vector<bool>& glyphs : spelled::in_shows(in->analysis, values_, masks)) {
      if (std::find(glyphs.begin(), glyphs.end(), true) != glyphs.end()) return true;
    }
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

std::optional<std::vector<ObjectId>> visit_pages_once(
    QPDF& doc, const std::function<void(std::size_t, ObjectId)>& visit) {
  const auto typed = [](OH dict, const char* type) { return dict.getKey("/Type").isNameAndEquals(type); };
  OH root = doc.getRoot().getKey("/Pages");
  if (!root.isIndirect() || !root.isDictionary() || root.hasKey("/Parent") || !typed(root, "/Pages") ||
      !root.getKey("/Kids").isArray())
    return std::nullopt;
  std::vector<ObjectId> out;
  std::set<ObjectId> seen{id_of(root)};
  // Each level: a node's kids and the next one to read.
  std::vector<std::pair<OH, int>> path{{root.getKey("/Kids"), 0}};
  while (!path.empty()) {
    auto& [kids, next] = path.back();
    if (next >= kids.getArrayNItems()) {
      path.pop_back();
      continue;
    }
    OH kid = kids.getArrayItem(next++);
    if (!kid.isIndirect() || !seen.insert(id_of(kid)).second || !kid.isDictionary()) return std::nullopt;
    if (kid.hasKey("/Kids")) {
      OH more = kid.getKey("/Kids");
      if (!typed(kid, "/Pages") || !more.isArray() || path.size() >= MAX_TREE_LEVELS) return std::nullopt;
      path.emplace_back(more, 0);
      continue;
    }
    if (!typed(kid, "/Page")) return std::nullopt;
    const ObjectId id = id_of(kid);
    visit(out.size(), id);
    out.push_back(id);
    doc.replaceObject(kid.getObjGen(), OH::newNull());
  }
  return out;
}

}  // namespace pdf::vector
