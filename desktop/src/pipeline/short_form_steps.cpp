#include "desktop/src/pipeline/short_form_steps.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "desktop/src/canon.h"
#include "desktop/src/pipeline/name_roots.h"
#include "desktop/src/pipeline/person_cues.h"
#include "engine/src/alias.h"
#include "engine/src/short_forms.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

using alias::EntityClass;
using detect::SourceCase;
using StringSet = std::set<std::string, std::less<>>;

constexpr float ADOPTED_SCORE = 0.7F;

EntityClass class_of(const FlatDetection& f) { return alias::label_class(f.detection.label); }
bool is_org(const FlatDetection& f) { return class_of(f) == EntityClass::org(); }
bool is_person(const FlatDetection& f) { return class_of(f) == EntityClass::person(); }
SourceCase source_of(const FlatDetection& f) { return f.detection.source.which; }
bool listed(const FlatDetection& f) {
  return source_of(f) == SourceCase::UserList || source_of(f) == SourceCase::OverlayList;
}
bool model_reading_of(const FlatDetection& f, std::string_view text) {
  return f.detection.text == text && f.detection.kind == detect::DetectionKind::ModelReading &&
         source_of(f) == SourceCase::Model;
}

StringSet sure_texts(std::span<const FlatDetection> flat) {
  StringSet out;
  for (const FlatDetection& f : flat)
    if (!f.detection.weak) out.insert(f.detection.text);
  return out;
}

std::vector<std::vector<ByteSpan>> spans_of(std::span<const FlatDetection> flat, std::size_t paragraphs) {
  std::vector<std::vector<ByteSpan>> out(paragraphs);
  for (const FlatDetection& f : flat)
    if (f.para < paragraphs) out[f.para].emplace_back(f.detection.start, f.detection.end);
  return out;
}

std::size_t word_count(std::string_view text) { return unicode::split_white_space(text).size(); }

void make_sure(detect::Detection& d, SourceCase source) {
  d.weak = false;
  d.score = std::max(d.score, ADOPTED_SCORE);
  d.source = source;
}

detect::Detection extra_form(std::string text, std::string label, SourceCase source,
                             detect::DetectionKind kind) {
  detect::Detection d;
  d.text = std::move(text);
  d.label = std::move(label);
  d.score = ADOPTED_SCORE;
  d.source = source;
  d.kind = kind;
  return d;
}

bool has_upper(std::string_view word) {
  for (const auto c : unicode::chars(word))
    if (unicode::is_uppercase(c.cp)) return true;
  return false;
}

bool prose_anywhere(std::span<const std::string> paragraphs, std::string_view lower) {
  return std::any_of(paragraphs.begin(), paragraphs.end(),
                     [&](const std::string& p) { return short_forms::written_as_prose(p, lower); });
}

// The rest of a model reading after a name may hold lower-case words and role terms only.
bool rest_runs_on(std::string_view rest) {
  for (std::string_view word : unicode::split_white_space(rest)) {
    const std::string_view trimmed =
        unicode::trim_by(word, [](char32_t cp) { return !unicode::is_alphanumeric(cp); });
    if (trimmed.empty() || short_forms::is_legal_word(word)) return false;
    if (has_upper(trimmed) && !stoplist::is_role_term(trimmed)) return false;
  }
  return true;
}

struct Candidate {
  detect::DetectionKind kind;
  StringSet owners;
};

// A person or address detection as the short-form tests read it.
struct Holder {
  bool person = false;  // an address otherwise
  bool weak = false;
  std::string_view name;
  std::optional<std::string_view> model_text;  // its text, when it is a model reading

  auto operator<=>(const Holder&) const = default;
};

}  // namespace

