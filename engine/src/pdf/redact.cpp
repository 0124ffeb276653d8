#include "engine/src/pdf/redact.h"

// The redaction driver works in rounds over one vector session. Each round assembles the document
// with every page either edited or placed as a rendered image, verifies the edited pages against the
// input and, when an OCR reader is given, re-reads the image pages; whatever still shows a value
// turns its page into an image (or paints more of an image page) for the next round. A page only
// moves from edited to image, so n pages converge within n + 3 assemblies. A document the object
// model cannot edit, or a run that asks for it, is written page by page as images instead.
// GUARD is held from start to end.

#include <algorithm>
#include <set>

#include "engine/src/pdf/ocr_reread.h"
#include "engine/src/pdf/pdfium.h"
#include "engine/src/pdf/raster.h"
#include "engine/src/pdf/verify.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"

namespace pdf {
namespace {

// An occurrence box is already painted when one of the page's own boxes covers this much of it.
constexpr float COVERED_SHARE = 0.8f;
// Rounds beyond the page count that the driver allows before it gives up.
constexpr std::size_t EXTRA_ROUNDS = 2;

float area(const Rect& r) { return (r.x1 - r.x0) * (r.y1 - r.y0); }

bool covers_most_of(const Rect& big, const Rect& box) {
  const float w = std::min(big.x1, box.x1) - std::max(big.x0, box.x0);
  const float h = std::min(big.y1, box.y1) - std::max(big.y0, box.y0);
  return w > 0 && h > 0 && w * h >= COVERED_SHARE * area(box);
}

// The state of one call.
class Run {
 public:
  Run(const PdfEngine& engine, std::span<const std::uint8_t> bytes, const pdfium::Document& doc,
      std::size_t n, std::span<const PdfRedaction> boxes, const RedactOptions& options,
      std::span<const std::pair<std::string, std::string>> marker, OcrPage* reader,
      const PagesDone::Progress& progress)
      : engine_(engine),
        bytes_(bytes),
        doc_(doc),
        n_(n),
        options_(options),
        marker_(marker),
        reader_(reader),
        tracker_(n, progress),
        scale_(options.raster_dpi / 72.0f),
        by_page_(n),
        forbidden_(forbidden_surfaces(boxes)) {
    for (const PdfRedaction& b : boxes) by_page_[b.page].push_back(b);
    std::vector<std::string> surfaces;
    for (const Forbidden& f : forbidden_) surfaces.push_back(f.surface);
    surfaces_ = std::move(surfaces);
    words_ = options.words;
    kept_places_ = options.kept_places;
    sought_ = forbidden_;
    for (const std::string& v : options.reread_values) {
      const std::string_view value = unicode::trim(v);
      if (!surface::forbiddable(value)) continue;
      if (std::none_of(sought_.begin(), sought_.end(),
                       [&](const Forbidden& f) { return f.surface == value; }))
        sought_.push_back({std::string(value), ""});
    }
    for (const PdfRedaction& b : boxes) {
      if (surface::forbiddable(b.kept)) checked_.push_back(b);
    }
    reread_wanted_ = reader_ != nullptr && (!sought_.empty() || !checked_.empty());
    std::vector<std::string> sought_texts;
    for (const Forbidden& f : sought_) sought_texts.push_back(f.surface);
    spelled_ = spelled::Values(sought_texts);
    std::set<std::size_t> images, outlines;
    for (const PdfRedaction& b : boxes) {
      if (b.image) images.insert(b.page);
      if (b.outline) outlines.insert(b.page);
    }
    image_pages_.assign(images.begin(), images.end());
    outline_pages_.assign(outlines.begin(), outlines.end());
  }

  Result<RedactOutput> redact() {
    if (options_.mode == RedactMode::RasterOnly) return all_raster(vector::Fallback::forced());
    auto session = vector::Session::over(bytes_);
    if (!session) return all_raster(vector::Fallback::document(session.error().message));
    session->take_out_spelled(spelled_);
    windows_.original = session->windows();
    if (session->pages().size() != n_) {
      return all_raster(vector::Fallback::document(
          concat("page count differs between parsers (", session->pages().size(), " vs ", n_, ")")));
    }
    for (const std::size_t p : image_pages_) {
      if (auto done = make_raster(p, vector::Fallback::scanned()); !done)
        return std::unexpected(done.error());
    }
    return rounds(*session);
  }

