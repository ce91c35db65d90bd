#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelcor::bench {

// An onnxruntime session on the ONNX graph at `path` with `threads` intra-op threads, one inter-op
// thread and every graph optimisation. Without `spin` its workers block as soon as a run ends rather
// than spinning for the next one: for a graph run once beside others that run after it on the same
// cores.
std::unique_ptr<Ort::Session> ort_session(Ort::Env& env, const std::string& path, int threads,
                                          bool spin = true);

// Greedy CTC: the best class of each frame of `log_probs` [frames, classes], repeats collapsed, the blank
// (the last class) dropped.
std::vector<int32_t> greedy_ctc(const std::vector<float>& log_probs, int classes);

}  // namespace zelcor::bench
