#pragma once

#include <cstdint>

namespace zelcor::canary_qwen {

struct CanaryQwenModel;
struct CanaryQwenSession;

// The encoder pass of one utterance: encodes the session's mel features (n_mel_frames frames of
// 128 bands) on the session's scheduler, made on first use, and leaves the projected audio in the
// session's audio_embeddings, n_audio rows of output_dim values (row t replaces the t-th audio
// placeholder of the prompt). The compute time becomes the session's encode_us. 0; 7 when the
// compute context or the graph's memory cannot be had; 4 for a graph the builder refused; 8 for
// the scheduler or the compute; 1 when the session holds fewer features. Failures are logged as
// "canary_qwen run: ..." and keep no output.
int encode_audio(CanaryQwenSession& session, const CanaryQwenModel& model, int32_t n_mel_frames, int32_t& n_audio);

}  // namespace zelcor::canary_qwen
