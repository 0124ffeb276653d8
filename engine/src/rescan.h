// Reading a rendered document back for values that were meant to be replaced (leaks).
//
// `Surfaces` prepares the values of one re-scan: the needles (values of two or more characters that
// can be searched, each text once) and a prefilter that dismisses a text holding none of the needles'
// first letters in one pass. The tests say whether a needle occurs in one text, across neighbouring
// texts joined by spaces, or in a link target; a hit glued into a longer number or short word does
// not count. `scan_package_for_leaks_except` walks a rendered Office package (embedded packages two
// levels deep) outside the paragraph text model; `scan_for_leaks_in` tests the rendered paragraph
// texts. `ListedNames` finds a matter's must-redact names in every writing, for the paragraph test
// and for both walks. A leak record never holds the value's text: only its label, digest and length.
//
// Positions are byte offsets into UTF-8 text, on character boundaries. Everything is a pure function
// of its arguments; a `Surfaces` or `ListedNames` is immutable once built and may be shared by threads.
#pragma once

#include <bitset>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/docx.h"
#include "engine/src/eml.h"
#include "engine/src/lexicon.h"
#include "engine/src/package.h"
#include "engine/src/surface.h"
#include "engine/src/table_names.h"
#include "engine/src/zipfile.h"

namespace pattern {
class Literals;
}

namespace rescan {

// A value that was to be replaced: its original text and its detection label.
struct Value {
  std::string text;
  std::string label;
  friend bool operator==(const Value&, const Value&) = default;
};

// ---- spellings

// One place where a value stands in a text: the value's index and the byte range of the text.
struct Spelled {
  std::size_t value = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Spelled&, const Spelled&) = default;
};

// The values as the detectors would also accept them in other spellings: a text is read with XML
// entity and character references resolved and percent-escapes decoded ("+" as written and as a
// space), case-folded, without the characters a reader shows as nothing; a value holding a digit is also
// compared on its letters and digits alone, so
// "+44 20 7946 0958" stands in "tel:%2B442079460958" and "GB82 WEST 1234" in "iban=GB82WEST1234". A
// hit whose edge digit touches a letter or digit of the text around it does not count.
// Format-independent and immutable once built; may be shared by threads.
class Spellings {
 public:
  explicit Spellings(std::span<const std::string> values);
  // Every place of every value in the text, by value index then position; places of one value do not
  // overlap. Ranges cover whole characters of the text (escapes included).
  std::vector<Spelled> in(std::string_view text) const;
  // The indices of the values standing anywhere in the text, ascending.
  std::vector<std::size_t> found_in(std::string_view text) const;

 private:
  struct Form {
    std::string folded;   // case-folded
    std::string compact;  // letters and digits only, case-folded; empty unless the value has a digit
    bool digit_first = false, digit_last = false, plus = false;
  };
  // The non-empty forms of one kind, found in one pass for all of them: a text position is tried
  // only when its first two bytes begin some form.
  struct Needles {
    std::string Form::*form = nullptr;
    std::vector<std::pair<std::uint16_t, std::size_t>> keyed;  // first two bytes, form; sorted
    std::vector<std::size_t> single;                           // forms of one byte
    std::bitset<4096> begins;                                  // hashed first two bytes of keyed
  };
  Needles needles_of(std::string Form::*form) const;
  template <typename Take>
  void each_hit(const Needles& needles, std::string_view view, Take&& take) const;

  std::vector<Form> forms_;
  Needles folded_, compact_;
  std::size_t shortest_ = SIZE_MAX;  // bytes of the shortest non-empty form
};

// Matches wherever one of the collected texts occurs: the first letter or digit of each needle and
// that character's full upper-case form (which may be longer, "SS"). Document text never becomes a
// pattern: single characters are looked up in a set, longer texts by substring.
class Prefilter {
 public:
  // None when no needle has such a character (nothing could be dismissed).
  static std::optional<Prefilter> build(std::span<const Value> needles);
  // The collected texts, in order of first appearance, each once.
  const std::vector<std::string>& texts() const { return texts_; }
  bool matches(std::string_view text) const;

