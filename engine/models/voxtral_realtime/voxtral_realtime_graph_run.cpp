#include "models/voxtral_realtime/voxtral_realtime_graph_run.h"

#include <chrono>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"

namespace zelcor::voxtral_realtime {

int fresh_compute_ctx(VoxtralRealtimeSession& session, size_t bytes) {
  if (new_compute_ctx(session, bytes)) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime: compute context allocation failed — out of memory.");
  return ZELCOR_ERR_OUT_OF_MEMORY;
}

int compute_graph(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, ggml_cgraph* graph,
                  const std::function<void()>& fill, const GraphMessages& messages, int64_t* compute_us) {
  if (int status = ensure_scheduler(session, model, kArchName)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s", messages.alloc);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  if (fill) fill();
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = std::chrono::steady_clock::now();
  const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, graph);
  if (compute_us != nullptr)
    *compute_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
  if (status != GGML_STATUS_SUCCESS) {
    if (messages.with_status)
      log_printf(ZELCOR_LOG_ERROR, "%s (%d)", messages.compute, static_cast<int>(status));
    else if (messages.compute[0] != '\0')
      log_printf(ZELCOR_LOG_ERROR, "%s", messages.compute);
    return ZELCOR_ERR_BACKEND;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral_realtime
