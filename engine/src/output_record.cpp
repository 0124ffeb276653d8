#include "engine/src/output_record.h"

// Character offsets are counted by stepping the UTF-8 decoder from the start of the text, so a byte
// offset is a character boundary exactly when the stepping lands on it (a malformed byte is a
// character of its own). The restorer's two indexes key on views of the texts that the borrowed
// records own, so building it copies no text. The outputs file is written straight into one string,
// keys in declaration order, byte for byte as nlohmann's compact dump writes it; a malformed byte in
// a text is written as U+FFFD so the file always reads back.

#include <algorithm>
#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/src/json_write.h"
#include "engine/src/report.h"
#include "engine/src/unicode.h"

namespace output_record {
namespace {

// Counts characters up to byte offsets asked for in any order; cheap when they come in ascending
// order, as the ranges of a paragraph usually do.
class CharCounter {
 public:
  explicit CharCounter(std::string_view text) : text_(text) {}

  // The number of characters before byte `at`, or none when `at` is past the end or inside a character.
  std::optional<std::size_t> chars_before(std::size_t at) {
    if (at > text_.size()) return std::nullopt;
    if (at < byte_) byte_ = chars_ = 0;
    while (byte_ < at) {
      byte_ += unicode::decode_at(text_, byte_).len;
      ++chars_;
    }
    if (byte_ != at) return std::nullopt;
    return chars_;
  }

 private:
  std::string_view text_;
  std::size_t byte_ = 0;
  std::size_t chars_ = 0;
};

struct Located {
  std::size_t start_chars = 0;
  std::size_t end_chars = 0;
};

std::optional<Located> locate(CharCounter& counter, ByteRange range) {
  if (range.start > range.end) return std::nullopt;
  const auto start = counter.chars_before(range.start);
  if (!start) return std::nullopt;
  const auto end = counter.chars_before(range.end);
  if (!end) return std::nullopt;
  return Located{*start, *end};
}

// Characters two texts share at their ends, compared from the last one backwards.
std::size_t common_suffix_chars(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (!a.empty() && !b.empty()) {
    const auto ca = unicode::decode_before(a, a.size());
    const auto cb = unicode::decode_before(b, b.size());
    if (ca.len != cb.len || a.substr(a.size() - ca.len) != b.substr(b.size() - cb.len)) break;
    a.remove_suffix(ca.len);
    b.remove_suffix(cb.len);
    ++n;
  }
  return n;
}

// Characters two texts share at their starts.
std::size_t common_prefix_chars(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (!a.empty() && !b.empty()) {
    const auto ca = unicode::decode_at(a, 0);
    const auto cb = unicode::decode_at(b, 0);
    if (ca.len != cb.len || a.substr(0, ca.len) != b.substr(0, cb.len)) break;
    a.remove_prefix(ca.len);
    b.remove_prefix(cb.len);
    ++n;
  }
  return n;
}

// The first place of `paragraph` at character `start_chars` holding `placeholder`.
const RecordedPlace* place_at(const RecordedParagraph& paragraph, std::size_t start_chars,
                              std::string_view placeholder) {
  for (const auto& place : paragraph.places) {
    if (place.start == start_chars && place.placeholder == placeholder) return &place;
  }
  return nullptr;
}

void put_string(std::string& out, std::string_view s) { json_write::append_string(out, s); }

void put_number(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto done = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, done.ptr);
}

// `"key":` after a comma unless it is the object's first key.
void put_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void put_place(std::string& out, const RecordedPlace& p) {
  put_key(out += '{', "start", true);
  put_number(out, p.start);
  put_key(out, "end");
  put_number(out, p.end);
  put_key(out, "placeholder");
  put_string(out, p.placeholder);
  put_key(out, "original");
  put_string(out, p.original);
  put_key(out, "before");
  put_string(out, p.before);
  put_key(out, "after");
  put_string(out, p.after);
  out += '}';
}

void put_paragraph(std::string& out, const RecordedParagraph& p) {
  put_key(out += '{', "index", true);
  put_number(out, p.index);
  put_key(out, "text_sha256");
  put_string(out, p.text_sha256);
  put_key(out, "places");
  out += '[';
  for (std::size_t i = 0; i < p.places.size(); ++i) put_place(i == 0 ? out : out += ',', p.places[i]);
  out += "]}";
}

void put_record(std::string& out, const OutputRecord& r) {
  put_key(out += '{', "sha256", true);
  put_string(out, r.sha256);
  put_key(out, "file_name");
  put_string(out, r.file_name);
  put_key(out, "created_unix");
  put_number(out, r.created_unix);
  put_key(out, "paragraphs");
  out += '[';
  for (std::size_t i = 0; i < r.paragraphs.size(); ++i)
    put_paragraph(i == 0 ? out : out += ',', r.paragraphs[i]);
  out += ']';
  if (r.encoding) {
    put_key(out, "encoding");
    put_number(out, *r.encoding);
  }
  out += '}';
}

}  // namespace

