#include "desktop/src/pipeline/short_form_steps.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "desktop/src/canon.h"
#include "desktop/src/pipeline/name_roots.h"
#include "desktop/src/pipeline/person_cues.h"
#include "engine/src/alias.h"
#include "engine/src/honorifics.h"
#include "engine/src/inflections.h"
#include "engine/src/pattern.h"
#include "engine/src/short_forms.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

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

// For each needle, the paragraphs that hold it on character boundaries, in order, found for all
// needles in one pass over each paragraph. An empty needle is held by every paragraph.
std::vector<std::vector<std::size_t>> paragraphs_holding(std::span<const std::string> paragraphs,
                                                         std::span<const std::string> needles) {
  std::vector<std::size_t> distinct_of;  // by needle: its index in `distinct`
  std::vector<std::string_view> distinct;
  std::map<std::string_view, std::size_t> seen;
  for (const std::string& n : needles) {
    const auto [it, added] = seen.try_emplace(n, distinct.size());
    if (added) distinct.push_back(n);
    distinct_of.push_back(it->second);
  }
  std::vector<std::vector<std::size_t>> holding(distinct.size());
  const pattern::Literals literals(distinct);
  for (std::size_t para = 0; para < paragraphs.size(); ++para) {
    const std::string_view p = paragraphs[para];
    for (const pattern::Literals::Found& f : literals.find_all(p)) {
      std::vector<std::size_t>& paras = holding[f.needle];
      if ((paras.empty() || paras.back() != para) && unicode::is_char_boundary(p, f.start) &&
          unicode::is_char_boundary(p, f.end))
        paras.push_back(para);
    }
  }
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    if (!distinct[i].empty()) continue;
    holding[i].resize(paragraphs.size());
    std::iota(holding[i].begin(), holding[i].end(), std::size_t{0});
  }
  std::vector<std::vector<std::size_t>> out;
  out.reserve(needles.size());
  for (const std::size_t i : distinct_of) out.push_back(holding[i]);
  return out;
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

