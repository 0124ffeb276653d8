// Short forms of organisation names, defined terms, and the parts of person names, for names written
// in Latin script.
//
// A contract names a company in full once (Acme Global Holdings Sp. z o.o.) and then by a short form
// (Acme, Acme Global) or by a term it defines in brackets ((the “Company” or “AGH”)); a person named
// in full (Mr John Smith) is then called Smith, John or SMITH John. This module derives and
// recognises those forms, and holds the word classes behind them: legal-form words, generic business
// words, connectors, common words and titles in English, Polish, German, French, Spanish, Italian,
// Dutch and the Nordic languages.
//
// Every list test sees a word through `key`: trimmed of " ( ) , : ; [ ] « » “ ”, without a trailing
// 's or ’s, lower-cased. Texts are UTF-8; positions are byte offsets on character boundaries. Pure
// functions over constant tables; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace short_forms {

// A document's given names: lower-case texts in byte order.
using GivenNames = std::set<std::string, std::less<>>;

// ---------------------------------------------------------------------------------------------------
// Word classes.

// The form in which the list tests see a word (see above); may be empty.
std::string key(std::string_view word);
// The key without its full stops is a legal-form word or piece (ltd, sp., s.a., o.o.).
bool is_legal(std::string_view key);
// The key, exactly as given, is a connector (& and of und van ...).
bool is_connector(std::string_view key);
// The key, exactly as given, is a common word, an article, a connector, generic or legal.
bool is_common(std::string_view key);
// The same tests on the key of a word as written.
bool is_legal_word(std::string_view word);
bool is_generic_word(std::string_view word);
bool is_connector_word(std::string_view word);
// At least one Latin letter and no letter of another script (ª µ º count as other).
bool is_latin_name(std::string_view text);
// A title such as Mr., Dr, Pani, Herr: trailing full stops dropped, lower-cased.
bool is_title(std::string_view word);

// ---------------------------------------------------------------------------------------------------
// Organisation short forms and defined terms.

// The candidate short forms of an organisation name, cut before a legal-form, generic or common word,
// longest first (equal lengths in byte order): Acme Global Holdings Ltd -> Acme Global Holdings,
// Acme Global, Acme. Empty for a name not in Latin script or without a cut worth making. A short
// form has at most 32 words, so a long text taken for a name gives at most 32 forms.
std::vector<std::string> short_forms(std::string_view name);

struct Definition {
  std::size_t open = 0;            // byte offset of the "(" that holds the terms
  std::vector<std::string> terms;  // the quoted terms that abbreviate the name; may be empty
};
// The terms a paragraph defines for `name` in the first bracket (within its first 150 characters)
// that holds a quoted term: "Acme Global Holdings Ltd (the “Company” or “AGH”)" -> AGH. None when no
// such bracket closes within 150 characters of its opening.
std::optional<Definition> definition(std::string_view paragraph, std::string_view name);
// The quoted term abbreviates the name: a leading part of it (Acme) or its initials (AGH, A.G.H.).
bool defines(std::string_view form, std::string_view name);

// ---------------------------------------------------------------------------------------------------
// A form's place in a text.

// Some occurrence of `form` in `text` is not glued to letters, digits or # % - / : = @ \ _ (so not
// in acme.com, acme_corp or /acme/); "Acme." ending a sentence is prose. A percent escape reads as
// the character it encodes: "Acme%20Corp" is prose, "%2Facme" is not.
bool written_as_prose(std::string_view text, std::string_view form);
// No alphanumeric character touches text[start, end) ("%20" before it reads as a space). Offsets on
// character boundaries.
bool stands_alone(std::string_view text, std::size_t start, std::size_t end);
// The word occurs in the text with no alphanumeric character touching it.
bool contains_word(std::string_view text, std::string_view word);
// A title and one or more spaces stand right before `pos`, where a name starts (Dear Mr. Smith).
// The title is capitalised (Mr, M., not MR).
bool titled(std::string_view text, std::size_t pos);
// 先生 or 女士 follows `pos`, where a name ends, after optional spaces.
bool titled_after(std::string_view text, std::size_t pos);
// The one-word name of a person is one of the document's given names.
bool name_kind(std::string_view name, bool is_person, const GivenNames& given_set);

// ---------------------------------------------------------------------------------------------------
// Person names.

// The first and the last word of a person name (after its titles) that can stand for the person
// alone (`is_name_part`), a part written in capitals also as running text writes it (FALCON ->
// FALCON, Falcon). A lone word counts only after a title (Mr Smith -> Smith).
std::vector<std::string> person_name_parts_with(std::string_view name, std::size_t min_letters);
std::vector<std::string> person_name_parts(std::string_view name);  // min_letters 3
bool is_name_part(std::string_view word, std::size_t min_letters);  // letters ' -, Capital, not Will or Rose
// The words after the leading titles, joined by single spaces (Dr. Prof. Anna Nowak -> Anna Nowak).
std::string without_titles(std::string_view name);
// The last word of a person name of two or more words (after its titles) with the particles written
// before it: Piet van der Berg -> van der Berg, Anna Falcon -> Falcon, Anna Green -> Green; none when
// the last word has fewer than two letters (Anna F.).
std::optional<std::string> surname_with_particles(std::string_view name);
// An order-free identity key: Dr John Smith and SMITH  John -> "john smith".
std::string person_key(std::string_view name);
// The lower-case first words of multi-word person names that are never the last word of one.
GivenNames given_names(std::span<const std::string_view> names);

}  // namespace short_forms
