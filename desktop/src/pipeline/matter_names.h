// Matter names: what a matter already holds, and what the document itself shows, applied to the
// detections of a new document. `adopt_one_class` gives every name one entity class across the
// document (the matter's class first); `adopt_matter_names` raises weak detections of held names;
// `matter_models` brings held names the document contains but nothing detected in as extra name
// forms; `tick_person_containers` ticks weak person names that contain a sure person name.
//
// The matter state is only read. The held-name index is reached through two callbacks so that the
// steps stay free of how it is built. Pure functions over the caller's lists; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/pipeline.h"
#include "desktop/src/word_tests.h"
#include "engine/src/alias.h"
#include "engine/src/detect.h"
#include "vault/src/vault.h"

namespace pipeline {

// Whether the matter holds a form of `text` as a name of the class (a non-empty list of held forms).
using HeldFormsTest =
    std::function<bool(const alias::EntityClass& cls, std::string_view text, const NameContext& context)>;
// The name in which the matter holds the entity stored under `key_name` and written `written`; none
// when it holds none.
using HeldNameOf = std::function<std::optional<std::string>(const alias::EntityClass& cls,
                                                             std::string_view key_name, std::string_view written)>;

// One label per name over the flat records (those without a piece or whose piece has no whole) and the
// whole detections.
void adopt_one_class(const vault::MatterState& state, std::vector<FlatDetection>& flat,
                     std::vector<detect::Detection>& whole);

// Raises the weak detection `detection`, named `text` (its identity text), when the matter holds the
// name: not weak, score at least 0.7, source "matter".
void adopt_matter_names(const vault::MatterState& state, const HeldFormsTest& held_forms,
                        const NameContext& context, detect::Detection& detection, std::string_view text);

// Appends to `extra` the held names the paragraphs contain that no record or extra form names yet.
void matter_models(const vault::MatterState& state, const HeldNameOf& held_name,
                   std::span<const FlatDetection> flat, std::span<const std::string> paragraphs,
                   std::vector<detect::Detection>& extra);

// Every weak person record whose text is that of a weak person record holding a shorter sure person
// detection of its paragraph becomes not weak (score at least 0.7, source "holds_name").
void tick_person_containers(std::vector<FlatDetection>& flat);

}  // namespace pipeline
