#pragma once

#include <cstdint>
#include <vector>

#include "models/moonshine_streaming/moonshine_streaming_encoder.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"

namespace zelcor::moonshine_streaming {

// The samples zero-extended at the end to whole frames (unchanged when they already are).
std::vector<float> padded_to_frames(const MoonshineStreamingHParams& hp, const float* samples,
                                    int64_t n_samples);

// Encodes N samples (whole frames) on the session's scheduler into `out` (E x T_enc, frame after
// frame), its window masks filled from the model's windows; with `dump`, the taps are written.
// `part` runs the embedder alone, or the blocks alone on N = T_enc frames of its output (E x T_enc).
// 0; 1 for N not whole frames; 4 when the graph does not build; 7 out of memory; 8 a failed compute.
// The compute time is added to the session's encode time.
int encode_window(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                  const float* samples, int32_t n_samples, bool dump, std::vector<float>& out,
                  int32_t& t_enc, EncoderPart part = EncoderPart::Whole);

// The adapter over T encoder frames (E x T) at absolute positions first, first + 1, ...: `out` gets
// D x T. 0; 1 for no frames; 13 aborted; 17 for positions beyond the position table; 4, 7, 8 as
// above. The time is added to the session's decode time.
int run_adapter(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                const std::vector<float>& frames, int32_t n_frames, int32_t first_position, bool dump,
                std::vector<float>& out);

}  // namespace zelcor::moonshine_streaming
