#include "desktop/src/pipeline/refusal.h"

#include <algorithm>
#include <limits>
#include <set>

#include "desktop/src/messages.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"

namespace pipeline {

std::string_view survivor_kind_code(SurvivorKind kind) {
  switch (kind) {
    case SurvivorKind::Kept:
      return "kept";
    case SurvivorKind::Common:
      return "common";
    case SurvivorKind::Placeholder:
      return "placeholder";
    case SurvivorKind::Undetected:
      return "undetected";
    case SurvivorKind::Outside:
      break;
  }
  return "outside";
}

std::vector<SurvivorKind> survivor_kinds(std::span<const rescan::LeakHit> hits) {
  std::set<std::string> enclosed;
  for (const rescan::LeakHit& h : hits)
    if (h.tag == rescan::TAG_ENCLOSED) enclosed.insert(h.digest);
  std::vector<SurvivorKind> out;
  out.reserve(hits.size());
  for (const rescan::LeakHit& h : hits) {
    if (h.tag == rescan::TAG_OUTSIDE_MODEL)
      out.push_back(SurvivorKind::Outside);
    else if (enclosed.contains(h.digest))
      out.push_back(SurvivorKind::Placeholder);
    else if (h.tag != rescan::TAG_IN_KEPT)
      out.push_back(h.common_word ? SurvivorKind::Common : SurvivorKind::Undetected);
    else
      out.push_back(SurvivorKind::Kept);
  }
  return out;
}

SurvivorContext around(std::string_view text, ByteRange range, std::size_t width) {
  SurvivorContext out;
  std::size_t b = range.start;
  for (std::size_t n = 0; n < width && b > 0; ++n) b = unicode::prev_start(text, b);
  out.before = (b > 0 ? "\u2026" : "") + std::string(text.substr(b, range.start - b));
  out.hit = std::string(text.substr(range.start, range.end - range.start));
  std::size_t e = range.end;
  for (std::size_t n = 0; n < width && e < text.size(); ++n)
    e += std::max<std::size_t>(1, unicode::decode_at(text, e).len);
  e = std::min(e, text.size());
  out.after = std::string(text.substr(range.end, e - range.end)) + (e < text.size() ? "\u2026" : "");
  return out;
}

namespace {

messages::PlaceView view_of(const rescan::PackagePlace& place) {
  messages::PlaceView v;
  v.part = place.label;
  v.number = place.number;
  switch (place.holder.kind) {
    case rescan::Holder::Kind::Text:
      v.what = messages::PlaceView::What::Text;
      break;
    case rescan::Holder::Kind::Attr:
      v.what = messages::PlaceView::What::Attribute;
      v.attribute = place.holder.name;
      break;
    case rescan::Holder::Kind::Link:
      v.what = messages::PlaceView::What::Link;
      break;
  }
  v.attachment = place.attachment;
  return v;
}

bool overlaps_any(ByteRange r, std::span<const ByteRange> ranges) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const ByteRange& o) { return r.start < o.end && o.start < r.end; });
}

bool inside_any(ByteRange r, std::span<const ByteRange> ranges) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const ByteRange& o) { return o.start <= r.start && r.end <= o.end; });
}

void add_inside(Survivor& s, const std::string& text) {
  if (s.inside.size() < 3 && std::find(s.inside.begin(), s.inside.end(), text) == s.inside.end())
    s.inside.push_back(text);
}

std::span<const ByteRange> ranges_in(const SurvivorInputs& in, std::uint64_t para) {
  if (para < in.placeholder_ranges.size()) return in.placeholder_ranges[para];
  return {};
}

void fill_holders(Survivor& s, const SurvivorInputs& in) {
  std::span<const std::string> candidates;
  switch (s.kind) {
    case SurvivorKind::Kept:
      candidates = in.kept_texts;
      break;
    case SurvivorKind::Placeholder:
      candidates = in.placeholders;
      break;
    case SurvivorKind::Undetected:
      candidates = in.allow_terms;
      break;
    default:
      return;
  }
  const bool located = s.kind != SurvivorKind::Kept;
  for (const std::string& c : candidates) {
    if (c.empty() || c == s.text) continue;
    if (located) {
      bool stands = false;
      for (std::uint64_t p : s.paras) {
        if (p >= in.rendered.size()) continue;
        const std::string& para = in.rendered[p];
        for (std::size_t at = para.find(c); at != std::string::npos && !stands; at = para.find(c, at + 1))
          stands = !overlaps_any({at, at + c.size()}, ranges_in(in, p));
        if (stands) break;
      }
      if (!stands) continue;
    }
    if (surface::Haystack(c).shows_words(s.text)) add_inside(s, c);
  }
}

void fill_context(Survivor& s, const SurvivorInputs& in, std::uint64_t p) {
  if (p >= in.rendered.size()) return;
  const std::string& para = in.rendered[p];
  const std::span<const ByteRange> inserted = ranges_in(in, p);
  std::vector<ByteRange> found;
  for (const surface::Range& r : surface::Haystack(para).find_words(s.text))
    if (!overlaps_any({r.first, r.second}, inserted)) found.push_back({r.first, r.second});
  if (found.empty()) return;
  const std::vector<ByteRange> held = ranges_of(in.placeholders, para);
  const ByteRange* chosen = nullptr;
  for (const ByteRange& r : found) {
    if (inside_any(r, held) == (s.kind == SurvivorKind::Placeholder)) {
      chosen = &r;
      break;
    }
  }
  s.context = around(para, chosen ? *chosen : found.front(), 14);
}

