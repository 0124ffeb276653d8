#include "engine/src/pdf/ocr_reread.h"

// The re-read loads the output once and renders each asked-for page once. What OCR reads, without the
// drawn labels, becomes one page text (lines joined by line feeds) searched for every forbidden value:
// whole, or for values longer than 8 characters through windows of two thirds of the value (the
// windows are cut once per call). Independently each checked box is compared with what OCR reads
// around it on the page. Lines involved in a finding become paint boxes, converted from pixels to
// points on the original page; pages without a finding are reported done.

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/src/pdf/pdfium.h"
#include "engine/src/pdf/raster.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"

namespace pdf {
namespace {

// The most pages read by OCR at once.
constexpr std::size_t MAX_READERS = 4;

// Fragments are searched with windows of ⌈2n / 3⌉ characters, never fewer than this.
constexpr std::size_t MIN_WINDOW = 8;

// One forbidden value prepared for searching.
struct Sought {
  std::string_view surface;
  bool short_word = false;
  std::vector<std::string> windows;  // the fragments that count; empty when none is searched
};

// The counting windows of a value: every run of w of its non-white-space characters that holds a
// whole word and is not inside one word (one-word values: every run), when w < n.
std::vector<std::string> windows_of(std::string_view surface) {
  struct Letter {
    std::string_view text;
    std::size_t word;
  };
  std::vector<Letter> letters;
  std::size_t word = 0;
  bool in_word = false;
  for (auto c : unicode::chars(surface)) {
    if (unicode::is_white_space(c.cp)) {
      if (in_word) ++word;
      in_word = false;
      continue;
    }
    in_word = true;
    letters.push_back({surface.substr(c.at, c.len), word});
  }
  const std::size_t n = letters.size();
  const std::size_t words = n == 0 ? 0 : letters.back().word + 1;
  const std::size_t w = std::max((2 * n + 2) / 3, MIN_WINDOW);
  std::vector<std::string> out;
  if (w >= n) return out;
  // first[k], last[k]: the letters of word k.
  std::vector<std::size_t> first(words, n), last(words, 0);
  for (std::size_t i = 0; i < n; ++i) {
    first[letters[i].word] = std::min(first[letters[i].word], i);
    last[letters[i].word] = i;
  }
  for (std::size_t s = 0; s + w <= n; ++s) {
    const std::size_t e = s + w - 1;
    if (words > 1) {
      const bool one_word = letters[s].word == letters[e].word;
      bool holds_word = false;
      for (std::size_t k = 0; k < words && !holds_word; ++k) holds_word = first[k] >= s && last[k] <= e;
      if (one_word || !holds_word) continue;
    }
    std::string text;
    for (std::size_t i = s; i <= e; ++i) text += letters[i].text;
    out.push_back(std::move(text));
  }
  return out;
}

int to_pixel(float v) {
  constexpr double LIMIT = 1 << 30;
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::round(static_cast<double>(v)), -LIMIT, LIMIT));
}

float distance(const OcrPoint& a, const OcrPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The original page, opened on first need with its render settings at the re-read's scale.
struct OriginalPage {
  std::optional<pdfium::Page> page;
  RenderSettings settings;
};

Result<OriginalPage*> open_original(std::optional<OriginalPage>& slot, const pdfium::Document& doc,
                                    std::size_t j, float scale) {
  if (slot) return &*slot;
  auto page = pdfium::Page::load(doc, j);
  if (!page) return std::unexpected(page.error());
  auto settings = render_settings(*page, j, scale);
  if (!settings) return std::unexpected(settings.error());
  slot.emplace();
  slot->page.emplace(std::move(*page));
  slot->settings = *settings;
  return &*slot;
}

// The finding's value: the first found whole wins over pieces found earlier.
struct Found {
  std::string value;
  bool long_piece = false;

  void add(std::string_view surface, bool by_piece) {
    if (value.empty() || (long_piece && !by_piece)) {
      value = surface;
      long_piece = by_piece;
    }
  }
};

using Read = std::expected<std::vector<OcrTextLine>, std::string>;

// Pages read by OCR at once when the reader allows it: each reading also runs threads of its own.
std::size_t reread_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, MAX_READERS);
}

