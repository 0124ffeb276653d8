// The user's term lists for one matter: must-redact (deny) terms, each with an optional kind, and
// never-redact (allow) terms, plus the terms the active rule overlay contributes, held only in memory.
//
// Every term an operation adds is folded to simplified Chinese (zhconv::t2s_normalize), which keeps
// byte offsets, so callers search the simplified view of a text and get ranges of the text as written.
// Matching is exact for codenames and one-word terms without a kind; names are also found in the
// writings papers use (deny_hits). A user's allow term holds its text in any letter case ("FALCON
// STREET"); white space around a term is kept, and a
// match always starts and ends on character boundaries (a malformed term never splits a character).
// A blank term (empty, or White_Space only) is never added and never searched: it would hit at every
// position. User terms match anywhere, also inside longer words; overlay terms match as whole words
// (lexicon::word_matches).
//
// Positions are byte offsets into the text searched; ranges are half-open. Sets and maps are ordered
// by byte-wise comparison, and every listing and JSON array follows that order.
//
// A Lexicon is a plain value; copying it copies everything. Only set_deny_kind changes a lexicon
// and needs exclusive access; every other operation only reads, from any number of threads. The
// deny terms' search data (their name forms and other writings) is made on the first search and
// shared by copies until a copy's terms change.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/json_read.h"

namespace lexicon {

// One deny-list match.
struct LexiconHit {
  std::string text;                 // the matched text, byte for byte the term
  std::optional<std::string> kind;  // the term's kind, or the overlay term's own kind
  std::size_t start = 0;
  std::size_t end = 0;
  bool from_overlay = false;  // the hit comes from an overlay term

  bool operator==(const LexiconHit&) const = default;
};

using Range = std::pair<std::size_t, std::size_t>;
// A deny term with its optional kind.
using DenyEntry = std::pair<std::string, std::optional<std::string>>;

class Lexicon {
 public:
  Lexicon() = default;
  // Deny and allow terms, folded; blank ones dropped, repeats collapsed. No kinds, no overlay terms.
  Lexicon(const std::vector<std::string>& deny, const std::vector<std::string>& allow);

  // As the constructor, then set_deny_kind for each entry in order: a later entry for the same
  // folded term decides its kind, and one without a kind removes it.
  static Lexicon with_kinds(const std::vector<DenyEntry>& deny, const std::vector<std::string>& allow);
  // Only overlay terms: blank terms dropped, the rest folded; a blank kind is no kind; of two entries
  // for one folded term the later wins.
  static Lexicon overlay(const std::vector<DenyEntry>& entries, const std::vector<std::string>& allow);

  // The union of both; on a shared term the other's kind (and overlay kind) wins.
  Lexicon merged(const Lexicon& other) const;
  // A copy with the allow list emptied (`allow_list`), or else the deny list and its kinds.
  Lexicon cleared(bool allow_list) const;
  // A copy without the folded term in the allow list (`allow_list`), or else in the deny list and
  // its kinds. A term that is not there changes nothing.
  Lexicon without(bool allow_list, std::string_view term) const;
  // Sets the kind of a deny term (folded first) exactly as given; no kind or a blank one removes it.
  // A term that is not a deny term is left alone.
  void set_deny_kind(std::string_view term, std::optional<std::string_view> kind);

  std::vector<std::string> deny_terms() const;
  std::vector<std::string> allow_terms() const;
  std::vector<std::string> overlay_allow_terms() const;
  // Each deny term with its kind or none.
  std::vector<DenyEntry> deny_entries() const;

