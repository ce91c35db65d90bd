#include "runners.h"

#include <chrono>

#include "core/model/model.h"
#include "models/parakeet/parakeet_model.h"
#include "ort_peer.h"
#include "peer_figures.h"

namespace zelcor::bench {
namespace {

using Clock = std::chrono::steady_clock;

const parakeet::ParakeetSession& parakeet_session(zelcor_session* s) {
  return static_cast<const parakeet::ParakeetSession&>(*s);
}

const parakeet::ParakeetModel& parakeet_model(zelcor_model* m) {
  return static_cast<const parakeet::ParakeetModel&>(*m);
}

}  // namespace

const std::vector<float>& OursRunner::mel() const { return parakeet_session(session()).mel; }
const std::vector<float>& OursRunner::encoded() const { return parakeet_session(session()).encoded; }
int OursRunner::mel_bands() const { return parakeet_model(model()).hp.num_mels; }

std::vector<int32_t> OursRunner::emitted_ids() const {
  std::vector<int32_t> ids;
  for (const parakeet::EmittedToken& t : parakeet_session(session()).emitted) ids.push_back(t.id);
  return ids;
}

std::vector<TdtEmission> OursRunner::emissions() const {
  std::vector<TdtEmission> tokens;
  for (const parakeet::EmittedToken& t : parakeet_session(session()).emitted) tokens.push_back({t.id, t.frame, t.duration});
  return tokens;
}

TdtRules OursRunner::tdt_rules() const {
  const parakeet::ParakeetHParams& hp = parakeet_model(model()).hp;
  return {hp.pred_vocab, hp.durations, hp.max_symbols, hp.pred_n_layers, hp.pred_hidden};
}

OrtRunner::OrtRunner(Ort::Env& env, const std::string& path, int threads)
    : session_(ort_session(env, path, threads)) {}

double OrtRunner::run(const std::vector<float>& mel, int bands, bool keep_outputs) {
  const int64_t frames = static_cast<int64_t>(mel.size()) / bands;
  input_ = mel;
  int64_t length = frames;
  const int64_t shape[] = {1, bands, frames};
  const int64_t length_shape[] = {1};
  Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value in[] = {Ort::Value::CreateTensor<float>(info, input_.data(), input_.size(), shape, 3),
                     Ort::Value::CreateTensor<int64_t>(info, &length, 1, length_shape, 1)};
  const char* in_names[] = {"audio_signal", "length"};
  const char* out_names[] = {"outputs", "log_probs"};
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_ms();
  auto out = session_->Run(Ort::RunOptions{nullptr}, in_names, in, 2, out_names, 2);
  cpu_ms_ = thread_cpu_ms() - cpu_start;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (keep_outputs) {
    const std::vector<int64_t> dims = out[0].GetTensorTypeAndShapeInfo().GetShape();  // [1, D, T']
    const size_t d = static_cast<size_t>(dims[1]), t = static_cast<size_t>(dims[2]);
    const float* e = out[0].GetTensorData<float>();
    encoded_.resize(d * t);
    for (size_t c = 0; c < d; ++c)
      for (size_t f = 0; f < t; ++f) encoded_[f * d + c] = e[c * t + f];
    const Ort::TensorTypeAndShapeInfo lp = out[1].GetTensorTypeAndShapeInfo();
    const float* p = out[1].GetTensorData<float>();
    log_probs_.assign(p, p + lp.GetElementCount());
    classes_ = static_cast<int>(lp.GetShape().back());
  }
  return ms;
}

}  // namespace zelcor::bench
