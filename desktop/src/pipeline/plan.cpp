#include "desktop/src/pipeline/plan.h"

// The plan runs its steps in a fixed order over copies of the detections:
//   user merges -> style -> selection -> outer detections -> echoes -> partition into dates and others
//   -> short-form merges (stored) -> date shift -> groups -> held / candidate / root merges (a local
//   copy of the merge decisions, never stored) -> entities -> placeholders -> items.
// Detections are looked up per paragraph through an index built once, so that the containment and
// overlap tests stay linear in the detections of one paragraph.

#include <algorithm>
#include <initializer_list>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "desktop/src/pipeline/ahead.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/name_roots.h"
#include "desktop/src/pipeline/person_cues.h"
#include "desktop/src/pipeline/release.h"
#include "desktop/src/pipeline/suggestions.h"
#include "desktop/src/progress.h"
#include "desktop/src/terms.h"
#include "engine/src/dates.h"
#include "engine/src/doclang.h"
#include "engine/src/inflections.h"
#include "engine/src/short_forms.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"

namespace pipeline {

bool on_boundaries(std::string_view text, ByteRange r) {
  return r.start <= r.end && r.end <= text.size() && unicode::is_char_boundary(text, r.start) &&
         unicode::is_char_boundary(text, r.end);
}

namespace {

using detect::SourceCase;

constexpr std::string_view DATE = "DATE";
// Findings handled between two tests of the task's cancel flag.
constexpr std::size_t CANCEL_EVERY = 1024;

bool ticked_in(const std::set<std::uint64_t>& selection, const FlatDetection& d) {
  return selection.contains(d.index);
}

// Positions of the detections of every paragraph, in list order.
std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_paragraph(
    std::span<const FlatDetection> list) {
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> out;
  for (std::size_t i = 0; i < list.size(); ++i) out[list[i].para].push_back(i);
  return out;
}

bool overlaps(std::size_t a_start, std::size_t a_end, std::size_t b_start, std::size_t b_end) {
  return a_start < b_end && b_start < a_end;
}

std::string class_part(std::string_view key) { return std::string(key.substr(0, key.find('|'))); }

// Step 1: the user's merges, recorded in the matter's decisions.
void record_user_merges(vault::MatterState& state, std::span<const FlatDetection> detections,
                        std::span<const UserMerge> merges) {
  for (const auto& [i, j] : merges) {
    if (i >= detections.size() || j >= detections.size()) continue;
    const auto a = canon_of_detection(identity_det(detections[i]));
    const auto b = canon_of_detection(identity_det(detections[j]));
    if (!a || !b || class_part(*a) != class_part(*b)) continue;
    std::string ra = resolve_canon(state.merge_decisions, *a);
    std::string rb = resolve_canon(state.merge_decisions, *b);
    if (!same_canon(ra, rb)) state.merge_decisions.emplace_back(std::move(ra), std::move(rb));
  }
}

// Step 4: the ticked detections minus those strictly inside another ticked one of their paragraph.
std::vector<FlatDetection> outer_detections(std::span<const FlatDetection> detections,
                                            const std::set<std::uint64_t>& ticked) {
  // The ticked ones, by paragraph, as indexes into `detections`.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> paras;
  std::vector<std::size_t> list;
  for (std::size_t i = 0; i < detections.size(); ++i) {
    if (!ticked_in(ticked, detections[i])) continue;
    list.push_back(i);
    paras[detections[i].para].push_back(i);
  }
  // Per paragraph, by start: a detection lies strictly inside another when one starting before it
  // ends at or after its end, or one starting with it ends after it.
  std::vector<bool> inside(detections.size(), false);
  for (auto& [para, mine] : paras) {
    std::stable_sort(mine.begin(), mine.end(), [&](std::size_t a, std::size_t b) {
      return detections[a].detection.start < detections[b].detection.start;
    });
    std::size_t ends_before = 0;  // the furthest end of those starting earlier
    bool any_before = false;
    for (std::size_t g = 0; g < mine.size();) {
      const std::size_t start = detections[mine[g]].detection.start;
      std::size_t h = g;
      std::size_t group_end = 0;
      for (; h < mine.size() && detections[mine[h]].detection.start == start; ++h)
        group_end = std::max(group_end, detections[mine[h]].detection.end);
      for (std::size_t k = g; k < h; ++k) {
        const std::size_t end = detections[mine[k]].detection.end;
        inside[mine[k]] = (any_before && ends_before >= end) || group_end > end;
      }
      ends_before = any_before ? std::max(ends_before, group_end) : group_end;
      any_before = true;
      g = h;
    }
  }
  std::vector<FlatDetection> out;
  out.reserve(list.size());
  for (std::size_t i : list)
    if (!inside[i]) out.push_back(detections[i]);
  return out;
}

std::vector<detect::Detection> engine_of(std::span<const FlatDetection> others) {
  std::vector<detect::Detection> engine;
  engine.reserve(others.size());
  for (const FlatDetection& d : others) engine.push_back(identity_det(d));
  return engine;
}

// Step 7: short forms resolve to their roots in the stored decisions.
void record_short_form_merges(vault::MatterState& state, const alias::Grouping& grouping,
                              std::span<const detect::Detection> detections) {
  const std::vector<std::size_t> roots = short_form_roots(grouping, detections);
  for (std::size_t g = 0; g < grouping.groups.size() && g < roots.size(); ++g) {
    const std::size_t r = roots[g];
    if (r == g || r >= grouping.groups.size()) continue;
    std::string root = resolve_canon(state.merge_decisions, own_key(grouping.groups[r]));
    std::string form = resolve_canon(state.merge_decisions, own_key(grouping.groups[g]));
    if (root != form) state.merge_decisions.emplace_back(std::move(root), std::move(form));
  }
}

// Step 8: one item per date detection whose first date shifts.
std::vector<PlanItem> shift_dates(vault::MatterState& state, std::span<const std::string> paragraphs,
                                  std::span<const FlatDetection> dates, mapping::PlaceholderStyle style) {
  std::vector<PlanItem> items;
  if (!state.date_shift_enabled || !state.date_offset_days) return items;
  bool roc = false;
  for (const std::string& p : paragraphs) {
    const auto writes = dates::writes_roc_era(p);
    if (writes && *writes) {
      roc = true;
      break;
    }
  }
  const bool day_first = style != mapping::PlaceholderStyle::Label;
  for (const FlatDetection& d : dates) {
    const auto hits = dates::find_dates_with(d.detection.text, day_first, roc);
    if (!hits || hits->empty()) continue;
    auto shifted = dates::shift(hits->front(), *state.date_offset_days);
    if (!shifted) continue;
    state.date_pairs.insert_or_assign(*shifted, d.detection.text);
    items.push_back({std::move(*shifted), d.para, {d.detection.start, d.detection.end}, false});
  }
  return items;
}

// resolve_canon over the local decisions, which only grow: the first decision of each second key is
// indexed as it is added.
class LocalDecisions {
 public:
  explicit LocalDecisions(std::vector<MergeDecision> decisions) : decisions_(std::move(decisions)) {}

