#include "desktop/src/pipeline/person_cues.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "desktop/src/canon.h"
#include "desktop/src/pipeline/names_office.h"
#include "engine/src/doclang.h"
#include "engine/src/inflections.h"
#include "engine/src/short_forms.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

// Non-overlapping occurrences of `needle` in `text`, left to right.
template <typename F>
void each_occurrence(std::string_view text, std::string_view needle, F&& f) {
  if (needle.empty()) return;
  std::size_t from = 0;
  for (;;) {
    const std::size_t s = unicode::find_aligned(text, needle, from);
    if (s == std::string_view::npos) return;
    if (!f(s, s + needle.size())) return;
    from = s + needle.size();
  }
}

// The spans of one paragraph by (start, end), with the furthest end up to each, to tell whether a
// range lies inside a longer span without reading them all.
class LongerSpans {
 public:
  explicit LongerSpans(std::span<const ByteSpan> spans) : by_start_(spans.begin(), spans.end()) {
    std::sort(by_start_.begin(), by_start_.end());
    furthest_.reserve(by_start_.size());
    for (const ByteSpan& sp : by_start_)
      furthest_.push_back(furthest_.empty() ? sp.second : std::max(furthest_.back(), sp.second));
  }
  // Some span holds [s, e) and is not that very range.
  bool holds(std::size_t s, std::size_t e) const {
    // Spans starting before s hold it when one reaches e; of those starting at s, the one ending last.
    const auto from = std::lower_bound(by_start_.begin(), by_start_.end(), ByteSpan{s, 0});
    const std::size_t before = static_cast<std::size_t>(from - by_start_.begin());
    if (before > 0 && furthest_[before - 1] >= e) return true;
    const auto to =
        std::upper_bound(from, by_start_.end(), ByteSpan{s, std::numeric_limits<std::size_t>::max()});
    return to != from && std::prev(to)->second > e;
  }

 private:
  std::vector<ByteSpan> by_start_;
  std::vector<std::size_t> furthest_;
};

// A longer name occurs after `from` with only a gap in reach between.
bool longer_after(std::string_view text, std::size_t from, std::span<const std::string> longer) {
  for (const std::string& l : longer) {
    const std::size_t at = unicode::find_aligned(text, l, from);
    if (at != std::string_view::npos && in_reach(text.substr(from, at - from))) return true;
  }
  return false;
}

// The last occurrence of a longer name ending before `to` is followed by a gap in reach up to it.
bool longer_before(std::string_view text, std::size_t to, std::span<const std::string> longer) {
  const std::string_view head = text.substr(0, to);
  for (const std::string& l : longer) {
    std::optional<std::size_t> last;
    each_occurrence(head, l, [&](std::size_t, std::size_t e) {
      last = e;
      return true;
    });
    if (last && in_reach(head.substr(*last))) return true;
  }
  return false;
}

std::string caps_or_self(std::string_view text) {
  return inflections::capitals(text).value_or(std::string(text));
}

bool vowel_end(std::string_view word) {
  static constexpr char32_t V[] = {U'a', U'e', U'i', U'o', U'u', U'y', U'ą', U'ę', U'ó',
                                   U'A', U'E', U'I', U'O', U'U', U'Y', U'Ą', U'Ę', U'Ó'};
  if (word.empty()) return false;
  const char32_t last = unicode::decode_before(word, word.size()).cp;
  return std::find(std::begin(V), std::end(V), last) != std::end(V);
}

// The word without the fleeting e of a final "eł" after a consonant: Paweł declines as Pawła.
std::optional<std::string> without_fleeting_e(std::string_view word) {
  constexpr std::string_view EL = "eł";
  if (!word.ends_with(EL) || word.size() == EL.size()) return std::nullopt;
  const std::string_view before = word.substr(0, word.size() - EL.size());
  const char32_t last = unicode::decode_before(before, before.size()).cp;
  if (!unicode::is_alphabetic(last) || vowel_end(before)) return std::nullopt;
  return std::string(before) + "ł";
}

std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t sp = text.find(' ', at);
    out.push_back(text.substr(at, sp == std::string_view::npos ? std::string_view::npos : sp - at));
    if (sp == std::string_view::npos) return out;
    at = sp + 1;
  }
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool has_lowercase(std::string_view text) {
  for (const auto c : unicode::chars(text))
    if (unicode::is_lowercase(c.cp)) return true;
  return false;
}

