// The loaded entity model: its folder, configuration, the span pipeline and detection over chunks.
//
// An entity model folder holds "tokenizer.json" and the ONNX model under "onnx/". A loaded `NerEngine`
// is immutable; detection runs wholly on the calling thread and may run on several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ner/src/ner.h"
#include "ner/src/ort.h"
#include "ner/src/tokenizer.h"

namespace ner {

// `folder` joined with each "/"-separated component of `relative`.
std::filesystem::path package_path(const std::filesystem::path& folder, std::string_view relative);

// The model files a folder may hold, any one of which will do, in the order they are looked for.
inline constexpr std::string_view MODEL_FILES[] = {"onnx/model.onnx", "onnx/model_f16_weights.onnx",
                                                   "onnx/model_quantized.onnx"};

// The first of MODEL_FILES that is a regular file (links followed); none when no such file exists.
std::optional<std::filesystem::path> model_file(const std::filesystem::path& folder);

// Intra-op threads: the larger of min(logical, 4) and min(physical, 8); a logical count of none reads
// as 4. The counts come from the process's CPU affinity and the kernel's CPU topology.
std::size_t default_threads();
std::size_t default_threads(std::optional<std::size_t> logical, std::size_t physical);

struct NerConfig {
  std::filesystem::path tokenizer_path;
  std::filesystem::path model_path;
  std::size_t batch_size = 6;
  std::size_t window_chars = 480;
  std::size_t chunk_chars = 180;
  std::size_t threads = 1;
  float threshold = 0.4f;

  // The configuration of a model folder; never fails (a missing model surfaces at load).
  static NerConfig from_model_dir(const std::filesystem::path& folder);
};

// The decoding settings of the span pipeline.
struct SpanParams {
  float threshold = 0.4f;       // a span is kept when its probability is above this (strictly)
  std::size_t max_width = 12;   // words in one span
  std::size_t max_words = 512;  // words read of each text
};

// One span the pipeline found: byte offsets into the text it was given, the label's index, probability.
struct ModelSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t label = 0;
  float score = 0;
  bool operator==(const ModelSpan&) const = default;
};

// The GLiNER span pipeline: a prompt of "<<ENT>>" and label words closed by "<<SEP>>", then the text's
// words, each word tokenized on its own; the model gives logits [batch, words, width, labels]; decoding
// is flat and greedy (highest probability first, no overlaps, one label per span).
class SpanPipeline {
 public:
  static error::Result<SpanPipeline> load(const std::filesystem::path& tokenizer_path);
  explicit SpanPipeline(Tokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // One model run over `texts`; spans per text, sorted by start. The error is the runtime's or ours.
  std::expected<std::vector<std::vector<ModelSpan>>, std::string> run(
      const ort::Session& model, std::span<const std::string_view> texts,
      std::span<const std::string_view> labels, const SpanParams& params) const;

  const Tokenizer& tokenizer() const { return tokenizer_; }

 private:
  Tokenizer tokenizer_;
};

// Flat greedy decoding of one text's probabilities `probs` [words][width][labels] (only the first
// `words` rows read): candidates above the threshold, highest first, a span kept unless it overlaps a
// kept one. Result as (first word, last word, label, probability), sorted by first word.
struct WordSpan {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t label = 0;
  float score = 0;
  bool operator==(const WordSpan&) const = default;
};
std::vector<WordSpan> decode_flat(std::span<const float> logits, std::size_t words, std::size_t width,
                                  std::size_t labels, float threshold);

class NerEngine {
 public:
  // Builds the session (intra-op threads max(threads, 1), no CPU memory arena, every optimisation),
  // then the pipeline; either failure is a Model error with the underlying text.
  static std::expected<NerEngine, NerError> load(const NerConfig& config);

  // Hits per text, each list sorted by (start, end). `cancel` is read before every batch; `observer`
  // gets (batches done, batches in all), first (0, n) even when n is 0, then after every batch.
  std::expected<std::vector<std::vector<NerHit>>, NerError> detect_many_observed(
      std::span<const std::string_view> texts, std::span<const std::string_view> labels,
      const std::atomic<bool>& cancel, const std::function<void(std::size_t, std::size_t)>& observer) const;

  const SpanParams& params() const { return params_; }
  const Batching& sizes() const { return sizes_; }
  float threshold() const { return threshold_; }
  std::size_t threads() const { return threads_; }

 private:
  NerEngine(ort::Session model, SpanPipeline pipeline)
      : model_(std::move(model)), pipeline_(std::move(pipeline)) {}
  ort::Session model_;
  SpanPipeline pipeline_;
  SpanParams params_;
  Batching sizes_;
  float threshold_ = 0.4f;
  std::size_t threads_ = 1;
};

}  // namespace ner