  std::string resolve(std::string_view key) {
    for (; indexed_ < decisions_.size(); ++indexed_)
      first_by_second_.emplace(same_canon_key(decisions_[indexed_].second), indexed_);
    std::string current(key);
    std::set<std::string, std::less<>> visited;
    while (visited.insert(current).second) {
      const auto next = first_by_second_.find(same_canon_key(current));
      if (next == first_by_second_.end()) break;
      current = decisions_[next->second].first;
    }
    return current;
  }
  void add(std::string first, std::string second) { decisions_.emplace_back(std::move(first), std::move(second)); }

 private:
  std::vector<MergeDecision> decisions_;
  std::unordered_map<std::string, std::size_t> first_by_second_;
  std::size_t indexed_ = 0;
};

// Steps 11 and 14: a group with a held key resolves to it in the local decisions.
void merge_held(LocalDecisions& local, const alias::Grouping& grouping,
                std::span<const std::optional<std::string>> held) {
  for (std::size_t g = 0; g < grouping.groups.size() && g < held.size(); ++g) {
    if (!held[g]) continue;
    std::string first = local.resolve(*held[g]);
    std::string second = local.resolve(own_key(grouping.groups[g]));
    if (first != second) local.add(std::move(first), std::move(second));
  }
}

// Step 12: a group with exactly one document candidate resolves to it; a declined form the matter
// already holds stays the entity and the candidate joins it.
void merge_candidates(LocalDecisions& local, const vault::MatterState& state,
                      const alias::Grouping& grouping, std::span<const FlatDetection> others,
                      std::span<const std::vector<std::size_t>> candidates) {
  for (std::size_t g = 0; g < grouping.groups.size() && g < candidates.size(); ++g) {
    const std::size_t t = candidates[g].size() == 1 ? candidates[g].front() : g;
    if (t == g || t >= grouping.groups.size()) continue;
    std::string first = local.resolve(own_key(grouping.groups[t]));
    std::string second = local.resolve(own_key(grouping.groups[g]));
    const auto& members = grouping.groups[g].members;
    const bool inflected = std::any_of(members.begin(), members.end(), [&](std::size_t m) {
      return others[m].detection.source.which == SourceCase::Inflection;
    });
    if (inflected && distinctive_name(grouping.groups[g].text) && holds_canon(state, second) &&
        !holds_canon(state, first)) {
      std::swap(first, second);
    }
    if (first != second) local.add(std::move(first), std::move(second));
  }
}

// A group found as another writing of a must-redact term ("FALCON, Anna", "A. Falcon") resolves to
// the term's own key, and a person's short form ("Mr O’Brien") to the one listed person of two or
// more words with that surname: every writing of a listed name takes one placeholder.
void merge_listed(LocalDecisions& local, const alias::Grouping& grouping,
                  std::span<const detect::Detection> detections, const lexicon::Lexicon& lexicon) {
  if (lexicon.deny().empty()) return;
  std::map<std::string, std::vector<std::string>> by_surname;  // surname key -> listed identities
  for (const auto& [term, kind] : lexicon.deny_entries()) {
    const std::vector<std::string_view> words = unicode::split_white_space(term);
    if (kind != "person" || words.size() < 2) continue;
    std::vector<std::string>& owners = by_surname[alias::normalize_identity(words.back())];
    std::string identity = alias::normalize_identity(term);
    if (std::find(owners.begin(), owners.end(), identity) == owners.end()) owners.push_back(std::move(identity));
  }
  for (const alias::EntityGroup& group : grouping.groups) {
    if (group.cls != alias::EntityClass::person()) continue;
    const bool short_form = std::any_of(group.members.begin(), group.members.end(), [&](std::size_t m) {
      if (m >= detections.size()) return false;
      const SourceCase s = detections[m].source.which;
      return s == SourceCase::ShortForm || s == SourceCase::PersonShortForm;
    });
    if (!short_form) continue;
    const auto owners = by_surname.find(alias::normalize_identity(short_forms::without_titles(group.text)));
    if (owners == by_surname.end() || owners->second.size() != 1 || owners->second.front() == group.key) continue;
    std::string first = local.resolve(canon_of(group.cls, owners->second.front()));
    std::string second = local.resolve(own_key(group));
    if (first != second) local.add(std::move(first), std::move(second));
  }
  for (const alias::EntityGroup& group : grouping.groups) {
    const bool listed = std::any_of(group.members.begin(), group.members.end(), [&](std::size_t m) {
      return m < detections.size() && (detections[m].source.which == SourceCase::UserList ||
                                       detections[m].kind == detect::DetectionKind::MustRedact);
    });
    if (!listed) continue;
    const std::optional<std::string> term = lexicon.listed_term_of(group.text);
    if (!term) continue;
    const std::string identity = alias::normalize_identity(*term);
    if (identity.empty() || identity == group.key) continue;
    std::string first = local.resolve(canon_of(group.cls, identity));
    std::string second = local.resolve(own_key(group));
    if (first != second) local.add(std::move(first), std::move(second));
  }
}

struct Entity {
  std::string key;
  std::vector<std::size_t> groups;
};

// Step 15: groups whose resolved keys are one canon form one entity, in order of first appearance.
std::vector<Entity> entities_of(const alias::Grouping& grouping, LocalDecisions& local) {
  std::vector<Entity> entities;
  std::unordered_map<std::string, std::size_t> by_key;  // same_canon_key of an entity's key
  for (std::size_t g = 0; g < grouping.groups.size(); ++g) {
    std::string key = local.resolve(own_key(grouping.groups[g]));
    const auto [at, added] = by_key.emplace(same_canon_key(key), entities.size());
    if (added) {
      entities.push_back({std::move(key), {g}});
    } else {
      entities[at->second].groups.push_back(g);
    }
  }
  return entities;
}

bool is_name_class(const alias::EntityClass& cls) { return cls.kind() != alias::EntityClass::Kind::Value; }

bool any_member_from(const alias::EntityGroup& group, std::span<const detect::Detection> detections,
                     std::initializer_list<SourceCase> sources) {
  return std::any_of(group.members.begin(), group.members.end(), [&](std::size_t m) {
    return m < detections.size() &&
           std::find(sources.begin(), sources.end(), detections[m].source.which) != sources.end();
  });
}

// How surely a member of a declined group is a form of a held name: 2 sure, 1 weaker, 0 not.
std::uint8_t root_rating(std::string_view member, std::string_view held, bool person, const NameContext& context) {
  if (person) {
    if (inflections::is_english_form_of(member, held, short_forms::name_kind(held, true, context.given_names)))
      return 2;
    if (context.polish || !inflections::reads_as_her_name(member, held))
      return inflections::person_inflection_level(member, held);
    return 0;
  }
  const bool form = inflections::is_inflection_of(member, held) ||
                    inflections::is_inflection_in_capitals_of(member, held) ||
                    inflections::is_english_form_of(member, held,
                                                    short_forms::name_kind(held, false, context.given_names));
  return form ? 2 : 0;
}

}  // namespace

std::string own_key(const alias::EntityGroup& group) { return canon_of(group.cls, group.key); }

std::vector<std::size_t> short_form_roots(const alias::Grouping& grouping,
                                          std::span<const detect::Detection> detections) {
  return short_form_roots(detections, grouping.groups);
}

std::vector<std::optional<std::string>> matter_bases(const vault::MatterState& state,
                                                     const alias::Grouping& grouping,
                                                     std::span<const detect::Detection> detections,
                                                     std::span<const std::vector<std::size_t>> candidates,
                                                     const NameContext& context) {
  const std::size_t n = grouping.groups.size();
  std::vector<std::optional<std::string>> held(n);
  std::vector<std::size_t> bases;
  for (std::size_t g = 0; g < n; ++g) {
    const alias::EntityGroup& group = grouping.groups[g];
    if ((g < candidates.size() && !candidates[g].empty()) || !is_name_class(group.cls)) continue;
    if (any_member_from(group, detections, {SourceCase::ShortForm, SourceCase::Inflection,
                                            SourceCase::PersonShortForm}))
      continue;
    if (!distinctive_name(group.text) || matter_holds(state, group.cls, group.key)) continue;
    bases.push_back(g);
  }
  if (bases.empty()) return held;

  struct Record {
    std::size_t group;
    std::string key;
    std::string identity;
  };
  std::vector<Record> records;
  const HeldIndex index = held_by_initials(state);
  for (std::size_t g : bases) {
    const alias::EntityGroup& group = grouping.groups[g];
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::size_t m : group.members) {
      if (m >= detections.size()) continue;
      for (auto& form : held_forms_of(index, group.cls, detections[m].text, context)) {
        const bool known = std::any_of(keys.begin(), keys.end(),
                                       [&](const auto& k) { return same_canon(k.first, form.first); });
        if (!known) keys.push_back(std::move(form));
      }
    }
    if (keys.size() == 1) records.push_back({g, std::move(keys.front().first), std::move(keys.front().second)});
  }
  // Two groups claiming one held name through different forms leave it to neither.
  for (const Record& r : records) {
    const bool contested = std::any_of(records.begin(), records.end(), [&](const Record& o) {
      return &o != &r && same_canon(o.key, r.key) && o.identity != r.identity;
    });
    if (!contested) held[r.group] = r.key;
  }
  return held;
}

