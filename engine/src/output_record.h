// Restore records: where each placeholder went in a redacted output, and the lookup that puts the
// text it replaced back into a returned copy of that output.
//
// One `OutputRecord` describes one written output file; a matter keeps a list of them (its outputs
// file, stored encrypted by the vault; this module only reads and writes its JSON). A returned file is
// restored with a `Restorer` built over that list, asked once per paragraph.
//
// Units: ranges passed in are byte offsets into UTF-8 text; every offset and length stored in a record
// counts characters (Unicode code points), never bytes. Records hold original values in the clear:
// they belong in the vault only, never in logs.
//
// Everything here is pure; a `Restorer` is read-only after construction and may be queried from
// several threads. A `Restorer` borrows the record list it is built over: the list must outlive it
// and stay unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/src/json_read.h"

namespace output_record {

// Characters of context kept on each side of a placeholder.
constexpr std::size_t CONTEXT_CHARS = 16;

// A half-open byte range of a text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// One placeholder written into a paragraph.
struct RecordedPlace {
  std::uint64_t start = 0;  // characters before the placeholder in the paragraph's output text
  std::uint64_t end = 0;    // characters before its end
  std::string placeholder;  // as written
  std::string original;     // the text it replaced, as it stood in the source
  std::string before;       // last_chars of the output text before it
  std::string after;        // first_chars of the output text after it
  bool operator==(const RecordedPlace&) const = default;
};

// One replacement handed to `RecordedParagraph::of`: where the placeholder stands in the output text
// and the text it replaced.
struct Replaced {
  ByteRange range;
  std::string original;
};

// One paragraph of an output that received at least one placeholder.
struct RecordedParagraph {
  std::uint64_t index = 0;  // position in the document's paragraph list, from 0
  std::string text_sha256;  // report::sha256_hex of the paragraph's output text
  std::vector<RecordedPlace> places;

  // The record of paragraph `index` whose output text is `text`, one place per replacement in the
  // given order. None when `replaced` is empty, or when any range is reversed, reaches past the text
  // or does not start and end on character boundaries.
  static std::optional<RecordedParagraph> of(std::uint64_t index, std::string_view text,
                                             std::span<const Replaced> replaced);
  bool operator==(const RecordedParagraph&) const = default;
};

// One produced output file.
struct OutputRecord {
  std::string sha256;  // report::sha256_hex of the output file's bytes as written
  std::string file_name;
  std::uint64_t created_unix = 0;
  std::vector<RecordedParagraph> paragraphs;  // never empty in a record the pipeline makes
  // A text output: the `text::SourceEncoding` value of the encoding it was written in, so that it is
  // read back in it; none for other formats and in records made before it was kept.
  std::optional<std::uint64_t> encoding = std::nullopt;

  // The record of the file written at `path` with `file_bytes`, made at `now_unix` (seconds since
  // 1970; a time before that is stored as 0).
  static OutputRecord of(std::string_view path, std::string_view file_bytes,
                         std::vector<RecordedParagraph> paragraphs, std::int64_t now_unix);
  bool operator==(const OutputRecord&) const = default;
};

// The last path component of `path` ('/' separated, trailing separators and "." components ignored);
// empty when there is none (".." included) or it is not valid UTF-8.
std::string file_name_of(std::string_view path);

// The last CONTEXT_CHARS characters of a text, or all of it when it is shorter.
std::string_view last_chars(std::string_view text);
// The first CONTEXT_CHARS characters of a text, or all of it when it is shorter.
std::string_view first_chars(std::string_view text);

// The outputs file: one compact JSON array, keys in declaration order, no white space.
std::string to_json(std::span<const OutputRecord> records);
// Reads an outputs file. Keys in any order, unknown keys skipped, every key required, a key given
// twice refused; an object may be given as the array of its values in key order. Errors are the JSON
// reader's, naming the key or place.
json_read::Read<std::vector<OutputRecord>> from_json(std::string_view text);

const json_read::Record<RecordedPlace>& json_record(const RecordedPlace*);
const json_read::Record<RecordedParagraph>& json_record(const RecordedParagraph*);
const json_read::Record<OutputRecord>& json_record(const OutputRecord*);

// Finds the originals behind the placeholders of one returned file.
class Restorer {
 public:
  // Indexes `records` (borrowed) for the file whose bytes have the digest `file_sha256`; the record
  // with that digest, when there is one, is the file's own record.
  Restorer(std::span<const OutputRecord> records, std::string_view file_sha256);

  // For paragraph `index` of the returned file, whose current text is `text`, the original behind each
  // placeholder span in `ranges`: one entry per range, in order, none where no answer is sure (an
  // unusable range, a paragraph and placeholder no record knows, a weak or split context).
  std::vector<std::optional<std::string>> originals(std::uint64_t index, std::string_view text,
                                                    std::span<const ByteRange> ranges) const;

 private:
  std::unordered_map<std::string_view, std::vector<const RecordedParagraph*>> paragraphs_by_digest_;
  std::unordered_map<std::string_view, std::vector<const RecordedPlace*>> places_by_placeholder_;
  const OutputRecord* own_ = nullptr;
  // The own record's paragraphs by index, so that a file of many lines is looked up in its length.
  std::unordered_map<std::uint64_t, std::vector<const RecordedParagraph*>> own_by_index_;
};

// The lowest context score (common characters before plus after) that identifies a place.
constexpr std::size_t MIN_CONTEXT_SCORE = 12;

}  // namespace output_record