// The mixed-case writing of a listed name that the document writes in one letter case alone
// ("BRIGHTWATER TRADING LIMITED", or in lower case under a style's capitals): the listed term when it
// is written so, else each word's first letter in capitals and the rest in lower case. None for a
// text already in mixed case or without letters.
std::optional<std::string> mixed_case_writing(std::string_view text, const lexicon::Lexicon* lexicon) {
  const auto cases = [](std::string_view t) {
    bool upper = false, lower = false;
    for (const auto c : unicode::chars(t)) {
      upper = upper || unicode::is_uppercase(c.cp);
      lower = lower || unicode::is_lowercase(c.cp);
    }
    return std::pair(upper, lower);
  };
  const auto [upper, lower] = cases(text);
  if (upper == lower) return std::nullopt;  // mixed already, or no cased letter
  if (lexicon) {
    if (std::optional<std::string> term = lexicon->listed_term_of(text)) {
      const auto [term_upper, term_lower] = cases(*term);
      if (term_upper && term_lower) return term;
    }
  }
  std::string out;
  bool word_start = true;
  for (const auto c : unicode::chars(text)) {
    const std::string ch(text.substr(c.at, c.len));
    const bool cased = unicode::is_uppercase(c.cp) || unicode::is_lowercase(c.cp);
    out += !cased ? ch : word_start ? unicode::to_upper(ch) : unicode::to_lower(ch);
    word_start = !unicode::is_alphabetic(c.cp) && c.cp != U'\'' && c.cp != 0x2019;
  }
  return out;
}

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
                       const vault::MatterState& state, std::vector<detect::Detection>& extra,
                       const lexicon::Lexicon* lexicon) {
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
    // A listed organisation written only in capitals (or only in lower case under a style's
    // capitals) also gives the forms of its mixed-case writing: "Brightwater" after "BRIGHTWATER
    // TRADING LIMITED".
    if (listed(f))
      if (const std::optional<std::string> mixed = mixed_case_writing(t, lexicon))
        for (std::string& form : short_forms::short_forms(*mixed))
          if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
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
  // Each person holder's name made ready for person_gives, when first asked.
  std::map<std::string_view, GivingPerson> giving;
  const auto gives = [&](std::string_view person, std::string_view form) {
    auto it = giving.find(person);
    if (it == giving.end()) it = giving.emplace(person, GivingPerson(person)).first;
    return it->second.gives(form);
  };

  // The lower-case writing of a listed organisation's form is an ordinary word only outside the
  // listed organisation's own places: in lower case under a style's capitals it is the name.
  std::map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> listed_places;
  for (const FlatDetection& f : flat)
    if (org_name(f) && listed(f) && f.para < paragraphs.size())
      listed_places[f.para].emplace_back(f.detection.start, f.detection.end);
  const auto prose_outside_listed = [&](std::string_view lower) {
    for (std::size_t para = 0; para < paragraphs.size(); ++para) {
      if (!short_forms::written_as_prose(paragraphs[para], lower)) continue;
      const auto places = listed_places.find(para);
      if (places == listed_places.end()) return true;
      std::string text = paragraphs[para];
      for (const auto& [start, end] : places->second)
        if (start <= end && end <= text.size()) text.replace(start, end - start, end - start, ' ');
      if (short_forms::written_as_prose(text, lower)) return true;
    }
    return false;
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
            return h.person && !reads(h, form) && gives(h.name, form);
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
    if (lower != form && (listed_form ? prose_outside_listed(lower) : prose_anywhere(paragraphs, lower))) continue;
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
  // Each text once: a document writes the same names thousands of times.
  std::map<std::string_view, std::optional<std::string>> titled_of_text;
  std::vector<const std::optional<std::string>*> titled_of(flat.size());
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const std::string_view text = flat[i].detection.text;
    auto it = titled_of_text.find(text);
    if (it == titled_of_text.end()) it = titled_of_text.emplace(text, titled_surname(text)).first;
    titled_of[i] = &it->second;
  }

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
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatDetection& f = flat[i];
    const SourceCase src = source_of(f);
    if (f.piece || src == SourceCase::CodeName || src == SourceCase::RoleTerm || !is_person(f) ||
        !sure.contains(f.detection.text) || *titled_of[i])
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

  // Where the loop below looks, made once: the addresses and organisations (the loop only ever
  // relabels a detection as a person, so none joins them later, and each is tested as it stands
  // then), and each detection by its text and by its titled surname.
  std::vector<std::size_t> addresses;
  std::map<std::string_view, std::vector<std::size_t>> orgs_by_text, by_text, by_titled;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatDetection& f = flat[i];
    if (class_of(f) == EntityClass::addr()) addresses.push_back(i);
    if (is_org(f)) orgs_by_text[f.detection.text].push_back(i);
    by_text[f.detection.text].push_back(i);
    if (*titled_of[i]) by_titled[**titled_of[i]].push_back(i);
  }
  const auto indices_of = [](const std::map<std::string_view, std::vector<std::size_t>>& by, std::string_view key) {
    const auto it = by.find(key);
    return it == by.end() ? std::span<const std::size_t>() : std::span<const std::size_t>(it->second);
  };
  std::vector<std::size_t> holders;
  // Each part in lower case, and the paragraphs holding it: the only ones that may write it as prose.
  std::vector<std::string> lower_parts;
  for (const auto& [part, cand] : parts) lower_parts.push_back(unicode::to_lower(part));
  const std::vector<std::vector<std::size_t>> holding = paragraphs_holding(paragraphs, lower_parts);
  std::size_t part_index = 0;
  for (const auto& [part, cand] : parts) {
    const std::size_t this_part = part_index++;
    if (cand.owners.size() != 1) continue;
    // A surname that also names a street is left to the address, unless the user listed the name: a
    // listed person's short form goes wherever it stands as a name (the address covers its own).
    const bool in_address = std::any_of(addresses.begin(), addresses.end(), [&](std::size_t i) {
      const FlatDetection& f = flat[i];
      return !f.detection.weak && class_of(f) == EntityClass::addr() &&
             short_forms::contains_word(f.name(), part);
    });
    if (in_address && !listed_parts.contains(part)) continue;
    const std::string& lower = lower_parts[this_part];
    std::size_t letters = 0;
    for (const auto c : unicode::chars(part))
      if (unicode::is_alphabetic(c.cp)) ++letters;
    const std::vector<std::size_t>& held = holding[this_part];
    const bool ordinary = std::any_of(held.begin(), held.end(), [&](std::size_t para) {
      return letters >= 3 ? short_forms::written_as_prose(paragraphs[para], lower)
                          : short_forms::contains_word(paragraphs[para], lower);
    });
    if (ordinary) continue;

    const bool defined = org_terms.contains(part);
    PersonCue cue = PersonCue::Titled;
    for (const std::size_t i : indices_of(orgs_by_text, part)) {
      const FlatDetection& f = flat[i];
      if (!f.piece && !f.detection.weak && f.detection.text == part && is_org(f)) {
        cue = person_cue(paragraphs, spans, part, org_texts).value_or(PersonCue::Context);
        break;
      }
    }
    bool seen = false;
    // The detections written as the part or titled with it, in order.
    const auto exact_at = indices_of(by_text, part), titled_at = indices_of(by_titled, part);
    holders.clear();
    std::set_union(exact_at.begin(), exact_at.end(), titled_at.begin(), titled_at.end(),
                   std::back_inserter(holders));
    for (const std::size_t i : holders) {
      FlatDetection& f = flat[i];
      if (f.piece) continue;
      const bool exact = f.detection.text == part;
      const bool titled = *titled_of[i] == part;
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

namespace pipeline {
namespace {

constexpr float LISTED_SCORE = 1.0F;

bool apostrophe_like(char32_t cp) { return cp == U'\'' || cp == 0x2019 || cp == 0x2018 || cp == 0x02BC; }

void append_escaped(std::string& out, char32_t cp) {
  if (unicode::is_alphanumeric(cp)) {
    unicode::append_utf8(out, cp);
    return;
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string digits;
  for (std::uint32_t v = cp; v != 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), HEX[v & 15]);
  out += "\\x{" + digits + "}";
}

bool hyphen_like(char32_t cp) { return cp == U'-' || cp == 0x2010 || cp == 0x2011; }

// A pattern of `text` that takes any apostrophe where it has one, a run of spaces where it has white
// space, and where it has a hyphen any hyphen, the line break after one, or nothing (a reader of a PDF
// joins a word broken at a line end without its hyphen); letters as they are (the caller adds the case
// folding). `wide`: an ideographic space also stands between words, as Chinese text writes them.
std::string loose_pattern(std::string_view text, bool wide = false) {
  std::string out;
  bool space = false;
  for (const auto c : unicode::chars(text)) {
    if (unicode::is_white_space(c.cp)) {
      space = !out.empty();
      continue;
    }
    if (space) out += wide ? "[ \\x{A0}\\x{3000}]+" : "[ \\x{A0}]+";
    space = false;
    if (apostrophe_like(c.cp)) {
      out += "['\\x{2019}\\x{2018}\\x{2BC}]";
    } else if (hyphen_like(c.cp) && !out.empty()) {
      out += "(?:[\\x{2D}\\x{2010}\\x{2011}](?:[ \\t]*\\r?\\n[ \\t]*)?)?";
    } else {
      append_escaped(out, c.cp);
    }
  }
  return out;
}

// The identity of a writing of a surname, every apostrophe read as one, without its hyphens and white
// space: "Whitmore-Hayes", "Whitmore-\nHayes" and "WhitmoreHayes" are one.
std::string surname_key(std::string_view text) {
  std::string out;
  for (const auto c : unicode::chars(text))
    if (!hyphen_like(c.cp) && !unicode::is_white_space(c.cp))
      unicode::append_utf8(out, apostrophe_like(c.cp) ? U'\'' : c.cp);
  return alias::normalize_identity(out);
}

// The text with its ASCII letters and digits in their full-width forms ("ＦＡＬＣＯＮ").
std::string full_width_letters(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (unicode::is_ascii_alpha(b) || (b >= '0' && b <= '9'))
      unicode::append_utf8(out, static_cast<char32_t>(b) + 0xFEE0);
    else
      out += c;
  }
  return out;
}

// The Chinese personal titles and forms of address (先生, 女士, 律师, 总经理 ...), longest first.
const std::vector<std::string_view>& han_forms_of_address() {
  static const std::vector<std::string_view> forms = [] {
    std::vector<std::string_view> out(honorifics::TITLES.begin(),
                                      honorifics::TITLES.begin() + honorifics::PERSONAL_TITLES_END);
    out.insert(out.end(), honorifics::FORMS_OF_ADDRESS.begin(), honorifics::FORMS_OF_ADDRESS.end());
    std::stable_sort(out.begin(), out.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return out;
  }();
  return forms;
}

// A Chinese title or form of address follows text[at..], after spaces: "FALCON女士", "Falcon 律师".
bool han_title_at(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const unicode::Char c = unicode::decode_at(text, at);
    if (c.cp != U' ' && c.cp != 0x3000 && c.cp != 0xA0) break;
    at += c.len;
  }
  if (at >= text.size() || !unicode::is_wide_han(unicode::decode_at(text, at).cp)) return false;
  // The simplified view keeps byte offsets; a title is a few characters.
  std::size_t stop = at;
  for (int n = 0; n < 6 && stop < text.size(); ++n) stop += unicode::decode_at(text, stop).len;
  const zhconv::Simplified simple = zhconv::t2s_normalize(text.substr(at, stop - at));
  return std::ranges::any_of(han_forms_of_address(),
                             [&](std::string_view f) { return simple.view().starts_with(f); });
}

// A listed surname and the one listed person it names, none when several listed persons share it.
struct ListedSurname {
  std::string text;
  std::optional<std::string> owner;
  bool ordinary = false;  // its lower-case writing stands as an ordinary word of the document
  bool named = false;     // a listed person of this surname stands detected in the document
};

// A listed name in Han characters alone (2 to 4 of them once white space is taken out).
std::optional<std::string> han_name(std::string_view name) {
  std::string compact;
  std::size_t count = 0;
  for (const auto c : unicode::chars(name)) {
    if (unicode::is_white_space(c.cp)) continue;
    if (!unicode::is_wide_han(c.cp)) return std::nullopt;
    unicode::append_utf8(compact, c.cp);
    ++count;
  }
  if (count < 2 || count > 4) return std::nullopt;
  return compact;
}

// The surname a Chinese name opens with: a compound surname, else its first character.
std::string han_surname(std::string_view compact) {
  for (const std::string_view s : honorifics::COMPOUND_SURNAMES)
    if (compact.size() > s.size() && compact.starts_with(s)) return std::string(s);
  return std::string(compact.substr(0, unicode::decode_at(compact, 0).len));
}

// A Chinese surname at `start` stands as a word when nothing or a function character precedes it.
bool opens_han_word(std::string_view text, std::size_t start) {
  if (start == 0) return true;
  const char32_t before = unicode::decode_before(text, start).cp;
  return !unicode::is_wide_han(before) || honorifics::knowledge::K().function_chars.contains(before);
}

struct Placed {
  std::uint64_t para = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<std::string> owner;
  SourceCase source = SourceCase::PersonShortForm;
  std::string label = "person";
  bool joins_previous = false;  // the rest of the one placed before it, broken over a line: one group
  bool over_person = false;  // also takes the place of a person read over the same range
};

class ListedPlacer {
 public:
  ListedPlacer(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
               const lexicon::Lexicon& lexicon)
      : flat_(flat), paragraphs_(paragraphs), lexicon_(lexicon), by_para_(paragraphs.size()) {
    for (std::size_t i = 0; i < flat.size(); ++i) {
      if (flat[i].para < by_para_.size()) by_para_[flat[i].para].push_back(i);
      if (flat[i].piece) next_group_ = std::max(next_group_, flat[i].piece->group + 1);
    }
  }

  // Places the occurrence unless a never-redact term or a detection covers it, or a detection
  // overlaps it without lying inside it.
  void place(const Placed& p) { place_all({p}); }

  // Places the parts of one name broken over lines, all or none, each as `place` would.
  void place_all(std::initializer_list<Placed> parts) {
    std::vector<std::size_t> inside;
    for (const Placed& p : parts)
      if (!fits(p, inside)) return;
    gone_.insert(inside.begin(), inside.end());
    placed_.insert(placed_.end(), parts.begin(), parts.end());
  }

  // Whether the occurrence may be placed; adds the detections inside it to `inside`.
  bool fits(const Placed& p, std::vector<std::size_t>& inside) const {
    if (!lexicon_.allow().empty() || !lexicon_.overlay_allow().empty()) {
      const zhconv::Simplified simple = zhconv::t2s_normalize(paragraphs_[p.para]);
      for (const auto& [start, end] : lexicon_.allow_ranges(simple.view()))
        if (start < p.end && p.start < end) return false;
    }
    for (std::size_t i : by_para_[p.para]) {
      const FlatDetection& f = flat_[i];
      const detect::Detection& d = f.detection;
      if (d.end <= p.start || d.start >= p.end || gone_.contains(i)) continue;
      if (d.start <= p.start && d.end >= p.end) {
        // The same range read as something else than a person takes the listed person's label.
        if (d.start != p.start || d.end != p.end || f.piece || listed(f) || (is_person(f) && !p.over_person))
          return false;
      } else if (d.start < p.start || d.end > p.end || f.piece || listed(f)) {
        return false;
      }
      inside.push_back(i);
    }
    for (const Placed& q : placed_)
      if (q.para == p.para && q.start < p.end && p.start < q.end) return false;
    return true;
  }

  void finish() {
    if (placed_.empty()) return;
    std::vector<FlatDetection> out;
    out.reserve(flat_.size() - gone_.size() + placed_.size());
    for (std::size_t i = 0; i < flat_.size(); ++i)
      if (!gone_.contains(i)) out.push_back(std::move(flat_[i]));
    for (const Placed& p : placed_) {
      FlatDetection f;
      f.para = p.para;
      detect::Detection& d = f.detection;
      d.text = paragraphs_[p.para].substr(p.start, p.end - p.start);
      d.label = p.label;
      d.start = p.start;
      d.end = p.end;
      d.score = LISTED_SCORE;
      d.source = p.source;
      d.kind = detect::DetectionKind::MustRedact;
      if (p.owner && p.joins_previous && next_group_ > 0) {
        f.piece = Piece{*p.owner, std::nullopt, next_group_ - 1, false, false};
      } else if (p.owner) {
        f.piece = Piece{*p.owner, std::nullopt, next_group_++, true, false};
      }
      out.push_back(std::move(f));
    }
    std::stable_sort(out.begin(), out.end(), [](const FlatDetection& a, const FlatDetection& b) {
      return std::tie(a.para, a.detection.start, a.detection.end) <
             std::tie(b.para, b.detection.start, b.detection.end);
    });
    for (std::size_t i = 0; i < out.size(); ++i) out[i].index = i;
    flat_ = std::move(out);
  }

  // The normalised identities of the persons detected without the weak flag, each text normalised once:
  // a document names the same people thousands of times.
  std::set<std::string> named_persons() const {
    std::set<std::string_view> texts;
    for (const FlatDetection& f : flat_)
      if (!f.detection.weak && is_person(f)) texts.insert(f.name());
    std::set<std::string> out;
    for (std::string_view t : texts) out.insert(alias::normalize_identity(t));
    return out;
  }

  // The paragraph with the detections of its own that are not weak blanked out.
  std::string undetected(std::size_t para) const {
    std::string text = paragraphs_[para];
    for (std::size_t i : by_para_[para]) {
      const detect::Detection& d = flat_[i].detection;
      if (!d.weak && d.start <= d.end && d.end <= text.size())
        text.replace(d.start, d.end - d.start, d.end - d.start, ' ');
    }
    return text;
  }

 private:
  std::vector<FlatDetection>& flat_;
  std::span<const std::string> paragraphs_;
  const lexicon::Lexicon& lexicon_;
  std::vector<std::vector<std::size_t>> by_para_;
  std::set<std::size_t> gone_;
  std::vector<Placed> placed_;
  std::uint64_t next_group_ = 0;
};

// The ranges of markup in `text`: a tag ("<b>", "</p>", "<br/>", "<!DOCTYPE ...>") or a comment, as
// a text that holds HTML shows it to a reader of HTML: as nothing.
std::vector<std::pair<std::size_t, std::size_t>> markup_ranges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t at = text.find('<'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('<', at + 1)) {
    const char next = text[at + 1];
    const bool letter = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
    if (!letter && next != '/' && next != '!') continue;
    const bool comment = text.substr(at).starts_with("<!--");
    const std::size_t close = comment ? text.find("-->", at + 4) : text.find('>', at + 1);
    if (close == std::string_view::npos) break;
    const std::size_t end = close + (comment ? 3 : 1);
    out.emplace_back(at, end);
    at = end - 1;
  }
  // Markdown emphasis written out in a plain text ("*Anna* _Falcon_", "Anna **Falcon**"): a run of up
  // to three of * _ ~ that opens a word (nothing of a word before it, a word after) or closes one.
  // Inside a word ("anna_falcon") it is part of the word.
  const auto wordy = [&](std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    return c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  };
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '*' && text[at] != '_' && text[at] != '~') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && text[end] == text[at]) ++end;
    const bool before = at > 0 && wordy(at - 1), after = end < text.size() && wordy(end);
    if (end - at <= 3 && before != after) out.emplace_back(at, end);
    at = end;
  }
  return out;
}

