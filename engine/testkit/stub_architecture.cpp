#include "stub_architecture.h"

#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/model/model_file.h"

namespace zelcor::testkit {
namespace {

// Throws or reports the outcome's failure; 0 means carry on.
int apply_outcome(StubOutcome outcome) {
  switch (outcome) {
    case StubOutcome::kThrowRuntimeError: throw std::runtime_error("stub failure");
    case StubOutcome::kThrowBadAlloc: throw std::bad_alloc();
    default: return 0;
  }
}

int stub_load(ModelFile* file, const zelcor_model_load_params*, zelcor_model** out) {
  StubBehaviour& behaviour = stub_behaviour();
  ++behaviour.load_calls;
  const auto start = std::chrono::steady_clock::now();
  if (behaviour.load == StubOutcome::kSucceedWithoutModel) return 0;
  auto model = std::make_unique<StubModel>();
  model->ops = &stub_ops();
  model->file_path = file->path;
  model->variant = file->variant.empty() ? "default" : file->variant;
  model->caps.native_sample_rate = 16000;
  model->feature_bits = 1u << 3;
  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  model->backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  if (model->backend == nullptr) return ZELCOR_ERR_BACKEND;
  zelcor::cap_default_backend_threads(model->backend);
  model->backend_name = ggml_backend_name(model->backend);
  model->load_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  *out = model.release();
  if (behaviour.load == StubOutcome::kFailAfterModel) return behaviour.fail_status;
  return apply_outcome(behaviour.load);
}

int stub_init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model->ops != &stub_ops()) return ZELCOR_ERR_INVALID_ARGUMENT;
  StubBehaviour& behaviour = stub_behaviour();
  if (behaviour.session == StubOutcome::kSucceedWithoutModel) return 0;
  auto session = std::make_unique<StubSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->n_ctx = params->n_ctx;
  session->kv_cache_type = params->kv_cache_type;
  *out = session.release();
  if (behaviour.session == StubOutcome::kFailAfterModel) return behaviour.fail_status;
  return apply_outcome(behaviour.session);
}

const arch_ops kStubOps = {
    kStubArchName, &stub_load, &stub_init_session, nullptr, nullptr, nullptr,
    nullptr,       nullptr,    nullptr,            nullptr, nullptr, nullptr,
};

}  // namespace

StubBehaviour& stub_behaviour() {
  static StubBehaviour behaviour;
  return behaviour;
}

const arch_ops& stub_ops() { return kStubOps; }

}  // namespace zelcor::testkit
