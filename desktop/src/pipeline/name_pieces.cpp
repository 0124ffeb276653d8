#include "desktop/src/pipeline/name_pieces.h"

// Every crossing hit is handled on its own, in order; its pieces are the flat model readings at its
// places. Joined hits (one container) become one group unless the pieces are better read as separate
// names found standing alone elsewhere; split hits (several containers) become one group per run of
// pieces in one container, after the run table. Removal waits until every hit is handled so that
// positions stay valid meanwhile. Standalone matches are linear scans: crossing hits are few.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>

#include "desktop/src/pipeline/names_office.h"
#include "engine/src/alias.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace pipeline {
namespace {

using detect::Detection;
using detect::DetectionKind;
using detect::SourceCase;
using Kind = alias::EntityClass::Kind;

bool is_person(std::string_view label) { return alias::label_kind(label) == Kind::Person; }
bool is_named_class(std::string_view label) { return alias::label_kind(label) != Kind::Value; }

bool starts_upper(std::string_view text) {
  const unicode::Char c = unicode::decode_at(text, 0);
  if (c.len == 0) return false;
  if (c.cp >= 'A' && c.cp <= 'Z') return true;
  return c.cp >= 0xC0 && unicode::is_uppercase(c.cp);
}

bool has_white_space(std::string_view text) {
  for (const auto& c : unicode::chars(text))
    if (unicode::is_white_space(c.cp)) return true;
  return false;
}

std::string join_texts(const std::vector<std::size_t>& positions, std::span<const FlatDetection> flat) {
  std::string out;
  for (std::size_t p : positions) {
    if (!out.empty()) out += ' ';
    out += flat[p].detection.text;
  }
  return out;
}

float max_score(const std::vector<std::size_t>& positions, std::span<const FlatDetection> flat) {
  float best = 0;
  for (std::size_t p : positions) best = std::max(best, flat[p].detection.score);
  return best;
}

Detection whole_of(std::string text, std::string label, float score, bool weak) {
  Detection d;
  d.text = std::move(text);
  d.label = std::move(label);
  d.score = score;
  d.source = SourceCase::Echo;
  d.weak = weak;
  d.kind = DetectionKind::ModelReading;
  return d;
}

// The place match: the first model reading without a piece at exactly (para, start, end).
std::optional<std::size_t> place_match(std::span<const FlatDetection> flat,
                                       const std::tuple<std::uint64_t, std::size_t, std::size_t>& place) {
  const auto& [para, start, end] = place;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatDetection& d = flat[i];
    if (d.para == para && d.detection.start == start && d.detection.end == end &&
        d.detection.kind == DetectionKind::ModelReading && !d.piece) {
      return i;
    }
  }
  return std::nullopt;
}

const Container& container_of(std::span<const Container> containers, std::uint64_t para) {
  static const Container NONE = 0;
  return para < containers.size() ? containers[para] : NONE;
}

void adopt_match(FlatDetection& piece, const FlatDetection& match) {
  piece.detection.label = match.detection.label;
  piece.detection.weak = false;
  piece.detection.score = std::max(piece.detection.score, match.detection.score);
}

struct Marker {
  std::vector<FlatDetection>& flat;
  const lexicon::Lexicon& lexicon;
  std::span<const Container> containers;
  const std::set<std::size_t>& covered;
  std::set<std::size_t>& removal;
  std::vector<Detection>& whole;
  std::uint64_t& counter;

  // Step 3.7: one group of `pieces` named `name`.
  void group(const std::vector<std::size_t>& pieces, std::string name, std::uint64_t h) {
    std::string label = flat[pieces.front()].detection.label;
    bool weak = std::all_of(pieces.begin(), pieces.end(), [&](std::size_t p) { return flat[p].detection.weak; });
    float score = max_score(pieces, flat);
    if (const auto j = standalone_match(flat, name, {})) {
      const Detection& m = flat[*j].detection;
      name = m.text;
      label = m.label;
      weak = false;
      score = std::max(score, m.score);
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      Detection& d = flat[pieces[k]].detection;
      d.label = label;
      d.weak = weak;
      d.score = score;
      flat[pieces[k]].piece = Piece{name, std::nullopt, h, k == 0, false};
    }
    whole.push_back(whole_of(std::move(name), std::move(label), score, weak));
  }