std::vector<std::optional<std::string>> matter_roots(const vault::MatterState& state,
                                                     const alias::Grouping& grouping,
                                                     std::span<const detect::Detection> detections,
                                                     std::span<const std::vector<std::size_t>> candidates,
                                                     const NameContext& context) {
  const std::size_t n = grouping.groups.size();
  std::vector<std::optional<std::string>> held(n);
  std::vector<std::size_t> roots;
  for (std::size_t g = 0; g < n; ++g) {
    const alias::EntityGroup& group = grouping.groups[g];
    if ((g < candidates.size() && !candidates[g].empty()) || !is_name_class(group.cls)) continue;
    if (!any_member_from(group, detections, {SourceCase::Inflection})) continue;
    if (matter_holds(state, group.cls, group.key)) continue;
    roots.push_back(g);
  }
  if (roots.empty()) return held;

  const HeldIndex index = held_by_initials(state);
  for (std::size_t g : roots) {
    const alias::EntityGroup& group = grouping.groups[g];
    const bool person = group.cls == alias::EntityClass::person();
    std::vector<std::pair<std::string, std::uint8_t>> listed;  // held key, rating
    for (std::size_t m : group.members) {
      if (m >= detections.size()) continue;
      const std::string_view member = detections[m].text;
      const auto found = index.find(initials(member));
      if (found == index.end()) continue;
      for (const Held& h : found->second) {
        if (h.cls != group.cls) continue;
        std::uint8_t rating = root_rating(member, h.text, person, context);
        if (h.declined && rating < 2 && root_rating(member, *h.declined, person, context) == 2) rating = 2;
        if (rating == 0) continue;
        auto at = std::find_if(listed.begin(), listed.end(),
                               [&](const auto& l) { return same_canon(l.first, h.canon); });
        if (at == listed.end()) {
          listed.emplace_back(h.canon, rating);
        } else {
          at->second = std::max(at->second, rating);
        }
      }
    }
    if (listed.empty()) continue;
    std::uint8_t top = 0;
    for (const auto& l : listed) top = std::max(top, l.second);
    const auto tops = std::count_if(listed.begin(), listed.end(), [&](const auto& l) { return l.second == top; });
    if (tops != 1) continue;
    for (auto& l : listed)
      if (l.second == top) held[g] = std::move(l.first);
  }
  return held;
}