 private:
  std::vector<std::string> texts_;
  bool ascii_[128] = {};
  std::vector<char32_t> wide_;       // sorted
  std::vector<std::string> longer_;  // texts of more than one character
};

class Surfaces {
 public:
  // Keeps values of two or more characters that are forbiddable, first of each text (its label
  // stays); a needle is listed when its text equals one of `listed` byte for byte.
  Surfaces(std::span<const Value> values, std::span<const std::string> listed);

  const std::vector<Value>& needles() const { return needles_; }
  const std::vector<bool>& listed() const { return listed_; }
  const std::optional<Prefilter>& prefilter() const { return prefilter_; }

  // The needles standing in the text (ascending indices); nothing when the prefilter dismisses it.
  std::vector<std::size_t> in_text(std::string_view text) const;
  // The multi-word needles standing in the texts joined by single spaces; nothing for fewer than two.
  std::vector<std::size_t> across(std::span<const std::string> texts) const;
  // `across` of texts already joined by single spaces (`joined`, of `count` texts).
  std::vector<std::size_t> across_joined(std::string_view joined, std::size_t count) const;
  // The needles that the link target holds in any spelling (`Spellings`).
  std::vector<std::size_t> in_link(std::string_view target) const;
  // The needles standing in an attribute value: as in a text (also with underscores read as spaces,
  // as names join words), a needle with a digit in any spelling, and any needle in any spelling
  // when the value reads as a link (a scheme such as "mailto:").
  std::vector<std::size_t> in_attr(std::string_view value) const;
  // The needles standing in a file name: as in an attribute value, and a needle of three or more
  // characters also as `eml::name_carries` finds it (whole words in any letter case), as file names
  // are often written in lower case.
  std::vector<std::size_t> in_name(std::string_view file_name) const;
  // Whether a number (`is_number`) has as many digits as the shortest needle made of digits and
  // separators alone; false when there is no such needle. Shorter numbers cannot be a needle.
  bool may_be_needle(std::string_view number) const;

 private:
  // The needles of `which` with a hit in the view that is a word (when strict) and not glued.
  std::vector<std::size_t> present(std::string_view text, std::span<const std::size_t> which,
                                   const surface::TermSet& set) const;

  std::vector<Value> needles_;
  std::vector<bool> listed_;
  std::vector<std::string_view> terms_;  // views of the needles' texts
  std::vector<std::size_t> all_;         // 0 .. needles - 1
  std::vector<std::size_t> multi_word_;  // needles of two or more white-space-separated words
  std::optional<Prefilter> prefilter_;
  std::unique_ptr<surface::TermSet> all_set_;    // the texts of all_
  std::unique_ptr<surface::TermSet> multi_set_;  // the texts of multi_word_
  std::unique_ptr<Spellings> spellings_;         // every needle
  std::unique_ptr<Spellings> digit_spellings_;   // the needles of digit_needles_
  std::vector<std::size_t> digit_needles_;       // needles holding an ASCII digit
  std::size_t shortest_number_ = 0;              // digits of the shortest all-digit needle; 0: none
};

// The hit text[start, end) of `value` is glued: a digit touches a digit at an edge, or (for a short
// word, or a value of at most three characters without letters) a word character, "-", "." or "_"
// touches a word character at an edge.
bool glued(std::string_view text, std::size_t start, std::size_t end, std::string_view value);
// Trimmed: an optional sign, then digits with at most one ".", at least one digit.
bool is_number(std::string_view text);
// Trimmed: "dddd-dd-dd" then only digits, spaces and + - . : T Z z t.
bool is_timestamp(std::string_view text);
// The needles found in the text as exact substrings: as written, XML-escaped, in capitals (full
// mapping), or capitals escaped; in the text as written and without the characters a reader shows as
// nothing. Ascending indices.
std::vector<std::size_t> scan_raw(std::string_view text, std::span<const Value> needles);
// The needles whose bytes stand in a file that is not text (an OLE object, a picture, an unknown
// binary): as written and in capitals, each as UTF-8, XML-escaped UTF-8 and UTF-16 in both byte
// orders; of a PNG, JPEG or GIF picture only the bytes outside its compressed pixels are read. A
// needle of at most four characters counts only where no ASCII letter or digit touches it; a form of
// fewer than five bytes is not searched (random bytes hold such forms by chance). Ascending.
std::vector<std::size_t> scan_bytes(std::string_view bytes, std::span<const Value> needles);
// The first 8 bytes of the SHA-256 of the text, as 16 lower-case hex digits.
std::string digest16(std::string_view text);