void fill_at(Survivor& s, const SurvivorInputs& in, std::uint64_t p) {
  if (in.rendered.size() != in.input.size() || p >= in.input.size()) return;
  const std::string& input = in.input[p];
  std::vector<const PlanItem*> items;
  for (const PlanItem& item : in.items)
    if (item.para == p) items.push_back(&item);
  std::optional<ByteRange> place;
  if (s.kind == SurvivorKind::Placeholder) {
    const bool recorded = !ranges_in(in, p).empty();
    for (const PlanItem* item : items) {
      if (!surface::Haystack(item->text).shows_words(s.text)) continue;
      if (recorded) {
        if (!on_boundaries(input, item->range)) continue;
        const std::string_view original =
            std::string_view(input).substr(item->range.start, item->range.end - item->range.start);
        if (!surface::keeps_its_value(item->text, original)) continue;
      }
      place = item->range;
      break;
    }
  }
  if (!place) {
    for (const surface::Range& r : surface::Haystack(input).find_words(s.text)) {
      const ByteRange range{r.first, r.second};
      const bool planned = std::any_of(items.begin(), items.end(), [&](const PlanItem* item) {
        return range.start < item->range.end && item->range.start < range.end;
      });
      if (!planned) {
        place = range;
        break;
      }
    }
  }
  if (!place || !on_boundaries(input, *place)) return;
  SurvivorAt at;
  at.part = p < in.parts.size() ? std::string(in.parts[p]) : "body";
  at.para = p;
  at.char_start = unicode::char_count(std::string_view(input).substr(0, place->start));
  at.char_end = unicode::char_count(std::string_view(input).substr(0, place->end));
  s.at = std::move(at);
}

}  // namespace

std::vector<Survivor> survivors(std::span<const rescan::LeakHit> hits, const SurvivorInputs& in) {
  const std::vector<SurvivorKind> kinds = survivor_kinds(hits);
  std::vector<std::string> digests;
  digests.reserve(in.value_pairs.size());
  for (const ValuePair& v : in.value_pairs) digests.push_back(rescan::digest16(v.first));
  std::vector<Survivor> out;
  for (std::size_t h = 0; h < hits.size(); ++h) {
    const rescan::LeakHit& hit = hits[h];
    const auto pair = std::find(digests.begin(), digests.end(), hit.digest);
    if (pair == digests.end()) continue;
    const ValuePair& value = in.value_pairs[static_cast<std::size_t>(pair - digests.begin())];
    auto s = std::find_if(out.begin(), out.end(),
                          [&](const Survivor& x) { return x.kind == kinds[h] && x.text == value.first; });
    if (s == out.end()) {
      out.push_back({.text = value.first, .label = value.second, .kind = kinds[h]});
      s = out.end() - 1;
    }
    ++s->places;
    if (hit.place) {
      add_inside(*s, messages::package_place(view_of(*hit.place)));
    } else if (std::find(s->paras.begin(), s->paras.end(), hit.paragraph) == s->paras.end()) {
      s->paras.push_back(hit.paragraph);
    }
  }
  for (Survivor& s : out) {
    if (s.kind == SurvivorKind::Outside) continue;
    std::sort(s.paras.begin(), s.paras.end());
    fill_holders(s, in);
    if (s.paras.empty()) continue;
    fill_context(s, in, s.paras.front());
    fill_at(s, in, s.paras.front());
  }
  std::stable_sort(out.begin(), out.end(), [](const Survivor& a, const Survivor& b) {
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t pa = a.paras.empty() ? none : a.paras.front();
    const std::uint64_t pb = b.paras.empty() ? none : b.paras.front();
    return std::pair(a.kind, pa) < std::pair(b.kind, pb);
  });
  return out;
}

std::string leak_example(const rescan::LeakHit& hit) {
  if (hit.place)
    return messages::leak_place_example(messages::package_place(view_of(*hit.place)), hit.label, hit.chars);
  return messages::leak_example(hit.paragraph + 1, hit.label, hit.chars);
}

std::string leak_refusal_message(std::span<const rescan::LeakHit> hits, messages::FileKind file_kind) {
  const std::vector<SurvivorKind> kinds = survivor_kinds(hits);
  std::string sections;
  for (SurvivorKind kind : {SurvivorKind::Kept, SurvivorKind::Common, SurvivorKind::Placeholder,
                            SurvivorKind::Undetected, SurvivorKind::Outside}) {
    std::uint64_t count = 0;
    std::string examples;
    for (std::size_t h = 0; h < hits.size(); ++h) {
      if (kinds[h] != kind) continue;
      if (count < 3) {
        if (count > 0) examples += "; ";
        examples += leak_example(hits[h]);
      }
      ++count;
    }
    if (count == 0) continue;
    switch (kind) {
      case SurvivorKind::Kept:
        sections += messages::leak_inside_kept_span(count, examples);
        break;
      case SurvivorKind::Common:
        sections += messages::leak_common_word(count, examples);
        break;
      case SurvivorKind::Placeholder:
        sections += messages::leak_inside_placeholder(count, examples);
        break;
      case SurvivorKind::Undetected:
        sections += messages::leak_undetected(count, examples);
        break;
      case SurvivorKind::Outside:
        sections += messages::leak_outside_text(count, examples, file_kind);
        break;
    }
  }
  return messages::leak_refusal(hits.size(), sections);
}

std::string leak_refusal_summary(std::size_t hits) {
  std::string out = messages::leak_refusal(hits, "");
  while (!out.empty() &&
         (out.back() == ' ' || out.back() == '\n' || out.back() == '\t' || out.back() == '\r'))
    out.pop_back();
  return out;
}

}  // namespace pipeline
