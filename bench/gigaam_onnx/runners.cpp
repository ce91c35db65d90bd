#include "runners.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/model/model.h"
#include "models/gigaam/gigaam_model.h"

namespace zelcor::bench {
namespace {

using Clock = std::chrono::steady_clock;

const gigaam::GigaamSession& gigaam_session(zelcor_session* s) {
  return static_cast<const gigaam::GigaamSession&>(*s);
}

const gigaam::GigaamModel& gigaam_model(zelcor_model* m) { return static_cast<const gigaam::GigaamModel&>(*m); }

}  // namespace

OursRunner::OursRunner(const std::string& path, int threads) {
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  if (zelcor_model_load_file(path.c_str(), &params, &model_) != ZELCOR_OK) {
    model_ = nullptr;
    return;
  }
  // A single run computes with the thread count its backends last received.
  ggml_backend_sched_t sched = ggml_backend_sched_new(model_->backends.data(), nullptr,
                                                      static_cast<int>(model_->backends.size()), 64, false, true);
  set_backend_n_threads(sched, threads);
  ggml_backend_sched_free(sched);
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = threads;
  if (zelcor_session_init(model_, &sp, &session_) != ZELCOR_OK) session_ = nullptr;
}

OursRunner::~OursRunner() {
  if (session_ != nullptr) zelcor_session_free(session_);
  if (model_ != nullptr) zelcor_model_free(model_);
}

double OursRunner::run(const std::vector<float>& audio) {
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_ms();
  if (zelcor_run(session_, audio.data(), static_cast<int>(audio.size()), nullptr) != ZELCOR_OK) return -1;
  const double cpu = thread_cpu_ms() - cpu_start;
  const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  zelcor_timings t;
  zelcor_timings_init(&t);
  zelcor_get_timings(session_, &t);
  cpu_ms_ = cpu - t.mel_ms;
  return total - t.mel_ms;
}

const std::vector<float>& OursRunner::mel() const { return gigaam_session(session_).mel; }
const std::vector<float>& OursRunner::encoded() const { return gigaam_session(session_).encoded; }
std::string OursRunner::text() const {
  const char* text = zelcor_full_text(session_);
  return text != nullptr ? text : "";
}
int OursRunner::mel_bands() const { return gigaam_model(model_).hp.num_mels; }

std::string OursRunner::text_of(const std::vector<int32_t>& ids) const {
  std::string text = gigaam_model(model_).vocab.decode(ids.data(), static_cast<int64_t>(ids.size()));
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

OrtRunner::OrtRunner(Ort::Env& env, const std::string& path, int threads) {
  Ort::SessionOptions so;
  so.SetIntraOpNumThreads(threads);
  so.SetInterOpNumThreads(1);
  so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  session_ = std::make_unique<Ort::Session>(env, path.c_str(), so);
}

double OrtRunner::run(const std::vector<float>& mel, int bands, bool keep_outputs) {
  const int64_t frames = static_cast<int64_t>(mel.size()) / bands;
  input_ = mel;
  const int64_t shape[] = {1, bands, frames};
  Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value in = Ort::Value::CreateTensor<float>(info, input_.data(), input_.size(), shape, 3);
  const char* in_names[] = {"mel"};
  const char* out_names[] = {"encoded", "log_probs"};
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_ms();
  auto out = session_->Run(Ort::RunOptions{nullptr}, in_names, &in, 1, out_names, 2);
  cpu_ms_ = thread_cpu_ms() - cpu_start;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (keep_outputs) {
    const float* e = out[0].GetTensorData<float>();
    encoded_.assign(e, e + out[0].GetTensorTypeAndShapeInfo().GetElementCount());
    const Ort::TensorTypeAndShapeInfo lp = out[1].GetTensorTypeAndShapeInfo();
    const float* p = out[1].GetTensorData<float>();
    log_probs_.assign(p, p + lp.GetElementCount());
    classes_ = static_cast<int>(lp.GetShape().back());
  }
  return ms;
}

std::vector<int32_t> greedy_ctc(const std::vector<float>& log_probs, int classes) {
  std::vector<int32_t> ids;
  if (classes < 1) return ids;
  const int32_t blank = classes - 1;
  int32_t previous = -1;
  for (size_t row = 0; row + static_cast<size_t>(classes) <= log_probs.size(); row += static_cast<size_t>(classes)) {
    const auto first = log_probs.begin() + static_cast<std::ptrdiff_t>(row);
    const auto best = static_cast<int32_t>(std::max_element(first, first + classes) - first);
    if (best != previous && best != blank) ids.push_back(best);
    previous = best;
  }
  return ids;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

}  // namespace zelcor::bench