// Where inside a part a value was found; ordered Text < Attr < Link, Attr by name.
struct Holder {
  enum class Kind : std::uint8_t { Text, Attr, Link };
  Kind kind = Kind::Text;
  std::string name;  // Attr only: see holder_attr
  friend auto operator<=>(const Holder&, const Holder&) = default;
  friend bool operator==(const Holder&, const Holder&) = default;
};
// The holder name of an attribute: its local name cut to 32 bytes, ASCII letters and digits only.
std::string holder_attr(std::string_view local_name);

// The reporting place of a package leak; ordered label, number (absent first), holder.
struct PackagePlace {
  std::string label;
  std::optional<std::uint32_t> number;
  Holder holder;
  bool attachment = false;  // the package was an attachment of the message being written
  // An entry read as bytes (no XML, picture or metafile text): its part key, for naming it. Such an
  // entry cannot be rewritten, so a value in it is kept only on the user's word.
  std::string entry;
  friend auto operator<=>(const PackagePlace&, const PackagePlace&) = default;
  friend bool operator==(const PackagePlace&, const PackagePlace&) = default;
};

// Tags of a leak record.
inline constexpr std::uint8_t TAG_IN_KEPT = 0;        // also a word inside a kept text
inline constexpr std::uint8_t TAG_SURVIVOR = 1;       // none of the other cases
inline constexpr std::uint8_t TAG_OUTSIDE_MODEL = 2;  // in the package outside the paragraph model
inline constexpr std::uint8_t TAG_ENCLOSED = 3;       // every hit inside an enclosing text

// One surviving value.
struct LeakHit {
  std::string label;
  std::string digest;                 // digest16 of the value's text
  std::optional<PackagePlace> place;  // package leaks only
  std::size_t paragraph = 0;          // paragraph leaks: where it starts
  std::size_t chars = 0;              // characters of the value's text
  bool common_word = false;           // surface::is_common_word of the text
  std::uint8_t tag = TAG_SURVIVOR;
  friend bool operator==(const LeakHit&, const LeakHit&) = default;
};

// ---- listed names

// The must-redact names of a matter as a reader may still see them: each deny term of a lexicon
// (overlay terms aside) in every writing `lexicon::Lexicon::deny_hits` finds (letter case, reversed,
// broken, letter-spaced, ...), and the last word of each listed person of two or more words after a
// title ("Mme FALCON", "Dear Ms Falcon"). A hit whose text is one of the kept texts (left by the
// user) does not count. Built once per output; immutable, and may be shared by threads.
class ListedNames {
 public:
  // All: every deny term, found anywhere as `deny_hits` finds it. Names: only the terms that have
  // writings of a name (kind person, organization or address, or two or more words without a kind),
  // each hit a whole word (`lexicon::stands_alone`); codenames and one-word terms without a kind are
  // left to exact matching.
  enum class Terms : std::uint8_t { All, Names };
  ListedNames(const lexicon::Lexicon& listed, std::span<const std::string> kept, Terms terms = Terms::All);
  ~ListedNames();
  ListedNames(const ListedNames&) = delete;  // holds the lexicons; share it by reference
  ListedNames& operator=(const ListedNames&) = delete;

  bool empty() const { return terms_.empty(); }
  // The terms searched, each with its kind or "custom" as label.
  const std::vector<Value>& terms() const { return terms_; }