// The key's word rebuilt in the written word's case: the written word's leading characters that
// match the key word after normalisation, then the rest of the key word (in capitals when the
// written word has no lower-case letter).
std::string rebuilt_word(std::string_view written, std::string_view key) {
  std::size_t w = 0;
  std::size_t k = 0;
  while (w < written.size() && k < key.size()) {
    const unicode::Char wc = unicode::decode_at(written, w);
    const unicode::Char kc = unicode::decode_at(key, k);
    if (alias::normalize_identity(written.substr(w, wc.len)) != alias::normalize_identity(key.substr(k, kc.len)))
      break;
    w += wc.len;
    k += kc.len;
  }
  std::string out(written.substr(0, w));
  const std::string_view rest = key.substr(k);
  out += has_lowercase(written) ? std::string(rest) : unicode::to_upper(rest);
  return out;
}

// The lower-cased first word of a name, and that word without its last two characters: every
// declined, capitalised or English form of the name begins with the latter (Paweł, Pawła).
struct Lead {
  std::string word;
  std::string stem;
};
Lead lead_of(std::string_view text) {
  const std::vector<std::string_view> words = unicode::split_white_space(text);
  Lead lead;
  if (words.empty()) return lead;
  lead.word = unicode::to_lower(words.front());
  std::size_t end = lead.word.size();
  for (int k = 0; k < 2 && end > 0; ++k) end = unicode::prev_start(lead.word, end);
  lead.stem = lead.word.substr(0, end);
  return lead;
}
// Whether a text with lead `form` may be a form of a name with lead `name`.
bool may_be_form(const Lead& form, const Lead& name) { return form.word.starts_with(name.stem); }

bool is_name_class(const alias::EntityClass& cls) { return cls.kind() != alias::EntityClass::Kind::Value; }

// The lower-cased first character: every declined, capitalised or English form of a name starts
// with the same letter as the name.
std::string first_letter(std::string_view text) {
  if (text.empty()) return {};
  return unicode::to_lower(text.substr(0, unicode::decode_at(text, 0).len));
}

// One character case-folded on its own (upper case, then lower case), so that a text and its
// capitals fold alike character by character and the fold of a prefix is a prefix of the fold.
void append_folded(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    return;
  }
  thread_local std::unordered_map<char32_t, std::string> folded;
  auto at = folded.find(cp);
  if (at == folded.end())
    at = folded.emplace(cp, unicode::to_lower(unicode::to_upper(unicode::to_utf8(cp)))).first;
  out += at->second;
}

}  // namespace

FormShape form_shape(std::string_view text) {
  FormShape shape;
  shape.open_end = !text.empty() && unicode::is_white_space(unicode::decode_before(text, text.size()).cp);
  for (const std::string_view word : unicode::split_white_space(text)) {
    std::string folded;
    std::vector<std::size_t> ends;  // of each character's fold
    for (const auto c : unicode::chars(word)) {
      append_folded(folded, c.cp);
      ends.push_back(folded.size());
    }
    std::string stem = ends.size() > 2 ? folded.substr(0, ends[ends.size() - 3]) : std::string();
    if (!folded.empty()) shape.initials += folded.substr(0, unicode::decode_at(folded, 0).len);
    shape.words.push_back(std::move(folded));
    shape.stems.push_back(std::move(stem));
  }
  return shape;
}

bool may_be_form_of(const FormShape& form, const FormShape& name) {
  if (name.open_end) return true;
  if (form.words.size() != name.words.size() || form.initials != name.initials) return false;
  for (std::size_t k = 0; k < form.words.size(); ++k)
    if (!form.words[k].starts_with(name.stems[k])) return false;
  return true;
}

