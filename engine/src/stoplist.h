// Spans that are never entities: the edge characters trimmed off a span before it is compared with a
// vocabulary, the Chinese kin, institution, party and judgment words, the stop items (currency words
// and codes, function words of six languages, numbers and amounts, ordinals, heading nouns, period
// labels, legal forms on their own), and the role terms, table headings and project code names.
//
// The Chinese words are role and kin words that name the parties (原告之妻, 第一被告), pointing words
// for courts and companies (本院, 该公司) and the section headings of judgments (事实与理由). The tests
// fold traditional script to simplified through zhconv, so both scripts are recognised. A Han
// character there is any of U+3400..U+4DBF, U+4E00..U+9FFF, U+F900..U+FAFF, U+20000..U+2FA1F.
//
// Texts are UTF-8; lengths and positions are byte offsets on character boundaries; views returned
// borrow from the caller's text. Every function is pure and thread-safe, except that the extra
// code-name openers of the active rule overlay are process-wide: set_overlay_code_name_openers
// replaces them under the write side of a reader-writer lock, and the code-name tests read them under
// the read side. The word tables are built once on first use and are read-only afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stoplist {

// True for an edge character: any White_Space character and ! " ' ( ) , . : ; ? [ ] { } « » ’ “ ”
// „ … ‹ ›. Not ‘ (U+2018), not the hyphen, not CJK punctuation.
bool edge(char32_t ch);

// `text` without its leading and trailing edge characters; empty when nothing else is left.
std::string_view trim_edges(std::string_view text);

// A judgment heading or procedural word, after trimming edge characters and CJK punctuation,
// folding to simplified script and dropping white space (《事实与理由》, 事 实, 经审理查明).
bool is_chinese_judgment_word(std::string_view text);
// A party or procedural role (原告, 第一被告, 甲方公司, 被告单位) or an institution reference (本院,
// 该公司, 原审法院), normalised as above.
bool is_chinese_role_term(std::string_view text);
// A kin word, alone or after a role (其父亲, 原告之妻, 被告人父亲); Han characters only.
bool is_chinese_kin_word(std::string_view text);
// The byte length of the kin word at the start of the text, its linker 之, 的 or 其 included
// (之妻 -> 6, 其父亲 -> 9); none when no kin word starts there. The text is already simplified.
std::optional<std::size_t> chinese_kin_word_len(std::string_view text);
// A normalised text that is a party role, with its instance, ordinal and 方/人 variants.
bool is_chinese_party_word(std::string_view s);
// A normalised text that is a reference to a court, authority, company or contract.
bool is_chinese_institution_word(std::string_view s);

// ---------------------------------------------------------------------------------------------------
// Stop items.

// The 58 legal-form abbreviations, lower-case, without spaces and full stops ("ltd", "spzoo", "a/s").
extern const std::span<const std::string_view> LEGAL_FORMS;

// True when the span is never an entity. `initial`: the span may open a sentence (capitalised
// articles, and in, my, she, how, you, are then stop words). `plain_forms`: also test the word's
// plain-case form (Clause, SCHEDULE, Fifth, The), so that only a mixed-case word escapes.
bool stop_item(std::string_view text, bool initial, bool plain_forms);
// stop_item with plain forms tested / not tested.
bool is_stop_item(std::string_view text, bool initial);
bool is_stop_piece(std::string_view text, bool initial);
// True when text[start, end) is never an entity in its paragraph: it lies inside a Chinese judgment
// word its neighbours spell out, or stop_item holds with flags read from the context (a sentence
// start, a title or list number before it, a part number or determiner around a heading noun).
// The offsets must lie on character boundaries, start <= end <= text.size().
bool is_stop_item_in(std::string_view text, std::size_t start, std::size_t end);
// A sentence may begin at byte `pos`: nothing but white space before it, or white space after ".",
// "!", "?" or "…". No white space right before pos means no sentence start.
bool sentence_initial(std::string_view text, std::size_t pos);
// The lower-case form of a word written in one plain case (word, WORD, Word); none for mixed case
// (McDonald, iPhone) and for the empty word.
std::optional<std::string> plain_case(std::string_view word);
// The text, without its spaces, no-break spaces and full stops and lower-cased, is a legal form
// (Sp. z o.o, S.A, Pty Ltd, GmbH). No other trimming.
bool is_legal_form(std::string_view text);
// A fiscal period label: FY24, CY2023E, Q3, Q3 FY24, H2 2023 (white space ignored, any case).
bool is_period_label(std::string_view text);
// The run of alphanumeric characters at the end of the text (the whole text when it has no other
// character; empty when it ends with one).
std::string_view last_word(std::string_view text);
// A part number opens `rest`, the text after a heading noun: after white space and "(", a run of
// alphanumerics that starts with an ASCII digit, is a Roman numeral of i, v, x (one case, under six
// characters) or is one ASCII letter.
bool part_number_follows(std::string_view rest);
// text[start, end) holds Han characters (spaces allowed) that lie inside a judgment word spelled out
// by the Han characters around them (审理 in 经审理查明). Offsets on character boundaries.
bool inside_chinese_judgment_word(std::string_view text, std::size_t start, std::size_t end);

// ---------------------------------------------------------------------------------------------------
// Role terms, headings and code names.

// A party or role word in six languages, with an article, an ordinal, a plural or a possessive
// (the Claimants, First Respondent, Claimant’s, l’acheteur), or a Chinese role term. Investor and
// Target count only after an article.
bool is_role_term(std::string_view text);
// text[start, end) is a role term, or a Han span that, with up to two Han neighbours on either side,
// makes a Chinese role term. Offsets on character boundaries.
bool is_role_term_in(std::string_view text, std::size_t start, std::size_t end);
// Where a person's name starts after a leading role of up to four words (Claimant: John Smith -> 10);
// none when no role leads, or when what follows is not capitalised, is itself a role, a stop item, a
// code name, or ends in a legal form.
std::optional<std::size_t> role_prefix_len(std::string_view text);
// A Polish company-officer word (prezesa, zarządu) or a role term.
bool is_firm_role_word(std::string_view text);
// A cell or line of at most five tokens that are heading words, period labels, numbers or connectors,
// at least one of them a heading word or period label (Store Name, Revenue (£m), Q1 - Q2).
bool is_heading_label(std::string_view text);
// The whole text is an opener (Project, Codename, Code Name, an overlay opener) and one or two
// capitalised words that are no legal form (Project Falcon, Operation X-Ray).
bool is_code_name(std::string_view text);
// A built-in opener or one of the active overlay's; `word` must already be lower-case.
bool is_code_name_opener(std::string_view word);
// The code names of a paragraph, as [start, end) byte spans in text order, edge characters trimmed
// and a closing quote kept when the span opens one.
std::vector<std::pair<std::size_t, std::size_t>> code_names_in(std::string_view text);
// Replaces the overlay's extra openers whole: each word trimmed of white space and lower-cased, empty
// ones dropped. An empty list removes them. Readers never see a half-replaced list.
void set_overlay_code_name_openers(const std::vector<std::string>& words);

}  // namespace stoplist