// A must-redact term of two or more words written with markup between its words ("<b>Anna</b>
// <i>FALCON</i>", "Zofia</p><p>Wrześniewska", "*Anna* _Falcon_"): a reader of the markup sees the name, so each word is
// placed with the term as its identity and the markup stays. The term is found as deny_hits finds it
// in the text with each tag read as white space.
void place_marked_up_names(ListedPlacer& placer, std::span<const std::string> paragraphs,
                           const lexicon::Lexicon& lexicon) {
  for (std::size_t para = 0; para < paragraphs.size(); ++para) {
    const std::vector<std::pair<std::size_t, std::size_t>> tags = markup_ranges(paragraphs[para]);
    if (tags.empty()) continue;
    const zhconv::Simplified simple = zhconv::t2s_normalize(paragraphs[para]);
    std::string shown(simple.view());
    for (const auto& [start, end] : tags) shown.replace(start, end - start, end - start, ' ');
    for (const lexicon::LexiconHit& hit : lexicon.deny_hits(shown)) {
      if (hit.from_overlay) continue;
      const bool crosses = std::ranges::any_of(
          tags, [&](const auto& t) { return t.first >= hit.start && t.second <= hit.end; });
      if (!crosses) continue;
      const std::string label = hit.kind ? *hit.kind : "custom";
      // The words: what lies between white space, "&nbsp;" and tags, without marks around it.
      const auto word_char = [](char32_t cp) { return unicode::is_alphanumeric(cp) || unicode::is_mark(cp); };
      for (std::size_t at = hit.start; at < hit.end;) {
        while (at < hit.end) {
          const std::string_view rest = std::string_view(shown).substr(at, hit.end - at);
          if (rest.starts_with("&nbsp;") || rest.starts_with("&#160;")) {
            at += 6;
          } else if (const unicode::Char c = unicode::decode_at(shown, at); !word_char(c.cp)) {
            at += c.len;
          } else {
            break;
          }
        }
        std::size_t end = at;
        while (end < hit.end) {
          const unicode::Char c = unicode::decode_at(shown, end);
          if (unicode::is_white_space(c.cp) || shown[end] == '&') break;
          end += c.len;
        }
        std::size_t stop = end;
        while (stop > at && !word_char(unicode::decode_before(shown, stop).cp))
          stop -= unicode::decode_before(shown, stop).len;
        if (stop > at) placer.place({para, at, stop, hit.text, SourceCase::UserList, label});
        at = end;
      }
    }
  }
}