std::optional<PersonCue> person_cue(std::span<const std::string> paragraphs,
                                    std::span<const std::vector<ByteSpan>> spans, std::string_view name,
                                    std::span<const std::string> others) {
  name = unicode::trim(name);
  if (name.empty()) return std::nullopt;
  const std::vector<std::string_view> words = unicode::split_white_space(name);
  const bool several = words.size() >= 2;
  std::vector<std::string> longer;
  for (const std::string& o : others)
    if (o.size() > name.size() && o.starts_with(name) && short_forms::stands_alone(o, 0, name.size()))
      longer.push_back(o);
  const std::string_view last_word = words.back();
  const std::string_view before_last =
      name.substr(0, static_cast<std::size_t>(last_word.data() - name.data()));

  std::optional<PersonCue> result;
  bool open = true;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const std::string_view text = paragraphs[i];
    bool titled = false;
    std::optional<LongerSpans> longer_spans;  // made when the name first stands as a word here
    each_occurrence(text, name, [&](std::size_t s, std::size_t e) {
      if (!stands_as_word(text, s, e)) return true;
      if (i < spans.size() && !spans[i].empty()) {
        if (!longer_spans) longer_spans.emplace(spans[i]);
        if (longer_spans->holds(s, e)) return true;
      }
      for (const std::string& o : others)
        if (o.size() > e - s && text.substr(s).starts_with(o)) return true;
      if (short_forms::titled(text, s)) {
        titled = true;
        return false;
      }
      if (short_forms::titled_after(text, e)) {
        result = PersonCue::Context;
        open = false;
      }
      if (!several) return true;
      if (const auto follows = office_follows(text.substr(e))) {
        if (!follows->member) {
          result = PersonCue::Context;
          open = false;
          return true;
        }
        if (longer_after(text, e + follows->end, longer)) {
          result = PersonCue::Context;
          open = false;
          return true;
        }
      }
      const auto precedes = office_precedes(text.substr(0, s));
      if (!precedes) return true;
      if (!precedes->member || longer_before(text, precedes->start, longer)) {
        result = PersonCue::Context;
        open = false;
      }
      return true;
    });
    if (titled) return PersonCue::Titled;
    if (open && several) {
      each_occurrence(text, last_word, [&](std::size_t s, std::size_t e) {
        if (!stands_as_word(text, s, e)) return true;
        if (!before_last.empty() && text.substr(0, s).ends_with(before_last)) return true;
        if (short_forms::titled(text, s) || short_forms::titled_after(text, e)) {
          result = PersonCue::Context;
          open = false;
          return false;
        }
        return true;
      });
    }
  }
  return result;
}

std::vector<PersonMention> person_mentions(std::span<const FlatDetection> flat) {
  std::vector<PersonMention> out;
  for (const FlatDetection& f : flat)
    if (alias::label_class(f.detection.label) == alias::EntityClass::person())
      out.push_back({std::string(f.name()), f.para, f.detection.start});
  return out;
}

bool person_gives(std::string_view person, std::string_view term) { return GivingPerson(person).gives(term); }

// The tests of is_derived_form with the part's declined forms made once.
GivingPerson::GivingPerson(std::string_view person) {
  const std::string_view alone[] = {person};
  const short_forms::GivenNames given = short_forms::given_names(alone);
  std::vector<std::string> parts = short_forms::person_name_parts_with(person, 2);
  parts.emplace_back(person);
  const std::string label = model_label(alias::EntityClass::person());
  const alias::EntityClass cls = alias::label_class(label);
  english_ = !(cls.kind() == alias::EntityClass::Kind::Value && label != "custom");
  const bool is_person = cls.kind() == alias::EntityClass::Kind::Person;
  for (std::string& p : parts) {
    Part& part = parts_.emplace_back();
    part.caps = caps_or_self(p);
    part.declined = inflections::declined_name(p, false);
    part.declined_caps = inflections::declined_name(p, true);
    part.no_plurals = short_forms::name_kind(p, is_person, given);
    part.text = std::move(p);
  }
}

bool GivingPerson::gives(std::string_view term) const {
  const std::string term_caps = caps_or_self(term);
  const auto whole = [&](const std::optional<inflections::DeclinedName>& name) {
    if (!name) return false;
    const std::vector<inflections::Range> found = inflections::declined_in(term, *name);
    return std::ranges::find(found, inflections::Range{0, term.size()}) != found.end();
  };
  for (const Part& p : parts_)
    if (short_forms::contains_word(p.text, term) || p.caps == term_caps || whole(p.declined) ||
        whole(p.declined_caps) || (english_ && inflections::is_english_form_of(term, p.text, p.no_plurals)))
      return true;
  return false;
}

