#include "core/encdec/enc_dec_session.h"

#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/limits/graph_budget.h"
#include "core/model/model.h"
#include "core/model/session.h"

namespace zelcor {

bool new_compute_ctx(zelcor_session& session, size_t bytes) {
  if (session.scratch_ctx != nullptr) ggml_free(session.scratch_ctx);
  ggml_init_params init{bytes, nullptr, true};
  session.scratch_ctx = ggml_init(init);
  return session.scratch_ctx != nullptr;
}

int ensure_scheduler(zelcor_session& session, const zelcor_model& model, const char* caller) {
  if (session.scratch_sched != nullptr) return ZELCOR_OK;
  std::vector<ggml_backend_t> backends = model.backends;
  if (backends.empty() && model.backend != nullptr) backends.push_back(model.backend);
  session.scratch_sched = ggml_backend_sched_new(backends.data(), nullptr, static_cast<int>(backends.size()),
                                                 run_scheduler_nodes(model.graph_layers), false, true);
  if (session.scratch_sched == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_backend_sched_new failed", caller);
    return ZELCOR_ERR_BACKEND;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