  void joined(const CrossingHit& hit, const std::vector<std::size_t>& pieces, std::uint64_t h) {
    const bool all_weak =
        std::all_of(pieces.begin(), pieces.end(), [&](std::size_t p) { return flat[p].detection.weak; });
    std::vector<std::optional<std::size_t>> match(pieces.size());
    std::size_t pairs = 0, person_pairs = 0;
    bool person = false;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      match[k] = standalone_match(flat, flat[pieces[k]].detection.text, covered);
      if (is_person(flat[pieces[k]].detection.label)) person = true;
      if (!match[k]) continue;
      ++pairs;
      if (is_person(flat[*match[k]].detection.label)) {
        person = true;
        ++person_pairs;
      }
    }
    bool evidence = person_pairs >= 2;
    for (std::size_t k = 0; k < pieces.size() && !evidence; ++k) {
      const std::string_view text = flat[pieces[k]].detection.text;
      if (!match[k]) {
        evidence = !is_office(text);
        continue;
      }
      if (!is_person(flat[*match[k]].detection.label)) continue;
      const std::string_view trimmed = unicode::trim(text);
      if (has_white_space(trimmed)) continue;
      const bool inside_org = std::any_of(flat.begin(), flat.end(), [&](const FlatDetection& o) {
        const std::string_view t = unicode::trim(o.detection.text);
        return !o.piece && !o.detection.weak && alias::label_kind(o.detection.label) == Kind::Org &&
               t != trimmed && short_forms::contains_word(t, trimmed);
      });
      if (!inside_org) evidence = true;
    }
    bool lead = false;
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
      const std::string_view a = unicode::trim(flat[pieces[k]].detection.text);
      if (!match[k] && match[k + 1] && starts_upper(a) && !is_office(a)) lead = true;
    }
    if (all_weak && pairs > 0 && !((person && evidence) || lead) && !standalone_match(flat, hit.text, {})) {
      std::vector<std::size_t> rest;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (match[k]) {
          adopt_match(flat[pieces[k]], flat[*match[k]]);
        } else {
          rest.push_back(pieces[k]);
        }
      }
      if (rest.empty()) return;
      if (rest.size() == 1) {
        flat[rest[0]].piece = Piece{flat[rest[0]].detection.text, std::nullopt, h, true, false};
        return;
      }
      std::string name = join_texts(rest, flat);
      if (is_allow_term(lexicon, name)) {
        removal.insert(rest.begin(), rest.end());
        return;
      }
      group(rest, std::move(name), h);
      return;
    }
    group(pieces, hit.text, h);
  }

  void split(const CrossingHit& hit, const std::vector<std::size_t>& pieces, std::uint64_t h) {
    std::vector<std::vector<std::size_t>> runs;
    for (std::size_t p : pieces) {
      if (runs.empty() ||
          !same_container(container_of(containers, flat[runs.back().front()].para),
                          container_of(containers, flat[p].para))) {
        runs.emplace_back();
      }
      runs.back().push_back(p);
    }
    std::vector<std::string> run_text;
    std::vector<std::optional<std::size_t>> run_match;
    for (const auto& run : runs) {
      run_text.push_back(join_texts(run, flat));
      run_match.push_back(standalone_match(flat, run_text.back(), covered));
    }
    const std::optional<std::size_t> j = standalone_match(flat, hit.text, {});
    const std::string whole_text = j ? flat[*j].detection.text : hit.text;
    const bool any_run_match = std::any_of(run_match.begin(), run_match.end(), [](const auto& m) { return m.has_value(); });
    std::optional<std::string> person_label;
    for (std::size_t p : pieces) {
      if (is_person(flat[p].detection.label)) {
        person_label = flat[p].detection.label;
        break;
      }
    }
    if (!person_label) {
      for (const auto& m : run_match) {
        if (m && is_person(flat[*m].detection.label)) {
          person_label = flat[*m].detection.label;
          break;
        }
      }
    }
    const float top = max_score(pieces, flat);
    std::optional<Detection> pending;
    if (!j && !any_run_match) pending = whole_of(hit.text, flat[pieces.front()].detection.label, top, true);

    bool first_group = true;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const auto& run = runs[r];
      const std::string& text = run_text[r];
      const std::optional<std::size_t>& m = run_match[r];
      if (is_allow_term(lexicon, text)) {
        removal.insert(run.begin(), run.end());
        continue;
      }
      if (run.size() == 1 && m) {
        adopt_match(flat[run[0]], flat[*m]);
        continue;
      }
      if (run.size() == 1 && !m && flat[run[0]].detection.source.which == SourceCase::Location) {
        flat[run[0]].detection.weak = false;
        continue;
      }
      std::uint64_t number = h;
      if (!first_group) number = counter++;
      first_group = false;
      const std::string& first_label = flat[run.front()].detection.label;
      float score = max_score(run, flat);
      std::string piece_text = text;
      std::optional<std::string> whole_name = whole_text;
      std::string label;
      bool weak = true, adopted = false;
      const auto has_ascii_digit = [](std::string_view t) {
        return std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
      };
      if (m) {
        const Detection& md = flat[*m].detection;
        piece_text = md.text;
        whole_name.reset();
        label = md.label;
        weak = false;
        score = std::max(score, md.score);
      } else if (j) {
        label = flat[*j].detection.label;
        weak = false;
        score = std::max(score, flat[*j].detection.score);
      } else if (person_label && any_run_match && !is_office(text)) {
        label = *person_label;
        adopted = true;
      } else if (top >= 0.6f && ((is_person(first_label) && reads_as_name(text)) ||
                                 (alias::label_kind(first_label) == Kind::Addr && has_ascii_digit(text)))) {
        label = first_label;
        weak = false;
      } else {
        label = first_label;
      }
      for (std::size_t k = 0; k < run.size(); ++k) {
        Detection& d = flat[run[k]].detection;
        d.label = label;
        d.weak = weak;
        d.score = score;
        flat[run[k]].piece = Piece{piece_text, whole_name, number, k == 0, adopted};
      }
      if (!pending && !adopted && run.size() >= 2 && weak) whole.push_back(whole_of(piece_text, label, score, true));
    }
    if (pending) whole.push_back(std::move(*pending));
  }
};

}  // namespace