  // Every occurrence of a deny term (anywhere, left to right without overlap) and of an overlay term
  // that is not also a deny term (whole words), sorted by (start, end, from_overlay); of hits with
  // the same range only the first stays. Hits of different terms may overlap. A deny term is also
  // found as a link writes it: "%20" or "+" between its words, its other bytes and "@" as percent
  // escapes ("Ren%C3%A9e", "jo%40example.com"). A term of kind person, organization or address, or of
  // two or more words without a kind, is also found as a paper writes a name: in any letter case (a
  // one-word term as listed or in capitals, any case when listed in lower case), with ’ ‘ ʼ for ',
  // ‐ ‑ for -, soft hyphens inside, line breaks or "&nbsp;" between its words,
  // letter-spaced, and a person reversed ("FALCON, Anna", "Falcon, A.") or as "A. Falcon"; such a
  // form only where no letter or digit touches it. Of forms of one term at one place the longest
  // stands.
  std::vector<LexiconHit> deny_hits(std::string_view text) const;
  // The deny term that the whole of `text` (white space around it aside) is a writing of, as
  // deny_hits finds it; none when no hit covers it all.
  std::optional<std::string> listed_term_of(std::string_view text) const;
  // Every occurrence of an allow term (anywhere, letter case aside) and of an overlay allow term
  // (whole words), sorted, repeats dropped; overlapping ranges stay separate.
  std::vector<Range> allow_ranges(std::string_view text) const;

  // Compact JSON: {"deny":[...],"allow":[...],"kinds":{...}}, "kinds" left out when empty; the overlay
  // terms are never written. Text that is not valid UTF-8 is written with U+FFFD in its place.
  std::string to_json() const;
  // Reads the object form ("deny" and "allow" required; "kinds" optional; other members skipped) or
  // the array form [deny, allow] / [deny, allow, kinds]. Terms are taken as stored, unfolded, except
  // that blank terms are skipped. Errors carry the reader's message ("missing field `deny`",
  // "duplicate field `kinds`", "invalid length 1, expected struct Lexicon with 3 elements") and place.
  static json_read::Read<Lexicon> from_json(std::string_view text);

  const std::set<std::string>& deny() const { return deny_; }
  const std::set<std::string>& allow() const { return allow_; }
  const std::map<std::string, std::string>& kinds() const { return kinds_; }
  const std::map<std::string, std::optional<std::string>>& overlay_deny() const { return overlay_deny_; }
  const std::set<std::string>& overlay_allow() const { return overlay_allow_; }

  bool operator==(const Lexicon&) const = default;

 private:
  friend class LexiconFrame;

  struct Prepared;  // each deny term's search data, in term order
  // Holds the search data of the terms as they are: copies share it, a change drops it, equality
  // ignores it. Safe to read and fill from any number of threads.
  class PreparedCache {
   public:
    PreparedCache() = default;
    PreparedCache(const PreparedCache& other) : data_(other.get()) {}
    PreparedCache& operator=(const PreparedCache& other);
    bool operator==(const PreparedCache&) const { return true; }
    std::shared_ptr<const Prepared> get() const;
    // The data, made by `make` under the lock when there is none yet.
    template <typename Make>
    std::shared_ptr<const Prepared> get_or_make(Make make) const {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!data_) data_ = make();
      return data_;
    }
    void reset();

   private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const Prepared> data_;
  };

  std::shared_ptr<const Prepared> prepared() const;

  std::set<std::string> deny_;
  std::set<std::string> allow_;
  std::map<std::string, std::string> kinds_;  // a key without its deny term is inert but kept
  std::map<std::string, std::optional<std::string>> overlay_deny_;
  std::set<std::string> overlay_allow_;
  PreparedCache prepared_;
};

// Lets a Lexicon be a member of any record read with json_read (the vault's "lexicon" member).
std::unique_ptr<json_read::Frame> json_frame(Lexicon& target);

// Whole-word occurrences of `term` in `text`, ascending and never overlapping. An occurrence is
// refused when a term that starts (ends) with a Latin letter touches a Latin letter, or one that
// starts (ends) with an ASCII digit touches a Latin letter or an ASCII digit; after a refusal the
// search goes on one character later. A blank term finds nothing.
std::vector<Range> word_matches(std::string_view text, std::string_view term);

// Whether text[start, end) stands as a whole word by the rule of word_matches (no Latin letter, or
// for an ASCII digit at its edge no digit either, touches it). Positions on character boundaries.
bool stands_alone(std::string_view text, std::size_t start, std::size_t end);

// The label for a user's word for a kind, ASCII case ignored and white space trimmed: "person",
// "organization", "address" or "CODENAME"; none for any other word.
std::optional<std::string_view> deny_kind_label(std::string_view word);

}  // namespace lexicon
