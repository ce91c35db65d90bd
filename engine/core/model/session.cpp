#include "core/model/session.h"

#include <ggml-backend.h>
#include <ggml.h>

#include "core/model/model.h"

zelcor_session::~zelcor_session() { free_run_scratch(); }

void zelcor_session::release_run_buffers() {}

void zelcor_session::free_run_scratch() {
  if (scratch_sched != nullptr) {
    ggml_backend_sched_free(scratch_sched);
    scratch_sched = nullptr;
  }
  if (scratch_ctx != nullptr) {
    ggml_free(scratch_ctx);
    scratch_ctx = nullptr;
  }
}

namespace zelcor {

void destroy_session(zelcor_session* session) {
  if (session == nullptr) return;
  zelcor_model* owned = session->owns_model ? session->model : nullptr;
  delete session;
  delete owned;
}

}  // namespace zelcor
