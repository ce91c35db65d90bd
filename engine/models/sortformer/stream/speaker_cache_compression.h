#pragma once

#include <cstdint>
#include <vector>

#include "models/sortformer/stream/sortformer_stream_config.h"
#include "models/sortformer/stream/sortformer_stream_state.h"

namespace zelcor::sortformer {

// ln 2 in single precision, the unit of the score boosts.
inline constexpr float kLn2 = 0.6931472f;

// The per-slot shares a compression derives from the configuration.
struct CompressionShares {
  int32_t share = 0;  // spkcache_len / S - silence slots
  int32_t min_positive = 0;
  int32_t strong_k = 0;
  int32_t weak_k = 0;
};

CompressionShares compression_shares(const SortformerStreamConfig& config, int32_t n_speakers);

// Scores (rows of S) of how clearly and exclusively each slot speaks in each frame of
// `predictions` (n_frames rows of S), then the pruning of non-speech and weak frames and the boost
// of the frames added since the cache last had its length.
std::vector<float> speaker_cache_scores(const std::vector<float>& predictions, int32_t n_frames,
                                        int32_t n_speakers, const SortformerStreamConfig& config);

// Adds scale * ln 2 to the k best scores of every slot column (higher score first, then the lower
// row); -inf stays -inf.
void boost_top_scores(std::vector<float>& scores, int32_t n_rows, int32_t n_speakers, int32_t k, float scale);

// Shrinks a cache longer than spkcache_len to exactly spkcache_len frames grouped by slot: each
// slot's best frames in time order and its silence slots, then the slots no frame filled. Silence
// slots and unfilled slots hold the mean silence embedding and zero predictions. The counter
// numbers the compression's dumps and is incremented. The configuration has passed
// validate_stream_config for `n_speakers`.
void compress_speaker_cache(SpeakerCache& cache, const SilenceProfile& silence, int32_t& counter,
                            const SortformerStreamConfig& config, int32_t n_speakers, int32_t d_model);

}  // namespace zelcor::sortformer
