#include "core/api/containment.h"
#include "core/api/record_copy.h"
#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "zelcor.h"

namespace {

constexpr int kLastKvCacheType = 2;
constexpr size_t kSessionParamsWithCtx = 20;

}  // namespace

extern "C" {

ZELCOR_API zelcor_status zelcor_session_init(zelcor_model* model, const zelcor_session_params* params,
                                             zelcor_session** out) {
  if (out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  *out = nullptr;
  if (model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;

  zelcor_session_params local;
  zelcor_session_params_init(&local);
  if (int status = zelcor::copy_input_record(params, ZELCOR_SESSION_PARAMS_MIN_SIZE, local)) return status;
  if (params != nullptr && params->struct_size < kSessionParamsWithCtx) local.n_ctx = 0;
  if (local.n_threads < 0 || static_cast<uint32_t>(local.kv_cache_type) > kLastKvCacheType || local.n_ctx < 0) {
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (model->ops == nullptr || model->ops->init_session == nullptr) return ZELCOR_ERR_NOT_IMPLEMENTED;

  const int status = zelcor::contain_status("zelcor_session_init",
                                            [&] { return model->ops->init_session(model, &local, out); });
  if (status != ZELCOR_OK && *out != nullptr) {
    zelcor::destroy_session(*out);
    *out = nullptr;
  }
  return status;
}

ZELCOR_API void zelcor_session_free(zelcor_session* session) { zelcor::destroy_session(session); }

}  // extern "C"
