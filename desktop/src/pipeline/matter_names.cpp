#include "desktop/src/pipeline/matter_names.h"

// Each step is one or two passes over the flat list with maps keyed by identity; the document text
// view of `matter_models` is built only when a held name survives the cheap tests. Containers are
// found per paragraph among its sure persons sorted by start, so a document's persons are not
// compared with every other.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "desktop/src/canon.h"
#include "desktop/src/pipeline/person_cues.h"
#include "engine/src/inflections.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace pipeline {
namespace {

using detect::Detection;
using detect::DetectionKind;
using detect::SourceCase;
using Kind = alias::EntityClass::Kind;

using Rank = std::tuple<bool, float, int>;
Rank rank_of(const Detection& d) {
  if (d.kind == DetectionKind::MustRedact) return {false, -std::numeric_limits<float>::infinity(), 0};
  const int kind = d.kind == DetectionKind::RuleMatch ? 2 : d.kind == DetectionKind::RoleCapture ? 1 : 0;
  return {!d.weak, d.score, kind};
}

bool takes_part(const FlatDetection& d) { return !d.piece || !d.piece->whole; }

void raise(Detection& d, SourceCase source) {
  d.weak = false;
  d.score = std::isnan(d.score) ? 0.7f : std::max(d.score, 0.7f);
  d.source = source;
}

// The text in simplified Chinese, lower case, without the characters read past inside a name.
std::string compact_form(std::string_view text) {
  const zhconv::Simplified simple = zhconv::t2s_normalize(text);
  const std::string lower = unicode::to_lower(simple.view());
  std::string out;
  for (const auto& c : unicode::chars(lower))
    if (!read_past(c.cp)) out.append(lower, c.at, c.len);
  return out;
}

}  // namespace

void adopt_one_class(const vault::MatterState& state, std::vector<FlatDetection>& flat,
                     std::vector<Detection>& whole) {
  std::map<std::string, std::size_t> best;
  std::map<std::pair<std::string, alias::EntityClass>, std::size_t> best_of_class;
  const auto keep = [&](auto& map, auto key, std::size_t i) {
    const auto it = map.find(key);
    if (it == map.end()) {
      map.emplace(std::move(key), i);
    } else if (rank_of(flat[i].detection) > rank_of(flat[it->second].detection)) {
      it->second = i;
    }
  };
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatDetection& d = flat[i];
    const alias::EntityClass cls = alias::label_class(d.detection.label);
    if (cls.kind() == Kind::Value || !takes_part(d)) continue;
    std::string key = alias::normalize_identity(d.name());
    if (key.empty()) continue;
    keep(best_of_class, std::make_pair(key, cls), i);
    keep(best, std::move(key), i);
  }
  std::map<std::string, std::string> label_per_key;
  for (const auto& [key, i] : best) {
    if (const auto c = matter_class(state, key)) {
      const auto it = best_of_class.find({key, *c});
      label_per_key.emplace(key, it != best_of_class.end() ? flat[it->second].detection.label : model_label(*c));
    } else {
      label_per_key.emplace(key, flat[i].detection.label);
    }
  }
  const auto adopt = [&](Detection& d, std::string_view text) {
    const std::string key = alias::normalize_identity(text);
    if (key.empty()) return;
    const alias::EntityClass cls = alias::label_class(d.label);
    const auto it = label_per_key.find(key);
    if (cls.kind() == Kind::Value) {
      if (d.label != "custom") return;
      if (const auto c = matter_class(state, key)) d.label = it != label_per_key.end() ? it->second : model_label(*c);
      return;
    }
    if (it != label_per_key.end() && alias::label_class(it->second) != cls) d.label = it->second;
  };
  for (FlatDetection& d : flat) {
    if (!takes_part(d)) continue;
    const std::string text(d.name());
    adopt(d.detection, text);
  }
  for (Detection& d : whole) {
    const std::string text = d.text;
    adopt(d, text);
  }
}

void adopt_matter_names(const vault::MatterState& state, const HeldFormsTest& held_forms,
                        const NameContext& context, Detection& detection, std::string_view text) {
  const SourceCase source = detection.source.which;
  if (!detection.weak || source == SourceCase::StopItem || stoplist::is_role_term(text) ||
      (source == SourceCase::RoleTerm && detection.text == text)) {
    return;
  }
  const alias::EntityClass cls = alias::label_class(detection.label);
  if (cls.kind() == Kind::Value) return;
  const std::string key = alias::normalize_identity(text);
  if (key.empty()) return;
  if (matter_holds(state, cls, key) || (distinctive_name(text) && held_forms && held_forms(cls, text, context))) {
    raise(detection, SourceCase::Matter);
  }
}