void adopt_short_forms(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                       const vault::MatterState& state, std::vector<detect::Detection>& extra) {
  const StringSet sure = sure_texts(flat);
  const auto org_name = [&](const FlatDetection& f) {
    return !f.piece && source_of(f) != SourceCase::CodeName && source_of(f) != SourceCase::RoleTerm &&
           is_org(f) && sure.contains(f.detection.text);
  };
  StringSet distinct_names;
  for (const FlatDetection& f : flat)
    if (org_name(f)) distinct_names.insert(f.detection.text);
  std::vector<std::pair<std::size_t, std::string>> counted;
  for (const std::string& n : distinct_names) counted.emplace_back(word_count(n), n);
  std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string> names;
  for (auto& [words, n] : counted) names.push_back(std::move(n));

  std::map<std::string, std::string, std::less<>> owner_of;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string k = alias::normalize_identity(names[i]);
    if (owner_of.contains(k)) continue;
    std::string owner = k;
    const std::size_t words = word_count(names[i]);
    for (std::size_t j = 0; j < i; ++j) {
      if (word_count(names[j]) <= words) continue;
      const auto forms = short_forms::short_forms(names[j]);
      if (std::any_of(forms.begin(), forms.end(),
                      [&](const std::string& f) { return alias::normalize_identity(f) == k; })) {
        const auto it = owner_of.find(alias::normalize_identity(names[j]));
        if (it != owner_of.end()) owner = it->second;
        break;
      }
    }
    owner_of.emplace(k, std::move(owner));
  }
  const auto owner_for = [&](std::string_view text) -> std::optional<std::string> {
    const auto it = owner_of.find(alias::normalize_identity(text));
    if (it == owner_of.end()) return std::nullopt;
    return it->second;
  };

  const std::vector<PersonMention> mentions = person_mentions(flat);
  std::map<std::string, Candidate, std::less<>> candidates;
  std::map<std::string, StringSet, std::less<>> defined;
  StringSet listed_names, listed_forms;  // names on the must-redact list, and their forms
  for (const FlatDetection& f : flat)
    if (org_name(f) && listed(f)) listed_names.insert(f.detection.text);
  StringSet met;
  for (const FlatDetection& f : flat) {
    // A name's later occurrences give the same forms for the same owner: nothing new.
    if (!org_name(f) || !met.insert(f.detection.text).second) continue;
    const std::string& t = f.detection.text;
    const std::string owner = owner_for(t).value_or("");
    std::vector<std::string> forms = short_forms::short_forms(t);
    for (std::string& term : document_defined_forms(paragraphs, t, mentions)) {
      defined[term].insert(owner);
      forms.push_back(std::move(term));
    }
    for (std::string& form : forms) {
      if (listed_names.contains(t)) listed_forms.insert(form);
      auto it = candidates.try_emplace(std::move(form), Candidate{f.detection.kind, {}}).first;
      it->second.owners.insert(owner);
    }
  }
  if (candidates.empty()) return;

  const std::vector<std::vector<ByteSpan>> spans = spans_of(flat, paragraphs.size());
  std::map<std::string_view, PersonCue> cues;
  for (const auto& [form, cand] : candidates)
    if (const auto cue = person_cue(paragraphs, spans, form, names)) cues.emplace(form, *cue);

  const auto single_definition = [&](std::string_view form, const Candidate& cand) {
    if (cand.owners.size() != 1) return false;
    const auto it = defined.find(form);
    return it != defined.end() && it->second.size() == 1;
  };
  StringSet whole_sure;
  for (const FlatDetection& f : flat)
    if (!f.piece && !f.detection.weak) whole_sure.insert(f.detection.text);
  StringSet person_forms;
  for (const auto& [form, cand] : candidates) {
    const auto cue = cues.find(form);
    if (cue == cues.end() || cue->second != PersonCue::Titled || single_definition(form, cand)) continue;
    if (!whole_sure.contains(form)) continue;
    const auto held = matter_class(state, alias::normalize_identity(form));
    if (!held || *held == EntityClass::person()) person_forms.insert(form);
  }

  // The people and addresses of the document, each once with what the tests below read of them: a
  // document names the same people thousands of times.
  std::set<Holder> holders;
  for (const FlatDetection& f : flat) {
    const EntityClass cls = class_of(f);
    if (cls != EntityClass::person() && (cls != EntityClass::addr() || f.detection.weak)) continue;
    holders.insert({cls == EntityClass::person(), f.detection.weak, f.name(),
                    model_reading_of(f, f.detection.text) ? std::optional<std::string_view>(f.detection.text)
                                                          : std::nullopt});
  }
  // A holder that is this model reading of the form.
  const auto reads = [](const Holder& h, std::string_view form) {
    return h.model_text && *h.model_text == form;
  };

  // A single definition of a single owner outweighs a person's name and a holder that contains it.
  std::vector<std::pair<std::string, detect::DetectionKind>> adopted;
  for (const auto& [form, cand] : candidates) {
    if (person_forms.contains(form)) continue;
    const bool single = single_definition(form, cand);
    bool person_linked = true;
    if (cand.owners.size() == 1) {
      person_linked =
          cues.contains(form) || std::any_of(holders.begin(), holders.end(), [&](const Holder& h) {
            return h.person && !reads(h, form) && person_gives(h.name, form);
          });
    }
    if (person_linked && !single) continue;
    // A form that an address holds too is left to it, unless the user listed the name: its form goes
    // wherever it stands as a name (the address covers its own).
    const bool listed_form = listed_forms.contains(form);
    const bool contained = std::any_of(holders.begin(), holders.end(), [&](const Holder& h) {
      if (h.weak || (h.person && single) || (!h.person && listed_form) ||
          !short_forms::contains_word(h.name, form))
        return false;
      return person_linked || !(h.person && reads(h, form));
    });
    if (contained) continue;
    const std::string lower = unicode::to_lower(form);
    if (lower != form && prose_anywhere(paragraphs, lower)) continue;
    adopted.emplace_back(form, cand.kind);
  }

  // Model readings that run on past a name into role terms are cut back to the name.
  std::vector<std::string_view> known(names.begin(), names.end());
  for (const auto& a : adopted) known.push_back(a.first);
  std::sort(known.begin(), known.end(), [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  const StringSet name_set(names.begin(), names.end());
  for (FlatDetection& f : flat) {
    detect::Detection& d = f.detection;
    if (f.piece || d.kind != detect::DetectionKind::ModelReading || d.source.which != SourceCase::Model ||
        !is_org(f))
      continue;
    const std::optional<std::string> own = owner_for(d.text);
    for (std::string_view s : known) {
      if (d.text.size() <= s.size() || !std::string_view(d.text).starts_with(s)) continue;
      if (!unicode::is_white_space(unicode::decode_at(d.text, s.size()).cp)) continue;
      if (!rest_runs_on(std::string_view(d.text).substr(s.size()))) continue;
      const bool is_name = name_set.contains(s);
      if (!is_name) {
        const auto cand = candidates.find(s);
        const StringSet& owners = cand->second.owners;
        if (own ? !owners.contains(*own) : owners.empty()) continue;
      }
      d.end = d.start + s.size();
      d.text = std::string(s);
      d.weak = false;
      d.score = std::max(d.score, ADOPTED_SCORE);
      if (!is_name) d.source = SourceCase::ShortForm;
      break;
    }
  }

  for (FlatDetection& f : flat) {
    const EntityClass cls = class_of(f);
    if (!f.piece && person_forms.contains(f.detection.text) &&
        (cls == EntityClass::org() || cls == EntityClass::addr()) && !listed(f))
      f.detection.label = "person";
  }

  for (const auto& [form, kind] : adopted) {
    bool seen = false;
    for (FlatDetection& f : flat) {
      detect::Detection& d = f.detection;
      if (f.piece || d.text != form) continue;
      seen = true;
      if (listed(f)) {
        if (d.label == "custom") d.label = "organization";
        continue;
      }
      if (class_of(f) != EntityClass::org()) d.label = "organization";
      make_sure(d, SourceCase::ShortForm);
    }
    if (!seen) extra.push_back(extra_form(form, "organization", SourceCase::ShortForm, kind));
  }
}

namespace {

// The last two words of a name of three words or more (Juan García López) when both are surname-like
// and some paragraph writes the two after a title (el Sr. García López): a double surname, which then
// stands for the person as a whole.
std::optional<std::string> titled_surnames(std::string_view bare, std::span<const std::string> paragraphs) {
  const std::vector<std::string_view> words = unicode::split_white_space(bare);
  if (words.size() < 3) return std::nullopt;
  const std::string_view first = words[words.size() - 2], last = words.back();
  if (!short_forms::is_name_part(first, 2) || !short_forms::is_name_part(last, 2)) return std::nullopt;
  std::string form = std::string(first) + " " + std::string(last);
  for (const std::string& p : paragraphs) {
    for (std::size_t at = unicode::find_aligned(p, form); at != std::string::npos;
         at = unicode::find_aligned(p, form, at + form.size())) {
      if (short_forms::titled(p, at) && short_forms::stands_alone(p, at, at + form.size())) return form;
    }
  }
  return std::nullopt;
}

}  // namespace

void adopt_person_short_forms(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                              std::vector<detect::Detection>& extra) {
  StringSet surnames;
  for (const FlatDetection& f : flat) {
    if (f.piece || f.detection.weak || !is_person(f)) continue;
    const std::string bare = short_forms::without_titles(f.detection.text);
    const auto words = unicode::split_white_space(bare);
    if (words.size() >= 2) surnames.insert(unicode::to_lower(words.back()));
  }
  // The surname alone after a title (Mr Nowak -> Nowak) when the document knows it as a surname.
  const auto titled_surname = [&](std::string_view text) -> std::optional<std::string> {
    std::string bare = short_forms::without_titles(text);
    if (bare.empty() || unicode::split_white_space(bare).size() != 1 || bare == unicode::trim(text))
      return std::nullopt;
    if (!surnames.contains(unicode::to_lower(bare))) return std::nullopt;
    return bare;
  };

  const StringSet sure = sure_texts(flat);
  const std::vector<PersonMention> mentions = person_mentions(flat);
  std::vector<std::string> org_texts;
  for (const FlatDetection& f : flat)
    if (!f.detection.weak && is_org(f)) org_texts.emplace_back(f.name());
  std::sort(org_texts.begin(), org_texts.end());
  org_texts.erase(std::unique(org_texts.begin(), org_texts.end()), org_texts.end());
  StringSet org_terms;
  StringSet searched;  // each text once: the search reads the whole document
  for (const FlatDetection& f : flat) {
    const SourceCase src = source_of(f);
    if (f.piece || !is_org(f) || src == SourceCase::ShortForm || src == SourceCase::CodeName ||
        src == SourceCase::RoleTerm || !sure.contains(f.detection.text) || !searched.insert(f.detection.text).second)
      continue;
    for (std::string& term : document_defined_forms(paragraphs, f.detection.text, mentions))
      org_terms.insert(std::move(term));
  }

  const std::vector<std::vector<ByteSpan>> spans = spans_of(flat, paragraphs.size());
  std::map<std::string, Candidate, std::less<>> parts;
  StringSet listed_parts;  // parts of a name on the must-redact list
  for (const FlatDetection& f : flat) {
    const SourceCase src = source_of(f);
    if (f.piece || src == SourceCase::CodeName || src == SourceCase::RoleTerm || !is_person(f) ||
        !sure.contains(f.detection.text) || titled_surname(f.detection.text))
      continue;
    const std::string bare = short_forms::without_titles(f.detection.text);
    if (unicode::split_white_space(bare).size() >= 2) {
      const bool inside_org = std::any_of(org_texts.begin(), org_texts.end(), [&](const std::string& o) {
        return short_forms::contains_word(o, bare);
      });
      if (inside_org && !person_cue(paragraphs, spans, bare, org_texts)) continue;
    }
    const std::string key = short_forms::person_key(f.detection.text);
    std::vector<std::string> forms = short_forms::person_name_parts_with(f.detection.text, 2);
    if (auto surnames = titled_surnames(bare, paragraphs)) forms.push_back(std::move(*surnames));
    for (std::string& part : forms) {
      if (listed(f)) listed_parts.insert(part);
      auto it = parts.try_emplace(std::move(part), Candidate{f.detection.kind, {}}).first;
      it->second.owners.insert(key);
    }
  }

  for (const auto& [part, cand] : parts) {
    if (cand.owners.size() != 1) continue;
    // A surname that also names a street is left to the address, unless the user listed the name: a
    // listed person's short form goes wherever it stands as a name (the address covers its own).
    const bool in_address = std::any_of(flat.begin(), flat.end(), [&](const FlatDetection& f) {
      return !f.detection.weak && class_of(f) == EntityClass::addr() &&
             short_forms::contains_word(f.name(), part);
    });
    if (in_address && !listed_parts.contains(part)) continue;
    const std::string lower = unicode::to_lower(part);
    std::size_t letters = 0;
    for (const auto c : unicode::chars(part))
      if (unicode::is_alphabetic(c.cp)) ++letters;
    const bool ordinary = letters >= 3
                              ? prose_anywhere(paragraphs, lower)
                              : std::any_of(paragraphs.begin(), paragraphs.end(), [&](const std::string& p) {
                                  return short_forms::contains_word(p, lower);
                                });
    if (ordinary) continue;

    const bool defined = org_terms.contains(part);
    PersonCue cue = PersonCue::Titled;
    for (const FlatDetection& f : flat) {
      if (!f.piece && !f.detection.weak && f.detection.text == part && is_org(f)) {
        cue = person_cue(paragraphs, spans, part, org_texts).value_or(PersonCue::Context);
        break;
      }
    }
    bool seen = false;
    for (FlatDetection& f : flat) {
      if (f.piece) continue;
      const bool exact = f.detection.text == part;
      const bool titled = titled_surname(f.detection.text) == part;
      if (!titled && !(exact && !defined)) continue;
      seen = seen || exact;
      if (listed(f)) continue;
      if (!exact || cue == PersonCue::Titled || !is_org(f)) {
        f.detection.label = "person";
        make_sure(f.detection, SourceCase::PersonShortForm);
      } else {
        f.detection.weak = false;
      }
    }
    if (!defined && !seen)
      extra.push_back(extra_form(part, "person", SourceCase::PersonShortForm, cand.kind));
  }
}

}  // namespace pipeline