 private:
  // Page p rendered with its boxes, the places where its own text layer still holds a forbidden
  // value, and `extra` boxes.
  Result<RenderedPage> rasterise(std::size_t p, std::span<const PdfRedaction> extra) {
    auto page = pdfium::Page::load(doc_, p);
    if (!page) return std::unexpected(page.error());
    const std::vector<PdfRedaction>& own = by_page_[p];
    auto found = occurrences_on(*page, p, forbidden_);
    if (!found) return std::unexpected(found.error());
    std::vector<const PdfRedaction*> paint;
    for (const PdfRedaction& b : own) paint.push_back(&b);
    for (const PdfRedaction& o : *found) {
      const bool painted = o.rect.has_area() &&
                           std::any_of(own.begin(), own.end(),
                                       [&](const PdfRedaction& b) { return covers_most_of(b.rect, o.rect); });
      if (!painted) paint.push_back(&o);
    }
    for (const PdfRedaction& e : extra) paint.push_back(&e);
    return render_page(*page, p, paint, scale_);
  }

  std::span<const PdfRedaction> paint_of(std::size_t p) const {
    const auto it = paint_.find(p);
    return it == paint_.end() ? std::span<const PdfRedaction>() : std::span<const PdfRedaction>(it->second);
  }

  // Puts page p in the raster map with its paint boxes, for `why`.
  Result<void> make_raster(std::size_t p, vector::Fallback why) {
    auto rendered = rasterise(p, paint_of(p));
    if (!rendered) return std::unexpected(rendered.error());
    raster_.insert_or_assign(p, raster_page(*rendered));
    fallbacks_.insert_or_assign(p, std::move(why));
    if (!reread_wanted_) tracker_.page(p);
    return {};
  }

  // The placeholders drawn per page: a raster page's own list, an edited page's boxes that count as
  // drawn.
  DrawnMap drawn(const std::set<std::size_t>& edited) const {
    DrawnMap out;
    for (std::size_t p = 0; p < n_; ++p) {
      if (const auto r = raster_.find(p); r != raster_.end()) {
        if (!r->second.placed.empty()) out[p] = r->second.placed;
      } else if (edited.contains(p)) {
        for (const PdfRedaction& b : by_page_[p]) {
          if (counts_as_drawn(b)) out[p].emplace_back(b.rect, b.placeholder);
        }
      }
    }
    return out;
  }

  verify::PageCheck check_of(std::size_t p, bool edited) const {
    verify::PageCheck c;
    if (edited) {
      for (const PdfRedaction& b : by_page_[p]) {
        c.boxes.emplace_back(b.rect, b.placeholder);
        if (counts_as_drawn(b)) c.covered.push_back(b.rect);
      }
    }
    for (const PdfRedaction& b : checked_) {
      if (b.page == p) c.kept.emplace_back(b.rect, b.kept);
    }
    c.values = surfaces_;  // shared by every page's check, not copied
    c.words = words_;
    c.kept_places = kept_places_;
    c.page = p;
    c.edited = edited;
    return c;
  }

