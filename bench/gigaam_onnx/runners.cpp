#include "runners.h"

#include "core/model/model.h"
#include "models/gigaam/gigaam_model.h"

namespace zelcor::bench {
namespace {

const gigaam::GigaamSession& gigaam_session(zelcor_session* s) {
  return static_cast<const gigaam::GigaamSession&>(*s);
}

const gigaam::GigaamModel& gigaam_model(zelcor_model* m) { return static_cast<const gigaam::GigaamModel&>(*m); }

}  // namespace

const std::vector<float>& OursRunner::mel() const { return gigaam_session(session()).mel; }
const std::vector<float>& OursRunner::encoded() const { return gigaam_session(session()).encoded; }
int OursRunner::mel_bands() const { return gigaam_model(model()).hp.num_mels; }

std::string OursRunner::text_of(const std::vector<int32_t>& ids) const {
  std::string text = gigaam_model(model()).vocab.decode(ids.data(), static_cast<int64_t>(ids.size()));
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

double OrtRunner::run(const std::vector<float>& mel, int bands, bool keep_outputs) {
  const int64_t frames = static_cast<int64_t>(mel.size()) / bands;
  input_ = mel;
  const int64_t shape[] = {1, bands, frames};
  Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value in = Ort::Value::CreateTensor<float>(info, input_.data(), input_.size(), shape, 3);
  const char* in_names[] = {"mel"};
  const char* out_names[] = {"encoded", "log_probs"};
  double ms = 0;
  const std::vector<Ort::Value> out = timed_run(in_names, &in, 1, out_names, 2, ms);
  if (keep_outputs) {
    const float* e = out[0].GetTensorData<float>();
    encoded_.assign(e, e + out[0].GetTensorTypeAndShapeInfo().GetElementCount());
    keep_log_probs(out[1]);
  }
  return ms;
}

}  // namespace zelcor::bench
