#include "desktop/src/pipeline/conflicts.h"

// The hits of kinds "kept" and "undetected" that stand in paragraphs are grouped by (kind, value).
// Each group's unreplaced whole-word occurrences are looked up in their paragraphs and given a holder:
// the longest unticked detection around them, else the longest term of the matter's allow list, else
// of the global one. Holders make the conflicts; the plan's items give the replaced example, and a
// trial plan with the detection holders ticked as well shows how a holder reads replaced as a whole.
// Paragraph facts (search view, allow ranges, detections, plan items) are built once per paragraph.

#include <algorithm>
#include <map>

#include "desktop/src/pipeline/detect_doc.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace pipeline {

std::string_view holder_source_code(HolderSource source) {
  switch (source) {
    case HolderSource::Matter:
      return "matter";
    case HolderSource::Global:
      return "global";
    case HolderSource::Unticked:
      return "unticked";
    case HolderSource::Listed:
      break;
  }
  return "listed";
}

namespace {

// The text between two offsets, or "" when it cannot be cut there.
std::string cut(std::string_view text, std::size_t from, std::size_t to) {
  if (!on_boundaries(text, {from, to})) return {};
  return std::string(text.substr(from, to - from));
}

std::uint64_t chars_before(std::string_view text, std::size_t at) {
  return unicode::char_count(text.substr(0, std::min(at, text.size())));
}

std::string simplified(std::string_view text) {
  const zhconv::Simplified view = zhconv::t2s_normalize(text);
  return std::string(view.view());
}

bool contains(ByteRange outer, ByteRange inner) { return outer.start <= inner.start && inner.end <= outer.end; }

struct ValueGroup {
  SurvivorKind kind;
  std::string value;
  std::string label;
  std::vector<std::uint64_t> paras;
};

struct Spot {
  std::string holder;
  std::uint64_t para = 0;
  ByteRange holder_range;
  ByteRange occurrence;
  HolderSource source = HolderSource::Matter;
};

bool allow_listed(HolderSource s) { return s == HolderSource::Matter || s == HolderSource::Global; }

// Facts of one paragraph, made on first use.
struct ParaFacts {
  std::optional<surface::Haystack> haystack;
  std::optional<std::vector<ByteRange>> matter_allow, global_allow;
};

class Paragraphs {
 public:
  explicit Paragraphs(const ConflictRefs& refs) : refs_(refs), facts_(refs.paragraphs.size()) {
    by_para_.resize(refs.paragraphs.size());
    for (std::size_t i = 0; i < refs.detections.size(); ++i)
      if (refs.detections[i].para < by_para_.size()) by_para_[refs.detections[i].para].push_back(i);
  }

  const surface::Haystack& haystack(std::uint64_t p) {
    ParaFacts& f = facts_[p];
    if (!f.haystack) f.haystack.emplace(refs_.paragraphs[p]);
    return *f.haystack;
  }
  const std::vector<ByteRange>& allow(std::uint64_t p, bool matter) {
    ParaFacts& f = facts_[p];
    std::optional<std::vector<ByteRange>>& slot = matter ? f.matter_allow : f.global_allow;
    if (!slot) {
      const lexicon::Lexicon& lex = matter ? refs_.matter : refs_.global;
      // The simplified view keeps every character's byte length: its ranges are the paragraph's.
      const zhconv::Simplified view = zhconv::t2s_normalize(refs_.paragraphs[p]);
      slot.emplace();
      for (const lexicon::Range& r : lex.allow_ranges(view.view())) slot->push_back({r.first, r.second});
    }
    return *slot;
  }
  std::span<const std::size_t> detections(std::uint64_t p) const { return by_para_[p]; }

 private:
  const ConflictRefs& refs_;
  std::vector<ParaFacts> facts_;
  std::vector<std::vector<std::size_t>> by_para_;
};

// The longest allow range around the occurrence, strictly longer, on character boundaries; the later
// one on equal length.
std::optional<ByteRange> allow_holder(std::string_view text, std::span<const ByteRange> ranges, ByteRange occ) {
  std::optional<ByteRange> best;
  for (const ByteRange& r : ranges) {
    if (!contains(r, occ) || r.end - r.start <= occ.end - occ.start || !on_boundaries(text, r)) continue;
    if (!best || r.end - r.start >= best->end - best->start) best = r;
  }
  return best;
}

std::vector<Rewrite> without_values(std::vector<Rewrite> items, std::string_view text,
                                    std::span<const std::string> values) {
  std::erase_if(items, [&](const Rewrite& r) {
    const auto [start, end, _] = r;
    if (!on_boundaries(text, {start, end})) return false;
    const std::string_view original = text.substr(start, end - start);
    return std::find(values.begin(), values.end(), original) != values.end();
  });
  return items;
}

// What a conflict still needs once every conflict is known.
struct Pending {
  std::size_t conflict = 0;
  std::optional<std::size_t> first_replaced;  // index into the plan's items
  // Detection holders: the first spot's place, for the whole-replaced excerpt.
  bool whole = false;
  std::uint64_t para = 0;
  ByteRange holder_range;
  // Allow-list holders reaching every occurrence: the occurrences to replace inside the holder.
  bool inside = false;
  std::vector<ByteRange> occurrences;
};

}  // namespace

