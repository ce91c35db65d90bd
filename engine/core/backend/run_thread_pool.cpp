#include "core/backend/run_thread_pool.h"

#include <ggml-backend.h>
#include <ggml.h>

#include "core/batch/thread_rules.h"

namespace zelcor {
namespace {

void* proc_of(ggml_backend_t backend, const char* name) {
  ggml_backend_dev_t device = ggml_backend_get_device(backend);
  ggml_backend_reg_t reg = device != nullptr ? ggml_backend_dev_backend_reg(device) : nullptr;
  return reg != nullptr ? ggml_backend_reg_get_proc_address(reg, name) : nullptr;
}

}  // namespace

RunThreadPool::RunThreadPool(ggml_backend_sched* sched, int n_threads) {
  if (sched == nullptr) return;
  const int n = set_backend_n_threads(nullptr, n_threads);
  if (n <= 1) return;
  for (int i = 0; i < ggml_backend_sched_get_n_backends(sched); ++i) {
    ggml_backend_t backend = ggml_backend_sched_get_backend(sched, i);
    auto set_pool = reinterpret_cast<SetPool>(proc_of(backend, "ggml_backend_cpu_set_threadpool"));
    if (set_pool == nullptr) continue;
    if (pool_ == nullptr) {
      using NewPool = ggml_threadpool* (*)(ggml_threadpool_params*);
      auto new_pool = reinterpret_cast<NewPool>(proc_of(backend, "ggml_threadpool_new"));
      auto free_pool = reinterpret_cast<FreePool>(proc_of(backend, "ggml_threadpool_free"));
      if (new_pool == nullptr || free_pool == nullptr) return;
      ggml_threadpool_params params = ggml_threadpool_params_default(n);
      pool_ = new_pool(&params);
      if (pool_ == nullptr) return;
      free_pool_ = free_pool;
    }
    set_pool(backend, pool_);
    holders_.emplace_back(backend, set_pool);
  }
}

RunThreadPool::~RunThreadPool() {
  for (auto [backend, set_pool] : holders_) set_pool(backend, nullptr);
  if (pool_ != nullptr) free_pool_(pool_);
}

}  // namespace zelcor
