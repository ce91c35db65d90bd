#include "core/decode/ctc_greedy.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zelcor {

void ctc_logits(const float* rows, int32_t T, int32_t D, const float* weight, const float* bias, int32_t C,
                std::vector<float>& logits) {
  logits.resize(static_cast<size_t>(T) * static_cast<size_t>(C));
  for (int32_t t = 0; t < T; ++t) {
    float* row = logits.data() + static_cast<ptrdiff_t>(t) * C;
    std::copy(bias, bias + C, row);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, C, D, 1.0f, weight, D, rows + static_cast<ptrdiff_t>(t) * D, 1, 1.0f,
                row, 1);
  }
}

void log_softmax_rows(float* values, int32_t T, int32_t C) {
  for (int32_t t = 0; t < T; ++t) {
    float* row = values + static_cast<ptrdiff_t>(t) * C;
    const float max = *std::max_element(row, row + C);
    double sum = 0.0;
    for (int32_t k = 0; k < C; ++k) sum += std::exp(static_cast<double>(row[k] - max));
    const float shift = max + static_cast<float>(std::log(sum));
    for (int32_t k = 0; k < C; ++k) row[k] -= shift;
  }
}

void ctc_greedy_collapse(const float* scores, int32_t T, int32_t C, int32_t blank, std::vector<int32_t>& ids,
                         std::vector<int32_t>& frames) {
  ids.clear();
  frames.clear();
  int32_t previous = -1;
  for (int32_t t = 0; t < T; ++t) {
    const float* row = scores + static_cast<ptrdiff_t>(t) * C;
    const auto token = static_cast<int32_t>(std::max_element(row, row + C) - row);
    if (token != previous && token != blank) {
      ids.push_back(token);
      frames.push_back(t);
    }
    previous = token;
  }
}

}  // namespace zelcor