bool person_base(std::string_view written, std::string_view base) {
  const std::vector<std::string_view> b = split_spaces(base);
  const std::vector<std::string_view> w = split_spaces(written);
  if (inflections::adjectival_feminine_stem(unicode::to_lower(b.back())) || b.size() != w.size())
    return false;
  static constexpr std::string_view ENDINGS[] = {"owi", "iem", "em", "ie", "a", "u"};
  const auto declined_from = [&](std::string_view written_word, std::string_view stem) {
    return written_word.starts_with(stem) && std::find(std::begin(ENDINGS), std::end(ENDINGS),
                                                       written_word.substr(stem.size())) != std::end(ENDINGS);
  };
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == w[i] || b[i].empty() || vowel_end(b[i])) continue;
    const std::optional<std::string> fleeting = without_fleeting_e(b[i]);
    if (!declined_from(w[i], b[i]) && !(fleeting && declined_from(w[i], *fleeting))) return false;
  }
  const std::string bare = short_forms::without_titles(base);
  const std::vector<std::string_view> bare_words = split_spaces(bare);
  if (bare.empty() || bare_words.size() < 2) return true;
  // The given name: the first word after the titles, and the written word at the same place.
  const std::size_t at = b.size() - bare_words.size();
  const std::string_view g = bare_words.front();
  const std::string_view g_written = at < w.size() ? w[at] : std::string_view();
  if (ends_with(unicode::to_lower(g), "owa")) return false;
  if (!ends_with(g, "a") && !ends_with(g, "A")) {
    if (ends_with(bare, "owa")) return false;
    if (ends_with(bare, "a") &&
        inflections::adjectival_feminine_stem(std::string_view(bare).substr(0, bare.size() - 1)))
      return false;
  }
  return g_written != g;
}

std::optional<std::string> declined_base(std::string_view text, std::string_view label) {
  if (!distinctive_name(text)) return std::nullopt;
  const NameContext plain;
  const bool person = alias::label_class(label) == alias::EntityClass::person();
  std::vector<inflections::NameBase> kept;
  for (inflections::NameBase& c : inflections::name_bases(text)) {
    if (form_level(text, c.base, label, plain) != 2) continue;
    if (person && (inflections::reads_as_her_name(text, c.base) || !person_base(text, c.base))) continue;
    kept.push_back(std::move(c));
  }
  if (!person) return kept.size() == 1 ? std::optional(kept.front().base) : std::nullopt;
  const inflections::NameBase* best = nullptr;
  bool tie = false;
  for (const auto& c : kept) {
    if (!best || c.replaced > best->replaced) {
      best = &c;
      tie = false;
    } else if (c.replaced == best->replaced) {
      tie = true;
    }
  }
  if (!best || tie) return std::nullopt;
  return best->base;
}

std::string initials(std::string_view name) {
  std::string out;
  for (std::string_view w : unicode::split_white_space(name))
    out += unicode::to_lower(w.substr(0, unicode::decode_at(w, 0).len));
  return out;
}

DeclineNames decline_names(std::span<const detect::Detection> detections, const alias::EntityGroup& group) {
  DeclineNames out;
  for (std::size_t m : group.members)
    if (m < detections.size()) out.named.emplace_back(detections[m].text, detections[m].label);
  std::sort(out.named.begin(), out.named.end());
  out.named.erase(std::unique(out.named.begin(), out.named.end()), out.named.end());
  for (const auto& [text, label] : out.named) {
    out.letters.insert(first_letter(text));
    const alias::EntityClass cls = alias::label_class(label);
    if (cls == alias::EntityClass::person()) {
      for (std::string& p : short_forms::person_name_parts_with(text, 2)) out.parts.push_back({std::move(p), label, true, {}, {}});
    } else if (cls == alias::EntityClass::org()) {
      for (std::string& p : short_forms::short_forms(text)) out.parts.push_back({std::move(p), label, false, {}, {}});
    }
  }
  out.part_letters = out.letters;
  for (auto& p : out.parts) {
    out.part_letters.insert(first_letter(p.text));
    p.stem = lead_of(p.text).stem;
    p.shape = form_shape(p.text);
  }
  for (const auto& [text, label] : out.named) {
    Lead lead = lead_of(text);
    out.words.push_back(std::move(lead.word));
    out.stems.push_back(std::move(lead.stem));
    out.shapes.push_back(form_shape(text));
  }
  return out;
}

