#include "core/api/containment.h"
#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/run/run_request.h"
#include "core/run/run_validation.h"
#include "core/run/stream_state.h"
#include "zelcor.h"

namespace {

// Every check that comes before the run starts; the session's earlier result stays as it was.
zelcor_status validate_run(zelcor_session& session, zelcor_run_params& params) {
  if (session.stream_state == zelcor::kStreamActive) return ZELCOR_ERR_INVALID_ARGUMENT;
  zelcor_model* model = session.model;
  if (params.ext != nullptr && model != nullptr && model->ops != nullptr) {
    if (zelcor_status status = zelcor::check_extension(model, zelcor::kExtKindRun, *params.ext))
      return status;
  }
  if (model == nullptr) return ZELCOR_OK;
  if (zelcor_status status = zelcor::check_run_options(session, params)) return status;
  zelcor::warn_unsupported_controls(*model, params);
  if (params.task == ZELCOR_TASK_TRANSLATE && !model->caps.supports_translate)
    return ZELCOR_ERR_UNSUPPORTED_TASK;
  if (zelcor_status status = zelcor::drop_unsupported_inputs(*model, params)) return status;
  if (model->ops != nullptr && model->ops->validate_request != nullptr) {
    return model->ops->validate_request(&session, &params);
  }
  return ZELCOR_OK;
}

// Runs the architecture; the per-run scratch is released whether it returns or throws.
zelcor_status start_run(zelcor_session& session, const float* samples, int n_samples,
                        const zelcor_run_params& params) {
  zelcor::start_fresh_result(session);
  session.stream_state = zelcor::kStreamIdle;
  const zelcor_model* model = session.model;
  zelcor_status status = ZELCOR_ERR_NOT_IMPLEMENTED;
  try {
    if (model != nullptr && model->ops != nullptr && model->ops->run != nullptr) {
      status = model->ops->run(&session, samples, n_samples, &params);
    }
  } catch (...) {
    zelcor::release_after_run(session);
    throw;
  }
  zelcor::release_after_run(session);
  return status;
}

}  // namespace

extern "C" {

ZELCOR_API zelcor_status zelcor_run(zelcor_session* session, const float* samples, int n_samples,
                                    const zelcor_run_params* params) {
  if (session != nullptr && samples != nullptr && n_samples > 0) session->batch_results.clear();
  return zelcor::contain_status("zelcor_run", [&]() -> zelcor_status {
    if (session == nullptr || samples == nullptr || n_samples <= 0) return ZELCOR_ERR_INVALID_ARGUMENT;
    zelcor_run_params local;
    if (zelcor_status status = zelcor::copy_run_params(params, local)) return status;
    if (zelcor_status status = validate_run(*session, local)) return status;
    return start_run(*session, samples, n_samples, local);
  });
}

}  // extern "C"
