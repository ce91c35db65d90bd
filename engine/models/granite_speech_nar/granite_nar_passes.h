#pragma once

#include <cstdint>
#include <vector>

namespace zelcor::granite_nar {

struct GraniteNarModel;
struct GraniteNarSession;

// The three graph computations of a run, each on the session's scheduler (made on first use). Each
// returns 0, 4 when its graph cannot be built, 7 when a context or the graph's memory cannot be had,
// or 8 when the scheduler or the computation fails; failures are logged as "granite_nar run: ...".

// The encoder over the session's n_frames stacked frames: the captures and BPE logits into the
// session, importance[t] = 1 - the middle head's blank probability. The time becomes encode_us.
int run_encoder(GraniteNarSession& session, const GraniteNarModel& model, std::vector<float>& importance);

// The projector over the session's captures: the first min(its tokens, n_frames / downsample_rate)
// audio embeddings into the session.
int run_projector(GraniteNarSession& session, const GraniteNarModel& model);

// The decoder over the session's audio embeddings and the text slots: the slots' logits (a row of
// vocab_size per slot). The time becomes decode_us.
int run_decoder(GraniteNarSession& session, const GraniteNarModel& model, const std::vector<int32_t>& slots,
                std::vector<float>& logits);

}  // namespace zelcor::granite_nar
