#pragma once

#include <cstdint>

namespace zelcor::qwen3_asr {

struct QwenAsrModel;
struct QwenAsrSession;

// Host-clock times of an encoder pass, in microseconds.
struct EncodeTimings {
  int64_t build_us = 0;  // context, graph, scheduler and uploads
  int64_t compute_us = 0;
  int64_t read_us = 0;  // the embeddings back to the host
};

// The encoder pass of a single run over the session's mel buffer (bin-major, num_mel_bins rows of
// n_frames): builds the graph with the session's encoder flash flag, computes it on the session's
// scheduler and reads "enc.proj.out" into the session's encoder output ([output_dim, n_audio_tokens],
// also stored in `n_audio_tokens`). The session's encode time is the compute time. 0, or the status
// after the logged refusal: 4 for no frames, a mel buffer of another size or no graph, 7 when memory
// runs out, 8 when the scheduler or the compute fails. `timings`, when given, gets the pass's times.
int encode_utterance(QwenAsrSession& session, const QwenAsrModel& model, int32_t n_frames,
                     int32_t& n_audio_tokens, EncodeTimings* timings = nullptr);

}  // namespace zelcor::qwen3_asr
