// One entity, many written forms: the entity classes of detections and their stored keys, the
// identity keys under which written forms are compared (John Smith / JOHN SMITH, Müller / MULLER,
// Passport No. XK765432 / XK765432, traditional / simplified Chinese), and the grouping of a
// document's detections by entity with the merges worth offering to the user.
//
// The class key ("person", "org", "addr", "value:" + label) is the class part of every entity key
// of the placeholder allocator and the vault; callers join it with an identity text behind "|" and
// split at the first "|" before parsing it back.
//
// Texts are UTF-8; views returned borrow from the caller's text. Pure functions; thread-safe.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace alias {

// The class of an entity. Ordered by kind (Person < Org < Addr < Value), then Value labels by byte
// order; equal when the kinds are equal and, for Value, the labels are byte for byte.
class EntityClass {
 public:
  enum class Kind : std::uint8_t { Person, Org, Addr, Value };

  static EntityClass person() { return EntityClass(Kind::Person, {}); }
  static EntityClass org() { return EntityClass(Kind::Org, {}); }
  static EntityClass addr() { return EntityClass(Kind::Addr, {}); }
  static EntityClass value(std::string label) { return EntityClass(Kind::Value, std::move(label)); }

  Kind kind() const { return kind_; }
  // The label of a Value class (possibly empty); empty for the other kinds.
  const std::string& label() const { return label_; }

  // The stored key: "person", "org", "addr", or "value:" followed by the label byte for byte.
  std::string bucket() const;
  // The class of a stored key, exact and case-sensitive; none for any other text ("Person", "value").
  static std::optional<EntityClass> from_bucket(std::string_view key);

  friend bool operator==(const EntityClass&, const EntityClass&) = default;
  friend std::strong_ordering operator<=>(const EntityClass&, const EntityClass&) = default;

 private:
  EntityClass(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}
  Kind kind_;
  std::string label_;  // empty unless kind_ is Value
};

// The class of a detection label, by exact comparison: "person"; "company", "organization" and the
// organisation-suffix labels; the address labels; any other label (the empty one too) is a Value.
EntityClass label_class(std::string_view label);
// The kind of label_class(label).
EntityClass::Kind label_kind(std::string_view label);

// The identity key of a written form: the simplified Chinese view, full-width ASCII forms made
// ASCII, White_Space runs made one space and trimmed (dropped between two Han ideographs: 张 伟 明), ’ and ʼ made ', lower-cased and folded to
// ASCII where the letter carries a diacritic (Zürich, ZÜRICH -> zurich; Łódź -> lodz), trailing
// punctuation stripped as by strip_trailing_punctuation. A percent escape of white space, of a
// character beyond ASCII or of "@" is read as that character ("Margaret%20Hollings").
std::string normalize_identity(std::string_view text);

// The identifier inside a text such as "Passport No. XK765432" (-> XK765432) for the identifier
// labels (PASSPORT, PL_KRS, MRN, ...): a trailing run of ASCII letters, digits and - . / : that holds
// at least five digits and is preceded by words without digits. None for other labels and shapes.
std::optional<std::string_view> id_token(std::string_view label, std::string_view text);

// id_token(label, text) when there is one, else the whole text.
std::string_view identity_text(std::string_view label, std::string_view text);

// `text` without its trailing White_Space, ASCII punctuation and ’ ” … › 、 。 »; the whole text when
// nothing else would be left. Opening marks are kept.
std::string_view strip_trailing_punctuation(std::string_view text);

// ʼ (U+02BC) and ’ (U+2019) become ' (U+0027); every other character is itself.
char32_t apostrophe(char32_t ch);

// A comparison key that borrows the caller's text, or owns a folded copy of it.
class Key {
 public:
  explicit Key(std::string_view borrowed) : text_(borrowed) {}
  explicit Key(std::string owned) : text_(std::move(owned)) {}

  // Valid while this object (and, when borrowed, the caller's text) lives.
  std::string_view view() const& {
    if (const auto* owned = std::get_if<std::string>(&text_)) return *owned;
    return std::get<std::string_view>(text_);
  }
  std::string_view view() const&& = delete;  // a temporary's owned text would dangle
  bool borrowed() const { return std::holds_alternative<std::string_view>(text_); }

 private:
  std::variant<std::string_view, std::string> text_;
};

// The key of legacy placeholders' values: strip_trailing_punctuation of the text, after passing
// every character through apostrophe and dropping each run of White_Space between two Han
// ideographs ("张 伟 明" as normalize_identity keys it today: "张伟明"), when the text holds ’, ʼ or
// such a run (then an owned copy). White space beside any other character stays.
Key todays_key(std::string_view text);

// The detections of one class and one identity key.
struct EntityGroup {
  std::string key;                   // the identity key shared by all members; never empty
  std::string text;                  // the first member's text, as detected
  std::vector<std::size_t> members;  // positions in the input list, ascending
  EntityClass cls;                   // the class shared by all members
};

// Two groups that may be one entity: indexes into the list of groups, first < second.
struct MergeSuggestion {
  std::size_t first = 0;
  std::size_t second = 0;
  friend bool operator==(const MergeSuggestion&, const MergeSuggestion&) = default;
};

struct Grouping {
  std::vector<EntityGroup> groups;           // in order of first appearance
  std::vector<MergeSuggestion> suggestions;  // in the order found
};

// What grouping reads of a detection: its text and its label.
struct Labeled {
  std::string_view text;
  std::string_view label;
};

// Groups detections by class and identity key (normalize_identity of identity_text); a detection
// whose key is empty joins no group. Suggests merging two Person, Org or Addr groups of one class
// when the shorter key stands inside the longer as a whole word (keys of at least three letters,
// not a stop item) or, for keys that neither begin nor end with a word character, anywhere (keys
// of at least two characters).
Grouping group_labeled(std::span<const Labeled> detections);

// group_labeled over any list of records with `text` and `label` members (detections).
template <std::ranges::input_range R>
requires requires(const std::ranges::range_value_t<R>& d) {
  { d.text } -> std::convertible_to<std::string_view>;
  { d.label } -> std::convertible_to<std::string_view>;
}
Grouping group_entities(const R& detections) {
  std::vector<Labeled> labeled;
  for (const auto& d : detections) labeled.push_back({d.text, d.label});
  return group_labeled(labeled);
}

}  // namespace alias
