// Spans that are never entities: the edge characters trimmed off a span before it is compared with a
// vocabulary, and the Chinese kin, institution, party and judgment words.
//
// The Chinese words are role and kin words that name the parties (原告之妻, 第一被告), pointing words
// for courts and companies (本院, 该公司) and the section headings of judgments (事实与理由). The tests
// fold traditional script to simplified through zhconv, so both scripts are recognised. A Han
// character there is any of U+3400..U+4DBF, U+4E00..U+9FFF, U+F900..U+FAFF, U+20000..U+2FA1F.
//
// Texts are UTF-8; lengths are byte lengths; views returned borrow from the caller's text. Pure
// functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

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

}  // namespace stoplist