std::uint8_t decline_link(const DeclineNames& a, const DeclineNames& b, const NameContext& context) {
  if (a.named.empty() || b.named.empty()) return 0;
  // Every form of a name begins with the name's first letter: without a shared first letter no test
  // below can hold.
  const bool shared = std::any_of(a.letters.begin(), a.letters.end(),
                                  [&](const std::string& l) { return b.part_letters.contains(l); });
  if (!shared) return 0;
  std::uint8_t best = 0;
  for (std::size_t i = 0; i < a.named.size(); ++i) {
    for (std::size_t j = 0; j < b.named.size(); ++j)
      if (a.words[i].starts_with(b.stems[j]) && may_be_form_of(a.shapes[i], b.shapes[j]))
        best = std::max(best, form_level(a.named[i].first, b.named[j].first, b.named[j].second, context));
  }
  if (best != 0) return static_cast<std::uint8_t>(best + 1);

  for (std::size_t i = 0; i < a.named.size(); ++i) {
    const std::string_view t = a.named[i].first;
    for (const DeclineNames::Part& p : b.parts) {
      if (!a.words[i].starts_with(p.stem) || !may_be_form_of(a.shapes[i], p.shape)) continue;
      if (!p.person) {
        if (inflections::is_inflection_of(t, p.text) || inflections::is_inflection_in_capitals_of(t, p.text) ||
            inflections::is_english_form_of(t, p.text, short_forms::name_kind(p.text, false, context.given_names)))
          return 1;
      } else {
        if (inflections::is_english_form_of(t, p.text, short_forms::name_kind(p.text, true, context.given_names)))
          return 1;
        if ((context.polish || !inflections::reads_as_her_name(t, p.text)) &&
            inflections::person_inflection_level(t, p.text) != 0)
          return 1;
      }
    }
  }
  return 0;
}

std::uint8_t decline_link(std::span<const detect::Detection> detections, const alias::EntityGroup& a,
                          const alias::EntityGroup& b, const NameContext& context) {
  return decline_link(decline_names(detections, a), decline_names(detections, b), context);
}

std::optional<std::string> held_name(std::span<const MergeDecision> merges, const alias::EntityClass& cls,
                                     std::string_view key_name, std::string_view written) {
  const std::string k1 = canon_of(cls, key_name);
  const std::string k2 = canon_of(cls, alias::normalize_identity(written));
  if (same_canon(k1, k2)) return std::string(written);
  const std::vector<std::string_view> key_parts = split_spaces(key_name);
  const std::vector<std::string_view> words = unicode::split_white_space(written);
  if (key_parts.size() == words.size()) {
    std::string rebuilt;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) rebuilt += ' ';
      rebuilt += rebuilt_word(words[i], key_parts[i]);
    }
    if (alias::normalize_identity(rebuilt) == key_name &&
        is_derived_form(written, rebuilt, model_label(cls), short_forms::GivenNames{}))
      return rebuilt;
  }
  if (same_canon(resolve_canon(merges, k1), k2)) return std::string(written);
  return std::nullopt;
}

HeldIndex held_by_initials(const vault::MatterState& state) {
  HeldIndex index;
  for (const auto& [key, written] : state.allocator.surfaces) {
    const std::size_t bar = key.find('|');
    if (bar == std::string::npos) continue;
    const auto cls = alias::EntityClass::from_bucket(std::string_view(key).substr(0, bar));
    if (!cls || !is_name_class(*cls)) continue;
    std::optional<std::string> text =
        held_name(state.merge_decisions, *cls, std::string_view(key).substr(bar + 1), written);
    if (!text) continue;
    const std::string identity = alias::normalize_identity(*text);
    if (identity.empty() || !matter_holds(state, *cls, identity)) continue;
    Held held;
    held.canon = resolve_canon(state.merge_decisions, canon_of(*cls, identity));
    held.declined = declined_base(*text, model_label(*cls));
    held.cls = *cls;
    std::string at = initials(*text);
    held.text = std::move(*text);
    index[std::move(at)].push_back(std::move(held));
  }
  return index;
}

