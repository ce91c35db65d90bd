#pragma once

#include <cstdint>

#include "models/sortformer/sortformer_net.h"
#include "models/sortformer/stream/sortformer_stream_config.h"
#include "models/sortformer/stream/sortformer_stream_state.h"

struct zelcor_session;

namespace zelcor::sortformer {

// Where a streaming run computes: the session's per-chunk context, its scheduler (created by the
// caller), thread count and abort callback; the backend the net's weights live on.
struct StreamTarget {
  zelcor_session* session = nullptr;
  const char* backend_name = nullptr;
  bool flash = true;
};

// Walks the features (n_mels rows of n_frames values, time fastest) chunk by chunk: each chunk is
// pre-encoded, placed behind the speaker cache and the FIFO, and run through the conformer layers
// and the head; its core frames' predictions collect in state.total_predictions. The configuration
// has passed validate_stream_config. 0 (also for no frames); 1 for missing inputs or an aligned
// mode with context; 13 when the abort callback answers nonzero (the aborted flag is set); 7 when a
// context or graph allocation fails; 4 when a graph cannot be built; 8 when a compute fails.
int sortformer_stream_infer(const StreamTarget& target, const SortformerNet& net,
                            const SortformerStreamConfig& config, const float* mel, int32_t n_mels,
                            int32_t n_frames, SortformerStreamState& state);

}  // namespace zelcor::sortformer
