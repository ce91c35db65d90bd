#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "models/gigaam/decode/gigaam_decode.h"

namespace zelcor::gigaam {
namespace {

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

void dump_rows(const char* name, const std::vector<float>& values, int32_t T, int32_t C, const char* stage) {
  if (!debug_dump_enabled()) return;
  const int64_t shape[2] = {T, C};
  dump_host_f32(name, values.data(), static_cast<int64_t>(values.size()), shape, 2, stage);
}

}  // namespace

zelcor_status decode_gigaam_ctc(const GigaamHostDecoder& host, const GigaamHeadDims& dims, const float* rows,
                                int32_t T, GigaamDecoded& out) {
  out.ids.clear();
  out.frames.clear();
  const int32_t D = dims.d_model;
  const int32_t C = dims.head_num_classes;
  if (rows == nullptr || T < 1 || D < 1 || C < 1) return 1;
  const size_t expected_w = static_cast<size_t>(D) * static_cast<size_t>(C);
  if (host.ctc_w.size() != expected_w || host.ctc_b.size() != static_cast<size_t>(C)) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "gigaam decoder (ctc): host head shape mismatch (ctc_w=%zu expected=%d, ctc_b=%zu expected=%d)",
        host.ctc_w.size(), D * C, host.ctc_b.size(), C);
    return 1;
  }

  std::vector<float> logits(static_cast<size_t>(T) * static_cast<size_t>(C));
  for (int32_t t = 0; t < T; ++t) {
    float* row = logits.data() + static_cast<ptrdiff_t>(t) * C;
    std::copy(host.ctc_b.begin(), host.ctc_b.end(), row);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, C, D, 1.0f, host.ctc_w.data(), D,
                rows + static_cast<ptrdiff_t>(t) * D, 1, 1.0f, row, 1);
  }
  dump_rows("ctc.logits.raw", logits, T, C, "decoder.ctc.logits_raw");
  log_softmax_rows(logits.data(), T, C);
  dump_rows("ctc.log_probs", logits, T, C, "decoder.ctc.log_probs");

  const int32_t blank = C - 1;
  int32_t previous = -1;
  for (int32_t t = 0; t < T; ++t) {
    const float* row = logits.data() + static_cast<ptrdiff_t>(t) * C;
    const auto token = static_cast<int32_t>(std::max_element(row, row + C) - row);
    if (token != previous && token != blank) {
      out.ids.push_back(token);
      out.frames.push_back(t);
    }
    previous = token;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::gigaam