std::string_view last_chars(std::string_view text) {
  std::size_t at = text.size();
  for (std::size_t n = 0; n < CONTEXT_CHARS && at > 0; ++n) at = unicode::prev_start(text, at);
  return text.substr(at);
}

std::string_view first_chars(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < CONTEXT_CHARS && at < text.size(); ++n) at += unicode::decode_at(text, at).len;
  return text.substr(0, at);
}

std::optional<RecordedParagraph> RecordedParagraph::of(std::uint64_t index, std::string_view text,
                                                       std::span<const Replaced> replaced) {
  if (replaced.empty()) return std::nullopt;
  RecordedParagraph paragraph;
  paragraph.index = index;
  CharCounter counter(text);
  for (const auto& r : replaced) {
    const auto located = locate(counter, r.range);
    if (!located) return std::nullopt;
    paragraph.places.push_back(RecordedPlace{
        .start = located->start_chars,
        .end = located->end_chars,
        .placeholder = std::string(text.substr(r.range.start, r.range.end - r.range.start)),
        .original = r.original,
        .before = std::string(last_chars(text.substr(0, r.range.start))),
        .after = std::string(first_chars(text.substr(r.range.end))),
    });
  }
  paragraph.text_sha256 = report::sha256_hex(text);
  return paragraph;
}

std::string file_name_of(std::string_view path) {
  std::string_view last;
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (component.empty() || component == ".") continue;
    last = component;
    break;
  }
  if (last == ".." || !unicode::is_valid_utf8(last)) return {};
  return std::string(last);
}

OutputRecord OutputRecord::of(std::string_view path, std::string_view file_bytes,
                              std::vector<RecordedParagraph> paragraphs, std::int64_t now_unix) {
  return OutputRecord{
      .sha256 = report::sha256_hex(file_bytes),
      .file_name = file_name_of(path),
      .created_unix = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix),
      .paragraphs = std::move(paragraphs),
  };
}

std::string to_json(std::span<const OutputRecord> records) {
  // Room for the plain form up front: a record of a large sheet runs to megabytes, and growing the
  // text as it is written copies it over and over.
  std::size_t room = 2;
  for (const OutputRecord& r : records) {
    room += 96 + r.sha256.size() + r.file_name.size();
    for (const RecordedParagraph& p : r.paragraphs) {
      room += 48 + p.text_sha256.size();
      for (const RecordedPlace& place : p.places)
        room += 96 + place.placeholder.size() + place.original.size() + place.before.size() + place.after.size();
    }
  }
  std::string out;
  out.reserve(room);
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) put_record(i == 0 ? out : out += ',', records[i]);
  out += ']';
  return out;
}

json_read::Read<std::vector<OutputRecord>> from_json(std::string_view text) {
  return json_read::read<std::vector<OutputRecord>>(text);
}

const json_read::Record<RecordedPlace>& json_record(const RecordedPlace*) {
  using R = RecordedPlace;
  static const json_read::Record<R> r("RecordedPlace", {
                                                           json_read::field("start", &R::start),
                                                           json_read::field("end", &R::end),
                                                           json_read::field("placeholder", &R::placeholder),
                                                           json_read::field("original", &R::original),
                                                           json_read::field("before", &R::before),
                                                           json_read::field("after", &R::after),
                                                       });
  return r;
}

