#include "desktop/src/pipeline/suggestions.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "desktop/src/canon.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/name_roots.h"
#include "desktop/src/pipeline/person_cues.h"
#include "engine/src/short_forms.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

using detect::SourceCase;

bool any_member(std::span<const detect::Detection> detections, const alias::EntityGroup& g, SourceCase c) {
  return std::any_of(g.members.begin(), g.members.end(),
                     [&](std::size_t m) { return m < detections.size() && detections[m].source.which == c; });
}

bool same_kind(const alias::EntityGroup& a, const alias::EntityGroup& b) { return a.cls == b.cls; }

// Every member is a role term or a stop item (a group without members counts the same).
bool only_stop_words(std::span<const detect::Detection> detections, const alias::EntityGroup& g) {
  return std::all_of(g.members.begin(), g.members.end(), [&](std::size_t m) {
    if (m >= detections.size()) return true;
    const SourceCase c = detections[m].source.which;
    return c == SourceCase::RoleTerm || c == SourceCase::StopItem;
  });
}

}  // namespace

std::vector<std::vector<std::size_t>> document_candidates(std::span<const detect::Detection> detections,
                                                          std::span<const alias::EntityGroup> groups,
                                                          const NameContext& context) {
  std::vector<std::vector<std::size_t>> out(groups.size());
  // Each group's names are prepared once, on first need, for its comparisons with all others.
  std::vector<std::optional<DeclineNames>> prepared(groups.size());
  const auto names_of = [&](std::size_t g) -> const DeclineNames& {
    if (!prepared[g]) prepared[g] = decline_names(detections, groups[g]);
    return *prepared[g];
  };
  // The normalised name parts of each person group, made on first need.
  std::vector<std::optional<std::vector<std::string>>> part_keys(groups.size());
  const auto part_keys_of = [&](std::size_t g) -> const std::vector<std::string>& {
    if (!part_keys[g]) {
      part_keys[g].emplace();
      for (const std::string& p : short_forms::person_name_parts_with(groups[g].text, 2))
        part_keys[g]->push_back(alias::normalize_identity(p));
      // A double surname (García López of Juan García López) is a part of the name too.
      const std::string bare = short_forms::without_titles(groups[g].text);
      const std::vector<std::string_view> words = unicode::split_white_space(bare);
      if (words.size() >= 3 && short_forms::is_name_part(words[words.size() - 2], 2) &&
          short_forms::is_name_part(words.back(), 2))
        part_keys[g]->push_back(alias::normalize_identity(std::string(words[words.size() - 2]) + " " +
                                                          std::string(words.back())));
    }
    return *part_keys[g];
  };
  // A declined form has the initials of its base or of the base's part: each group is only compared
  // with the groups under one of its names' initials, found once through an index of all names and
  // parts (built on first need).
  std::unordered_map<std::string, std::vector<std::size_t>> by_initials;
  std::vector<std::size_t> open_ended;  // groups with a name whose forms may have other initials
  bool indexed = false;
  const auto index = [&] {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const DeclineNames& names = names_of(i);
      std::set<std::string_view> keys;
      bool open = false;
      for (const FormShape& shape : names.shapes) {
        keys.insert(shape.initials);
        open = open || shape.open_end;
      }
      for (const DeclineNames::Part& part : names.parts) {
        keys.insert(part.shape.initials);
        open = open || part.shape.open_end;
      }
      for (const std::string_view key : keys) by_initials[std::string(key)].push_back(i);
      if (open) open_ended.push_back(i);
    }
    indexed = true;
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (any_member(detections, groups[g], SourceCase::Inflection)) {
      if (!indexed) index();
      std::vector<std::size_t> near;
      for (const FormShape& shape : names_of(g).shapes)
        if (const auto at = by_initials.find(shape.initials); at != by_initials.end())
          near.insert(near.end(), at->second.begin(), at->second.end());
      near.insert(near.end(), open_ended.begin(), open_ended.end());
      std::sort(near.begin(), near.end());
      near.erase(std::unique(near.begin(), near.end()), near.end());
      std::uint8_t best = 0;
      std::vector<std::pair<std::size_t, std::uint8_t>> linked;
      for (const std::size_t i : near) {
        if (i == g || !same_kind(groups[g], groups[i])) continue;
        const std::uint8_t level = decline_link(names_of(g), names_of(i), context);
        if (level == 0) continue;
        linked.emplace_back(i, level);
        best = std::max(best, level);
      }
      for (const auto& [i, level] : linked)
        if (level == best) out[g].push_back(i);
    } else if (any_member(detections, groups[g], SourceCase::PersonShortForm)) {
      const std::string key = alias::normalize_identity(short_forms::without_titles(groups[g].text));
      std::set<std::string> person_keys;
      for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i == g || groups[i].cls != alias::EntityClass::person() ||
            any_member(detections, groups[i], SourceCase::PersonShortForm))
          continue;
        const std::vector<std::string>& parts = part_keys_of(i);
        const bool part_of = std::any_of(parts.begin(), parts.end(),
                                         [&](const std::string& n) { return n == groups[g].key || n == key; });
        if (part_of && person_keys.insert(short_forms::person_key(groups[i].text)).second)
          out[g].push_back(i);
      }
    }
  }
  return out;
}

std::vector<SuggestionInfo> merge_suggestions(const vault::MatterState& state,
                                              std::span<const std::string> paragraphs,
                                              std::span<const FlatDetection> flat) {
  std::vector<detect::Detection> detections;
  detections.reserve(flat.size());
  for (const FlatDetection& f : flat) detections.push_back(identity_det(f));
  const alias::Grouping grouping = alias::group_entities(detections);
  const auto& groups = grouping.groups;
  const std::vector<std::size_t> roots = short_form_roots(detections, groups);
  const NameContext context = name_context(flat, paragraphs);
  const auto candidates = document_candidates(detections, groups, context);
  std::vector<std::size_t> target(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g)
    target[g] = candidates[g].size() == 1 ? candidates[g].front() : g;

  const auto canon = [&](const alias::EntityGroup& g) {
    return resolve_canon(state.merge_decisions, canon_of(g.cls, g.key));
  };
  std::vector<SuggestionInfo> out;
  for (const alias::MergeSuggestion& s : grouping.suggestions) {
    const alias::EntityGroup& a = groups[s.first];
    const alias::EntityGroup& b = groups[s.second];
    if (roots[s.first] == roots[s.second] || target[s.first] == target[s.second]) continue;
    if (only_stop_words(detections, a) || only_stop_words(detections, b)) continue;
    if (number_or_date(a.text) || number_or_date(b.text) || apart_by_numbering(a.key, b.key)) continue;
    if (canon(a) == canon(b)) continue;
    const auto rep = [&](const alias::EntityGroup& g) -> std::uint64_t {
      return g.members.empty() ? 0 : flat[g.members.front()].index;
    };
    out.push_back({rep(a), a.text, a.members.size(), rep(b), b.text, b.members.size()});
  }
  return out;
}

}  // namespace pipeline
