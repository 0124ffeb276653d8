#include "engine/src/pdf/verify.h"

// Verification reads both documents and walks the checks in order. A document whose checks reach past
// the first window of pages is read a window at a time (`page_window`), as PDFium keeps every page it
// parsed until the document closes; one that cannot be read so is read whole, opened afresh every
// PAGES_PER_OPENING pages, which lets go of part of it. Per page it reads the output's text
// layer once (visible characters for the box tests, the masked page text for the value search), and
// only for edited pages the original's characters (geometry, matched through a hash of
// 2-point cells so that each character looks at nine cells) and both renderings at one pixel per
// point (pixels compared once, outside the padded boxes). The values' search automaton is built once
// per run and reused while consecutive checks carry the same values.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "engine/src/pdf/page_window.h"
#include "engine/src/pdf/pdfium.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"

namespace pdf::verify {
namespace {

// Every rectangle test takes the rectangle widened by this much, in points.
constexpr float WIDEN = 0.01f;
// Side of the cells that index output characters, and how far a character may stand from its place.
constexpr float CELL = 2.0f;
constexpr float IN_PLACE = 0.5f;
// A pixel changed when one of its channels differs by more than this.
constexpr int CHANNEL_THRESHOLD = 40;
// Changed pixels allowed outside the boxes: a thousandth of the page, at least this many.
constexpr std::uint64_t MIN_ALLOWED_PIXELS = 24;
// What a run of masked characters reads as.
constexpr char32_t MASK = 0xFFFC;
// Pages read before a document read whole is opened afresh, which lets go of part of what PDFium
// parsed for them.
constexpr std::size_t PAGES_PER_OPENING = 32768;

bool inside_widened(const Rect& r, float x, float y) {
  return x >= r.x0 - WIDEN && x <= r.x1 + WIDEN && y >= r.y0 - WIDEN && y <= r.y1 + WIDEN;
}

bool is_space(char32_t cp) { return (cp >= 0x09 && cp <= 0x0D) || cp == ' ' || unicode::is_white_space(cp); }

std::string without_white_space(std::string_view text) {
  std::string out;
  for (auto c : unicode::chars(text)) {
    if (!unicode::is_white_space(c.cp)) out.append(text.substr(c.at, c.len));
  }
  return out;
}

// The characters whose centre lies in the widened rectangle, in list order.
std::string read_inside(std::span<const Ch> chars, const Rect& rect) {
  std::string out;
  for (const Ch& c : chars) {
    if (inside_widened(rect, c.cx, c.cy)) unicode::append_utf8(out, c.ch);
  }
  return out;
}

// One character of a text page as the box tests and the value search read it.
struct PageChar {
  char32_t cp = 0;
  Rect box;
  bool visible = false;  // a scalar value that is no white space, with a box with area and an origin
  float ox = 0, oy = 0;
};

// Every character of a text page, read once for all the checks of the page.
std::vector<PageChar> read_page(const pdfium::TextPage& text) {
  const pdfium::Api& f = pdfium::api();
  std::vector<PageChar> out;
  const int n = f.FPDFText_CountChars(text.get());
  out.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const int first = i;
    const char32_t raw = f.FPDFText_GetUnicode(text.get(), i);
    const TextChar c = text_char(text, i, n);
    PageChar pc{c.cp, c.box};
    // A value that is no scalar (a lone surrogate, beyond U+10FFFF) is not visible, not replaced.
    const bool invalid = c.cp == unicode::REPLACEMENT && raw != unicode::REPLACEMENT;
    double x = 0, y = 0;
    if (!invalid && !is_space(c.cp) && c.box.has_area() &&
        f.FPDFText_GetCharOrigin(text.get(), first, &x, &y)) {
      pc.visible = true;
      pc.ox = static_cast<float>(x);
      pc.oy = static_cast<float>(y);
    }
    out.push_back(pc);
  }
  return out;
}

std::vector<Ch> visible_chars(std::span<const PageChar> page) {
  std::vector<Ch> out;
  for (const PageChar& c : page) {
    if (c.visible) out.push_back({c.cp, (c.box.x0 + c.box.x1) / 2, (c.box.y0 + c.box.y1) / 2, c.ox, c.oy});
  }
  return out;
}

// The page text with every character whose centre lies in a mask replaced, one U+FFFC a run.
std::string masked_text(std::span<const PageChar> page, std::span<const Rect> masks) {
  std::string out;
  bool in_run = false;
  for (const PageChar& c : page) {
    const float cx = (c.box.x0 + c.box.x1) / 2, cy = (c.box.y0 + c.box.y1) / 2;
    const bool masked = c.box.has_area() && std::any_of(masks.begin(), masks.end(), [&](const Rect& m) {
                          return inside_widened(m, cx, cy);
                        });
    if (masked) {
      if (!in_run) unicode::append_utf8(out, MASK);
      in_run = true;
    } else {
      unicode::append_utf8(out, c.cp);
      in_run = false;
    }
  }
  return out;
}

// The kept check: a kept text read in its box more often than the placeholders drawn there show it.
bool kept_shown(const PageCheck& check, std::span<const Ch> out) {
  for (const auto& [rect, kept] : check.kept) {
    std::size_t allowed = 0;
    for (const auto& [box, placeholder] : check.boxes) {
      if (box == rect) allowed += surface::find(without_white_space(placeholder), kept).size();
    }
    if (surface::find(read_inside(out, rect), kept).size() > allowed) return true;
  }
  return false;
}

std::optional<VerifyFailure> box_text(const PageCheck& check, std::span<const Ch> out) {
  for (const auto& [rect, placeholder] : check.boxes) {
    const std::string read = without_white_space(read_inside(out, rect));
    if (!without_white_space(placeholder).starts_with(read)) return BoxText{unicode::char_count(read)};
  }
  return std::nullopt;
}

// The values' automaton, rebuilt only when a check carries other values than the one before.
class ValueTerms {
 public:
  const surface::TermSet& for_values(const Texts& values) {
    if (!terms_ || values != values_) {
      values_ = values;
      const std::vector<std::string_view> views(values_.begin(), values_.end());
      terms_.emplace(views);
    }
    return *terms_;
  }

