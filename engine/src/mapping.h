// Placeholders: the styles a matter can write them in, the rendering of one placeholder, and the
// per-matter allocator that gives every entity the same placeholder in every document of the matter.
//
// A placeholder is rendered from a style, an entity class, the value's text as found (its "surface")
// and a number n >= 1 that tells entities of one class apart: 张某甲, A公司, [Person A], ■■■. The
// allocator chooses the numbers, remembers each entity's placeholder under its entity key
// ("<class key>|<identity>") and can keep parallel renderings in further styles for a matter that
// follows its documents' languages.
//
// Texts are UTF-8; character counts are Unicode code points. Rendering functions are pure and
// thread-safe. A `MappingAllocator` is a plain value with no locking: its owner (the matter) serialises
// every change. Its surfaces hold original values in the clear: they belong in the vault only, never
// in logs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/alias.h"
#include "engine/src/json_read.h"

namespace mapping {

// How a matter writes its placeholders. Stored as a byte, the value's position (Judgment 0 ... Mask 4).
class PlaceholderStyle {
 public:
  enum Value : std::uint8_t { Judgment, Label, LabelEs, LabelFr, Mask };

  constexpr PlaceholderStyle(Value value = Judgment) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // The style whose code name is exactly `code_name` ("judgment", "label", "label_es", "label_fr",
  // "mask"); none for anything else.
  static std::optional<PlaceholderStyle> parse(std::string_view code_name);
  // "zh" Judgment, "en" Label, "es" LabelEs, "fr" LabelFr; none for any other text.
  static std::optional<PlaceholderStyle> for_language(std::string_view language);

  // The name users and commands choose the style by.
  std::string_view code_name() const;
  // How the style is written in JSON: "Judgment", "Label", "LabelEs", "LabelFr", "Mask".
  std::string_view json_value() const;
  // The language the style is written for; none for Mask.
  std::optional<std::string_view> language() const;

 private:
  Value value_;
};

// Reads a style from its JSON value.
const json_read::Variants<PlaceholderStyle>& json_variants(const PlaceholderStyle*);

// The placeholder of the `n`th entity (n >= 1) of `cls` whose text is `surface`, in `style`. Mask
// ignores n.
std::string render(PlaceholderStyle style, const alias::EntityClass& cls, std::string_view surface,
                   std::uint64_t n);

// The Chinese and English nouns that name a value label ("PHONE" -> 电话 / Phone; "编号" / "Ref" for a
// label no row lists).
std::string_view value_noun(std::string_view label);
std::string_view value_noun_en(std::string_view label);

// 甲 ... 癸 for 1 to 10, then 十一 ... 九十九, then decimal digits from 100; "" for 0.
std::string stem_ordinal(std::uint64_t n);
// Bijective base 26 in capitals: 1 A, 26 Z, 27 AA, 703 AAA; "" for 0.
std::string latin_ordinal(std::uint64_t n);

// The Han surname that begins `text` (a listed compound surname, else the first character when it
// is a Han ideograph); none when the text does not begin with a Han ideograph. Views into `text`.
std::optional<std::string_view> han_surname(std::string_view text);
// The listed compound surname that begins `text`, compared on its simplified view and returned as
// written (歐陽 stays 歐陽); none when none does. A view into `text`.
std::optional<std::string_view> compound_surname_of(std::string_view text);

// The class key: "person", "org", "addr", "value:" + label.
std::string bucket(const alias::EntityClass& cls);
// The name of the number sequence that `cls` draws from in `style` ("noun:电话", "noun-en:Phone",
// else the class key).
std::string counter_key(PlaceholderStyle style, const alias::EntityClass& cls);

// True when `placeholder` shows nothing of `original` but the compound surname that `original` (after
// trimming) is exactly: 欧阳某甲 or 欧阳■■ for 欧阳.
bool shows_only_the_kept_surname(std::string_view placeholder, std::string_view original);

// A known placeholder and the text it stands for.
struct RefillPair {
  std::string placeholder;
  std::string original;
  bool operator==(const RefillPair&) const = default;
};

// The placeholders of one further style, parallel to the allocator's own.
struct Rendering {
  std::map<std::string, std::string> assignments;  // entity key -> placeholder
  std::map<std::string, std::uint64_t> counters;   // counter key -> last number drawn
  std::map<std::string, std::string> reverse;      // placeholder -> owner key
  bool operator==(const Rendering&) const = default;
};

// A matter's memory of which placeholder stands for which entity. Maps are ordered by key bytes and
// only ever grow; a placeholder has one owner across every style (Mask marks excepted). No operation
// fails.
struct MappingAllocator {
  PlaceholderStyle style;
  std::map<std::string, std::string> assignments;  // entity key -> own-style placeholder
  std::map<std::string, std::uint64_t> counters;   // counter key -> last number drawn in the own style
  std::map<std::string, std::string> reverse;      // own-style placeholder -> owner key
  std::map<std::string, std::string> surfaces;     // entity key -> text when it got a fresh placeholder
  std::map<std::string, Rendering> others;         // style code name -> parallel rendering

