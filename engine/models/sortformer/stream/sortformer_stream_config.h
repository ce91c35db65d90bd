#pragma once

#include <cstdint>

#include "models/sortformer/sortformer_hparams.h"

namespace zelcor::sortformer {

// The sizes of a streaming run. Frame counts are output frames (after subsampling) unless noted.
struct SortformerStreamConfig {
  int32_t chunk_len = 188;
  int32_t lc = 1;  // left context
  int32_t rc = 1;  // right context
  int32_t fifo_len = 0;
  int32_t spkcache_len = 188;
  int32_t spkcache_update_period = 188;
  // FIFO spill and speaker-cache compression.
  int32_t silence_slots_per_speaker = 3;
  float silence_threshold = 0.2f;
  float score_floor = 0.25f;
  float recent_frame_boost = 0.05f;
  float strong_boost_fraction = 0.75f;
  float weak_boost_fraction = 1.5f;
  float min_positive_fraction = 0.5f;
  int32_t disabled_index = 99999;
  // Aligned chunk mode: a first chunk of first_chunk_frames mel frames (0 selects the standard
  // mode), later chunks reaching chunk_overlap_frames mel frames back, whose first drop_frames
  // pre-encoded frames are dropped.
  int32_t first_chunk_frames = 0;
  int32_t chunk_overlap_frames = 0;
  int32_t drop_frames = 0;
};

// Latency presets of the run extension: 0 keeps the model's values.
inline constexpr uint32_t kMaxStreamPreset = 3;

// The model's stream values, then the preset (1 very high, 2 high, 3 low latency; others change
// nothing), then ZELCOR_SORTFORMER_STREAM_PRESET (a preset name, "small" included), then the
// size overrides ZELCOR_SORTFORMER_STREAM_{CHUNK_LEN,FIFO_LEN,SPKCACHE_LEN,UPDATE_PERIOD,RC,LC}.
// An override that does not parse, or whose value lies outside the field's range, is logged and
// leaves the field as it was.
SortformerStreamConfig sortformer_stream_config(const SortformerHParams& hp, uint32_t preset);

// The largest frame count any size of the configuration may hold.
inline constexpr int32_t kMaxStreamFrames = 1 << 20;

// Whether a run over `n_speakers` slots with `subsampling` mel frames per output frame can use
// the configuration: at least one slot, positive chunk and cache lengths, no negative or oversized
// count, and disabled_index above every flattened index a compression can form. 0, or 1 with the
// refusal logged.
int validate_stream_config(const SortformerStreamConfig& config, int32_t n_speakers, int32_t subsampling);

}  // namespace zelcor::sortformer
