// Canon keys: one text per entity, the class bucket and the identity joined by "|", under which the
// pipeline asks what a matter already holds and follows the matter's merge decisions.
//
// A key is bucket "|" identity, the bucket one of "person", "org", "addr" or "value:" + label; only
// the first "|" separates, so an identity may hold "|". A merge decision (first, second) says that
// the second key resolves to the first.
//
// Pure functions over texts and a matter state that is only read; never fail; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/alias.h"
#include "engine/src/detect.h"
#include "vault/src/vault.h"

namespace pipeline {

using MergeDecision = std::pair<std::string, std::string>;

// A CJK character: Hangul Jamo, the CJK radicals to ideographs, kana, bopomofo, Hangul syllables,
// compatibility ideographs, half- and full-width forms, planes 2 and 3.
bool is_cjk(char32_t cp);

// The label the entity model uses for a class: "person", "organization", "address", or a value
// class's own label.
std::string model_label(const alias::EntityClass& cls);

std::string canon_of(const alias::EntityClass& cls, std::string_view identity);
// The key of a detection by its label's class and normalised identity; none when that is empty.
std::optional<std::string> canon_of_detection(const detect::Detection& detection);
// (class, identity) of a key; none without "|" or with an unknown bucket.
std::optional<std::pair<alias::EntityClass, std::string>> parse_canon(std::string_view key);
// Equal keys, or keys of one bucket whose identities agree once apostrophes, white space between
// Han ideographs and trailing punctuation are folded (alias::todays_key).
bool same_canon(std::string_view a, std::string_view b);
// A text that two keys share exactly when same_canon holds of them, for looking keys up in a map.
std::string same_canon_key(std::string_view key);
// The key that `key` finally resolves to through the decisions, first matching pair in stored order
// each step. A cycle stops at the key met a second time.
std::string resolve_canon(std::span<const MergeDecision> merges, std::string_view key);
// Whether the matter's allocator holds the key's entity, merges not followed.
bool holds_canon(const vault::MatterState& state, std::string_view key);

// Whether the matter's allocator holds the entity after following the merge decisions.
bool matter_holds(const vault::MatterState& state, const alias::EntityClass& cls, std::string_view identity);
// The one class among person, org and addr under which the matter holds the identity; none when it
// holds it under none or several.
std::optional<alias::EntityClass> matter_class(const vault::MatterState& state, std::string_view identity);
// Specific enough to be matched against other documents: two or more words holding an alphanumeric
// character, or more than two CJK alphanumeric characters.
bool distinctive_name(std::string_view text);

}  // namespace pipeline