Excerpt excerpt(std::string_view text, ByteRange range) {
  if (!on_boundaries(text, range)) return {};
  SurvivorContext c = around(text, range, EXCERPT_WIDTH);
  return {std::move(c.before), std::move(c.hit), std::move(c.after)};
}

Excerpt rewritten(std::string_view text, std::span<const Rewrite> replacements, ByteRange range) {
  std::vector<const Rewrite*> kept;
  for (const Rewrite& r : replacements)
    if (on_boundaries(text, {std::get<0>(r), std::get<1>(r)})) kept.push_back(&r);
  std::stable_sort(kept.begin(), kept.end(), [](const Rewrite* a, const Rewrite* b) {
    return std::pair(std::get<0>(*a), std::get<1>(*a)) < std::pair(std::get<0>(*b), std::get<1>(*b));
  });
  struct Applied {
    std::size_t start, end, new_start, new_end;
  };
  std::vector<Applied> applied;
  std::string out;
  std::size_t pos = 0;
  for (const Rewrite* r : kept) {
    const auto& [start, end, with] = *r;
    if (start < pos) continue;
    out.append(text.substr(pos, start - pos));
    const std::size_t new_start = out.size();
    out += with;
    applied.push_back({start, end, new_start, out.size()});
    pos = end;
  }
  out.append(text.substr(pos));

  auto map = [&](std::size_t x, bool is_end) {
    std::ptrdiff_t shift = 0;
    for (const Applied& a : applied) {
      if (!is_end && a.start <= x && x < a.end) return a.new_start;
      if (is_end && a.start < x && x < a.end) return a.new_end;
      if (a.end <= x)
        shift += static_cast<std::ptrdiff_t>(a.new_end - a.new_start) - static_cast<std::ptrdiff_t>(a.end - a.start);
    }
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) + shift);
  };
  const std::size_t start = map(range.start, false);
  const std::size_t end = std::max(start, map(range.end, true));
  return excerpt(out, {start, end});
}

