#include "runners.h"

#include "core/model/model.h"
#include "models/parakeet/parakeet_model.h"

namespace zelcor::bench {
namespace {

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

double OrtRunner::run(const std::vector<float>& mel, int bands, bool keep_outputs) {
  double ms = 0;
  const std::vector<Ort::Value> out = timed_mel_run(mel, bands, input_, {"outputs", "log_probs"}, ms);
  if (keep_outputs) {
    frame_major(out[0], encoded_);
    keep_log_probs(out[1]);
  }
  return ms;
}

}  // namespace zelcor::bench
