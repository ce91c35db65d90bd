#include "models/sortformer/stream/speaker_cache_compression.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"

namespace zelcor::sortformer {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The `count` best of the indexes 0 .. n-1 by score(i), higher first, then the lower index.
template <typename Score>
std::vector<int64_t> best_indexes(int64_t n, int64_t count, Score score) {
  std::vector<int64_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), int64_t{0});
  count = std::min(count, n);
  std::partial_sort(order.begin(), order.begin() + count, order.end(), [&](int64_t a, int64_t b) {
    const float sa = score(a);
    const float sb = score(b);
    return sa > sb || (sa == sb && a < b);
  });
  order.resize(static_cast<size_t>(count));
  return order;
}

void dump_compression(const char* what, int32_t counter, const float* data, int64_t rows, int64_t cols) {
  char name[64];
  std::snprintf(name, sizeof name, "compress.%03d.%s", counter, what);
  const int64_t shape[2] = {rows, cols};
  debug_dump_push_scope("compress");
  dump_host_f32(name, data, rows * cols, shape, cols > 1 ? 2 : 1);
  debug_dump_pop_scope();
}

}  // namespace

CompressionShares compression_shares(const SortformerStreamConfig& config, int32_t n_speakers) {
  CompressionShares s;
  s.share = config.spkcache_len / n_speakers - config.silence_slots_per_speaker;
  const float share = static_cast<float>(s.share);
  s.min_positive = static_cast<int32_t>(std::floor(config.min_positive_fraction * share));
  s.strong_k = static_cast<int32_t>(std::floor(config.strong_boost_fraction * share));
  s.weak_k = static_cast<int32_t>(std::floor(config.weak_boost_fraction * share));
  return s;
}

std::vector<float> speaker_cache_scores(const std::vector<float>& predictions, int32_t n_frames,
                                        int32_t n_speakers, const SortformerStreamConfig& config) {
  const size_t S = static_cast<size_t>(n_speakers);
  std::vector<float> scores(static_cast<size_t>(n_frames) * S, 0.0f);
  if (n_frames < 1 || n_speakers < 1) return scores;
  // fmaxf keeps a NaN probability at the floor, so no score is NaN.
  const auto q = [&](float x) { return std::log(std::fmax(x, config.score_floor)); };
  for (int32_t f = 0; f < n_frames; ++f) {
    const float* p = predictions.data() + f * S;
    float* row = scores.data() + f * S;
    float base = 0.0f;
    for (size_t s = 0; s < S; ++s) base += q(1.0f - p[s]);
    for (size_t s = 0; s < S; ++s) {
      row[s] = base + q(p[s]) - q(1.0f - p[s]) + kLn2;
      if (!(p[s] > 0.5f) || std::isnan(row[s])) row[s] = -kInf;
    }
  }
  const int32_t min_positive = compression_shares(config, n_speakers).min_positive;
  for (size_t s = 0; s < S; ++s) {
    int32_t positive = 0;
    for (int32_t f = 0; f < n_frames; ++f) positive += scores[f * S + s] > 0.0f;
    if (positive < min_positive) continue;
    for (int32_t f = 0; f < n_frames; ++f) {
      if (predictions[f * S + s] > 0.5f && scores[f * S + s] <= 0.0f) scores[f * S + s] = -kInf;
    }
  }
  if (config.recent_frame_boost > 0.0f && config.spkcache_len < n_frames) {
    for (size_t i = static_cast<size_t>(config.spkcache_len) * S; i < scores.size(); ++i) {
      scores[i] += config.recent_frame_boost;
    }
  }
  return scores;
}

void boost_top_scores(std::vector<float>& scores, int32_t n_rows, int32_t n_speakers, int32_t k,
                      float scale) {
  if (k <= 0) return;
  const size_t S = static_cast<size_t>(n_speakers);
  for (size_t s = 0; s < S; ++s) {
    const auto column = [&](int64_t f) { return scores[f * S + s]; };
    for (int64_t f : best_indexes(n_rows, k, column)) scores[f * S + s] += scale * kLn2;
  }
}

void compress_speaker_cache(SpeakerCache& cache, const SilenceProfile& silence, int32_t& counter,
                            const SortformerStreamConfig& config, int32_t n_speakers, int32_t d_model) {
  const int32_t N = cache.length;
  const int32_t L = config.spkcache_len;
  const int32_t G = config.silence_slots_per_speaker;
  const size_t S = static_cast<size_t>(n_speakers);
  const size_t D = static_cast<size_t>(d_model);
  const bool dumping = debug_dump_enabled() && getenv_nonempty("ZELCOR_SORTFORMER_COMPRESS_DUMP");
  if (dumping) dump_compression("input_preds", counter, cache.predictions.data(), N, n_speakers);

  const CompressionShares shares = compression_shares(config, n_speakers);
  std::vector<float> scores = speaker_cache_scores(cache.predictions, N, n_speakers, config);
  boost_top_scores(scores, N, n_speakers, shares.strong_k, 2.0f);
  boost_top_scores(scores, N, n_speakers, shares.weak_k, 1.0f);

  // Every slot's silence rows score +inf; the flattened index s * R + f addresses score[f][s].
  const int64_t R = N + (n_speakers >= 1 ? std::max(G, 0) : 0);
  const auto flat_score = [&](int64_t i) {
    const int64_t s = i / R;
    const int64_t f = i % R;
    return f < N ? scores[f * S + s] : kInf;
  };
  const std::vector<int64_t> chosen = best_indexes(int64_t{n_speakers} * R, L, flat_score);
  std::vector<int64_t> slots(static_cast<size_t>(L), config.disabled_index);
  for (size_t j = 0; j < chosen.size(); ++j) {
    if (flat_score(chosen[j]) != -kInf) slots[j] = chosen[j];
  }
  std::sort(slots.begin(), slots.end());

  std::vector<float> embeddings(static_cast<size_t>(L) * D);
  std::vector<float> predictions(static_cast<size_t>(L) * S, 0.0f);
  std::vector<float> frame_index(static_cast<size_t>(L), 0.0f);
  std::vector<float> disabled(static_cast<size_t>(L), 1.0f);
  for (size_t j = 0; j < slots.size(); ++j) {
    const int64_t f = slots[j] == config.disabled_index ? N : slots[j] % R;
    float* embedding = embeddings.data() + j * D;
    if (f >= N) {
      std::copy(silence.mean.begin(), silence.mean.begin() + D, embedding);
      continue;
    }
    std::copy_n(cache.embeddings.data() + f * D, D, embedding);
    std::copy_n(cache.predictions.data() + f * S, S, predictions.data() + j * S);
    frame_index[j] = static_cast<float>(f);
    disabled[j] = 0.0f;
  }
  if (dumping) {
    dump_compression("frame_idx", counter, frame_index.data(), L, 1);
    dump_compression("is_disabled", counter, disabled.data(), L, 1);
    dump_compression("spkcache_preds", counter, predictions.data(), L, n_speakers);
  }
  ++counter;
  cache.embeddings = std::move(embeddings);
  cache.predictions = std::move(predictions);
  cache.length = L;
}

}  // namespace zelcor::sortformer
