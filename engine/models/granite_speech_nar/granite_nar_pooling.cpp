#include "models/granite_speech_nar/granite_nar_pooling.h"

#include <algorithm>
#include <cmath>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor::granite_nar {
namespace {

constexpr float kSilentWindow = 1e-9f;

}  // namespace

void pool_bpe_ctc(const std::vector<float>& importance, const float* logits, int32_t n_classes, int32_t T,
                  int32_t window, int32_t blank, std::vector<int32_t>& ids) {
  ids.clear();
  if (logits == nullptr || n_classes < 2 || T <= 0 || window <= 0) return;
  if (importance.size() < static_cast<size_t>(T)) {
    log_printf(ZELCOR_LOG_ERROR, "granite_nar BPE CTC: importance has %zu entries, need >= %d", importance.size(), T);
    return;
  }
  const int64_t n_windows = (static_cast<int64_t>(T) + window - 1) / window;
  std::vector<float> pooled(static_cast<size_t>(n_classes));
  int32_t prev = -1;
  for (int64_t i = 0; i < n_windows; ++i) {
    const int64_t begin = i * window, end = std::min<int64_t>(T, begin + window);
    float total = 0.0f;
    for (int64_t t = begin; t < end; ++t) total += importance[static_cast<size_t>(t)];
    if (total <= kSilentWindow) {
      prev = blank;
      continue;
    }
    std::fill(pooled.begin(), pooled.end(), 0.0f);
    for (int64_t t = begin; t < end; ++t) {
      const float weight = importance[static_cast<size_t>(t)] / total;
      const float* row = logits + t * n_classes;
      for (int32_t j = 0; j < n_classes; ++j) pooled[j] = std::fma(weight, row[j], pooled[j]);
    }
    const auto k = static_cast<int32_t>(std::max_element(pooled.begin(), pooled.end()) - pooled.begin());
    if (k != blank && k != prev) ids.push_back(blank == 0 ? k - 1 : k);
    prev = k;
  }
}

}  // namespace zelcor::granite_nar
