#include "engine_session.h"

#include <algorithm>
#include <chrono>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/model/model.h"
#include "peer_figures.h"

namespace zelcor::bench {

using Clock = std::chrono::steady_clock;

EngineSession::EngineSession(const std::string& path, int threads, const EngineOptions& options)
    : finished_(options.finished) {
  zelcor_timings_init(&timings_);
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  if (zelcor_model_load_file(path.c_str(), &params, &model_) != ZELCOR_OK) {
    model_ = nullptr;
    return;
  }
  // A single run computes with the thread count its backends last received.
  ggml_backend_sched_t sched = ggml_backend_sched_new(
      model_->backends.data(), nullptr, static_cast<int>(model_->backends.size()), 64, false, true);
  set_backend_n_threads(sched, threads);
  ggml_backend_sched_free(sched);
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = threads;
  sp.n_ctx = options.n_ctx;
  sp.kv_cache_type = options.kv_cache_type;
  if (zelcor_session_init(model_, &sp, &session_) != ZELCOR_OK) session_ = nullptr;
}

EngineSession::~EngineSession() {
  if (session_ != nullptr) zelcor_session_free(session_);
  if (model_ != nullptr) zelcor_model_free(model_);
}

double EngineSession::run(const std::vector<float>& audio) {
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_ms();
  const int status = zelcor_run(session_, audio.data(), static_cast<int>(audio.size()), nullptr);
  if (status != ZELCOR_OK && std::find(finished_.begin(), finished_.end(), status) == finished_.end()) return -1;
  const double cpu = thread_cpu_ms() - cpu_start;
  const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  zelcor_get_timings(session_, &timings_);
  cpu_ms_ = cpu - timings_.mel_ms;
  return total - timings_.mel_ms;
}

std::string EngineSession::text() const {
  const char* text = zelcor_full_text(session_);
  return text != nullptr ? text : "";
}

}  // namespace zelcor::bench
