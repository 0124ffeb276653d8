// Person cues and declined forms: whether a document shows a name to be a person's, whether a person
// yields a term, the nominative base of a declined name, and how strongly two entity groups are linked
// by declension.
//
// Positions are byte offsets into UTF-8 paragraph texts. Pure functions over the caller's data;
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/canon.h"
#include "desktop/src/word_tests.h"
#include "engine/src/alias.h"
#include "engine/src/detect.h"
#include "engine/src/inflections.h"
#include "vault/src/vault.h"

namespace pipeline {

enum class PersonCue : std::uint8_t { Context = 0, Titled = 1 };

// A byte range of a paragraph, such as a detected span.
using ByteSpan = std::pair<std::size_t, std::size_t>;

// Whether the paragraphs show `name` to be a person's: written after a title (Titled), or with
// evidence nearby such as an office word or a title before its surname alone (Context). `spans`
// lists the detected ranges of each paragraph (an occurrence strictly inside one is ignored);
// `others` are the document's other names (a longer name that begins with this one hides it).
std::optional<PersonCue> person_cue(std::span<const std::string> paragraphs,
                                    std::span<const std::vector<ByteSpan>> spans, std::string_view name,
                                    std::span<const std::string> others);

struct PersonMention {
  std::string text;  // identity text
  std::size_t para = 0;
  std::size_t start = 0;
  bool operator==(const PersonMention&) const = default;
};
// One mention per flat detection whose label is of the person class, in list order.
std::vector<PersonMention> person_mentions(std::span<const FlatDetection> flat);

// The person's name yields the term: a part of the name holds it as a word, equals it in capitals,
// or the term is a declined or English form of the part.
bool person_gives(std::string_view person, std::string_view term);

// A person's name made ready for person_gives with many terms: its parts and their declined forms
// made once.
class GivingPerson {
 public:
  explicit GivingPerson(std::string_view person);
  // The same as person_gives(person, term).
  bool gives(std::string_view term) const;

 private:
  struct Part {
    std::string text;
    std::string caps;  // caps_or_self of the text
    std::optional<inflections::DeclinedName> declined, declined_caps;
    bool no_plurals = false;  // its name kind, for English forms
  };
  std::vector<Part> parts_;
  bool english_ = false;  // English forms count (the label is not a value's)
};

// Whether `base` is an acceptable nominative of the written Polish person name.
bool person_base(std::string_view written, std::string_view base);
// The nominative base of a declined name; none when there is no single best candidate.
std::optional<std::string> declined_base(std::string_view text, std::string_view label);

// The lower-cased first character of every word of the name, joined.
std::string initials(std::string_view name);

// How strongly two entity groups are linked by declension: 0 not at all, 1 a form of a part of the
// other's name, above 1 the form level of the whole names plus one.
std::uint8_t decline_link(std::span<const detect::Detection> detections, const alias::EntityGroup& a,
                          const alias::EntityGroup& b, const NameContext& context);

// What every declined, capitalised or English form of a name keeps of it: as many words (split at
// white space), each beginning with the name's word less its last two characters. Letters are compared
// case-folded, one character at a time.
struct FormShape {
  std::vector<std::string> words;  // folded
  std::vector<std::string> stems;  // per word: the folded word less its last two characters
  std::string initials;            // the first character of each folded word, joined
  // The text ends in white space: an English ending after it makes one word more, so no form of it
  // is refused.
  bool open_end = false;
};
FormShape form_shape(std::string_view text);
// False when `form` cannot be a form of `name`: form_level(form, name, ...) is then 0 for any label
// and context, and so are the declension and English form tests it is made of.
bool may_be_form_of(const FormShape& form, const FormShape& name);

// What decline_link reads of one group, made once when a group is compared with many others.
struct DeclineNames {
  struct Part {
    std::string text;
    std::string label;
    bool person = false;
    std::string stem;  // its lower-cased first word less two characters
    FormShape shape;
  };
  std::vector<std::pair<std::string, std::string>> named;  // (text, label) of the members, sorted, once
  std::vector<std::string> words;  // per member: its lower-cased first word
  std::vector<std::string> stems;  // per member: that word less two characters
  std::vector<FormShape> shapes;   // per member
  std::vector<Part> parts;         // person name parts, organisation short forms
  std::set<std::string> letters;       // first letters (lower case) of the member texts
  std::set<std::string> part_letters;  // the same of the member texts and the parts
};
DeclineNames decline_names(std::span<const detect::Detection> detections, const alias::EntityGroup& group);
// decline_link over prepared groups.
std::uint8_t decline_link(const DeclineNames& a, const DeclineNames& b, const NameContext& context);

// The form in which the matter holds a name, from one entry of its allocator's surfaces: the key's
// name (normalised) and the name as it was written. The written name when it is the same entity (by
// key or through the merge decisions); the key's name rebuilt in the written name's case when the
// written name is a declined form of it; else none.
std::optional<std::string> held_name(std::span<const MergeDecision> merges, const alias::EntityClass& cls,
                                     std::string_view key_name, std::string_view written);

// One name the matter holds.
struct Held {
  std::string text;                     // as held_name gives it
  std::string canon;                    // its canon key after the matter's merge decisions
  std::optional<std::string> declined;  // its nominative base when it is a declined name
  alias::EntityClass cls = alias::EntityClass::person();
  bool operator==(const Held&) const = default;
};
// The matter's held names (person, organisation and address) by initials, each list in key order.
using HeldIndex = std::map<std::string, std::vector<Held>>;
HeldIndex held_by_initials(const vault::MatterState& state);

// The organisation names the matter holds that take declension endings, in key order.
std::vector<std::string> held_firm_names(const vault::MatterState& state);

// The held names of the class of which `text` is a form (or whose nominative base it is a form of),
// as (held canon key, normalised form), one per canon.
std::vector<std::pair<std::string, std::string>> held_forms_of(const HeldIndex& index,
                                                               const alias::EntityClass& cls,
                                                               std::string_view text, const NameContext& context);

// Gives the declined and English forms of the document's names their base's label (source
// "inflection"); then lets identifier tokens of rule hits relabel the detections written as the bare
// token (source "echo"), appending a token the list has no detection of to the extra forms.
void adopt_inflections(std::vector<FlatDetection>& flat, std::span<const std::string> paragraphs,
                       std::vector<detect::Detection>& extra);

}  // namespace pipeline