std::vector<std::vector<std::size_t>> document_candidates(const alias::Grouping& grouping,
                                                          std::span<const detect::Detection> detections,
                                                          const NameContext& context) {
  return document_candidates(detections, grouping.groups, context);
}

std::vector<std::optional<std::string>> matter_surnames(
    const vault::MatterState& state, const alias::Grouping& grouping,
    std::span<const detect::Detection> detections, std::span<const std::vector<std::size_t>> candidates) {
  const std::size_t n = grouping.groups.size();
  std::vector<std::optional<std::string>> held(n);
  std::vector<std::size_t> words;
  for (std::size_t g = 0; g < n; ++g) {
    const alias::EntityGroup& group = grouping.groups[g];
    const bool listed = group.cls.kind() == alias::EntityClass::Kind::Value &&
                        any_member_from(group, detections, {SourceCase::UserList});
    if ((g < candidates.size() && !candidates[g].empty()) ||
        !(group.cls == alias::EntityClass::person() || listed))
      continue;
    if (matter_holds(state, group.cls, group.key)) continue;
    words.push_back(g);
  }
  if (words.empty()) return held;

  // The surnames of the persons the matter holds by name (two words or more).
  std::vector<std::pair<std::string, std::string>> surnames;  // surname, held key
  for (const auto& [at, list] : held_by_initials(state)) {
    for (const Held& h : list) {
      if (h.cls != alias::EntityClass::person()) continue;
      const auto parts = unicode::split_white_space(h.declined ? *h.declined : h.text);
      if (parts.size() >= 2) surnames.emplace_back(std::string(parts.back()), h.canon);
    }
  }
  if (surnames.empty()) return held;

  for (std::size_t g : words) {
    std::vector<std::string> keys;
    for (std::size_t m : grouping.groups[g].members) {
      if (m >= detections.size()) continue;
      const std::string text = short_forms::without_titles(detections[m].text);
      if (unicode::split_white_space(text).size() != 1) continue;
      const std::vector<std::string> bases = inflections::word_bases(text);
      for (const auto& [surname, key] : surnames) {
        if (surname == text || std::find(bases.begin(), bases.end(), surname) == bases.end()) continue;
        const bool known =
            std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return same_canon(k, key); });
        if (!known) keys.push_back(key);
      }
    }
    if (keys.size() == 1) held[g] = std::move(keys.front());
  }
  return held;
}