std::vector<std::string> held_firm_names(const vault::MatterState& state) {
  std::vector<std::string> out;
  for (const auto& [key, written] : state.allocator.surfaces) {
    const std::size_t bar = key.find('|');
    if (bar == std::string::npos) continue;
    const auto cls = alias::EntityClass::from_bucket(std::string_view(key).substr(0, bar));
    if (!cls || *cls != alias::EntityClass::org()) continue;
    auto held = held_name(state.merge_decisions, *cls, std::string_view(key).substr(bar + 1), written);
    if (held && inflections::declines(*held)) out.push_back(std::move(*held));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> held_forms_of(const HeldIndex& index,
                                                               const alias::EntityClass& cls,
                                                               std::string_view text, const NameContext& context) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto found = index.find(initials(text));
  if (found == index.end()) return out;
  const std::string label = model_label(cls);
  for (const Held& h : found->second) {
    if (h.cls != cls) continue;
    if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return same_canon(o.first, h.canon); }))
      continue;
    if (form_level(h.text, text, label, context) == 2) {
      out.emplace_back(h.canon, alias::normalize_identity(text));
    } else if (h.declined && form_level(text, *h.declined, label, context) == 2) {
      out.emplace_back(h.canon, alias::normalize_identity(*h.declined));
    }
  }
  return out;
}