  struct Assigned {
    std::string placeholder;
    std::string owner;  // the entity key that owns the placeholder
  };

  MappingAllocator() = default;
  explicit MappingAllocator(PlaceholderStyle own) : style(own) {}

  // The entity's placeholder in `in`; allocates what is missing. A style the matter does not render
  // gives the own placeholder.
  std::string assign_in(PlaceholderStyle in, const alias::EntityClass& cls, std::string_view identity,
                        std::string_view surface);
  // The entity's own-style placeholder and its owner; allocates what is missing (and the entity's
  // parallel placeholders with it).
  Assigned assign_own(const alias::EntityClass& cls, std::string_view identity, std::string_view surface);
  // Whether the entity has a placeholder under its key or an older form of it.
  bool holds(const alias::EntityClass& cls, std::string_view identity) const;
  // The placeholder stored under the entity's exact key.
  std::optional<std::string> lookup(const alias::EntityClass& cls, std::string_view identity) const;
  // The placeholder stored under an older form of the entity's key (typographic apostrophes, trailing
  // punctuation), the exact key left aside.
  std::optional<std::string> legacy_placeholder(const alias::EntityClass& cls,
                                                std::string_view identity) const;
  // Whether any style's reverse map gives `candidate` to a key other than `key`.
  bool taken(std::string_view candidate, std::string_view key) const;
  // The placeholder of `key` in the parallel rendering `in`, allocated (with the rendering) when
  // missing. For the own style or Mask, which never have a parallel rendering, the own placeholder of
  // `key` ("" when it has none) and nothing changes.
  std::string rendered(PlaceholderStyle in, std::string_view key, const alias::EntityClass& cls);
  // One (placeholder, surface) pair per placeholder of every style whose key has a surface, ordered by
  // placeholder bytes; a parallel rendering's surface wins over the own one for the same placeholder.
  std::vector<RefillPair> refill_pairs() const;
  // Starts parallel renderings in every other language style (numbered in the order of the own
  // numbers). False, and no change, for a Mask matter; true when already following.
  bool follow_documents();
  // The style a document with these paragraphs gets: by its language when the matter follows its
  // documents and the language maps to a style, else the own style.
  PlaceholderStyle style_for_document(std::span<const std::string> paragraphs) const;
  PlaceholderStyle style_for_document(std::span<const std::string_view> paragraphs) const;

  bool operator==(const MappingAllocator&) const = default;
};

// The JSON form: compact, keys in field order, "others" only when not empty.
std::string to_json(const MappingAllocator& allocator);
// Reads the JSON form (object or array of values); "style", "assignments", "counters" and "reverse"
// are required ("missing field `reverse`"), a key given twice is refused ("duplicate field `style`").
json_read::Read<MappingAllocator> allocator_from_json(std::string_view text);

const json_read::Record<Rendering>& json_record(const Rendering*);
const json_read::Record<MappingAllocator>& json_record(const MappingAllocator*);

}  // namespace mapping