std::set<std::uint64_t> with_pieces(std::span<const FlatDetection> detections,
                                    const std::set<std::uint64_t>& selection) {
  std::set<std::uint64_t> groups;
  for (const FlatDetection& d : detections) {
    if (d.piece && ticked_in(selection, d)) groups.insert(d.piece->group);
  }
  std::set<std::uint64_t> out = selection;
  for (const FlatDetection& d : detections) {
    if (d.piece && groups.contains(d.piece->group)) out.insert(d.index);
  }
  return out;
}

std::vector<std::string> kept_places(std::span<const FlatDetection> detections,
                                     const std::set<std::uint64_t>& selection) {
  static constexpr std::string_view LABELS[] = {"GB_POSTCODE", "PL_STREET_ADDR", "PL_POSTAL_CITY",
                                                "EN_STREET_ADDR"};
  std::vector<std::string> out;
  for (const FlatDetection& d : detections) {
    const detect::Detection& e = d.detection;
    if (ticked_in(selection, d) || d.shielded || e.kind != detect::DetectionKind::RuleMatch ||
        e.source.which != SourceCase::RulePattern ||
        std::find(std::begin(LABELS), std::end(LABELS), e.label) == std::end(LABELS)) {
      continue;
    }
    if (std::find(out.begin(), out.end(), e.text) == out.end()) out.push_back(e.text);
  }
  return out;
}

