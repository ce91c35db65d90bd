#include "ort_peer.h"

#include <algorithm>

namespace zelcor::bench {

std::unique_ptr<Ort::Session> ort_session(Ort::Env& env, const std::string& path, int threads, bool spin) {
  Ort::SessionOptions so;
  if (!spin) so.AddConfigEntry("session.intra_op.allow_spinning", "0");
  so.SetIntraOpNumThreads(threads);
  so.SetInterOpNumThreads(1);
  so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  return std::make_unique<Ort::Session>(env, path.c_str(), so);
}

std::vector<int32_t> greedy_ctc(const std::vector<float>& log_probs, int classes) {
  std::vector<int32_t> ids;
  if (classes < 1) return ids;
  const int32_t blank = classes - 1;
  int32_t previous = -1;
  for (size_t row = 0; row + static_cast<size_t>(classes) <= log_probs.size();
       row += static_cast<size_t>(classes)) {
    const auto first = log_probs.begin() + static_cast<std::ptrdiff_t>(row);
    const auto best = static_cast<int32_t>(std::max_element(first, first + classes) - first);
    if (best != previous && best != blank) ids.push_back(best);
    previous = best;
  }
  return ids;
}

}  // namespace zelcor::bench