bool same_container(const Container& a, const Container& b) { return a == b; }

bool is_allow_term(const lexicon::Lexicon& lexicon, std::string_view text) {
  if (lexicon.deny().empty() && lexicon.allow().empty() && lexicon.overlay_deny().empty() &&
      lexicon.overlay_allow().empty()) {
    return false;
  }
  const zhconv::Simplified simple = zhconv::t2s_normalize(text);
  const std::string_view view = simple.view();
  for (const auto& [start, end] : lexicon.allow_ranges(view))
    if (start == 0 && end >= view.size()) return true;
  return false;
}

std::optional<std::size_t> standalone_match(std::span<const FlatDetection> flat, std::string_view text,
                                            const std::set<std::size_t>& excluded) {
  const std::string key = alias::normalize_identity(text);
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatDetection& d = flat[i];
    if (excluded.contains(i) || d.piece || d.detection.weak || d.detection.label == "DATE") continue;
    if (alias::normalize_identity(d.detection.text) == key) return i;
  }
  return std::nullopt;
}

bool reads_as_name(std::string_view text) {
  const std::vector<std::string_view> words = unicode::split_white_space(text);
  if (words.size() > 4 || is_office(text) || stoplist::is_stop_piece(text, false) ||
      stoplist::is_heading_label(text)) {
    return false;
  }
  std::size_t cjk = 0;
  bool only_cjk = !text.empty();
  for (const auto& c : unicode::chars(text)) {
    if (c.cp >= 0x4E00 && c.cp <= 0x9FFF) {
      ++cjk;
    } else {
      only_cjk = false;
    }
  }
  if (only_cjk) return cjk >= 1 && cjk < 5;
  if (words.empty()) return false;
  for (std::string_view word : words) {
    if (!starts_upper(word)) return false;
    bool first = true;
    for (const auto& c : unicode::chars(word)) {
      if (first) {
        first = false;
        continue;
      }
      const char32_t cp = c.cp;
      const bool ok = (cp < 0x80 && ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z')) ||
                      (cp >= 0xAA && unicode::is_alphabetic(cp)) || cp == '\'' || cp == 0x2019 || cp == '-' ||
                      cp == '.';
      if (!ok) return false;
    }
  }
  return true;
}

std::vector<Detection> mark_pieces(std::vector<FlatDetection>& flat, std::span<const CrossingHit> hits,
                                   const lexicon::Lexicon& lexicon, std::span<const Container> containers) {
  std::set<std::size_t> covered;
  for (const CrossingHit& hit : hits) {
    std::vector<std::size_t> found;
    for (const auto& place : hit.places)
      if (const auto p = place_match(flat, place)) found.push_back(*p);
    if (found.size() >= 2) covered.insert(found.begin(), found.end());
  }
  std::set<std::size_t> removal;
  std::vector<Detection> whole;
  std::uint64_t counter = hits.size();
  Marker marker{flat, lexicon, containers, covered, removal, whole, counter};
  for (std::size_t h = 0; h < hits.size(); ++h) {
    const CrossingHit& hit = hits[h];
    std::vector<std::size_t> pieces;
    for (const auto& place : hit.places)
      if (const auto p = place_match(flat, place)) pieces.push_back(*p);
    if (pieces.size() < 2) continue;
    if (is_allow_term(lexicon, hit.text)) {
      removal.insert(pieces.begin(), pieces.end());
      continue;
    }
    bool all_contained = true, changes = false;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const Container& c = container_of(containers, flat[pieces[k]].para);
      if (!c) all_contained = false;
      if (k > 0 && !same_container(container_of(containers, flat[pieces[k - 1]].para), c)) changes = true;
    }
    if (all_contained && changes) {
      marker.split(hit, pieces, h);
    } else {
      marker.joined(hit, pieces, h);
    }
  }
  if (!removal.empty()) {
    std::vector<FlatDetection> kept;
    kept.reserve(flat.size() - std::min(flat.size(), removal.size()));
    for (std::size_t i = 0; i < flat.size(); ++i)
      if (!removal.contains(i)) kept.push_back(std::move(flat[i]));
    flat = std::move(kept);
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i].index = i;
  }
  return whole;
}

