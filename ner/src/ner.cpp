#include "ner/src/ner.h"

// Chunking reads the text once as sentences. A sentence is either packed whole into the open chunk,
// cut into fixed pieces (spaceless script), or cut into windows: each window is decoded once into a
// small buffer and scanned backwards for the rightmost sentence punctuation followed by a breaking
// space, remembering on the way the rightmost breaking space in its second half. Every window
// advances by at least one character, so the cost is linear in the text for a fixed window.
//
// Widening works on a flat list of working spans: one pass makes them (with the word lookups cached,
// since hits arrive sorted), then two sort-and-sweep passes merge them. Joining indexes the hits
// already output by their end offset, so each hit looks only at those ending in the gap before it.

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/src/unicode.h"

namespace ner {
namespace {

using unicode::decode_at;
using unicode::decode_before;

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return unicode::is_alphabetic(cp);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return unicode::is_numeric(cp);
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return unicode::is_uppercase(cp);
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return unicode::is_lowercase(cp);
}

// The larger of two scores, a NaN counting as missing.
float max_score(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// The smaller of two scores, a NaN counting as missing.
float min_score(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// a > b, a NaN counting as missing (a present score beats a missing one).
bool beats(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

// Stable sort, skipped when already in order (as hits mostly arrive).
template <typename T, typename Less>
void stable_sort_if_needed(std::vector<T>& items, Less less) {
  if (!std::is_sorted(items.begin(), items.end(), less)) std::stable_sort(items.begin(), items.end(), less);
}

// ---- Chunking ----

bool ends_sentence(char32_t cp) {
  return cp == 0x0A || cp == 0x3002 || cp == 0xFF01 || cp == 0xFF1B || cp == 0xFF1F;
}

bool is_cut_punctuation(char32_t cp) { return cp == '!' || cp == ';' || cp == '?' || cp == 0x2026; }

// A part of a sentence: its byte offset in the sentence and its length in characters.
struct Piece {
  std::size_t offset = 0;
  std::size_t chars = 0;
};

struct WindowChar {
  char32_t cp = 0;
  std::size_t at = 0;  // byte offset in the window
  std::size_t len = 0;
};

// Cuts a spaced sentence longer than `window_chars` into windows of at most that many characters.
void window_cuts(std::string_view sentence, std::size_t window_chars, std::vector<Piece>& pieces) {
  const std::size_t half = window_chars / 2;
  std::vector<WindowChar> window;
  window.reserve(window_chars);
  std::size_t pos = 0;
  while (true) {
    window.clear();
    std::size_t at = pos;
    while (window.size() < window_chars && at < sentence.size()) {
      const unicode::Char c = decode_at(sentence, at);
      window.push_back({c.cp, at - pos, c.len});
      at += c.len;
    }
    if (at >= sentence.size()) {
      pieces.push_back({pos, window.size()});
      return;
    }
    const std::size_t min_cut = window[half].at;  // half < window_chars = window.size()
    constexpr std::size_t NONE = std::string_view::npos;
    std::size_t punct = NONE, space = NONE, abbrev = NONE;
    std::size_t punct_chars = 0, space_chars = 0, abbrev_chars = 0;
    for (std::size_t i = window.size(); i-- > 0;) {
      const WindowChar& cur = window[i];
      if (i + 1 < window.size() && seg::is_breaking_space(window[i + 1].cp)) {
        const WindowChar& next = window[i + 1];
        if (is_cut_punctuation(cur.cp) ||
            (cur.cp == '.' && !ends_abbreviation(sentence.substr(0, pos + cur.at)))) {
          punct = cur.at + cur.len + next.len;
          punct_chars = i + 2;
          break;
        }
      }
      if (space == NONE && cur.at >= min_cut && seg::is_breaking_space(cur.cp)) {
        const std::size_t in_sentence = pos + cur.at;
        if (in_sentence > 0 && sentence[in_sentence - 1] == '.' &&
            ends_abbreviation(sentence.substr(0, in_sentence - 1))) {
          if (abbrev == NONE) abbrev = cur.at + cur.len, abbrev_chars = i + 1;
        } else {
          space = cur.at + cur.len, space_chars = i + 1;
        }
      }
    }
    Piece piece{pos, window.size()};
    std::size_t cut = at - pos;  // a hard cut after the whole window
    if (punct != NONE) {
      cut = punct, piece.chars = punct_chars;
    } else if (space != NONE) {
      cut = space, piece.chars = space_chars;
    } else if (abbrev != NONE) {
      cut = abbrev, piece.chars = abbrev_chars;
    }
    pieces.push_back(piece);
    pos += cut;
  }
}

// ---- Widening ----

struct Span {
  std::string_view label;  // the label of the hit it came from; the hits outlive the spans
  std::size_t start = 0;
  std::size_t end = 0;
  float score = 0;
  bool start_widened = false;
  bool end_widened = false;
  bool widened = false;
  bool mostly_added = false;
};

struct Word {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Finds the word around a position, remembering the last word found: hits arrive sorted, so the next
// position often lies in the same word.
class WordFinder {
 public:
  explicit WordFinder(std::string_view text) : text_(text) {}

  // The maximal run of word characters around `p`, when 0 < p < the text's length and the characters
  // on both sides of `p` are word characters; else nothing.
  std::optional<Word> word_at(std::size_t p) {
    if (last_ && last_->start < p && p < last_->end) return last_;
    if (p == 0 || p >= text_.size()) return std::nullopt;
    if (!seg::is_word_char(decode_before(text_, p).cp) || !seg::is_word_char(decode_at(text_, p).cp)) {
      return std::nullopt;
    }
    Word w{p, p};
    while (w.start > 0) {
      const unicode::Char c = decode_before(text_, w.start);
      if (!seg::is_word_char(c.cp)) break;
      w.start -= c.len;
    }
    while (w.end < text_.size()) {
      const unicode::Char c = decode_at(text_, w.end);
      if (!seg::is_word_char(c.cp)) break;
      w.end += c.len;
    }
    last_ = w;
    return w;
  }

 private:
  std::string_view text_;
  std::optional<Word> last_;
};

bool is_usable(std::string_view text, const NerHit& hit) {
  return hit.start < hit.end && hit.end <= text.size() && unicode::is_char_boundary(text, hit.start) &&
         unicode::is_char_boundary(text, hit.end);
}

// The number of characters of `text`, counting no further than `limit` + 1.
std::size_t chars_up_to(std::string_view text, std::size_t limit) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size() && n <= limit; at += decode_at(text, at).len) ++n;
  return n;
}

bool is_join_space(char32_t cp) { return cp == 0x20 || cp == 0x09 || cp == 0xA0; }

bool has_space(std::string_view text) {
  for (const auto c : unicode::chars(text)) {
    if (seg::is_space(c.cp)) return true;
  }
  return false;
}

// Makes the working spans of one usable hit: its main span, and the connector or short lowercase
// words split off its ends.
void widen_hit(std::string_view text, const NerHit& hit, float threshold, WordFinder& starts,
               WordFinder& ends, std::vector<Span>& spans) {
  const std::size_t s = hit.start, e = hit.end;
  const float split_score = hit.label == "person" ? min_score(hit.score, threshold) : hit.score;
  const std::optional<Word> ws = starts.word_at(s);
  const std::optional<Word> we = ends.word_at(e);
  std::size_t ns = ws ? ws->start : s;
  std::size_t ne = e;
  bool start_widened = ns != s;
  bool end_widened = we && we->end != e;

  if (we) {
    const std::size_t mid = std::max(ns, we->start);
    std::size_t head = mid - ns;  // the text from ns to mid without its trailing whitespace
    while (head > 0) {
      const unicode::Char c = decode_before(text, ns + head);
      if (!seg::is_space(c.cp)) break;
      head -= c.len;
    }
    ne = we->end;
    if (head > 0 && splits_off(hit.label, text.substr(mid, we->end - mid))) {
      spans.push_back({hit.label, mid, we->end, split_score, false, true, true, false});
      ne = ns + head;
      end_widened = false;
    }
  }
  if (ws) {
    const std::size_t lim = std::min(ne, ws->end);
    const std::string_view rest = text.substr(lim, ne - lim);
    std::size_t lead = 0;
    while (lead < rest.size()) {
      const unicode::Char c = decode_at(rest, lead);
      if (!seg::is_space(c.cp)) break;
      lead += c.len;
    }
    if (lead < rest.size() && splits_off(hit.label, text.substr(ws->start, lim - ws->start))) {
      spans.push_back({hit.label, ws->start, lim, split_score, true, false, true, false});
      ns = lim + lead;
      start_widened = false;
    }
  }

  bool mostly_added = false;
  const std::string_view own = text.substr(s, e - s);
  if (!has_space(own)) {
    const std::size_t inner = unicode::char_count(own);
    std::size_t added = 0;
    if (ns < s) added += chars_up_to(text.substr(ns, s - ns), inner);
    if (e < ne) added += chars_up_to(text.substr(e, ne - e), inner);
    mostly_added = added > inner;
  }
  spans.push_back(
      {hit.label, ns, ne, hit.score, start_widened, end_widened, start_widened || end_widened, mostly_added});
}

// Merges spans of one label that overlap, or touch at a widened border, when one of them was widened.
std::vector<Span> merge_same_label(std::vector<Span> spans) {
  stable_sort_if_needed(spans, [](const Span& a, const Span& b) {
    if (a.label != b.label) return a.label < b.label;
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  std::vector<Span> kept;
  kept.reserve(spans.size());
  for (Span& x : spans) {
    if (!kept.empty()) {
      Span& k = kept.back();
      const bool overlaps = x.start < k.end && (k.widened || x.start_widened || x.end_widened);
      const bool touches = x.start == k.end && (k.end_widened || x.start_widened);
      if (k.label == x.label && (overlaps || touches)) {
        if (x.end > k.end) {
          k.end = x.end;
          k.end_widened = x.end_widened;
        } else if (x.end == k.end) {
          k.end_widened = k.end_widened || x.end_widened;
        }
        k.widened = true;
        k.mostly_added = k.mostly_added && x.mostly_added;
        k.score = max_score(k.score, x.score);
        continue;
      }
    }
    kept.push_back(std::move(x));
  }
  return kept;
}

// Merges a span into the one before it when it begins inside it, ends after it, and one of the two
// was widened; the merged span takes the label of the higher score. Nested spans stay as they are.
std::vector<Span> merge_overlaps(std::vector<Span> spans) {
  stable_sort_if_needed(spans, [](const Span& a, const Span& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  std::vector<Span> out;
  out.reserve(spans.size());
  std::optional<Span> cur;
  for (Span& x : spans) {
    if (!cur) {
      cur = std::move(x);
    } else if (x.end <= cur->end) {
      out.push_back(std::move(x));
    } else if (x.start >= cur->end || (!cur->widened && !x.widened)) {
      out.push_back(std::move(*cur));
      cur = std::move(x);
    } else {
      cur->end = x.end;
      cur->end_widened = x.end_widened;
      cur->widened = true;
      cur->mostly_added = cur->mostly_added && x.mostly_added;
      if (beats(x.score, cur->score)) cur->label = x.label;
      cur->score = max_score(cur->score, x.score);
    }
  }
  if (cur) out.push_back(std::move(*cur));
  return out;
}

void sort_by_range(std::vector<NerHit>& hits) {
  stable_sort_if_needed(hits, [](const NerHit& a, const NerHit& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
}

// ---- Joining ----

// Whether the first alphabetic character of `text` is uppercase (false when it has none).
bool starts_upper(std::string_view text) {
  for (const auto c : unicode::chars(text)) {
    if (is_alphabetic(c.cp)) return is_uppercase(c.cp);
  }
  return false;
}

bool is_range_in(std::string_view text, const NerHit& hit) {
  return hit.start <= hit.end && hit.end <= text.size() && unicode::is_char_boundary(text, hit.start) &&
         unicode::is_char_boundary(text, hit.end);
}

}  // namespace

std::string NerError::message() const {
  switch (kind) {
    case Kind::Cancelled:
      return "cancelled";
    case Kind::Model:
      return "NER model error: " + detail;
  }
  return {};
}

Batching Batching::from_config(std::size_t batch_size, std::size_t chunk_chars, std::size_t window_chars) {
  Batching b;
  b.batch_size = std::max<std::size_t>(batch_size, 1);
  b.chunk_chars = std::clamp<std::size_t>(chunk_chars, 20, 512);
  b.window_chars = std::clamp<std::size_t>(window_chars, b.chunk_chars, 512);
  return b;
}

bool ends_abbreviation(std::string_view before) {
  if (before.empty() || before.back() == '.') return false;
  std::size_t at = before.size();
  std::size_t letters = 0, digits = 0;
  while (at > 0) {
    const unicode::Char c = decode_before(before, at);
    if (c.cp == '.') return true;  // the word holds a full stop
    if (!seg::is_word_char(c.cp)) break;
    if (is_alphabetic(c.cp)) ++letters;
    if (is_numeric(c.cp)) ++digits;
    at -= c.len;
  }
  if (letters >= 1 && letters <= 3 && digits == 0) return true;
  const std::string_view word = before.substr(at);
  if (word.empty() || word.size() > 6) return false;
  const std::string lower = unicode::ascii_lower(word);
  return std::find(ABBREVIATIONS.begin(), ABBREVIATIONS.end(), lower) != ABBREVIATIONS.end();
}

std::vector<std::pair<std::size_t, std::string_view>> chunk_text(std::string_view text,
                                                                 std::size_t chunk_chars,
                                                                 std::size_t window_chars) {
  chunk_chars = std::max<std::size_t>(chunk_chars, 1);
  window_chars = std::max<std::size_t>(window_chars, 1);
  std::vector<std::pair<std::size_t, std::string_view>> out;
  std::size_t open_start = 0;
  std::size_t open_chars = 0;
  const auto emit = [&](std::size_t from, std::size_t to) {
    out.emplace_back(from, text.substr(from, to - from));
  };
  std::vector<Piece> pieces;

  for (std::size_t ss = 0; ss < text.size();) {
    std::size_t se = ss;
    std::size_t n = 0;
    bool spaceless = false;
    while (se < text.size()) {
      const unicode::Char c = decode_at(text, se);
      se += c.len;
      ++n;
      if (!spaceless && seg::is_spaceless_char(c.cp) && unicode::is_alphanumeric(c.cp)) spaceless = true;
      if (ends_sentence(c.cp)) break;
    }
    const std::string_view sentence = text.substr(ss, se - ss);

    if (spaceless && n > chunk_chars) {
      if (open_chars > 0) emit(open_start, ss);
      std::size_t from = 0, count = 0;
      for (std::size_t at = 0; at < sentence.size();) {
        at += decode_at(sentence, at).len;
        if (++count == chunk_chars || at == sentence.size()) {
          emit(ss + from, ss + at);
          from = at, count = 0;
        }
      }
      open_start = se, open_chars = 0;
    } else {
      pieces.clear();
      if (spaceless || n <= window_chars) {
        pieces.push_back({0, n});
      } else {
        window_cuts(sentence, window_chars, pieces);
      }
      for (const Piece& piece : pieces) {
        if (open_chars > 0 && open_chars + piece.chars > chunk_chars) {
          emit(open_start, ss + piece.offset);
          open_start = ss + piece.offset, open_chars = 0;
        }
        open_chars += piece.chars;
      }
    }
    ss = se;
  }
  if (open_chars > 0) emit(open_start, text.size());
  return out;
}

std::vector<std::vector<Chunk>> batch_plan(std::span<const std::string_view> texts, const Batching& sizes) {
  const std::size_t batch_size = std::max<std::size_t>(sizes.batch_size, 1);
  std::vector<std::vector<Chunk>> batches;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    for (const auto& [offset, slice] : chunk_text(texts[index], sizes.chunk_chars, sizes.window_chars)) {
      if (batches.empty() || batches.back().size() == batch_size) {
        batches.emplace_back();
        batches.back().reserve(batch_size);
      }
      batches.back().push_back({slice, index, offset});
    }
  }
  return batches;
}

std::optional<NerHit> map_span(const Chunk& chunk, const seg::SegMap& segmented, std::size_t s, std::size_t e,
                               std::string_view label, float score) {
  const std::vector<seg::Entry>& map = segmented.map;
  if (s >= e || map.empty()) return std::nullopt;
  const auto below = [&](std::size_t p) {
    return static_cast<std::size_t>(
        std::lower_bound(map.begin(), map.end(), p,
                         [](const seg::Entry& x, std::size_t v) { return x.pos < v; }) -
        map.begin());
  };
  const std::size_t c = below(s);
  const std::size_t v = below(e);
  if (c >= v) return std::nullopt;
  const std::size_t from = map[c].start, to = map[v - 1].end;
  return NerHit{std::string(chunk.text.substr(from, to - from)), std::string(label), chunk.offset + from,
                chunk.offset + to, score};
}

bool is_lower_word(std::string_view text) {
  bool lower = false;
  for (const auto c : unicode::chars(text)) {
    if (is_uppercase(c.cp)) return false;
    if (is_lowercase(c.cp)) lower = true;
  }
  return lower;
}

bool splits_off(std::string_view label, std::string_view piece) {
  if (label != "person") return chars_up_to(piece, 3) <= 3 && is_lower_word(piece);
  // Lower-casing never shortens a text, so a piece longer than the longest connector is none.
  if (chars_up_to(piece, 4) > 4) return false;
  bool lower = false, upper = false;
  for (const auto c : unicode::chars(piece)) {
    upper = upper || is_uppercase(c.cp);
    lower = lower || is_lowercase(c.cp);
  }
  const auto in = [](const auto& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
  };
  if (lower && !upper) return in(CONNECTORS, unicode::to_lower(piece));
  if (!lower) return in(CAPS_CONNECTORS, unicode::to_lower(piece));
  return false;
}

std::vector<NerHit> widen_to_words(std::string_view text, std::vector<NerHit> hits, float threshold) {
  sort_by_range(hits);
  std::vector<Span> spans;
  spans.reserve(hits.size() + hits.size() / 4);
  std::vector<NerHit> unusable;
  WordFinder starts(text), ends(text);
  for (NerHit& hit : hits) {
    if (is_usable(text, hit)) {
      widen_hit(text, hit, threshold, starts, ends, spans);
    } else {
      unusable.push_back(std::move(hit));
    }
  }
  spans = merge_overlaps(merge_same_label(std::move(spans)));

  std::vector<NerHit> out;
  out.reserve(spans.size() + unusable.size());
  for (Span& span : spans) {
    NerHit hit{std::string(text.substr(span.start, span.end - span.start)), std::string(span.label),
               span.start, span.end, span.score};
    if (span.widened && span.mostly_added && is_lower_word(hit.text))
      hit.score = min_score(hit.score, threshold);
    out.push_back(std::move(hit));
  }
  for (NerHit& hit : unusable) out.push_back(std::move(hit));
  sort_by_range(out);
  return out;
}

std::vector<NerHit> join_at_cuts(std::string_view text, std::vector<NerHit> hits,
                                 std::span<const std::size_t> cuts) {
  if (cuts.empty() || hits.size() < 2) return hits;
  std::vector<std::size_t> borders(cuts.begin(), cuts.end());
  std::sort(borders.begin(), borders.end());
  stable_sort_if_needed(hits, [](const NerHit& a, const NerHit& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });

  std::vector<NerHit> out;
  out.reserve(hits.size());
  // Output hits that may be extended (in the text, beginning with an uppercase letter), by end offset.
  std::multimap<std::size_t, std::size_t> by_end;
  std::size_t gap_for = std::string_view::npos, gap_start = 0;  // h.start and its gap's start
  for (NerHit& h : hits) {
    const bool joinable = is_range_in(text, h) && starts_upper(h.text);
    if (joinable) {
      if (gap_for != h.start) {
        // The run of join spaces that ends at h.start; a scan that reaches the previous hit's start
        // goes on with that hit's run, so no run is read twice.
        std::size_t at = h.start;
        while (at > 0 && at != gap_for) {
          const unicode::Char c = decode_before(text, at);
          if (!is_join_space(c.cp)) break;
          at -= c.len;
        }
        if (at != gap_for) gap_start = at;
        gap_for = h.start;
        // Gap starts never decrease in start order: hits ending before this one are out of reach.
        by_end.erase(by_end.begin(), by_end.lower_bound(gap_start));
      }
      // A qualifying hit ends in the gap, at or before the last border at or before h.start.
      const auto border = std::upper_bound(borders.begin(), borders.end(), h.start);
      std::size_t best = std::string_view::npos;
      if (border != borders.begin() && *(border - 1) >= gap_start) {
        const std::size_t last_end = *(border - 1);
        for (auto it = by_end.lower_bound(gap_start); it != by_end.end() && it->first <= last_end; ++it) {
          best = std::min(best, it->second);
        }
      }
      if (best != std::string_view::npos) {
        NerHit& x = out[best];
        for (auto [it, stop] = by_end.equal_range(x.end); it != stop; ++it) {
          if (it->second == best) {
            by_end.erase(it);
            break;
          }
        }
        if (h.score > x.score) {
          x.label = std::move(h.label);
          x.score = h.score;
        }
        x.end = h.end;
        x.text = std::string(text.substr(x.start, x.end - x.start));
        by_end.emplace(x.end, best);
        continue;
      }
    }
    out.push_back(std::move(h));
    if (joinable) by_end.emplace(out.back().end, out.size() - 1);
  }
  sort_by_range(out);
  return out;
}

}  // namespace ner
