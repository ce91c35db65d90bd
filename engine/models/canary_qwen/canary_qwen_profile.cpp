#include "models/canary_qwen/canary_qwen_profile.h"

#include <algorithm>
#include <cstddef>

#include <ggml.h>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor::canary_qwen {
namespace {

constexpr int kMaxOpLines = 12;
constexpr int kOpKindsListed = 101;

double ms(int64_t us) { return static_cast<double>(us) / 1000.0; }

void log_op_counts(const SingleDecodeProfile& profile) {
  log_printf(ZELCOR_LOG_DEBUG, "[profile_decode] step graph: n_nodes=%d", profile.step_nodes);
  int lines = 0;
  const int kinds = std::min(static_cast<int>(profile.op_counts.size()), kOpKindsListed);
  for (int op = 0; op < kinds && lines < kMaxOpLines; ++op) {
    const int32_t count = profile.op_counts[static_cast<size_t>(op)];
    if (count == 0) continue;
    log_printf(ZELCOR_LOG_DEBUG, "[profile_decode]   op %-22s x %4d", ggml_op_name(static_cast<ggml_op>(op)), count);
    ++lines;
  }
}

}  // namespace

void log_decode_profile(const SingleDecodeProfile& profile, const SingleDecodeTimings& timings, int32_t t_prompt,
                        int32_t steps, bool flash) {
  if (!profile.op_counts.empty()) log_op_counts(profile);
  log_printf(ZELCOR_LOG_DEBUG, "[profile_decode] T_prompt=%d max_n_kv=%d steps=%d use_flash=%d", t_prompt,
             profile.max_n_kv, steps, flash ? 1 : 0);
  log_printf(ZELCOR_LOG_DEBUG, "[profile_decode] prefill_compute=%.2f ms", ms(timings.prefill_compute_us));
  log_printf(ZELCOR_LOG_DEBUG, "[profile_decode] step totals: input_set=%.2f ms compute=%.2f ms argmax_get=%.2f ms",
             ms(timings.step_set_us), ms(timings.step_compute_us), ms(timings.step_get_us));
  if (steps < 1) return;
  const StepTimeSummary c = summarize_step_times(profile.step_compute_us);
  log_printf(ZELCOR_LOG_DEBUG,
             "[profile_decode] per-step compute ms: mean=%.2f p50=%.2f p90=%.2f p99=%.2f min=%.2f max=%.2f", c.mean,
             c.p50, c.p90, c.p99, c.min, c.max);
  log_printf(ZELCOR_LOG_DEBUG, "[profile_decode] per-step input_set ms: mean=%.3f", ms(timings.step_set_us) / steps);
  log_printf(ZELCOR_LOG_DEBUG, "[profile_decode] per-step argmax_get ms: mean=%.3f", ms(timings.step_get_us) / steps);
}

}  // namespace zelcor::canary_qwen