const json_read::Record<RecordedParagraph>& json_record(const RecordedParagraph*) {
  using R = RecordedParagraph;
  static const json_read::Record<R> r("RecordedParagraph",
                                      {
                                          json_read::field("index", &R::index),
                                          json_read::field("text_sha256", &R::text_sha256),
                                          json_read::field("places", &R::places),
                                      });
  return r;
}

const json_read::Record<OutputRecord>& json_record(const OutputRecord*) {
  using R = OutputRecord;
  static const json_read::Record<R> r("OutputRecord",
                                      {
                                          json_read::field("sha256", &R::sha256),
                                          json_read::field("file_name", &R::file_name),
                                          json_read::field("created_unix", &R::created_unix),
                                          json_read::field("paragraphs", &R::paragraphs),
                                          json_read::field_or_default("encoding", &R::encoding),
                                      });
  return r;
}

Restorer::Restorer(std::span<const OutputRecord> records, std::string_view file_sha256) {
  for (const auto& record : records) {
    if (!own_ && record.sha256 == file_sha256) own_ = &record;
    for (const auto& paragraph : record.paragraphs) {
      paragraphs_by_digest_[paragraph.text_sha256].push_back(&paragraph);
      for (const auto& place : paragraph.places) places_by_placeholder_[place.placeholder].push_back(&place);
    }
  }
  if (own_)
    for (const auto& paragraph : own_->paragraphs) own_by_index_[paragraph.index].push_back(&paragraph);
}

std::vector<std::optional<std::string>> Restorer::originals(std::uint64_t index, std::string_view text,
                                                            std::span<const ByteRange> ranges) const {
  const std::string digest = report::sha256_hex(text);
  static const std::vector<const RecordedParagraph*> NO_PARAGRAPHS;
  const auto found = paragraphs_by_digest_.find(digest);
  const auto& candidates = found == paragraphs_by_digest_.end() ? NO_PARAGRAPHS : found->second;

  const RecordedParagraph* own_paragraph = nullptr;
  if (const auto own = own_by_index_.find(index); own != own_by_index_.end()) {
    for (const RecordedParagraph* p : own->second) {
      if (p->text_sha256 == digest) {
        own_paragraph = p;
        break;
      }
    }
  }

  CharCounter counter(text);
  std::vector<std::optional<std::string>> answers;
  answers.reserve(ranges.size());
  for (const auto& range : ranges) {
    answers.push_back(std::nullopt);
    const auto located = locate(counter, range);
    if (!located) continue;
    const std::string_view span = text.substr(range.start, range.end - range.start);

    // The file's own record, at the same place.
    if (own_paragraph) {
      if (const auto* place = place_at(*own_paragraph, located->start_chars, span)) {
        answers.back() = place->original;
        continue;
      }
    }

    // The same paragraph text in any output: every record that holds the place must agree.
    const RecordedPlace* agreed = nullptr;
    bool split = false;
    for (const auto* candidate : candidates) {
      const auto* place = place_at(*candidate, located->start_chars, span);
      if (!place) continue;
      if (!agreed) {
        agreed = place;
      } else if (place->original != agreed->original) {
        split = true;
        break;
      }
    }
    if (agreed && !split) {
      answers.back() = agreed->original;
      continue;
    }

    // The placeholder's context anywhere: the best score must be strong and name one original.
    const auto places = places_by_placeholder_.find(span);
    if (places == places_by_placeholder_.end()) continue;
    const std::string_view before = last_chars(text.substr(0, range.start));
    const std::string_view after = first_chars(text.substr(range.end));
    std::size_t best = 0;
    const std::string* best_original = nullptr;
    bool tied_apart = false;
    for (const auto* place : places->second) {
      const std::size_t score =
          common_suffix_chars(before, place->before) + common_prefix_chars(after, place->after);
      if (score > best || !best_original) {
        best = score;
        best_original = &place->original;
        tied_apart = false;
      } else if (score == best && place->original != *best_original) {
        tied_apart = true;
      }
    }
    if (best_original && best >= MIN_CONTEXT_SCORE && !tied_apart) answers.back() = *best_original;
  }
  return answers;
}

}  // namespace output_record