  Result<RedactOutput> rounds(const vector::Session& session) {
    for (std::size_t round = 0;; ++round) {
      auto assembly = session.assemble(by_page_, raster_, marker_);
      ++assemblies_;
      if (!assembly) return std::unexpected(pe(concat("vector assembly: ", assembly.error().message)));
      if (!assembly->fallbacks.empty()) {
        for (auto& [p, why] : assembly->fallbacks) {
          if (auto done = make_raster(p, std::move(why)); !done) return std::unexpected(done.error());
        }
      } else if (!assembly->output) {
        return std::unexpected(pe("assembly produced no bytes"));
      } else {
        const std::set<std::size_t> edited(assembly->vector_pages.begin(), assembly->vector_pages.end());
        const std::span<const std::uint8_t> output(
            reinterpret_cast<const std::uint8_t*>(assembly->output->data()), assembly->output->size());
        std::vector<verify::PageCheck> checks;
        for (std::size_t p = 0; p < n_; ++p) {
          if (!raster_.contains(p)) checks.push_back(check_of(p, edited.contains(p)));
        }
        windows_.output.reset();  // each round writes other bytes
        // What no text layer places is read from the content itself.
        vector::ContentSpelling content(output, spelled_);
        auto failures = verify::verify_pages(
            bytes_, output, checks, [&](std::size_t p) { tracker_.page(p); }, WINDOW_PAGES, &windows_,
            [&content](std::size_t p, std::span<const Rect> masks) { return content.page_spells(p, masks); });
        if (!failures) return std::unexpected(failures.error());
        if (!failures->empty()) {
          for (auto& [p, failure] : *failures) {
            const bool shown = std::holds_alternative<verify::ValueReadable>(failure);
            auto why = shown ? vector::Fallback::value_shown() : vector::Fallback::verification(failure);
            if (auto done = make_raster(p, std::move(why)); !done) return std::unexpected(done.error());
          }
        } else {
          if (reader_ == nullptr) return finish(std::move(*assembly->output), edited);
          // Image pages, and edited pages whose outlined text was taken out: read again.
          std::set<std::size_t> reread;
          for (const auto& [p, why] : fallbacks_) {
            if (!clean_.contains(p)) reread.insert(p);
          }
          for (const std::size_t p : outline_pages_) {
            if (!clean_.contains(p)) reread.insert(p);
          }
          const std::vector<std::size_t> pages(reread.begin(), reread.end());
          auto still = engine_.ocr_reread(doc_, output, sought_, checked_, options_.ocr_dpi, drawn(edited),
                                          pages, image_pages_, *reader_, tracker_);
          if (!still) return std::unexpected(still.error());
          if (still->empty()) return finish(std::move(*assembly->output), edited);
          auto painted = paint_reread(std::move(*still), paint_, paint_rounds_);
          if (!painted) return std::unexpected(painted.error());
          for (const std::size_t p : pages) {
            if (std::find(painted->begin(), painted->end(), p) == painted->end()) clean_.insert(p);
          }
          for (const std::size_t p : *painted) {
            auto rendered = rasterise(p, paint_of(p));
            if (!rendered) return std::unexpected(rendered.error());
            raster_.insert_or_assign(p, raster_page(*rendered));
            // An edited page still showing a value is written as an image from now on.
            fallbacks_.try_emplace(p, vector::Fallback::value_shown());
          }
        }
      }
      if (round == n_ + EXTRA_ROUNDS) return std::unexpected(pe("vector assembly did not converge"));
    }
  }

  Result<RedactOutput> finish(std::string bytes, const std::set<std::size_t>& edited) {
    RedactOutput out;
    out.bytes = std::move(bytes);
    for (std::size_t p = 0; p < n_; ++p) {
      const auto f = fallbacks_.find(p);
      out.pages.push_back(f == fallbacks_.end() ? PageMode::vector_page() : PageMode::raster(f->second));
    }
    tracker_.all();
    out.painted = painted_counts(paint_);
    out.placed = placed(drawn(edited));
    out.assemblies = assemblies_;
    out.windows = windows_.output;
    return out;
  }