// Many alternatives searched as the one pattern `prefix(?:a|b|...)suffix` would be, leftmost-first,
// though that pattern would pass the regex engine's limits (thousands of listed names): the
// alternatives are compiled in batches that fit, in their order, and the batches' matches merged.
class Alternation {
 public:
  // Alternatives past this many bytes are not tried as one batch: a batch that still fails is halved.
  static constexpr std::size_t BATCH_BYTES = 32 << 10;

  // The batches. An alternative that does not compile even alone (a listed surname of some hundred
  // kilobytes) is left out: the re-scan's test of surnames after a title still refuses its output.
  Alternation(std::string_view prefix, std::span<const std::string> alternatives, std::string_view suffix) {
    const auto pattern = [&](std::size_t lo, std::size_t hi) {
      std::string out(prefix);
      out += "(?:";
      for (std::size_t i = lo; i < hi; ++i) out += (i > lo ? "|" : "") + alternatives[i];
      out += ')';
      out += suffix;
      return out;
    };
    // Ranges of alternatives still to compile; the last is the next in order.
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    for (std::size_t hi = alternatives.size(); hi > 0;) {
      std::size_t lo = hi - 1, bytes = alternatives[lo].size();
      while (lo > 0 && bytes + alternatives[lo - 1].size() + 1 <= BATCH_BYTES) bytes += alternatives[--lo].size() + 1;
      todo.emplace_back(lo, hi);
      hi = lo;
    }
    while (!todo.empty()) {
      const auto [lo, hi] = todo.back();
      todo.pop_back();
      if (auto regex = pattern::Regex::compile(pattern(lo, hi))) {
        batches_.push_back(std::move(*regex));
      } else if (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        todo.emplace_back(mid, hi);
        todo.emplace_back(lo, mid);
      }
    }
  }

