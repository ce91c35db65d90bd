#pragma once

#include <cstdint>

namespace zelcor::qwen3_asr {

struct QwenAsrModel;
struct QwenAsrSession;

// The encoder pass of a single run over the session's mel buffer (bin-major, num_mel_bins rows of
// n_frames): builds the graph with the session's encoder flash flag, computes it on the session's
// scheduler and reads "enc.proj.out" into the session's encoder output ([output_dim, n_audio_tokens],
// also stored in `n_audio_tokens`). The session's encode time is the compute time. 0, or the status
// after the logged refusal: 4 for no frames, a mel buffer of another size or no graph, 7 when memory
// runs out, 8 when the scheduler or the compute fails.
int encode_utterance(QwenAsrSession& session, const QwenAsrModel& model, int32_t n_frames,
                     int32_t& n_audio_tokens);

}  // namespace zelcor::qwen3_asr