 private:
  Texts values_;
  std::optional<surface::TermSet> terms_;
};

// The boxes whose placeholders are drawn: what they show is not read as the page's own text.
std::vector<Rect> drawn_masks(const PageCheck& check) {
  std::vector<Rect> masks;
  for (const Rect& c : check.covered) {
    const bool drawn = std::any_of(check.boxes.begin(), check.boxes.end(),
                                   [&](const auto& b) { return b.first == c && !b.second.empty(); });
    if (drawn) masks.push_back(c);
  }
  return masks;
}

bool value_readable(const PageCheck& check, std::span<const PageChar> text, ValueTerms& terms) {
  if (check.values.empty()) return false;
  const std::vector<Rect> masks = drawn_masks(check);
  const surface::Haystack hay(masked_text(text, masks));
  const std::vector<std::string_view> places_terms(check.kept_places.begin(), check.kept_places.end());
  surface::WordContext context{hay.places(places_terms), false};
  const auto hits = hay.hits_of(terms.for_values(check.values));
  for (std::size_t v = 0; v < check.values.size(); ++v) {
    if (hits[v].empty()) continue;
    const std::string& value = check.values[v];
    context.no_plurals = std::find(check.words.begin(), check.words.end(), value) != check.words.end();
    if (!hay.words_among(hits[v], value, context).empty()) return true;
  }
  return false;
}

// A 2-point cell of one character.
struct CellKey {
  char32_t ch;
  long long x, y;
  bool operator==(const CellKey&) const = default;
};

struct CellHash {
  std::size_t operator()(const CellKey& k) const {
    std::size_t h = std::hash<long long>()(k.x);
    h = h * 1000003u ^ std::hash<long long>()(k.y);
    return h * 1000003u ^ std::hash<char32_t>()(k.ch);
  }
};

// ⌊v / 2⌋, kept within what a cell index can hold.
long long cell_of(float v) {
  constexpr double LIMIT = 1e15;
  const double c = std::floor(static_cast<double>(v) / CELL);
  if (std::isnan(c)) return 0;
  return static_cast<long long>(std::clamp(c, -LIMIT, LIMIT));
}

std::optional<VerifyFailure> text_moved(const PageCheck& check, std::span<const Ch> orig,
                                        std::span<const Ch> out) {
  std::unordered_map<CellKey, std::vector<std::pair<float, float>>, CellHash> cells;
  for (const Ch& c : out) cells[{c.ch, cell_of(c.ox), cell_of(c.oy)}].emplace_back(c.ox, c.oy);
  std::uint64_t missing = 0, moved = 0;
  for (const Ch& c : orig) {
    const bool meant_to_go = std::any_of(check.boxes.begin(), check.boxes.end(),
                                         [&](const auto& b) { return inside_widened(b.first, c.cx, c.cy); });
    if (meant_to_go) continue;
    const long long x = cell_of(c.ox), y = cell_of(c.oy);
    bool seen = false, in_place = false;
    for (long long dx = -1; dx <= 1 && !in_place; ++dx) {
      for (long long dy = -1; dy <= 1 && !in_place; ++dy) {
        const auto found = cells.find({c.ch, x + dx, y + dy});
        if (found == cells.end()) continue;
        seen = true;
        for (const auto& [ox, oy] : found->second) {
          if (std::abs(ox - c.ox) <= IN_PLACE && std::abs(oy - c.oy) <= IN_PLACE) in_place = true;
        }
      }
    }
    if (in_place) continue;
    ++(seen ? moved : missing);
  }
  if (missing > 0 || moved > 0) return TextMoved{missing, moved};
  return std::nullopt;
}

// Pixel buffers reused by every page of a run.
struct Scratch {
  std::vector<std::uint8_t> original, output, mask;
};

Result<std::optional<VerifyFailure>> pixels_changed(const PageCheck& check, const pdfium::Page& orig_page,
                                                    const pdfium::Page& out_page, Scratch& scratch) {
  auto orig = RenderedBitmap::render(orig_page, check.page, 1.0f, &scratch.original);
  if (!orig) return std::unexpected(orig.error());
  auto out = RenderedBitmap::render(out_page, check.page, 1.0f, &scratch.output);
  if (!out) return std::unexpected(out.error());
  const std::size_t width = orig->width(), height = orig->height();
  if (out->width() != width || out->height() != height) {
    return SizeChanged{width, height, out->width(), out->height()};
  }
  const std::span<const std::uint8_t> a = orig->bytes(), b = out->bytes();
  const std::size_t stride = height == 0 ? 0 : a.size() / height;
  if (stride < 4 * width || b.size() < a.size()) return UnexpectedLayout{};

  std::vector<std::uint8_t>& mask = scratch.mask;
  mask.assign(width * height, 0);
  for (const auto& [rect, placeholder] : check.boxes) {
    auto box = device_box(orig->settings(), orig_page, rect);
    if (!box) return std::unexpected(box.error());
    const long long h = std::max<long long>(static_cast<long long>(box->y1) - box->y0, 1);
    const long long pad_y = (h + 4) / 5 + 2;       // ⌈0.2 h⌉ + 2
    const long long pad_x = (3 * h + 9) / 10 + 2;  // ⌈0.3 h⌉ + 2
    const auto w = static_cast<long long>(width), hh = static_cast<long long>(height);
    const long long r0 = std::max<long long>(box->y0 - pad_y, 0),
                    r1 = std::min<long long>(box->y1 + pad_y, hh);
    const long long c0 = std::max<long long>(box->x0 - pad_x, 0),
                    c1 = std::min<long long>(box->x1 + pad_x, w);
    for (long long r = r0; r < r1; ++r) {
      if (c0 < c1) std::fill(mask.begin() + r * w + c0, mask.begin() + r * w + c1, std::uint8_t{1});
    }
  }
  std::uint64_t changed = 0;
  for (std::size_t r = 0; r < height; ++r) {
    const std::uint8_t* pa = a.data() + r * stride;
    const std::uint8_t* pb = b.data() + r * stride;
    const std::uint8_t* m = mask.data() + r * width;
    if (std::memcmp(pa, pb, 4 * width) == 0) continue;  // most rows of a page are unchanged
    for (std::size_t c = 0; c < width; ++c) {
      if (m[c]) continue;
      const std::uint8_t* x = pa + 4 * c;
      const std::uint8_t* y = pb + 4 * c;
      const int d = std::max({std::abs(x[0] - y[0]), std::abs(x[1] - y[1]), std::abs(x[2] - y[2])});
      if (d > CHANNEL_THRESHOLD) ++changed;
    }
  }
  const std::uint64_t allowed =
      std::max<std::uint64_t>((std::uint64_t{width} * height + 999) / 1000, MIN_ALLOWED_PIXELS);
  if (changed > allowed) return PixelsChanged{changed, allowed};
  return std::optional<VerifyFailure>{};
}

Result<std::optional<VerifyFailure>> check_page(const PageCheck& check, page_window::Pages& orig_doc,
                                                page_window::Pages& out_doc, ValueTerms& terms,
                                                Scratch& scratch, const ContentSearch& spelled) {
  auto out_page = out_doc.page(check.page);
  if (!out_page) return std::unexpected(out_page.error());
  auto text = pdfium::TextPage::load(*out_page);
  if (!text) return std::unexpected(text.error());
  const std::vector<PageChar> read = read_page(*text);
  const std::vector<Ch> out = visible_chars(read);

  if (kept_shown(check, out)) return ValueReadable{};
  if (auto failure = box_text(check, out)) return failure;
  if (value_readable(check, read, terms)) return ValueReadable{};
  if (spelled && spelled(check.page, drawn_masks(check))) return ValueReadable{};
  if (!check.edited) return std::optional<VerifyFailure>{};
  auto orig_page = orig_doc.page(check.page);
  if (!orig_page) return std::unexpected(orig_page.error());
  auto orig = chars_of(*orig_page);
  if (!orig) return std::unexpected(orig.error());
  if (auto failure = text_moved(check, *orig, out)) return failure;
  return pixels_changed(check, *orig_page, *out_page, scratch);
}

}  // namespace

