#include "models/sortformer/stream/sortformer_stream_update.h"

#include <algorithm>

#include "models/sortformer/stream/speaker_cache_compression.h"

namespace zelcor::sortformer {
namespace {

void append_rows(std::vector<float>& to, const float* rows, int64_t n_rows, size_t width) {
  to.insert(to.end(), rows, rows + n_rows * static_cast<int64_t>(width));
}

// Folds the silent frames among `n` popped frames into the mean silence embedding.
void update_silence(SilenceProfile& silence, const SortformerStreamConfig& config, const float* embeddings,
                    const float* predictions, int32_t n, size_t S, size_t D) {
  std::vector<double> sums(D, 0.0);
  int64_t silent = 0;
  for (int32_t f = 0; f < n; ++f) {
    float sum = 0.0f;
    for (size_t s = 0; s < S; ++s) sum += predictions[f * S + s];
    if (!(sum < config.silence_threshold)) continue;
    ++silent;
    for (size_t d = 0; d < D; ++d) sums[d] += embeddings[f * D + d];
  }
  if (silent == 0) return;
  const int64_t frames = silence.frames + silent;
  for (size_t d = 0; d < D; ++d) {
    silence.mean[d] = static_cast<float>((sums[d] + static_cast<double>(silence.mean[d]) * silence.frames) /
                                         static_cast<double>(std::max<int64_t>(1, frames)));
  }
  silence.frames = frames;
}

}  // namespace

void sortformer_stream_update(SortformerStreamState& state, const SortformerStreamConfig& config,
                              int32_t n_speakers, int32_t d_model, const float* frames, int32_t n_frames,
                              const float* predictions, int32_t lc, int32_t rc) {
  const size_t S = static_cast<size_t>(n_speakers);
  const size_t D = static_cast<size_t>(d_model);
  SpeakerCache& cache = state.cache;
  FrameFifo& fifo = state.fifo;
  const int32_t C = cache.length;
  const int32_t F = fifo.length;
  lc = std::clamp(lc, 0, n_frames);
  const int32_t core = std::max(0, n_frames - lc - std::max(rc, 0));
  const float* fifo_predictions = predictions + static_cast<size_t>(C) * S;
  const float* core_predictions = predictions + static_cast<size_t>(C + F + lc) * S;

  fifo.predictions.assign(fifo_predictions, fifo_predictions + static_cast<size_t>(F) * S);
  append_rows(fifo.embeddings, frames + static_cast<size_t>(lc) * D, core, D);
  append_rows(fifo.predictions, core_predictions, core, S);
  fifo.length = F + core;

  if (fifo.length > config.fifo_len) {
    const int32_t pop =
        std::min(fifo.length, std::max(config.spkcache_update_period, fifo.length - config.fifo_len));
    update_silence(state.silence, config, fifo.embeddings.data(), fifo.predictions.data(), pop, S, D);
    append_rows(cache.embeddings, fifo.embeddings.data(), pop, D);
    if (cache.keeps_predictions) append_rows(cache.predictions, fifo.predictions.data(), pop, S);
    cache.length = C + pop;
    if (cache.length > config.spkcache_len) {
      if (!cache.keeps_predictions) {
        cache.predictions.assign(predictions, predictions + static_cast<size_t>(C) * S);
        append_rows(cache.predictions, fifo.predictions.data(), pop, S);
        cache.keeps_predictions = true;
      }
      compress_speaker_cache(cache, state.silence, state.compressions, config, n_speakers, d_model);
    }
    fifo.embeddings.erase(fifo.embeddings.begin(), fifo.embeddings.begin() + static_cast<size_t>(pop) * D);
    fifo.predictions.erase(fifo.predictions.begin(), fifo.predictions.begin() + static_cast<size_t>(pop) * S);
    fifo.length -= pop;
  }

  append_rows(state.total_predictions, core_predictions, core, S);
  state.total_frames += core;
}

}  // namespace zelcor::sortformer
