// The entity model runner: a span model that finds people, organisations and addresses in text.
//
// This module holds what surrounds the model run: cutting input texts into chunks the model can read
// and grouping them into batches, leading a span the model found in a chunk's segmented text back to
// the input text, widening hits that begin or end inside a word to the whole word, and joining hits
// that a chunk border cut in two.
//
// All positions are byte offsets into UTF-8 text, ranges half-open; every count of "characters" counts
// Unicode scalar values. Every function here is pure and thread-safe. Character classes are those of
// ner/src/seg.h.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ner/src/seg.h"

namespace ner {

// One hit of the entity model in one input text.
struct NerHit {
  std::string text;   // the input text between start and end
  std::string label;  // one of the labels asked for
  std::size_t start = 0;
  std::size_t end = 0;
  float score = 0;  // the model's probability, possibly lowered to the threshold by widening
  bool operator==(const NerHit&) const = default;
};

struct NerError {
  enum class Kind {
    Cancelled,  // the running task was cancelled
    Model,      // detail: the runtime's, tokenizer's or pipeline's text
  };
  Kind kind = Kind::Model;
  std::string detail;

  static NerError cancelled() { return {Kind::Cancelled, {}}; }
  static NerError model(std::string text) { return {Kind::Model, std::move(text)}; }

  // "cancelled", or "NER model error: " and the detail.
  std::string message() const;
};

// The sizes that shape chunking and batching, as the engine holds them.
struct Batching {
  std::size_t batch_size = 6;      // chunks given to the model in one run
  std::size_t chunk_chars = 180;   // budget of one chunk; piece length of long spaceless sentences
  std::size_t window_chars = 480;  // longest spaced sentence kept whole; window length of longer ones

  // The sizes from configured values, brought into the ranges the model takes: batch_size at least 1,
  // chunk_chars within 20..512, window_chars within chunk_chars..512.
  static Batching from_config(std::size_t batch_size, std::size_t chunk_chars, std::size_t window_chars);
};

// Words that a full stop follows without ending a sentence (compared ASCII-case-insensitively).
inline constexpr std::array<std::string_view, 35> ABBREVIATIONS = {
    "corp",  "prof", "capt", "messrs", "bros", "dept", "univ", "assn",  "intl",  "govt", "blvd", "mlle",
    "mlles", "mmes", "boul", "sres",   "sras", "srta", "avda", "excmo", "excma", "ilmo", "ilma", "hnos",
    "exmo",  "exma", "ltda", "dipl",   "gebr", "dott", "geom", "spett", "sigg",  "pana", "pani"};

// Words between two names that a "person" hit must not swallow when widened: lowercase ones, and
// ones written without lowercase letters (compared by their lowercase form).
inline constexpr std::array<std::string_view, 14> CONNECTORS = {
    "or", "vs", "et", "oder", "oraz", "albo", "pero", "and", "nor", "but", "und", "lub", "ani", "czy"};
inline constexpr std::array<std::string_view, 8> CAPS_CONNECTORS = {"vs",   "et",  "oder", "oraz",
                                                                    "albo", "and", "und",  "lub"};

// One chunk of an input text; borrows the text and lives no longer than it.
struct Chunk {
  std::string_view text;   // a slice of the input text
  std::size_t index = 0;   // which input text, by its position in the caller's list
  std::size_t offset = 0;  // byte offset of `text` in that input text
};

// Cuts `text` into contiguous chunks that cover it, as (offset, slice) pairs in text order. Sentences
// end after a line feed or "。", "！", "；", "？"; short sentences are packed up to `chunk_chars`
// characters, spaceless-script sentences longer than that are cut into pieces of `chunk_chars`, and
// other sentences longer than `window_chars` are cut into windows, preferably after sentence
// punctuation, else after the rightmost breaking space in the window's second half. No chunk exceeds
// max(chunk_chars, window_chars) characters. The empty text gives no chunk. Sizes below 1 count as 1.
std::vector<std::pair<std::size_t, std::string_view>> chunk_text(std::string_view text,
                                                                 std::size_t chunk_chars,
                                                                 std::size_t window_chars);

// Whether a full stop that follows `before` (the text preceding it in its sentence) ends an
// abbreviation: the word before it holds a full stop, is 1 to 3 letters without digits, or is one of
// ABBREVIATIONS. False for empty text and for text ending in a full stop.
bool ends_abbreviation(std::string_view before);

// The chunks of all texts, in text order, grouped into consecutive batches of `sizes.batch_size`
// (the last may be shorter). A batch may hold chunks of several texts.
std::vector<std::vector<Chunk>> batch_plan(std::span<const std::string_view> texts, const Batching& sizes);

// The hit of a model span [s, e) of `segmented.text`, led back to the input text of `chunk`: from the
// first to the last chunk character the span touches, its text copied from the input (the input's
// spacing kept). Nothing when s >= e, the map is empty or no character lies in the span.
std::optional<NerHit> map_span(const Chunk& chunk, const seg::SegMap& segmented, std::size_t s, std::size_t e,
                               std::string_view label, float score);

// True when `text` has a character with the Lowercase property and none with the Uppercase property.
bool is_lower_word(std::string_view text);

// Whether `piece`, a word that widening would add to a hit of `label`, is split off as a hit of its
// own instead: for "person" a connector word (CONNECTORS, or CAPS_CONNECTORS written without lowercase
// letters), for other labels a lowercase word of at most 3 characters.
bool splits_off(std::string_view label, std::string_view piece);

// Widens hits of `text` that begin or end inside a word to the whole word (splitting off connector
// and short lowercase words), merges hits of one label that widening made touch or overlap, merges
// overlapping hits across labels when one was widened, and lowers to `threshold` the score of a hit
// that widening made mostly of added characters when it is a lowercase word. Hits whose range is not
// usable in `text` (empty, past its end, off a character boundary) are passed on unchanged. Result
// sorted by (start, end). A NaN score counts as missing in maxima and minima.
std::vector<NerHit> widen_to_words(std::string_view text, std::vector<NerHit> hits, float threshold);

// Joins a hit to an earlier one when only spaces, tabs or no-break spaces lie between them, a chunk
// border (`cuts`: offsets where the text's second and later chunks begin) lies in that gap, and both
// begin with an uppercase letter. The joined hit takes the label and score of the higher-scoring part.
// With no cuts or fewer than two hits, returns `hits` unchanged; else sorted by (start, end).
std::vector<NerHit> join_at_cuts(std::string_view text, std::vector<NerHit> hits,
                                 std::span<const std::size_t> cuts);

}  // namespace ner