  Result<RedactOutput> all_raster(const vector::Fallback& why) {
    std::vector<RenderedPage> rendered;
    for (std::size_t p = 0; p < n_; ++p) {
      auto page = rasterise(p, {});
      if (!page) return std::unexpected(page.error());
      rendered.push_back(std::move(*page));
      if (!reread_wanted_) tracker_.page(p);
    }
    std::vector<std::size_t> reread(n_);
    for (std::size_t p = 0; p < n_; ++p) reread[p] = p;
    std::string written;
    for (;;) {
      written = write_pdf(rendered, marker_);
      if (reader_ == nullptr) break;
      DrawnMap labels;
      for (std::size_t p = 0; p < n_; ++p) {
        if (!rendered[p].placed.empty()) labels[p] = rendered[p].placed;
      }
      const std::span<const std::uint8_t> output(reinterpret_cast<const std::uint8_t*>(written.data()),
                                                 written.size());
      auto still = engine_.ocr_reread(doc_, output, sought_, checked_, options_.ocr_dpi, labels, reread,
                                      image_pages_, *reader_, tracker_);
      if (!still) return std::unexpected(still.error());
      if (still->empty()) break;
      auto painted = paint_reread(std::move(*still), paint_, paint_rounds_);
      if (!painted) return std::unexpected(painted.error());
      for (const std::size_t p : *painted) {
        auto page = rasterise(p, paint_of(p));
        if (!page) return std::unexpected(page.error());
        rendered[p] = std::move(*page);
      }
      reread = std::move(*painted);
    }
    tracker_.all();
    RedactOutput out;
    out.bytes = std::move(written);
    DrawnMap labels;
    for (std::size_t p = 0; p < n_; ++p) {
      const bool scanned = std::binary_search(image_pages_.begin(), image_pages_.end(), p);
      out.pages.push_back(PageMode::raster(scanned ? vector::Fallback::scanned() : why));
      if (!rendered[p].placed.empty()) labels[p] = rendered[p].placed;
    }
    out.painted = painted_counts(paint_);
    out.placed = placed(labels);
    return out;
  }

  const PdfEngine& engine_;
  std::span<const std::uint8_t> bytes_;
  const pdfium::Document& doc_;
  std::size_t n_;
  const RedactOptions& options_;
  std::span<const std::pair<std::string, std::string>> marker_;
  OcrPage* reader_;
  PagesDone tracker_;
  float scale_;
  std::vector<std::vector<PdfRedaction>> by_page_;
  std::vector<Forbidden> forbidden_;
  verify::Texts surfaces_, words_, kept_places_;
  std::vector<Forbidden> sought_;  // what the OCR re-read looks for: `forbidden_`, then the further values
  spelled::Values spelled_;        // the texts of `sought_`: the content must not spell them
  std::vector<PdfRedaction> checked_;
  bool reread_wanted_ = false;
  std::vector<std::size_t> image_pages_;
  std::vector<std::size_t> outline_pages_;  // pages with boxes over outlined text
  std::map<std::size_t, vector::RasterPage> raster_;
  std::map<std::size_t, vector::Fallback> fallbacks_;
  PaintMap paint_;
  unsigned paint_rounds_ = 0;
  std::set<std::size_t> clean_;
  std::size_t assemblies_ = 0;
  verify::DocumentWindows windows_;  // the input's, and the output's of the last round verified
};

}  // namespace

std::size_t RedactOutput::raster_pages() const {
  return static_cast<std::size_t>(
      std::count_if(pages.begin(), pages.end(), [](const PageMode& m) { return m.is_raster(); }));
}

std::size_t RedactOutput::vector_pages() const { return pages.size() - raster_pages(); }

std::vector<Placed> placed(const DrawnMap& drawn) {
  std::vector<Placed> out;
  for (const auto& [page, list] : drawn) {
    for (const auto& [rect, text] : list) out.push_back({page, rect, text});
  }
  return out;
}

Result<RedactOutput> PdfEngine::redact_reporting(std::span<const std::uint8_t> bytes,
                                                 std::span<const PdfRedaction> boxes,
                                                 const RedactOptions& options,
                                                 std::span<const std::pair<std::string, std::string>> marker,
                                                 OcrPage* reader, const PagesDone::Progress& progress) const {
  std::lock_guard lock(GUARD);
  auto doc = pdfium::Document::load(bytes);
  if (!doc) return std::unexpected(doc.error());
  const std::size_t n = doc->page_count();
  for (const PdfRedaction& b : boxes) {
    if (b.page >= n) return std::unexpected(PdfError::refused(Refusal::page_out_of_range(b.page + 1, n)));
    if (!b.rect.has_area()) return std::unexpected(PdfError::refused(Refusal::no_position()));
  }
  if (progress) progress(0, n);
  return Run(*this, bytes, *doc, n, boxes, options, marker, reader, progress).redact();
}

}  // namespace pdf