void matter_models(const vault::MatterState& state, const HeldNameOf& held_name,
                   std::span<const FlatDetection> flat, std::span<const std::string> paragraphs,
                   std::vector<Detection>& extra) {
  if (!held_name) return;
  std::unordered_set<std::string> known;
  for (const FlatDetection& d : flat) known.insert(alias::normalize_identity(d.name()));
  for (const Detection& d : extra) known.insert(alias::normalize_identity(d.text));
  LazyDocumentText document(paragraphs);
  for (const auto& [key, written] : state.allocator.surfaces) {
    const std::size_t bar = key.find('|');
    if (bar == std::string::npos) continue;
    const auto cls = alias::EntityClass::from_bucket(std::string_view(key).substr(0, bar));
    if (!cls || cls->kind() == Kind::Value) continue;
    const std::optional<std::string> held = held_name(*cls, std::string_view(key).substr(bar + 1), written);
    if (!held) continue;
    const std::string held_key = alias::normalize_identity(*held);
    std::vector<std::string> candidates{*held};
    if (auto base = declined_base(*held, model_label(*cls))) candidates.push_back(std::move(*base));
    for (const std::string& c : candidates) {
      std::string normal = alias::normalize_identity(c);
      if (normal.empty() || known.contains(normal)) continue;
      if (!distinctive_name(c) || stoplist::is_stop_item(c, false) || stoplist::is_role_term(c) ||
          stoplist::is_code_name(c)) {
        continue;
      }
      const DocumentText& text = document.get();
      bool present = text.compact.contains(compact_form(c));
      if (!present && inflections::declines(c)) {
        present = true;
        for (std::string_view word : unicode::split_white_space(c)) {
          std::string lower = unicode::to_lower(word);
          if (unicode::char_count(lower) > 1) lower.resize(unicode::prev_start(lower, lower.size()));
          if (!text.plain.contains(lower)) {
            present = false;
            break;
          }
        }
      }
      if (!present) continue;
      known.insert(std::move(normal));
      const auto held_class = matter_class(state, held_key);
      if (!held_class) continue;
      Detection form;
      form.text = c;
      form.label = model_label(*held_class);
      form.score = 0.7f;
      form.source = SourceCase::Matter;
      form.word_kind = 0;
      form.kind = DetectionKind::ModelReading;
      extra.push_back(std::move(form));
    }
  }
}

void tick_person_containers(std::vector<FlatDetection>& flat) {
  const auto candidate = [](const FlatDetection& d) {
    const SourceCase s = d.detection.source.which;
    return !d.piece && d.detection.weak && s != SourceCase::StopItem && s != SourceCase::CodeName &&
           s != SourceCase::RoleTerm && alias::label_kind(d.detection.label) == Kind::Person;
  };
  // Sure persons per paragraph, by start.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, std::size_t>>> sure;
  for (const FlatDetection& d : flat) {
    if (!d.piece && !d.detection.weak && alias::label_kind(d.detection.label) == Kind::Person)
      sure[d.para].emplace_back(d.detection.start, d.detection.end);
  }
  if (sure.empty()) return;
  for (auto& [para, list] : sure) std::sort(list.begin(), list.end());
  std::unordered_set<std::string> containers;
  for (const FlatDetection& d : flat) {
    if (!candidate(d)) continue;
    const auto it = sure.find(d.para);
    if (it == sure.end()) continue;
    const std::size_t start = d.detection.start, end = d.detection.end;
    const auto& list = it->second;
    for (auto s = std::lower_bound(list.begin(), list.end(), std::make_pair(start, std::size_t{0}));
         s != list.end() && s->first <= end; ++s) {
      if (s->second <= end && s->second - s->first < end - start) {
        containers.insert(d.detection.text);
        break;
      }
    }
  }
  if (containers.empty()) return;
  for (FlatDetection& d : flat)
    if (candidate(d) && containers.contains(d.detection.text)) raise(d.detection, SourceCase::HoldsName);
}

}  // namespace pipeline