void settle_parts(std::vector<FlatDetection>& flat) {
  using Rank = std::tuple<bool, float, int>;
  const auto rank = [](const Detection& d) -> Rank {
    if (d.kind == DetectionKind::MustRedact) return {false, -std::numeric_limits<float>::infinity(), 0};
    const int kind = d.kind == DetectionKind::RuleMatch ? 2 : d.kind == DetectionKind::RoleCapture ? 1 : 0;
    return {!d.weak, d.score, kind};
  };
  std::map<std::string, std::size_t> best;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatDetection& d = flat[i];
    if ((d.piece && d.piece->whole) || !is_named_class(d.detection.label)) continue;
    std::string key = alias::normalize_identity(d.name());
    if (key.empty()) continue;
    const auto it = best.find(key);
    if (it == best.end()) {
      best.emplace(std::move(key), i);
    } else if (rank(d.detection) > rank(flat[it->second].detection)) {
      it->second = i;
    }
  }
  std::map<std::string, std::string> labels;
  for (const auto& [key, i] : best) labels.emplace(key, flat[i].detection.label);
  for (FlatDetection& d : flat) {
    if (!d.piece || !d.piece->whole) continue;
    if (is_named_class(d.detection.label)) {
      const auto it = labels.find(alias::normalize_identity(d.piece->text));
      if (it != labels.end() && alias::label_kind(it->second) != alias::label_kind(d.detection.label))
        d.detection.label = it->second;
    }
    if (d.piece->adopted_person) d.detection.weak = false;
  }
}

}  // namespace pipeline