  // One writing of a term at text[start, end).
  struct Hit {
    std::size_t term = 0;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  // Every writing in the text: the terms' hits by position, then the titled surnames'.
  std::vector<Hit> hits(std::string_view text) const;
  // The terms written in the text, ascending, each once.
  std::vector<std::size_t> in(std::string_view text) const;
  // False when no writing of any term can stand in the text (see the prefilter below): such a text
  // is dismissed without a search. Most texts are.
  bool may_hold(std::string_view text) const;

 private:
  std::size_t index_of(std::string_view term) const;
  bool is_kept(std::string_view text) const;

  lexicon::Lexicon listed_;                                // the terms searched, without overlay
  lexicon::Lexicon titled_;                                // each listed person's surname, a person
  std::vector<Value> terms_;                               // in the lexicon's order
  std::map<std::string, std::size_t, std::less<>> owner_;  // surname -> its person's term
  std::vector<std::string> kept_;
  bool whole_words_ = false;  // Terms::Names
  // The prefilter. A text of ASCII alone holds a writing only where it holds a term's last word up
  // to its first hyphen (ASCII letter case aside), or letters spaced out as `deny_hits` reads them
  // ("F A L"); a text with a byte past ASCII is always searched (other widths, diacritics,
  // invisible characters).
  std::unique_ptr<pattern::Literals> words_;  // those parts of the last words, lower case
  bool every_ = false;  // a last word past ASCII, or one with "@" (escaped in links): every text is searched
};

// ---- package re-scan

// Per part key, sorted byte ranges of the part's XML whose text the paragraph model maps.
using MappedRanges = std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>>;
// Every (place, needle index) found, each once, in order. With listed names, index needles + k is
// term k of the names, or the needle of the same text where there is one.
using ResultSet = std::set<std::pair<PackagePlace, std::size_t>>;

// Where the parts being walked live: the top-level package, or an embedded object (with its number).
struct ObjectContext {
  bool inside = false;
  std::optional<std::uint32_t> number;
};

// What the re-scan reads of a package's large XML parts, made before the values are known.
class PartReadings;

// The readings of the top-level XML parts of at least 32 KiB of a Word package (by its main part)
// that hold no running text (`docx::is_text_part`): styles, numbering, settings, themes; up to 16 MiB
// of parts in all, each part on a thread of its own; a part that cannot be read is left out. Null
// when nothing was read. Meant for parts that rendering leaves as they are, read while detection runs.
std::shared_ptr<const PartReadings> read_parts_ahead(std::string_view package);

// Every place of the package where a needle can still be read, outside the mapped ranges and the
// inserted ranges of the marked links, entry names included; tag 2, in place order. With `ahead`, a
// top-level part whose bytes equal those read ahead, with no mapped ranges and no marked links, has
// only its readings tested: the finds are the same. Entries that are neither XML nor a metafile nor
// text the paragraph model maps are read as bytes (`scan_bytes`), their places naming the entry; so
// are the entries of a workbook's data-query package (base64 in a "DataMashup" custom XML item), named
// by the item. Nothing without needles (the bytes are then not read). Errors: Zip (not an archive, an
// entry that cannot be found or opened, an inflation cap, also inside an embedded package), Io (an
// entry that cannot be read), EmbeddedUnreadable (an embedded package, or a data-query package, that
// cannot be read, named) and EmbeddedTooDeep (an embedded package that is not read, named).
// With `names`, every text, attribute value, comment and link target read in XML parts, metafiles
// and embedded text files is also searched for the listed names in all their writings (a name's
// record bears the term's label, or the needle's of the same text); entries read as bytes are not.
docx::Result<std::vector<LeakHit>> scan_package_for_leaks_except(
    std::string_view package, std::span<const Value> values, const MappedRanges& mapped,
    std::span<const std::string> listed, const package::LinkMarks& marks, const PartReadings* ahead = nullptr,
    const ListedNames* names = nullptr);

// One package level: adds its finds to `found`. Part keys are `prefix` + entry name; embedded
// packages are walked while `depth` is below 2. An embedded package that cannot be read or walked, or
// one met at depth 2, fails the scan (EmbeddedUnreadable, EmbeddedTooDeep naming it), as does an
// inflation cap. Inflation is charged to `budget`. With `names`, as `scan_package_for_leaks_except`.
docx::Result<void> scan_package_into(std::string_view bytes, std::string_view prefix, ObjectContext context,
                                     unsigned depth, const Surfaces& surfaces, const MappedRanges& mapped,
                                     const package::LinkMarks& marks, ResultSet& found,
                                     zipfile::Budget& budget, const ListedNames* names = nullptr);

// ---- e-mail re-scan

// Every place of a written message outside its paragraphs where a value can still be read, after
// decoding every part and encoded word (`eml::EmlDocument::outside_texts`): headers, HTML attributes
// and comments, bodies that are no paragraph, attached messages read whole; the bodies of the parts
// in `skip` are left to their own format's check. Link targets are read in every spelling of a value,
// other texts as words and, for values with digits, in every spelling. Places: label "mailheaders" or
// "mailpart" with the part's index (none for the message's own headers); tag 2, in place order.
// With `names`, every text but a body read as bytes is also searched for the listed names in all
// their writings (decoded header values and display names, attribute values, comments, bodies).
std::vector<LeakHit> scan_message_for_leaks(const eml::EmlDocument& message,
                                            std::span<const std::size_t> skip, std::span<const Value> values,
                                            std::span<const std::string> listed,
                                            const ListedNames* names = nullptr);

// ---- listed names in paragraphs

// The must-redact names still readable in rendered paragraphs, as `ListedNames` of every deny term of
// `listed` finds them, a hit whose text is one of `kept` aside. Place absent; label the term's kind or
// "custom"; digest and length of the term; tag 1; by paragraph, then as `ListedNames::hits`.
std::vector<LeakHit> listed_names_in(std::span<const std::string_view> paragraphs,
                                     const lexicon::Lexicon& listed, std::span<const std::string> kept);

// The listed persons still readable over the cells of a table row, as `table_names::SplitNames` of
// `table_names::persons_of(listed)` finds them in the paragraphs placed by `places` (by paragraph;
// empty when the rows are only those the paragraphs write themselves); a cell whose text is one of
// `kept` does not count. One record per cell, as `listed_names_in` makes them: label "person",
// digest and length of the person's listed name (of the surname when several persons share it).
std::vector<LeakHit> split_names_in(std::span<const std::string_view> paragraphs,
                                    std::span<const table_names::CellPlace> places,
                                    const lexicon::Lexicon& listed, std::span<const std::string> kept);

// ---- paragraph test

// The values still standing in the rendered paragraphs: pass 1 per (paragraph, needle) in that order,
// then pass 2 for multi-word values split over paragraphs, per (needle, hit). Place absent; tag 0, 1
// or 3. A one-character value is tested here. Pass 2 reads the joined text a window of paragraphs at
// a time, so its memory does not grow with the document.
// `stop` is asked between paragraphs and between windows; once it answers true the scan ends at once
// and its hits are incomplete: the caller must not take them for a result.
using Stop = std::function<bool()>;
std::vector<LeakHit> scan_for_leaks_in(std::span<const std::string> paragraphs, std::span<const Value> values,
                                       std::span<const std::string> kept,
                                       std::span<const std::string> placeholders,
                                       std::span<const std::string> listed,
                                       std::span<const std::string> enclosing, const Stop& stop = {});
// The same over paragraph views, for callers that hold most of the texts already.
std::vector<LeakHit> scan_for_leaks_in(std::span<const std::string_view> paragraphs,
                                       std::span<const Value> values, std::span<const std::string> kept,
                                       std::span<const std::string> placeholders,
                                       std::span<const std::string> listed,
                                       std::span<const std::string> enclosing, const Stop& stop = {});

}  // namespace rescan
