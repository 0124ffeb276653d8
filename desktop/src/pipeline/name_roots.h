// Relations between the names of one document: the group a short-form group stands for, the terms a
// document defines for a name, whether two names differ only by their numbering, and whether a text is
// a number or one whole date. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/pipeline/person_cues.h"
#include "engine/src/alias.h"
#include "engine/src/detect.h"

namespace pipeline {

// For every group, the index of the organisation group it is a short form of, or its own index.
std::vector<std::size_t> short_form_roots(std::span<const detect::Detection> detections,
                                          std::span<const alias::EntityGroup> groups);

// The terms the paragraphs define for `name` ("Acme Global Holdings Ltd (“AGH”)"), in order of first
// definition, without duplicates; a term a person mentioned inside the definition yields is left out.
std::vector<std::string> document_defined_forms(std::span<const std::string> paragraphs,
                                                std::string_view name,
                                                std::span<const PersonMention> mentions);

// The two names differ only by numbering words (clause, annex, nr ...) and numbers or dates, and at
// least one number.
bool apart_by_numbering(std::string_view a, std::string_view b);

// The text is a number (digits and no letter) or one whole date.
bool number_or_date(std::string_view text);

}  // namespace pipeline
