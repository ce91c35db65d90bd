#pragma once

#include <cstdint>
#include <vector>

#include "models/sortformer/sortformer_model.h"

namespace zelcor::sortformer {

// The whole network over one utterance's features in a single graph (no streaming): the
// FastConformer encoder over all mel frames, then the head. `mel` holds num_mels rows of n_frames
// values. Fills `probs` with [S, T] (T encoder frames, speaker slot fastest) and writes the debug
// taps "enc.mel.in", "enc.fastconformer.out", "enc.encoder_proj.out", "enc.transformer.out" and
// "diar.preds_offline" while tensor dumping is on. 0; 4 when the encoder cannot be built, 7 when
// the graph cannot be allocated, 8 when the scheduler cannot be made or the compute fails
// ("sortformer offline forward: graph_compute failed").
int reference_forward(SortformerSession& session, const SortformerModel& model, const std::vector<float>& mel,
                      int32_t n_frames, std::vector<float>& probs);

}  // namespace zelcor::sortformer
