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

// Greedy CTC: the best class of each frame of `log_probs` [frames, classes], repeats collapsed, the
// class `blank` dropped.
std::vector<int32_t> greedy_ctc(const std::vector<float>& log_probs, int classes, int32_t blank);

}  // namespace zelcor::bench
