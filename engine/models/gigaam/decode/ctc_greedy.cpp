#include <vector>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/decode/ctc_greedy.h"
#include "models/gigaam/decode/gigaam_decode.h"

namespace zelcor::gigaam {
namespace {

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

  std::vector<float> logits;
  ctc_logits(rows, T, D, host.ctc_w.data(), host.ctc_b.data(), C, logits);
  dump_rows("ctc.logits.raw", logits, T, C, "decoder.ctc.logits_raw");
  log_softmax_rows(logits.data(), T, C);
  dump_rows("ctc.log_probs", logits, T, C, "decoder.ctc.log_probs");
  ctc_greedy_collapse(logits.data(), T, C, C - 1, out.ids, out.frames);
  return ZELCOR_OK;
}

}  // namespace zelcor::gigaam