Result<std::vector<Ch>> chars_of(const pdfium::Page& page) {
  auto text = pdfium::TextPage::load(page);
  if (!text) return std::unexpected(text.error());
  return visible_chars(read_page(*text));
}

Result<Failures> verify_pages(std::span<const std::uint8_t> original, std::span<const std::uint8_t> output,
                              std::span<const PageCheck> checks, const std::function<void(std::size_t)>& done,
                              std::size_t window_pages, DocumentWindows* windows,
                              const ContentSearch& spelled) {
  window_pages = std::max<std::size_t>(window_pages, 1);
  std::size_t last = 0;
  for (const PageCheck& check : checks) last = std::max(last, check.page);
  // Windows only pay off for checks past the first window.
  const bool windowed = last >= window_pages;
  DocumentWindows known = windows ? *windows : DocumentWindows{};
  const auto windows_of = [&](std::span<const std::uint8_t> bytes,
                              std::shared_ptr<const page_window::Windows>& w) {
    if (w && !w->fits(bytes)) w.reset();
    if (!windowed || w) return;
    auto read = page_window::Windows::read(bytes);
    w = read ? std::make_shared<const page_window::Windows>(std::move(*read)) : nullptr;
  };
  windows_of(original, known.original);
  windows_of(output, known.output);
  if (windows) *windows = known;
  const std::size_t first = checks.empty() ? 0 : checks.front().page;
  page_window::Pages orig_doc(original, windowed ? known.original : nullptr, window_pages, PAGES_PER_OPENING);
  if (auto started = orig_doc.start(first); !started) return std::unexpected(started.error());
  page_window::Pages out_doc(output, windowed ? known.output : nullptr, window_pages, PAGES_PER_OPENING);
  if (auto started = out_doc.start(first); !started) return std::unexpected(started.error());
  ValueTerms terms;
  Scratch scratch;
  Failures failures;
  for (const PageCheck& check : checks) {
    auto failure = check_page(check, orig_doc, out_doc, terms, scratch, spelled);
    if (!failure) return std::unexpected(failure.error());
    if (*failure) {
      failures.emplace_back(check.page, std::move(**failure));
    } else if (done) {
      done(check.page);
    }
  }
  return failures;
}

}  // namespace pdf::verify
