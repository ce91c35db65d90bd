#pragma once

#include <cstdint>

#include "models/sortformer/stream/sortformer_stream_config.h"
#include "models/sortformer/stream/sortformer_stream_state.h"

namespace zelcor::sortformer {

// Takes a chunk's results into the state. `frames` holds the chunk's T pre-encoded frames (rows
// of D), `predictions` the network's rows for the cache, the FIFO and those frames (C + F + T rows
// of S). The FIFO frames take their newest predictions; the chunk's core frames (without lc and
// rc context frames) join the FIFO and the total predictions; frames beyond fifo_len spill into
// the speaker cache, updating the silence profile, and a cache beyond spkcache_len is compressed.
void sortformer_stream_update(SortformerStreamState& state, const SortformerStreamConfig& config,
                              int32_t n_speakers, int32_t d_model, const float* frames, int32_t n_frames,
                              const float* predictions, int32_t lc, int32_t rc);

}  // namespace zelcor::sortformer