std::vector<ByteRange> ranges_of(std::span<const std::string> strings, std::string_view text) {
  std::vector<ByteRange> out;
  for (const std::string& s : strings) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string_view::npos; at = text.find(s, at + s.size())) {
      out.push_back({at, at + s.size()});
    }
  }
  return out;
}

std::vector<std::tuple<std::size_t, std::size_t, std::string>> items_of(std::span<const PlanItem> items,
                                                                        std::uint64_t para) {
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> out;
  for (const PlanItem& item : items) {
    if (item.para == para) out.emplace_back(item.range.start, item.range.end, item.text);
  }
  return out;
}

std::vector<FlatDetection> inner_occurrences(std::span<const std::string> paragraphs,
                                             std::span<const FlatDetection> detections,
                                             const std::set<std::uint64_t>& ticked,
                                             std::span<const FlatDetection> outer) {
  std::vector<const FlatDetection*> needles;
  std::unordered_set<std::string_view> seen;
  for (const FlatDetection& d : outer) {
    if (d.piece || d.detection.label == DATE || surface::is_single_letter(d.detection.text)) continue;
    if (seen.insert(d.detection.text).second) needles.push_back(&d);
  }
  std::stable_sort(needles.begin(), needles.end(), [](const FlatDetection* a, const FlatDetection* b) {
    return a->detection.text.size() > b->detection.text.size();
  });

  std::vector<FlatDetection> echoes;
  if (needles.empty()) return echoes;
  const auto paras = by_paragraph(detections);
  // All needles are searched in one pass over a paragraph; each is then judged by its own word rules.
  std::vector<std::string_view> texts;
  texts.reserve(needles.size());
  for (const FlatDetection* n : needles) texts.push_back(n->detection.text);
  const surface::TermSet terms(texts);
  // The whole-word hits of the needles found in a paragraph, found when a host of it is first met:
  // (start, end, needle) by start, each with its place in needle order, so a host reads the hits
  // inside it only and takes them in that order.
  struct WordHit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t needle = 0;
    std::size_t order = 0;
  };
  std::unordered_map<std::uint64_t, std::vector<WordHit>> hits_in;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> echoes_in;

  std::size_t hosts = 0;
  for (const FlatDetection& host : detections) {
    // A cancelled task stops here; the caller drops the plan.
    if (++hosts % CANCEL_EVERY == 0 && progress::cancelled()) return echoes;
    if (ticked_in(ticked, host) || host.piece || host.detection.label == DATE) continue;
    if (host.para >= paragraphs.size()) continue;
    auto found = hits_in.find(host.para);
    if (found == hits_in.end()) {
      const surface::Haystack hay(paragraphs[host.para]);
      std::vector<WordHit> all;
      for (const auto& [n, hits] : hay.hits_by_term(terms)) {
        for (const auto& [start, end] : hay.words_among(hits, texts[n], {}))
          all.push_back({start, end, n, all.size()});
      }
      std::stable_sort(all.begin(), all.end(),
                       [](const WordHit& a, const WordHit& b) { return a.start < b.start; });
      found = hits_in.emplace(host.para, std::move(all)).first;
    }
    const detect::Detection& h = host.detection;
    const std::vector<WordHit>& all = found->second;
    std::vector<WordHit> within(
        std::lower_bound(all.begin(), all.end(), h.start,
                         [](const WordHit& w, std::size_t at) { return w.start < at; }),
        std::lower_bound(all.begin(), all.end(), h.end,
                         [](const WordHit& w, std::size_t at) { return w.start < at; }));
    std::sort(within.begin(), within.end(),
              [](const WordHit& a, const WordHit& b) { return a.order < b.order; });
    for (const WordHit& w : within) {
      const std::size_t start = w.start, end = w.end;
      if (end > h.end || end - start >= h.end - h.start) continue;
      bool blocked = false;
      for (std::size_t other : paras.at(host.para)) {
        const FlatDetection& o = detections[other];
        if (o.index == host.index || !overlaps(o.detection.start, o.detection.end, start, end)) continue;
        const bool holds = o.detection.start <= start && end <= o.detection.end &&
                           o.detection.end - o.detection.start > end - start;
        if (!(holds && !ticked_in(ticked, o))) {
          blocked = true;
          break;
        }
      }
      if (blocked) continue;
      auto& made = echoes_in[host.para];
      const bool taken = std::any_of(made.begin(), made.end(), [&](std::size_t e) {
        return overlaps(echoes[e].detection.start, echoes[e].detection.end, start, end);
      });
      if (taken) continue;
      FlatDetection echo;
      echo.detection = needles[w.needle]->detection;
      echo.detection.source = SourceCase::Echo;
      echo.detection.start = start;
      echo.detection.end = end;
      echo.para = host.para;
      echo.index = detections.size() + echoes.size();
      made.push_back(echoes.size());
      echoes.push_back(std::move(echo));
    }
  }
  return echoes;
}