// What OCR reads on each image, one thread per image.
std::vector<Read> read_all(OcrPage& ocr, std::span<const RenderedRgb> images) {
  std::vector<Read> reads(images.size());
  auto read = [&](std::size_t k) {
    try {
      reads[k] = ocr.recognize(images[k].width, images[k].height, images[k].rgb);
    } catch (const std::exception& e) {
      reads[k] = std::unexpected(std::string(e.what()));
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t k = 1; k < images.size(); ++k) {
      try {
        threads.emplace_back(read, k);
      } catch (const std::system_error&) {
        read(k);  // no thread to be had: read here
      }
    }
    if (!images.empty()) read(0);
  }
  return reads;
}

}  // namespace

Result<std::vector<StillRead>> PdfEngine::ocr_reread(
    const pdfium::Document& original, std::span<const std::uint8_t> output,
    std::span<const Forbidden> forbidden, std::span<const PdfRedaction> redactions, float dpi,
    const DrawnMap& drawn, std::span<const std::size_t> pages, std::span<const std::size_t> scanned,
    OcrPage& ocr, PagesDone& progress) const {
  std::vector<StillRead> out;
  if ((forbidden.empty() && redactions.empty()) || pages.empty()) return out;
  auto doc = pdfium::Document::load(output);
  if (!doc) return std::unexpected(doc.error());
  const float scale = dpi / 72.0f;
  std::vector<Sought> sought;
  for (const Forbidden& f : forbidden) {
    if (!surface::forbiddable(f.surface)) continue;
    const bool short_word = surface::is_short_word(f.surface);
    sought.push_back(
        {f.surface, short_word, short_word ? std::vector<std::string>{} : windows_of(f.surface)});
  }

  // One page's check, on its image and what OCR read there.
  auto check = [&](std::size_t j, const pdfium::Page& page, const RenderedRgb& image,
                   const std::vector<OcrTextLine>& lines) -> Result<void> {
    std::vector<OcrLabel> labels;
    if (const auto d = drawn.find(j); d != drawn.end()) {
      for (const auto& [rect, text] : d->second) {
        auto box = device_box(image.settings, page, rect);
        if (!box) return std::unexpected(box.error());
        labels.push_back({static_cast<float>(box->x0) - 1, static_cast<float>(box->y0) - 1,
                          static_cast<float>(box->x1) + 1, static_cast<float>(box->y1) + 1, text});
      }
    }
    std::vector<std::string> texts;
    if (labels.empty()) {
      for (const OcrTextLine& l : lines) texts.push_back(l.text);
    } else {
      texts = ocr_lines_without(lines, labels);
    }
    std::string joined;
    std::vector<surface::Range> line_ranges;
    for (std::size_t l = 0; l < texts.size(); ++l) {
      if (l > 0) joined += '\n';
      line_ranges.emplace_back(joined.size(), joined.size() + texts[l].size());
      joined += texts[l];
    }
    const surface::Haystack hay(std::move(joined));

    std::set<std::size_t> to_paint;
    auto paint_lines_over = [&](const std::vector<surface::Hit>& hits) {
      for (const surface::Hit& h : hits) {
        for (std::size_t l = 0; l < line_ranges.size(); ++l) {
          if (line_ranges[l].first < h.end && h.start < line_ranges[l].second) to_paint.insert(l);
        }
      }
    };
    Found found;
    for (const Sought& s : sought) {
      std::vector<surface::Hit> hits = hay.hits(s.surface);
      bool by_piece = false;
      if (hits.empty()) {
        if (s.short_word) continue;
        for (const std::string& window : s.windows) {
          const auto more = hay.hits(window);
          hits.insert(hits.end(), more.begin(), more.end());
        }
        if (hits.empty()) continue;
        by_piece = true;
      }
      found.add(s.surface, by_piece);
      paint_lines_over(hits);
    }

    // Kept texts read around their boxes more often than their placeholders show them.
    std::optional<OriginalPage> orig;
    std::optional<std::string> region_value;
    std::vector<std::vector<OcrCharCentre>> centres;
    for (const PdfRedaction& r : redactions) {
      if (r.page != j) continue;
      auto opened = open_original(orig, original, j, scale);
      if (!opened) return std::unexpected(opened.error());
      auto box = device_box((*opened)->settings, *(*opened)->page, r.rect);
      if (!box) return std::unexpected(box.error());
      if (centres.empty()) {
        for (const OcrTextLine& l : lines) centres.push_back(ocr_char_centres(l));
      }
      std::string region;
      std::vector<std::size_t> remembered;
      for (std::size_t l = 0; l < lines.size(); ++l) {
        const float h = distance(lines[l].corners[0], lines[l].corners[3]) / 4;
        std::string piece;
        for (const OcrCharCentre& c : centres[l]) {
          if (c.x >= box->x0 - h && c.x <= box->x1 + h && c.y >= box->y0 - h && c.y <= box->y1 + h)
            piece += c.text;
        }
        if (piece.empty()) continue;
        if (!region.empty()) region += '\n';
        region += piece;
        remembered.push_back(l);
      }
      if (region.empty()) continue;
      if (surface::find(region, r.kept).size() > surface::find(r.placeholder, r.kept).size()) {
        to_paint.insert(remembered.begin(), remembered.end());
        if (!region_value) region_value = r.kept;
      }
    }

    if (found.value.empty() && region_value) found.value = *region_value;
    if (found.value.empty()) {
      progress.page(j);
      return {};
    }
    auto opened = open_original(orig, original, j, scale);
    if (!opened) return std::unexpected(opened.error());
    const pdfium::Page& orig_page = *(*opened)->page;
    StillRead still;
    still.page = j;
    for (const std::size_t l : to_paint) {
      Rect box;
      for (std::size_t k = 0; k < 4; ++k) {
        const OcrPoint& p = lines[l].corners[k];
        auto pt = device_to_page((*opened)->settings, orig_page, to_pixel(p.x), to_pixel(p.y));
        if (!pt) return std::unexpected(pt.error());
        const auto x = static_cast<float>(pt->first), y = static_cast<float>(pt->second);
        box = k == 0
                  ? Rect{x, y, x, y}
                  : Rect{std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
      }
      if (box.has_area()) still.boxes.push_back(box);
    }
    const bool scan = std::find(scanned.begin(), scanned.end(), j) != scanned.end();
    bool in_image = false;
    if (!scan) {
      auto text = pdfium::TextPage::load(orig_page);
      if (!text) return std::unexpected(text.error());
      in_image = !surface::Haystack(page_text(*text)).shows(found.value);
    }
    still.refusal = Refusal::still_readable(j + 1, scan, found.long_piece,
                                            surface::is_common_word(found.value), in_image);
    out.push_back(std::move(still));
    return {};
  };

  // Pages are rendered in turn (the PDF engine is single-threaded) and read by OCR together, as many
  // at once as the reader allows; they are checked in their order, so the result never depends on it.
  const std::size_t batch = ocr.concurrent() ? reread_threads() : 1;
  for (std::size_t at = 0; at < pages.size(); at += batch) {
    const std::span<const std::size_t> some = pages.subspan(at, std::min(batch, pages.size() - at));
    std::vector<pdfium::Page> loaded;
    loaded.reserve(some.size());
    std::vector<RenderedRgb> images;
    for (const std::size_t j : some) {
      auto page = pdfium::Page::load(*doc, j);
      if (!page) return std::unexpected(page.error());
      auto image = render_rgb(*page, j, scale);
      if (!image) return std::unexpected(image.error());
      loaded.push_back(std::move(*page));
      images.push_back(std::move(*image));
    }
    const std::vector<Read> reads = read_all(ocr, images);
    for (std::size_t k = 0; k < some.size(); ++k) {
      if (!reads[k]) return std::unexpected(PdfError::ocr(reads[k].error(), some[k] + 1, true));
      if (auto done = check(some[k], loaded[k], images[k], *reads[k]); !done)
        return std::unexpected(done.error());
    }
  }
  return out;
}

Result<std::vector<std::size_t>> paint_reread(std::vector<StillRead> findings, PaintMap& paint,
                                              unsigned& rounds) {
  std::vector<std::size_t> pages;
  if (findings.empty()) return pages;
  const bool unplaceable =
      std::any_of(findings.begin(), findings.end(), [](const StillRead& f) { return f.boxes.empty(); });
  if (rounds >= MAX_PAINT_ROUNDS || unplaceable)
    return std::unexpected(PdfError::refused(findings.front().refusal));
  ++rounds;
  for (StillRead& f : findings) {
    std::vector<PdfRedaction>& list = paint[f.page];
    for (const Rect& box : f.boxes) list.push_back({"", "", "", f.page, box, true});
    pages.push_back(f.page);
  }
  return pages;
}

std::vector<std::pair<std::size_t, std::size_t>> painted_counts(const PaintMap& paint) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& [page, boxes] : paint) {
    if (!boxes.empty()) out.emplace_back(page, boxes.size());
  }
  return out;
}

}  // namespace pdf
