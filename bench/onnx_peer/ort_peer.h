#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelcor::bench {

// An onnxruntime session on the ONNX graph at `path` with `threads` intra-op threads, one inter-op
// thread and every graph optimisation.
std::unique_ptr<Ort::Session> ort_session(Ort::Env& env, const std::string& path, int threads);

// One Run of the encoder graph `session` on the features `mel` [bands, frames] (band-major, copied into
// `input`, which must outlive the result) with its frame count as "length": the outputs named in
// `outputs`.
std::vector<Ort::Value> run_mel_encoder(Ort::Session& session, const std::vector<float>& mel, int bands,
                                        std::vector<float>& input, const std::vector<const char*>& outputs);

// An encoder output [1, d_model, frames'] as [frames', d_model] in `frames`.
void frame_major(const Ort::Value& outputs, std::vector<float>& frames);

// Greedy CTC: the best class of each frame of `log_probs` [frames, classes], repeats collapsed, the blank
// (the last class) dropped.
std::vector<int32_t> greedy_ctc(const std::vector<float>& log_probs, int classes);

}  // namespace zelcor::bench