Plan plan_replacements(vault::MatterState& state, std::span<const std::string> paragraphs,
                       std::span<const FlatDetection> detections, const std::set<std::uint64_t>& selection,
                       std::span<const UserMerge> merges) {
  // The document's language, read while the steps before the merges run.
  Ahead<bool> polish([paragraphs] { return doclang::reads_polish(paragraphs); },
                     paragraphs.size() >= AHEAD_PARAGRAPHS);
  record_user_merges(state, detections, merges);
  const mapping::PlaceholderStyle style = state.allocator.style_for_document(paragraphs);
  std::set<std::uint64_t> ticked = with_pieces(detections, selection);
  std::vector<FlatDetection> planned = outer_detections(detections, ticked);
  std::vector<FlatDetection> echoes = inner_occurrences(paragraphs, detections, ticked, planned);
  release(ticked);
  if (progress::cancelled()) return {};
  planned.insert(planned.end(), std::make_move_iterator(echoes.begin()),
                 std::make_move_iterator(echoes.end()));
  release(echoes);

  // A long document plans hundreds of thousands of detections: each list below goes as soon as the
  // steps after it no longer read it.
  std::vector<FlatDetection> dates;
  std::vector<FlatDetection> others;
  others.reserve(planned.size());
  for (FlatDetection& d : planned) (d.detection.label == DATE ? dates : others).push_back(std::move(d));
  release(planned);

  std::vector<detect::Detection> engine = engine_of(others);
  const alias::Grouping grouping = alias::group_entities(engine);
  if (progress::cancelled()) return {};
  record_short_form_merges(state, grouping, engine);
  std::vector<PlanItem> date_items = shift_dates(state, paragraphs, dates, style);

  // Steps 9 to 14 resolve through a local copy of the decisions that is never stored.
  const NameContext context{planned_given_names(others), polish.get()};
  const auto candidates = document_candidates(grouping, engine, context);
  LocalDecisions local(state.merge_decisions);
  merge_listed(local, grouping, engine, lexicon_in_use(state));
  merge_held(local, grouping, matter_bases(state, grouping, engine, candidates, context));
  merge_candidates(local, state, grouping, others, candidates);
  merge_held(local, grouping, matter_roots(state, grouping, engine, candidates, context));
  merge_held(local, grouping, matter_surnames(state, grouping, engine, candidates));
  release(engine);
  if (progress::cancelled()) return {};

  Plan plan;
  std::vector<std::optional<std::string>> placeholder(others.size());
  std::size_t done = 0;
  for (const Entity& entity : entities_of(grouping, local)) {
    if (++done % CANCEL_EVERY == 0 && progress::cancelled()) return {};
    const alias::EntityGroup& first = grouping.groups[entity.groups.front()];
    alias::EntityClass cls = first.cls;
    std::string identity = first.key;
    if (auto parsed = parse_canon(entity.key)) std::tie(cls, identity) = std::move(*parsed);

    const alias::EntityGroup* rep = &first;
    for (std::size_t g : entity.groups) {
      if (same_canon(own_key(grouping.groups[g]), entity.key)) {
        rep = &grouping.groups[g];
        break;
      }
    }
    std::string surface = rep->text;
    if (is_name_class(rep->cls)) {
      for (std::size_t m : rep->members) {
        const std::string_view text = others[m].name();
        if (inflections::capitals(text)) {
          surface = std::string(text);
          break;
        }
      }
    }
    std::string given = state.allocator.assign_in(style, cls, identity, surface);
    std::uint64_t members = 0;
    for (std::size_t g : entity.groups) {
      for (std::size_t m : grouping.groups[g].members) {
        placeholder[m] = given;
        ++members;
      }
    }
    plan.assignments.push_back({std::move(surface), std::move(given), cls.bucket(), members});
  }
  plan.entities = plan.assignments.size();

  std::set<std::uint64_t> pieces_seen;
  plan.items.reserve(date_items.size() +
                     static_cast<std::size_t>(
                         std::count_if(placeholder.begin(), placeholder.end(),
                                       [](const std::optional<std::string>& p) { return p.has_value(); })));
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (!placeholder[i]) continue;
    const FlatDetection& d = others[i];
    std::string text = *placeholder[i];
    if (d.piece && !pieces_seen.insert(d.piece->group).second) text.clear();
    plan.items.push_back(
        {std::move(text), d.para, {d.detection.start, d.detection.end}, d.piece.has_value()});
  }
  release(others);
  release(placeholder);
  plan.items.insert(plan.items.end(), std::make_move_iterator(date_items.begin()),
                    std::make_move_iterator(date_items.end()));
  std::stable_sort(plan.items.begin(), plan.items.end(), [](const PlanItem& a, const PlanItem& b) {
    return std::tie(a.para, a.range.start) < std::tie(b.para, b.range.start);
  });
  // One item per range: a second item over the same span would make every writer refuse the document.
  std::set<std::tuple<std::uint64_t, std::size_t, std::size_t>> spans;
  std::erase_if(plan.items, [&](const PlanItem& item) {
    return !spans.emplace(item.para, item.range.start, item.range.end).second;
  });
  return plan;
}

}  // namespace pipeline