ConflictResult conflicts(std::span<const rescan::LeakHit> hits, const ConflictRefs& refs, bool aligned,
                         const TrialContext& trial) {
  ConflictResult result;
  if (!aligned) return result;
  const std::span<const std::string> paragraphs = refs.paragraphs;

  // 1-3. Digests, default ticks, kinds.
  std::vector<std::string> digests;
  digests.reserve(refs.terms.size());
  for (const ValuePair& t : refs.terms) digests.push_back(rescan::digest16(t.first));
  const std::set<std::uint64_t> default_ticks = default_selection(refs.detections);
  const std::vector<SurvivorKind> kinds = survivor_kinds(hits);

  // 4. Value groups.
  std::vector<ValueGroup> groups;
  for (std::size_t h = 0; h < hits.size(); ++h) {
    const rescan::LeakHit& hit = hits[h];
    if (hit.place || (kinds[h] != SurvivorKind::Kept && kinds[h] != SurvivorKind::Undetected)) continue;
    const auto term = std::find(digests.begin(), digests.end(), hit.digest);
    if (term == digests.end()) continue;
    const ValuePair& pair = refs.terms[static_cast<std::size_t>(term - digests.begin())];
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const ValueGroup& x) { return x.kind == kinds[h] && x.value == pair.first; });
    if (g == groups.end()) {
      groups.push_back({kinds[h], pair.first, pair.second, {}});
      g = groups.end() - 1;
    }
    if (std::find(g->paras.begin(), g->paras.end(), hit.paragraph) == g->paras.end())
      g->paras.push_back(hit.paragraph);
  }

  Paragraphs facts(refs);
  std::vector<Pending> pending;
  for (ValueGroup& group : groups) {
    // 5. Spots.
    std::sort(group.paras.begin(), group.paras.end());
    bool all_held = true;
    std::vector<Spot> spots;
    for (const std::uint64_t p : group.paras) {
      if (p >= paragraphs.size()) {
        all_held = false;
        continue;
      }
      const std::string& text = paragraphs[p];
      std::vector<ByteRange> occurrences;
      for (const surface::Range& r : facts.haystack(p).find_words(group.value)) {
        const ByteRange occ{r.first, r.second};
        const bool planned = std::any_of(refs.items.begin(), refs.items.end(), [&](const PlanItem& item) {
          return item.para == p && item.range.start < occ.end && occ.start < item.range.end;
        });
        if (!planned) occurrences.push_back(occ);
      }
      if (occurrences.empty()) all_held = false;
      for (const ByteRange& occ : occurrences) {
        const FlatDetection* holder = nullptr;
        for (const std::size_t i : facts.detections(p)) {
          const FlatDetection& d = refs.detections[i];
          const ByteRange range{d.detection.start, d.detection.end};
          if (d.piece || refs.selection.contains(d.index) || !contains(range, occ)) continue;
          if (range == occ && d.detection.text == group.value) continue;
          if (!holder || range.end - range.start >= holder->detection.end - holder->detection.start) holder = &d;
        }
        if (holder) {
          spots.push_back({holder->detection.text, p, {holder->detection.start, holder->detection.end}, occ,
                           default_ticks.contains(holder->index) ? HolderSource::Unticked : HolderSource::Listed});
          continue;
        }
        std::optional<ByteRange> allowed = allow_holder(text, facts.allow(p, true), occ);
        HolderSource source = HolderSource::Matter;
        if (!allowed) {
          allowed = allow_holder(text, facts.allow(p, false), occ);
          source = HolderSource::Global;
        }
        if (!allowed) {
          all_held = false;
          continue;
        }
        spots.push_back({cut(text, allowed->start, allowed->end), p, *allowed, occ, source});
      }
    }
    if (spots.empty()) continue;

    // 6. The group's conflicts.
    if (all_held) result.explained.emplace_back(group.kind, group.value);
    std::vector<std::size_t> replaced_items;
    for (std::size_t i = 0; i < refs.items.size(); ++i) {
      const PlanItem& item = refs.items[i];
      if (item.piece || item.para >= paragraphs.size() || !on_boundaries(paragraphs[item.para], item.range))
        continue;
      if (std::string_view(paragraphs[item.para]).substr(item.range.start, item.range.end - item.range.start) ==
          group.value)
        replaced_items.push_back(i);
    }
    std::optional<ConflictReplaced> replaced;
    std::optional<Excerpt> left;
    std::optional<std::size_t> first_replaced;
    if (!replaced_items.empty()) {
      first_replaced = replaced_items.front();
      const PlanItem& item = refs.items[*first_replaced];
      const std::string& text = paragraphs[item.para];
      const std::vector<Rewrite> items = items_of(refs.items, item.para);
      ConflictReplaced r;
      r.para = item.para;
      r.part = item.para < refs.parts.size() ? std::string(refs.parts[item.para]) : "body";
      r.char_start = chars_before(text, item.range.start);
      r.char_end = chars_before(text, item.range.end);
      r.line = excerpt(text, item.range);
      r.written = rewritten(text, items, item.range);
      replaced = std::move(r);
      const std::string values[] = {group.value};
      left = rewritten(text, without_values(items, text, values), item.range);
    }
    const bool some_text = std::any_of(replaced_items.begin(), replaced_items.end(),
                                       [&](std::size_t i) { return !refs.items[i].text.empty(); });
    const std::string simple_value = simplified(group.value);
    auto reaches = [&](const Spot& s) {
      return simplified(std::string_view(paragraphs[s.para]).substr(s.occurrence.start,
                                                                     s.occurrence.end - s.occurrence.start)) ==
             simple_value;
    };

    // Holder groups in order of their first spot.
    std::vector<std::vector<const Spot*>> holders;
    for (const Spot& s : spots) {
      auto h = std::find_if(holders.begin(), holders.end(), [&](const std::vector<const Spot*>& x) {
        return x.front()->holder == s.holder && x.front()->source == s.source;
      });
      if (h == holders.end())
        holders.push_back({&s});
      else
        h->push_back(&s);
    }
    for (const std::vector<const Spot*>& held : holders) {
      const Spot& first = *held.front();
      Conflict c;
      c.text = group.value;
      c.label = group.label;
      c.holder = first.holder;
      c.source = first.source;
      c.replaced = replaced;
      c.left = left;
      c.replaced_places = replaced_items.size();
      // 7. Places.
      for (const Spot* s : held) {
        const std::string_view text = paragraphs[s->para];
        ConflictPlace place;
        place.para = s->para;
        place.part = s->para < refs.parts.size() ? std::string(refs.parts[s->para]) : "body";
        if (on_boundaries(text, s->holder_range)) {
          const SurvivorContext around_holder = around(text, s->holder_range, EXCERPT_WIDTH);
          place.before = around_holder.before;
          place.after = around_holder.after;
        }
        place.holder_before = cut(text, s->holder_range.start, s->occurrence.start);
        place.hit = cut(text, s->occurrence.start, s->occurrence.end);
        place.holder_after = cut(text, s->occurrence.end, s->holder_range.end);
        place.char_start = chars_before(text, s->occurrence.start);
        place.char_end = chars_before(text, s->occurrence.end);
        c.places.push_back(std::move(place));
      }
      Pending note{result.conflicts.size(), first_replaced, false, first.para, first.holder_range, false, {}};
      if (!allow_listed(c.source)) {
        note.whole = true;
      } else {
        c.list_reaches = std::all_of(held.begin(), held.end(), [&](const Spot* s) { return reaches(*s); });
        if (c.list_reaches && some_text) {
          note.inside = true;
          for (const Spot& s : spots)
            if (s.para == first.para && allow_listed(s.source) && reaches(s)) note.occurrences.push_back(s.occurrence);
        }
      }
      pending.push_back(std::move(note));
      result.conflicts.push_back(std::move(c));
    }
  }

  // 8. The trial plan: the detection holders ticked as well, on a state read again and dropped.
  std::optional<Plan> trial_plan;
  std::vector<std::string> holder_texts;
  for (const Pending& p : pending) {
    const std::string& h = result.conflicts[p.conflict].holder;
    if (p.whole && std::find(holder_texts.begin(), holder_texts.end(), h) == holder_texts.end())
      holder_texts.push_back(h);
  }
  if (!holder_texts.empty()) {
    if (auto state = trial.vault.load_held(trial.lock.id())) {
      std::set<std::uint64_t> selection = refs.selection;
      for (const FlatDetection& d : refs.detections)
        if (std::find(holder_texts.begin(), holder_texts.end(), d.name()) != holder_texts.end())
          selection.insert(d.index);
      trial_plan = plan_replacements(*state, paragraphs, refs.detections, selection, trial.merges);
    }
  }

  // 9. Excerpts of the ways out.
  const std::span<const PlanItem> inside_items = trial_plan ? std::span<const PlanItem>(trial_plan->items) : refs.items;
  for (const Pending& p : pending) {
    Conflict& c = result.conflicts[p.conflict];
    if (p.whole && trial_plan && p.para < paragraphs.size()) {
      const auto item = std::find_if(trial_plan->items.begin(), trial_plan->items.end(), [&](const PlanItem& i) {
        return i.para == p.para && contains(i.range, p.holder_range);
      });
      if (item != trial_plan->items.end())
        c.whole_replaced = rewritten(paragraphs[p.para], items_of(trial_plan->items, p.para), p.holder_range);
    }
    if (p.inside && p.para < paragraphs.size()) {
      const auto item = std::find_if(inside_items.begin(), inside_items.end(), [&](const PlanItem& i) {
        if (i.piece || i.text.empty() || i.para >= paragraphs.size() || !on_boundaries(paragraphs[i.para], i.range))
          return false;
        return std::string_view(paragraphs[i.para]).substr(i.range.start, i.range.end - i.range.start) == c.text;
      });
      if (item != inside_items.end()) {
        std::vector<Rewrite> items = items_of(inside_items, p.para);
        for (const ByteRange& occ : p.occurrences) items.emplace_back(occ.start, occ.end, item->text);
        c.inside_replaced = rewritten(paragraphs[p.para], items, p.holder_range);
      }
    }
    if (p.whole && p.first_replaced) {
      std::vector<std::string> values{c.text};
      for (const Conflict& other : result.conflicts)
        if (other.source == c.source && other.holder == c.holder && other.text != c.text &&
            std::find(values.begin(), values.end(), other.text) == values.end())
          values.push_back(other.text);
      if (values.size() > 1) {
        const PlanItem& item = refs.items[*p.first_replaced];
        const std::string& text = paragraphs[item.para];
        c.left = rewritten(text, without_values(items_of(refs.items, item.para), text, values), item.range);
      }
    }
  }

  // 10. Order.
  std::stable_sort(result.conflicts.begin(), result.conflicts.end(), [](const Conflict& a, const Conflict& b) {
    return std::pair(a.places.front().para, a.places.front().char_start) <
           std::pair(b.places.front().para, b.places.front().char_start);
  });
  return result;
}

}  // namespace pipeline
