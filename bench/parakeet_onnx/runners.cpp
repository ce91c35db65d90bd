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
  for (const parakeet::EmittedToken& t : parakeet_session(session()).emitted)
    tokens.push_back({t.id, t.frame, t.duration});
  return tokens;
}

TdtRules OursRunner::tdt_rules() const {
  const parakeet::ParakeetHParams& hp = parakeet_model(model()).hp;
  return {hp.pred_vocab, hp.durations, hp.max_symbols, hp.pred_n_layers, hp.pred_hidden};
}

OrtRunner::OrtRunner(Ort::Env& env, const std::string& path, int threads)
    : session_(ort_session(env, path, threads)) {}

double OrtRunner::run(const std::vector<float>& mel, int bands, bool keep_outputs) {
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_ms();
  auto out = run_mel_encoder(*session_, mel, bands, input_, {"outputs", "log_probs"});
  cpu_ms_ = thread_cpu_ms() - cpu_start;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (keep_outputs) {
    frame_major(out[0], encoded_);
    const Ort::TensorTypeAndShapeInfo lp = out[1].GetTensorTypeAndShapeInfo();
    const float* p = out[1].GetTensorData<float>();
    log_probs_.assign(p, p + lp.GetElementCount());
    classes_ = static_cast<int>(lp.GetShape().back());
  }
  return ms;
}

}  // namespace zelcor::bench
