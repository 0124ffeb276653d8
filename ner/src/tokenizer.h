// A reader of tokenizer.json files for the entity model: the parts that span-model checkpoints use.
//
// Supported: added tokens (matched whole before normalisation); the normalizers Sequence, Strip,
// Precompiled (a SentencePiece character map, applied per grapheme cluster), Replace and Lowercase; the
// pre-tokenizers Metaspace, Punctuation, Sequence, Split and WhitespaceSplit; the Unigram model; the TemplateProcessing
// post-processor, from which the ids of the leading and trailing special tokens are read. Any other
// component fails the load with "unsupported tokenizer component …". Patterns run on Oniguruma over
// UTF-8.
//
// A loaded tokenizer is immutable; `encode` may be called from several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/error.h"

namespace ner {

class Tokenizer {
 public:
  // Reads a tokenizer.json file; the error names what could not be read.
  static error::Result<Tokenizer> load(const std::filesystem::path& path);
  // The same from the file's text.
  static error::Result<Tokenizer> parse(std::string_view json);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // The ids of `text` without special tokens: added tokens first, then normalisation,
  // pre-tokenisation and the model on the text between them.
  std::vector<std::int64_t> encode(std::string_view text) const;

  // The id of a vocabulary piece or added token; -1 when unknown.
  std::int64_t token_id(std::string_view token) const;

  std::int64_t cls_id() const;  // the special token the template puts before the text
  std::int64_t sep_id() const;  // the one it puts after
  std::int64_t pad_id() const;  // "[PAD]" or "<pad>" when present, else 0

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The words of `text` for the span model: the successive runs of word characters (seg::is_word_char)
// joined by single "-" or "_", and every other non-space character alone, as byte ranges.
struct WordRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const WordRange&) const = default;
};
std::vector<WordRange> split_words(std::string_view text);

}  // namespace ner