void adopt_inflections(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                       std::vector<detect::Detection>& extra) {
  using detect::SourceCase;
  // A. Declined and English forms take the label of their base.
  struct Name {
    std::string_view text;
    std::string label;
    alias::EntityClass cls;
    Lead lead;
    FormShape shape;
    bool derived = false;
  };
  std::vector<Name> names;
  // A document repeats its names: each text is taken once, from its first detection that qualifies
  // (the one the sort and unique below would keep).
  std::unordered_set<std::string_view> taken;
  const auto consider = [&](const detect::Detection& d) {
    if (d.weak || d.source.which == SourceCase::CodeName || d.source.which == SourceCase::RoleTerm) return;
    if (taken.contains(d.text)) return;
    alias::EntityClass cls = alias::label_class(d.label);
    if (!is_name_class(cls)) return;
    if (!inflections::declines(d.text) && !inflections::takes_english_endings(d.text)) return;
    taken.insert(d.text);
    names.push_back({d.text, d.label, std::move(cls), lead_of(d.text), {}});
  };
  for (const FlatDetection& f : flat) {
    if (f.piece) continue;
    const detect::Detection& d = f.detection;
    if (d.kind == detect::DetectionKind::ModelReading) {
      const std::string_view para = f.para < paragraphs.size() ? std::string_view(paragraphs[f.para]) : "";
      if (cuts_a_word(para, d.start) || cuts_a_word(para, d.end)) continue;
    }
    consider(d);
  }
  for (const detect::Detection& d : extra) consider(d);
  std::stable_sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
    if (a.text.size() != b.text.size()) return a.text.size() > b.text.size();
    return a.text < b.text;
  });
  names.erase(std::unique(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.text == b.text; }),
              names.end());

  if (!names.empty()) {
    const NameContext context{ticked_given_names(flat), doclang::reads_polish(paragraphs)};
    // A form begins with its name's first letter and has the name's initials: names are only
    // compared within their letter and initials.
    bool open_end = false;
    for (Name& n : names) {
      n.shape = form_shape(n.text);
      open_end = open_end || n.shape.open_end;
    }
    const auto bucket = [&](std::string_view text, const FormShape& shape) {
      std::string key = first_letter(text);
      if (open_end) return key;  // a form of such a name may have other initials
      key += '\0';
      key += shape.initials;
      return key;
    };
    std::unordered_map<std::string, std::vector<Name*>> by_letter;
    for (Name& n : names) by_letter[bucket(n.text, n.shape)].push_back(&n);
    for (auto& [letter, same] : by_letter) {
      for (Name* n : same) {
        n->derived = std::any_of(same.begin(), same.end(), [&](const Name* m) {
          return m->text != n->text && m->cls == n->cls && may_be_form(n->lead, m->lead) &&
                 may_be_form_of(n->shape, m->shape) && form_level(n->text, m->text, m->label, context) != 0;
        });
      }
    }
    // Names that are no derived name, by letter and initials, in name order.
    std::unordered_map<std::string, std::vector<const Name*>> bases;
    for (const Name& n : names)
      if (!n.derived) bases[bucket(n.text, n.shape)].push_back(&n);
    std::unordered_map<std::string_view, const Name*> by_text;
    for (const Name& n : names) by_text.emplace(n.text, &n);

    // The base of a text with a label; a document repeats its names, so each is looked up once.
    const auto base_of = [&](const detect::Detection& d) -> const Name* {
      const Lead lead = lead_of(d.text);
      const FormShape shape = form_shape(d.text);
      const auto letter = bases.find(bucket(d.text, shape));
      if (letter == bases.end()) return nullptr;
      if (const auto same = by_text.find(d.text); same != by_text.end()) {
        if (!same->second->derived) return nullptr;
        const alias::EntityClass cls = alias::label_class(d.label);
        for (const Name* m : letter->second)
          if (m->text != d.text && m->cls == cls && may_be_form(lead, m->lead) && may_be_form_of(shape, m->shape) &&
              form_level(d.text, m->text, m->label, context) != 0)
            return m;
        return nullptr;
      }
      for (const Name* m : letter->second)
        if (may_be_form(lead, m->lead) && may_be_form_of(shape, m->shape) &&
            is_derived_form(d.text, m->text, m->label, context.given_names))
          return m;
      return nullptr;
    };
    std::unordered_map<std::string, const Name*> looked_up;  // by text and label

    // The label of a base is copied before the detection changes: a base may be a detection itself.
    for (FlatDetection& f : flat) {
      detect::Detection& d = f.detection;
      if (f.piece) continue;
      const SourceCase src = d.source.which;
      if (src == SourceCase::UserList || src == SourceCase::OverlayList || src == SourceCase::StopItem ||
          src == SourceCase::RoleTerm)
        continue;
      std::string key = d.text;
      key += '\0';
      key += d.label;
      auto at = looked_up.find(key);
      if (at == looked_up.end()) at = looked_up.emplace(std::move(key), base_of(d)).first;
      const Name* base = at->second;
      if (!base) continue;
      d.label = base->label;
      d.weak = false;
      d.score = std::max(d.score, 0.7f);
      d.source = SourceCase::Inflection;
    }
  }

  // B. Identifier tokens: a detection written as the bare token of a rule hit is the same value.
  std::map<std::string, detect::Detection> tokens;
  for (const FlatDetection& f : flat) {
    const detect::Detection& d = f.detection;
    if (f.piece || d.weak || d.kind != detect::DetectionKind::RuleMatch) continue;
    const auto token = alias::id_token(d.label, d.text);
    if (!token || tokens.contains(std::string(*token))) continue;
    detect::Detection entry;
    entry.text = std::string(*token);
    entry.label = d.label;
    entry.score = d.score;
    entry.source = SourceCase::Echo;
    entry.kind = detect::DetectionKind::RuleMatch;
    tokens.emplace(entry.text, std::move(entry));
  }
  if (tokens.empty()) return;
  std::unordered_map<std::string_view, std::vector<std::size_t>> written;
  for (std::size_t i = 0; i < flat.size(); ++i)
    if (!flat[i].piece && tokens.contains(flat[i].detection.text)) written[flat[i].detection.text].push_back(i);
  for (const auto& [token, entry] : tokens) {
    const auto at = written.find(token);
    if (at == written.end()) {
      extra.push_back(entry);
      continue;
    }
    for (std::size_t i : at->second) {
      detect::Detection& d = flat[i].detection;
      const bool listed = d.source.which == SourceCase::UserList || d.source.which == SourceCase::OverlayList;
      const bool takes = !listed && ((d.kind == detect::DetectionKind::RuleMatch && d.score < entry.score) ||
                                     d.kind == detect::DetectionKind::ModelReading);
      if (!takes) continue;
      d.label = entry.label;
      d.score = entry.score;
      d.weak = false;
      d.source = SourceCase::Echo;
    }
  }
}

}  // namespace pipeline