  // Every successive non-overlapping match, as find_all_spans of the one pattern.
  std::vector<pattern::Span> find_all_spans(std::string_view text) const {
    if (batches_.size() == 1) return batches_.front().find_all_spans(text);
    std::vector<pattern::Span> out;
    // Each batch's leftmost match at or after `at`; none once a batch has no more.
    std::vector<std::optional<pattern::Span>> next(batches_.size());
    std::vector<bool> spent(batches_.size(), false);
    for (std::size_t at = 0; at <= text.size();) {
      std::optional<std::size_t> best;
      for (std::size_t b = 0; b < batches_.size(); ++b) {
        if (spent[b]) continue;
        if (!next[b] || next[b]->start < at) {
          next[b] = batches_[b].find_span_at(text, at);
          if (!next[b]) {
            spent[b] = true;
            continue;
          }
        }
        // Of matches at one place, the earlier batch's: its alternatives come first.
        if (!best || next[b]->start < next[*best]->start) best = b;
      }
      if (!best) break;
      const pattern::Span m = *next[*best];
      out.push_back(m);
      if (m.end > m.start) {
        at = m.end;
      } else if (m.end < text.size()) {
        at = m.end + unicode::decode_at(text, m.end).len;
      } else {
        break;
      }
    }
    return out;
  }

 private:
  std::vector<pattern::Regex> batches_;
};

