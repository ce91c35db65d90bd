#pragma once

#include <cstdint>

#include "models/sortformer/stream/sortformer_stream_config.h"

namespace zelcor::sortformer {

// The mel frames [begin, end) one chunk pre-encodes, its context in output frames, the leading
// pre-encoded frames it drops, and where the next chunk starts.
struct ChunkWindow {
  int32_t begin = 0;
  int32_t end = 0;
  int32_t lc = 0;
  int32_t rc = 0;
  int32_t drop = 0;
  int32_t next = 0;
};

// The window of chunk `index`, whose own frames start at mel frame `start` of `n_frames`, with
// `subsampling` mel frames per output frame. Standard mode reaches lc and rc output frames around
// chunk_len output frames; aligned mode (first_chunk_frames >= 1) makes a first chunk of
// first_chunk_frames mel frames and later chunks reaching chunk_overlap_frames back.
ChunkWindow sortformer_chunk_window(const SortformerStreamConfig& config, int32_t subsampling,
                                    int32_t n_frames, int32_t start, int32_t index);

}  // namespace zelcor::sortformer
