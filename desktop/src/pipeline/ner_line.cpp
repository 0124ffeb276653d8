#include "desktop/src/pipeline/ner_line.h"

// Passes: each pass's text is its paragraphs joined by "\n"; the start offset of each member in that
// text is kept so a hit (start, end) is mapped back by a binary search for its first member. A hit
// that ends past its first member's paragraph is cut into per-paragraph pieces, trimmed; pieces with
// fewer than two letters are dropped, and when two or more non-stop pieces remain they also make one
// crossing hit.

#include <algorithm>
#include <atomic>
#include <optional>

#include "desktop/src/messages.h"
#include "desktop/src/progress.h"
#include "engine/src/report.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"
#include "ner/src/engine.h"

namespace pipeline {
namespace {

std::size_t alphabetic_count(std::string_view text) {
  std::size_t n = 0;
  for (const auto c : unicode::chars(text)) n += unicode::is_alphabetic(c.cp);
  return n;
}

struct PieceAt {
  std::size_t para = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Pass {
  std::vector<std::size_t> members;  // paragraph indices, increasing
  std::vector<std::size_t> offsets;  // each member's start in the pass text
  std::string text;
};

std::vector<Pass> group_passes(std::span<const std::string> paragraphs, std::span<const std::string> passes) {
  std::vector<std::string_view> names;
  std::vector<Pass> out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const std::string_view name = i < passes.size() ? std::string_view(passes[i]) : "body";
    const auto it = std::find(names.begin(), names.end(), name);
    const std::size_t at = static_cast<std::size_t>(it - names.begin());
    if (it == names.end()) {
      names.push_back(name);
      out.emplace_back();
    }
    Pass& pass = out[at];
    if (!pass.members.empty()) pass.text += '\n';
    pass.members.push_back(i);
    pass.offsets.push_back(pass.text.size());
    pass.text += paragraphs[i];
  }
  std::erase_if(out, [](const Pass& p) { return unicode::trim(p.text).empty(); });
  return out;
}

void map_hit(const Pass& pass, std::span<const std::string> paragraphs, const detect::ExternalNerHit& hit,
             std::vector<Hits>& out, std::vector<CrossingHit>& crossing) {
  const std::size_t s = hit.start, e = hit.end;
  if (s >= e || e > pass.text.size()) return;
  const std::size_t m = static_cast<std::size_t>(
      std::upper_bound(pass.offsets.begin(), pass.offsets.end(), s) - pass.offsets.begin() - 1);
  const std::size_t first = pass.members[m];
  const std::size_t offset = pass.offsets[m];
  if (e <= offset + paragraphs[first].size()) {
    out[first].push_back({hit.label, s - offset, e - offset, hit.score});
    return;
  }
  std::vector<PieceAt> stop, rest;
  for (std::size_t k = m; k < pass.members.size() && pass.offsets[k] < e; ++k) {
    const std::string& para = paragraphs[pass.members[k]];
    const std::size_t off = pass.offsets[k];
    const std::size_t from = std::max(s, off) - off;
    const std::size_t to = std::min(e, off + para.size()) - off;
    if (from >= to) continue;
    const std::string_view part(para.data() + from, to - from);
    const std::string_view trimmed = unicode::trim(part);
    if (trimmed.empty()) continue;
    const std::size_t start = from + static_cast<std::size_t>(trimmed.data() - part.data());
    const PieceAt piece{pass.members[k], start, start + trimmed.size()};
    if (alphabetic_count(trimmed) < 2) continue;
    const bool is_stop = stoplist::is_stop_piece(trimmed, stoplist::sentence_initial(para, start));
    (is_stop ? stop : rest).push_back(piece);
  }
  if (rest.size() >= 2) {
    CrossingHit c;
    for (const PieceAt& p : rest) {
      if (!c.text.empty()) c.text += ' ';
      c.text += std::string_view(paragraphs[p.para]).substr(p.start, p.end - p.start);
      c.places.emplace_back(p.para, p.start, p.end);
    }
    crossing.push_back(std::move(c));
  }
  for (const auto* list : {&stop, &rest}) {
    for (const PieceAt& p : *list) out[p.para].push_back({hit.label, p.start, p.end, hit.score});
  }
}

}  // namespace

std::expected<Hits, std::string> hits_of_one(NerLine& line, std::string_view text) {
  const std::string one[] = {std::string(text)};
  auto many = line.hits_many(one);
  if (!many) return std::unexpected(many.error());
  if (many->empty()) return Hits{};
  return std::move(many->front());
}

std::expected<Hits, std::string> GlinerLine::hits(std::string_view text) { return hits_of_one(*this, text); }

std::expected<std::vector<Hits>, std::string> GlinerLine::hits_many(std::span<const std::string> texts) {
  static const std::atomic<bool> NEVER{false};
  const progress::Flag flag = progress::CANCEL;
  const std::atomic<bool>& cancel = flag ? *flag : NEVER;
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::vector<std::string_view> labels(std::begin(MODEL_LABELS), std::end(MODEL_LABELS));
  auto found = engine_->detect_many_observed(
      views, labels, cancel, [](std::size_t done, std::size_t total) { progress::names(done, total); });
  if (!found) {
    if (found.error().kind == ner::NerError::Kind::Cancelled) return std::unexpected(progress::stop_text());
    return std::unexpected(messages::with_low_memory_hint(found.error().message()));
  }
  std::vector<Hits> out;
  out.reserve(found->size());
  for (auto& list : *found) {
    Hits hits;
    hits.reserve(list.size());
    for (auto& h : list) hits.push_back({std::move(h.label), h.start, h.end, h.score});
    out.push_back(std::move(hits));
  }
  return out;
}

std::string cache_key(std::span<const std::string> texts) {
  std::string stream;
  for (const std::string& t : texts) {
    const std::uint64_t n = t.size();
    for (int i = 0; i < 8; ++i) stream += static_cast<char>((n >> (8 * i)) & 0xFF);
    stream += t;
  }
  return report::sha256_hex(stream);
}

std::expected<Hits, std::string> CachedNerLine::hits(std::string_view text) {
  return hits_of_one(*this, text);
}

std::expected<std::vector<Hits>, std::string> CachedNerLine::hits_many(std::span<const std::string> texts) {
  std::string key = cache_key(texts);
  if (auto cached = cache_->get(key)) return std::move(*cached);
  auto answer = line_->hits_many(texts);
  if (answer) cache_->put(std::move(key), *answer);
  return answer;
}

std::expected<PassHits, std::string> ner_hits_in_passes(std::span<const std::string> paragraphs,
                                                        std::span<const std::string> passes, NerLine& line) {
  PassHits out;
  out.paragraphs.resize(paragraphs.size());
  const std::vector<Pass> groups = group_passes(paragraphs, passes);
  if (groups.empty()) return out;
  std::vector<std::string> texts;
  texts.reserve(groups.size());
  for (const Pass& p : groups) texts.push_back(p.text);
  auto answers = line.hits_many(texts);
  if (!answers) return std::unexpected(answers.error());
  if (answers->size() != groups.size()) {
    return std::unexpected("the model answered " + std::to_string(answers->size()) + " texts for " +
                           std::to_string(groups.size()));
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const detect::ExternalNerHit& hit : (*answers)[g])
      map_hit(groups[g], paragraphs, hit, out.paragraphs, out.crossing);
  }
  for (Hits& hits : out.paragraphs) {
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
      return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
  }
  return out;
}

}  // namespace pipeline