// How a Latin surname found at [start, end) of a paragraph stands there: the range to replace (a
// plural "s" included), or none when it is not the person's.
std::optional<std::size_t> surname_end(std::string_view p, std::size_t start, std::size_t end,
                                       const ListedSurname& s) {
  // Before a Chinese title, as Chinese text writes a foreign name: a Han character may precede it.
  const bool han_titled = han_title_at(p, end);
  if (start > 0) {
    const char32_t before = unicode::decode_before(p, start).cp;
    if (unicode::is_alphanumeric(before) && !(han_titled && unicode::is_wide_han(before))) return std::nullopt;
  }
  if (han_titled) return end;
  const std::string_view found = p.substr(start, end - start);
  const std::size_t last_space = found.find_last_of(" \u00a0");
  const std::string_view core = last_space == std::string_view::npos ? found : found.substr(last_space + 1);
  bool core_upper = false, any_lower = false;
  std::size_t letters = 0;
  for (const auto c : unicode::chars(core)) {
    if (!unicode::is_alphabetic(c.cp)) continue;
    if (letters++ == 0) core_upper = unicode::is_uppercase(c.cp);
    if (unicode::is_lowercase(c.cp)) any_lower = true;
  }
  const auto at = [&](std::size_t pos) {
    return pos < p.size() ? unicode::decode_at(p, pos) : unicode::Char{};
  };
  bool plural = false;
  std::size_t stop = end;
  if (const unicode::Char next = at(end); next.len && unicode::is_alphanumeric(next.cp)) {
    if (next.cp != U's' && next.cp != U'S') return std::nullopt;
    const unicode::Char after = at(end + 1);
    if (after.len && unicode::is_alphanumeric(after.cp)) return std::nullopt;
    plural = true;
    stop = end + 1;
  }
  const unicode::Char mark = at(stop);
  bool possessive = false;
  if (mark.len && apostrophe_like(mark.cp)) {
    if (plural) {
      possessive = true;
    } else if (const unicode::Char s_char = at(stop + mark.len); s_char.cp == U's' || s_char.cp == U'S') {
      const unicode::Char after = at(stop + mark.len + 1);
      possessive = !after.len || !unicode::is_alphanumeric(after.cp);
    }
  }
  const std::string_view before = p.substr(0, start);
  const bool spouses = plural && (before.ends_with("the ") || before.ends_with("The "));
  if (plural && !possessive && !spouses) return std::nullopt;
  if (short_forms::titled(p, start)) return stop;
  if (letters >= 2 && !any_lower) {
    if (!s.ordinary || !inflections::in_capitals_run(p, start, end)) return stop;
    return std::nullopt;
  }
  if (!core_upper) return std::nullopt;
  // Alone, only as the short form of a person the document names, as the other short forms.
  if (possessive || spouses || (s.named && !s.ordinary)) return stop;
  return std::nullopt;
}

// Which paragraphs are lines of one text, one right after the other: neighbours of one part and one
// container (a mail's body, a text's lines, one table cell).
struct LineOrder {
  std::span<const Container> containers;
  std::span<const std::string_view> parts;

  bool next_line(std::size_t a, std::size_t b) const {
    if (b != a + 1) return false;
    const auto container = [&](std::size_t p) { return p < containers.size() ? containers[p] : Container{0}; };
    const auto part = [&](std::size_t p) { return p < parts.size() ? parts[p] : std::string_view(); };
    return same_container(container(a), container(b)) && part(a) == part(b);
  }
};

// Where the given names `given` (whitespace-separated words) end the line, letter case and
// diacritics aside, with no letter or digit before them: their range, or none.
std::optional<std::pair<std::size_t, std::size_t>> given_names_ending(std::string_view line, std::string_view given) {
  const std::size_t words = unicode::split_white_space(given).size();
  const std::string_view trimmed = unicode::trim(line);
  if (words == 0 || trimmed.empty()) return std::nullopt;
  const std::size_t end = static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size();
  if (!unicode::is_alphabetic(unicode::decode_before(line, end).cp)) return std::nullopt;
  std::size_t at = end;
  for (std::size_t w = 0; w < words; ++w) {
    while (w > 0 && at > 0 && unicode::is_white_space(unicode::decode_before(line, at).cp))
      at -= unicode::decode_before(line, at).len;
    if (at == 0) return std::nullopt;
    while (at > 0 && !unicode::is_white_space(unicode::decode_before(line, at).cp))
      at -= unicode::decode_before(line, at).len;
  }
  if (alias::normalize_identity(line.substr(at, end - at)) != alias::normalize_identity(given)) return std::nullopt;
  return std::pair(at, end);
}

