#include "ner/src/engine.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "ner/src/seg.h"

namespace ner {

std::filesystem::path package_path(const std::filesystem::path& folder, std::string_view relative) {
  std::filesystem::path out = folder;
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = relative.find('/', at);
    out /= std::string(
        relative.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

std::optional<std::filesystem::path> model_file(const std::filesystem::path& folder) {
  for (const std::string_view name : MODEL_FILES) {
    auto path = package_path(folder, name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

std::size_t default_threads(std::optional<std::size_t> logical, std::size_t physical) {
  const std::size_t low = std::min<std::size_t>(logical.value_or(4), 4);
  return physical < low ? low : std::min<std::size_t>(physical, 8);
}

namespace {

std::optional<std::size_t> logical_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

// Distinct (package, core) pairs of the kernel's CPU topology; the logical count when unreadable.
std::size_t physical_count(std::optional<std::size_t> logical) {
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || !name.starts_with("cpu") ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    std::ifstream package(entry.path() / "topology" / "physical_package_id");
    std::ifstream core(entry.path() / "topology" / "core_id");
    std::string p, c;
    if (package >> p && core >> c) cores.emplace(p, c);
  }
  if (!cores.empty()) return cores.size();
  return logical.value_or(1);
}

}  // namespace

std::size_t default_threads() {
  const auto logical = logical_count();
  return default_threads(logical, physical_count(logical));
}

NerConfig NerConfig::from_model_dir(const std::filesystem::path& folder) {
  NerConfig c;
  c.tokenizer_path = package_path(folder, "tokenizer.json");
  c.model_path = model_file(folder).value_or(package_path(folder, "onnx/model_f16_weights.onnx"));
  c.threads = default_threads();
  return c;
}

// ---------------------------------------------------------------------------------------------------
// The span pipeline.

error::Result<SpanPipeline> SpanPipeline::load(const std::filesystem::path& tokenizer_path) {
  auto tok = Tokenizer::load(tokenizer_path);
  if (!tok) return std::unexpected(tok.error());
  return SpanPipeline(std::move(*tok));
}

std::vector<WordSpan> decode_flat(std::span<const float> logits, std::size_t words, std::size_t width,
                                  std::size_t labels, float threshold) {
  std::vector<WordSpan> cands;
  for (std::size_t i = 0; i < words; ++i)
    for (std::size_t j = 0; j < width && i + j < words; ++j)
      for (std::size_t c = 0; c < labels; ++c) {
        const float x = logits[(i * width + j) * labels + c];
        const float p = 1.0f / (1.0f + std::exp(-x));
        if (p > threshold) cands.push_back({i, i + j, c, p});
      }
  std::ranges::stable_sort(cands, [](const WordSpan& a, const WordSpan& b) { return a.score > b.score; });
  std::vector<WordSpan> kept;
  for (const auto& s : cands) {
    const bool overlaps =
        std::ranges::any_of(kept, [&](const WordSpan& k) { return !(s.first > k.last || k.first > s.last); });
    if (!overlaps) kept.push_back(s);
  }
  std::ranges::stable_sort(kept, [](const WordSpan& a, const WordSpan& b) { return a.first < b.first; });
  return kept;
}

std::expected<std::vector<std::vector<ModelSpan>>, std::string> SpanPipeline::run(
    const ort::Session& model, std::span<const std::string_view> texts,
    std::span<const std::string_view> labels, const SpanParams& params) const {
  std::vector<std::vector<ModelSpan>> result(texts.size());
  if (texts.empty()) return result;
  if (labels.empty()) return std::unexpected(std::string("no labels were given"));
  const std::size_t width = params.max_width;

  std::vector<std::int64_t> prompt;
  auto append_word = [&](std::vector<std::int64_t>& ids, std::string_view word) {
    auto t = tokenizer_.encode(word);
    ids.insert(ids.end(), t.begin(), t.end());
    return t.size();
  };
  for (const auto label : labels) {
    append_word(prompt, "<<ENT>>");
    append_word(prompt, label);
  }
  append_word(prompt, "<<SEP>>");

  const std::size_t rows = texts.size();
  std::vector<std::vector<WordRange>> words(rows);
  std::vector<std::vector<std::int64_t>> ids(rows), wmask(rows);
  std::size_t max_tokens = 0, max_words = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    words[r] = split_words(texts[r]);
    if (words[r].size() > params.max_words) words[r].resize(params.max_words);
    ids[r].push_back(tokenizer_.cls_id());
    ids[r].insert(ids[r].end(), prompt.begin(), prompt.end());
    wmask[r].assign(ids[r].size(), 0);
    for (std::size_t k = 0; k < words[r].size(); ++k) {
      const auto& w = words[r][k];
      const std::size_t n = append_word(ids[r], texts[r].substr(w.start, w.end - w.start));
      for (std::size_t t = 0; t < n; ++t) wmask[r].push_back(t == 0 ? static_cast<std::int64_t>(k + 1) : 0);
    }
    ids[r].push_back(tokenizer_.sep_id());
    wmask[r].push_back(0);
    max_tokens = std::max(max_tokens, ids[r].size());
    max_words = std::max(max_words, words[r].size());
  }
  if (max_words == 0) return result;

  const auto B = static_cast<std::int64_t>(rows);
  const auto T = static_cast<std::int64_t>(max_tokens);
  const auto S = static_cast<std::int64_t>(max_words * width);
  std::vector<std::int64_t> input_ids(rows * max_tokens, tokenizer_.pad_id()),
      attention(rows * max_tokens, 0), words_mask(rows * max_tokens, 0), text_lengths(rows),
      span_idx(rows * max_words * width * 2, 0);
  std::vector<std::uint8_t> span_mask(rows * max_words * width, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    std::ranges::copy(ids[r], input_ids.begin() + static_cast<std::ptrdiff_t>(r * max_tokens));
    std::fill_n(attention.begin() + static_cast<std::ptrdiff_t>(r * max_tokens), ids[r].size(), 1);
    std::ranges::copy(wmask[r], words_mask.begin() + static_cast<std::ptrdiff_t>(r * max_tokens));
    text_lengths[r] = static_cast<std::int64_t>(words[r].size());
    for (std::size_t i = 0; i < max_words; ++i)
      for (std::size_t j = 0; j < width; ++j) {
        const std::size_t s = (r * max_words + i) * width + j;
        // Spans past the text point at the first word, as the model was trained with.
        if (i + j < words[r].size()) {
          span_mask[s] = 1;
          span_idx[s * 2] = static_cast<std::int64_t>(i);
          span_idx[s * 2 + 1] = static_cast<std::int64_t>(i + j);
        }
      }
  }

  std::vector<ort::Input> inputs;
  auto add = [&](const char* name, std::vector<std::int64_t> shape, const std::vector<std::int64_t>& values) {
    inputs.push_back(ort::Input::i64(name, std::move(shape), values));
  };
  add("input_ids", {B, T}, input_ids);
  add("attention_mask", {B, T}, attention);
  add("words_mask", {B, T}, words_mask);
  add("text_lengths", {B, 1}, text_lengths);
  add("span_idx", {B, S, 2}, span_idx);
  inputs.push_back(ort::Input::boolean("span_mask", {B, S}, span_mask));
  for (auto& in : inputs) {
    const auto declared = std::ranges::find(model.inputs(), in.name, &ort::ValueInfo::name);
    if (declared == model.inputs().end()) return std::unexpected("the model has no input `" + in.name + "`");
  }
  if (inputs.size() != model.inputs().size())
    return std::unexpected(std::string("the model expects inputs other than the span model's six"));

  const std::string out_names[] = {"logits"};
  auto out = model.run(inputs, out_names);
  if (!out) return std::unexpected(out.error().message);
  const ort::Tensor& logits = (*out)[0];
  const std::size_t C = labels.size();
  if (logits.shape.size() != 4 || logits.shape[0] != B ||
      logits.shape[1] < static_cast<std::int64_t>(max_words) ||
      logits.shape[2] != static_cast<std::int64_t>(width) || logits.shape[3] != static_cast<std::int64_t>(C))
    return std::unexpected("unexpected logits shape " + ort::shape_text(logits.shape));
  const std::size_t L = static_cast<std::size_t>(logits.shape[1]);
  const std::size_t row_size = L * width * C;
  for (std::size_t r = 0; r < rows; ++r) {
    const auto row = std::span<const float>(logits.values).subspan(r * row_size, row_size);
    for (const auto& s : decode_flat(row, words[r].size(), width, C, params.threshold))
      result[r].push_back({words[r][s.first].start, words[r][s.last].end, s.label, s.score});
  }
  return result;
}

// ---------------------------------------------------------------------------------------------------
// The engine.

std::expected<NerEngine, NerError> NerEngine::load(const NerConfig& config) {
  const std::size_t threads = std::max<std::size_t>(config.threads, 1);
  auto session = ort::Session::open(config.model_path, {.threads = threads, .cpu_mem_arena = false});
  if (!session) return std::unexpected(NerError::model(session.error().message));
  auto pipeline = SpanPipeline::load(config.tokenizer_path);
  if (!pipeline) return std::unexpected(NerError::model(pipeline.error().message));
  NerEngine engine(std::move(*session), std::move(*pipeline));
  engine.threshold_ = config.threshold;
  engine.threads_ = threads;
  engine.params_.threshold = config.threshold;
  engine.sizes_ = Batching::from_config(config.batch_size, config.chunk_chars, config.window_chars);
  return engine;
}

std::expected<std::vector<std::vector<NerHit>>, NerError> NerEngine::detect_many_observed(
    std::span<const std::string_view> texts, std::span<const std::string_view> labels,
    const std::atomic<bool>& cancel, const std::function<void(std::size_t, std::size_t)>& observer) const {
  std::vector<std::vector<NerHit>> hits(texts.size());
  std::vector<std::vector<std::size_t>> cuts(texts.size());
  const auto batches = batch_plan(texts, sizes_);
  if (observer) observer(0, batches.size());
  for (std::size_t k = 0; k < batches.size(); ++k) {
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(NerError::cancelled());
    const auto& batch = batches[k];
    std::vector<seg::SegMap> maps;
    maps.reserve(batch.size());
    for (const auto& chunk : batch) {
      if (chunk.offset != 0) cuts[chunk.index].push_back(chunk.offset);
      maps.push_back(seg::SegMap::build(chunk.text));
    }
    // Chunks without a word are not given to the model: it cannot take a text without spans.
    std::vector<std::size_t> rows;
    std::vector<std::string_view> segmented;
    for (std::size_t i = 0; i < batch.size(); ++i)
      if (!maps[i].map.empty()) {
        rows.push_back(i);
        segmented.push_back(maps[i].text);
      }
    if (!rows.empty()) {
      auto spans = pipeline_.run(model_, segmented, labels, params_);
      if (!spans) return std::unexpected(NerError::model(spans.error()));
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const Chunk& chunk = batch[rows[r]];
        for (const auto& s : (*spans)[r])
          if (auto hit = map_span(chunk, maps[rows[r]], s.start, s.end, labels[s.label], s.score))
            hits[chunk.index].push_back(std::move(*hit));
      }
    }
    if (observer) observer(k + 1, batches.size());
  }
  for (std::size_t t = 0; t < texts.size(); ++t)
    hits[t] = join_at_cuts(texts[t], widen_to_words(texts[t], std::move(hits[t]), threshold_), cuts[t]);
  return hits;
}

}  // namespace ner
