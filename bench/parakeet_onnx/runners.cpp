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
  double ms = 0;
  const std::vector<Ort::Value> out = timed_run(in_names, in, 2, out_names, 2, ms);
  if (keep_outputs) {
    const std::vector<int64_t> dims = out[0].GetTensorTypeAndShapeInfo().GetShape();  // [1, D, T']
    const size_t d = static_cast<size_t>(dims[1]), t = static_cast<size_t>(dims[2]);
    const float* e = out[0].GetTensorData<float>();
    encoded_.resize(d * t);
    for (size_t c = 0; c < d; ++c)
      for (size_t f = 0; f < t; ++f) encoded_[f * d + c] = e[c * t + f];
    keep_log_probs(out[1]);
  }
  return ms;
}

}  // namespace zelcor::bench