void place_latin_surnames(ListedPlacer& placer, std::span<const std::string> paragraphs,
                          std::span<const std::string> listed, const LineOrder& lines) {
  std::map<std::string, ListedSurname> surnames;  // by surname_key
  std::map<std::string, std::set<std::string>> persons;
  // By surname_key: each listed person of that surname with the given names written before it.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> givens;
  for (const std::string& name : listed) {
    if (!short_forms::is_latin_name(name)) continue;
    const auto surname = short_forms::surname_with_particles(name);
    if (!surname) continue;
    const std::string key = surname_key(*surname);
    surnames.try_emplace(key, ListedSurname{*surname, name, false});
    persons[key].insert(alias::normalize_identity(name));
    const std::string bare = short_forms::without_titles(name);
    if (bare.size() > surname->size() && std::string_view(bare).ends_with(*surname))
      givens[key].emplace_back(name, std::string(unicode::trim(std::string_view(bare).substr(0, bare.size() - surname->size()))));
  }
  if (surnames.empty()) return;
  std::vector<std::string> alternatives, wide_alternatives;
  const std::set<std::string> named = placer.named_persons();
  // A paragraph's undetected text with every listed name (in lower case) blanked, made once for all
  // the surnames that ask for it.
  std::vector<std::string> lower_names;
  for (const std::string& name : listed) lower_names.push_back(unicode::to_lower(name));
  std::map<std::size_t, std::string> unnamed;
  const auto unnamed_text = [&](std::size_t para) -> const std::string& {
    const auto [it, added] = unnamed.try_emplace(para);
    if (added) {
      std::string& text = it->second;
      text = placer.undetected(para);
      for (const std::string& lower_name : lower_names) {
        for (std::size_t at = text.find(lower_name); at != std::string::npos;
             at = text.find(lower_name, at + 1))
          text.replace(at, lower_name.size(), lower_name.size(), ' ');
      }
    }
    return it->second;
  };
  // The paragraphs holding each surname in lower case (on character boundaries), in order, found
  // for all surnames in one pass over each paragraph.
  std::vector<std::string> lower_surnames;
  for (const auto& [key, s] : surnames) lower_surnames.push_back(unicode::to_lower(s.text));
  const std::vector<std::vector<std::size_t>> holding = paragraphs_holding(paragraphs, lower_surnames);
  std::size_t index = 0;
  for (auto& [key, s] : surnames) {
    if (persons[key].size() > 1) s.owner.reset();
    s.named = std::any_of(persons[key].begin(), persons[key].end(),
                          [&](const std::string& person) { return named.contains(person); });
    alternatives.push_back(loose_pattern(s.text));
    wide_alternatives.push_back(loose_pattern(full_width_letters(s.text), true));
    // An ordinary word of the document: its lower-case writing stands as a word outside every name.
    const std::string& lower = lower_surnames[index];
    for (const std::size_t para : holding[index++]) {
      s.ordinary = short_forms::written_as_prose(unnamed_text(para), lower);
      if (s.ordinary) break;
    }
  }
  // Longest first: a listed surname that another one starts with ("Falcon", "Falconer") takes only
  // what is left.
  std::vector<std::size_t> order(alternatives.size());
  std::vector<std::size_t> chars;
  for (const auto& [key, s] : surnames) chars.push_back(unicode::char_count(s.text));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return chars[a] > chars[b]; });
  std::vector<std::string> longest_first, wide_longest_first;
  for (const std::size_t i : order) {
    longest_first.push_back(std::move(alternatives[i]));
    wide_longest_first.push_back(std::move(wide_alternatives[i]));
  }
  const Alternation regex("(?i)", longest_first, "");
  // Full-width, as Chinese text writes a foreign name ("ＦＡＬＣＯＮ女士"); made when a paragraph needs it.
  std::optional<Alternation> wide_regex;
  const auto found_in = [&](std::string_view p) {
    std::vector<pattern::Span> found = regex.find_all_spans(p);
    if (p.find("\xEF\xBC") == std::string_view::npos && p.find("\xEF\xBD") == std::string_view::npos) return found;
    if (!wide_regex) wide_regex.emplace("(?i)", wide_longest_first, "");
    const std::vector<pattern::Span> wide = wide_regex->find_all_spans(p);
    found.insert(found.end(), wide.begin(), wide.end());
    return found;
  };
  // The given names of a listed person on the line before its surname written in capitals at a
  // line's start ("Anna" over "FALCON" in a signature) go with it.
  const auto place_given_above = [&](std::size_t para, std::size_t start, std::size_t end, const std::string& key) {
    if (para == 0 || !lines.next_line(para - 1, para) || !unicode::trim(paragraphs[para].substr(0, start)).empty())
      return;
    const std::string_view found = std::string_view(paragraphs[para]).substr(start, end - start);
    std::size_t letters = 0;
    for (const auto c : unicode::chars(found)) {
      if (unicode::is_lowercase(c.cp)) return;
      letters += unicode::is_alphabetic(c.cp) ? 1 : 0;
    }
    const auto g = givens.find(key);
    if (letters < 2 || g == givens.end()) return;
    for (const auto& [name, given] : g->second) {
      if (const auto range = given_names_ending(paragraphs[para - 1], given)) {
        placer.place({para - 1, range->first, range->second, name, SourceCase::UserList});
        return;
      }
    }
  };
  for (std::size_t para = 0; para < paragraphs.size(); ++para) {
    const std::string_view p = paragraphs[para];
    for (const pattern::Span& m : found_in(p)) {
      const std::string key = surname_key(p.substr(m.start, m.end - m.start));
      const auto it = surnames.find(key);
      if (it == surnames.end()) continue;
      if (const auto stop = surname_end(p, m.start, m.end, it->second)) {
        placer.place({para, m.start, *stop, it->second.owner, SourceCase::PersonShortForm});
        place_given_above(para, m.start, m.end, key);
      }
    }
    // A surname broken at its own hyphen at the line's end ("Ms Whitmore-" over "Hayes's guarantor"):
    // read with the next line joined at the hyphen, as the unbroken one.
    const std::string_view line = unicode::trim(p);
    if (line.empty() || !hyphen_like(unicode::decode_before(line, line.size()).cp) ||
        !lines.next_line(para, para + 1) || para + 1 >= paragraphs.size())
      continue;
    const std::size_t seam = static_cast<std::size_t>(line.data() - p.data()) + line.size();
    const std::string_view next = paragraphs[para + 1];
    const std::size_t lead = static_cast<std::size_t>(unicode::trim(next).data() - next.data());
    if (lead >= next.size()) continue;
    std::string joined(p.substr(0, seam));
    joined += next.substr(lead);
    for (const pattern::Span& m : regex.find_all_spans(joined)) {
      if (m.start >= seam || m.end <= seam) continue;
      const auto it = surnames.find(surname_key(std::string_view(joined).substr(m.start, m.end - m.start)));
      if (it == surnames.end()) continue;
      const auto stop = surname_end(joined, m.start, m.end, it->second);
      if (!stop) continue;
      Placed head{para, m.start, seam, it->second.owner, SourceCase::PersonShortForm};
      Placed tail{para + 1, lead, lead + (*stop - seam), it->second.owner, SourceCase::PersonShortForm};
      tail.joins_previous = true;
      placer.place_all({head, tail});
    }
  }
}

void place_han_names(ListedPlacer& placer, std::span<const std::string> paragraphs,
                     std::span<const std::string> listed) {
  std::map<std::string, std::string> names;               // compact name -> as listed, folded
  std::map<std::string, std::set<std::string>> surnames;  // surname -> compact names
  for (const std::string& term : listed) {
    const zhconv::Simplified simple = zhconv::t2s_normalize(term);
    const auto compact = han_name(simple.view());
    if (!compact) continue;
    names.emplace(*compact, *compact);
    surnames[han_surname(*compact)].insert(*compact);
  }
  if (names.empty()) return;
  std::vector<std::string> spaced;
  for (const auto& [compact, name] : names) {
    std::string& alternative = spaced.emplace_back();
    for (const auto c : unicode::chars(compact)) {
      if (!alternative.empty()) alternative += "[ \\x{3000}\\x{A0}\\t]*";
      unicode::append_utf8(alternative, c.cp);
    }
  }
  std::vector<std::string_view> forms(honorifics::TITLES.begin(),
                                      honorifics::TITLES.begin() + honorifics::PERSONAL_TITLES_END);
  forms.insert(forms.end(), honorifics::FORMS_OF_ADDRESS.begin(), honorifics::FORMS_OF_ADDRESS.end());
  std::sort(forms.begin(), forms.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  // Longest first: a compound surname before the single character it opens with.
  std::vector<std::string> listed_surnames;
  for (const auto& [surname, owners] : surnames) listed_surnames.push_back(surname);
  std::sort(listed_surnames.begin(), listed_surnames.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string form_alternatives;
  for (std::string_view f : forms)
    form_alternatives += (form_alternatives.empty() ? "" : "|") + std::string(f);
  const Alternation spaced_regex("", spaced, "");
  const Alternation titled_regex("", listed_surnames, "(?:" + form_alternatives + ")");
  for (std::size_t para = 0; para < paragraphs.size(); ++para) {
    const zhconv::Simplified simple = zhconv::t2s_normalize(paragraphs[para]);
    const std::string_view p = simple.view();
    for (const pattern::Span& m : spaced_regex.find_all_spans(p)) {
      const auto name = han_name(p.substr(m.start, m.end - m.start));
      if (!name || name->size() == m.end - m.start) continue;  // written as listed: the list finds it
      placer.place({para, m.start, m.end, *name, SourceCase::UserList});
    }
    for (const pattern::Span& m : titled_regex.find_all_spans(p)) {
      const std::string_view found = p.substr(m.start, m.end - m.start);
      for (const std::string& s : listed_surnames) {
        if (!found.starts_with(s)) continue;
        // A surname that several listed persons share is still no one's to leave: its own placeholder.
        const std::set<std::string>& owners = surnames[s];
        std::optional<std::string> owner;
        if (owners.size() == 1) owner = *owners.begin();
        if (opens_han_word(p, m.start))
          placer.place({para, m.start, m.start + s.size(), owner, SourceCase::PersonShortForm});
        break;
      }
    }
  }
}

// Listed persons written over the cells of a table row, each cell with the person as its identity.
void place_table_names(ListedPlacer& placer, std::span<const std::string> paragraphs,
                       std::span<const std::string> persons, std::span<const table_names::CellPlace> cells) {
  const table_names::SplitNames names(persons);
  if (names.empty()) return;
  const std::vector<std::string_view> views(paragraphs.begin(), paragraphs.end());
  for (const table_names::Found& f : names.in(views, cells)) {
    std::optional<std::string> owner;
    if (f.person) owner = persons[*f.person];
    // A cell read as a person of its own would take a placeholder of its own.
    Placed cell{f.paragraph, f.start, f.end, owner, SourceCase::PersonShortForm, "person"};
    cell.over_person = true;
    placer.place(cell);
  }
}

}  // namespace

void place_listed_persons(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                          const lexicon::Lexicon& lexicon, std::span<const Container> containers,
                          std::span<const std::string_view> parts,
                          std::span<const table_names::CellPlace> cells) {
  // Persons; a Chinese name is one without a kind too.
  std::vector<std::string> persons, han;
  for (const auto& [term, kind] : lexicon.deny_entries()) {
    const bool person = kind && alias::label_class(*kind) == EntityClass::person();
    if (person) persons.push_back(term);
    if (person || !kind) han.push_back(term);
  }
  if (paragraphs.empty() || lexicon.deny().empty()) return;
  ListedPlacer placer(flat, paragraphs, lexicon);
  place_marked_up_names(placer, paragraphs, lexicon);
  place_han_names(placer, paragraphs, han);
  place_latin_surnames(placer, paragraphs, persons, LineOrder{containers, parts});
  place_table_names(placer, paragraphs, table_names::persons_of(lexicon), cells);
  placer.finish();
}

}  // namespace pipeline
