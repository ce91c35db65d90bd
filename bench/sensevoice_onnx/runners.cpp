#include "runners.h"

#include <string_view>

#include "core/model/model.h"
#include "models/sensevoice/sensevoice_model.h"

namespace zelcor::bench {
namespace {

// The query rows make_models.py writes for lang_auto and withitn: those of a run without params.
constexpr int32_t kLanguageAuto = 0;
constexpr int32_t kWithItn = 14;

const sensevoice::SenseVoiceSession& sensevoice_session(zelcor_session* s) {
  return static_cast<const sensevoice::SenseVoiceSession&>(*s);
}

const sensevoice::SenseVoiceModel& sensevoice_model(zelcor_model* m) {
  return static_cast<const sensevoice::SenseVoiceModel&>(*m);
}

// Each row of `classes` values less the row's mean.
void centre_rows(const std::vector<float>& values, size_t classes, std::vector<float>& out) {
  out.resize(values.size());
  for (size_t row = 0; row + classes <= values.size(); row += classes) {
    double sum = 0;
    for (size_t c = 0; c < classes; ++c) sum += values[row + c];
    const double mean = sum / static_cast<double>(classes);
    for (size_t c = 0; c < classes; ++c) out[row + c] = static_cast<float>(values[row + c] - mean);
  }
}

}  // namespace

bool sensevoice_product_matrix(const char* name) {
  const std::string_view n(name);
  if (n == "ctc.head.weight") return true;
  const bool layer = n.starts_with("enc.encoders0.") || n.starts_with("enc.encoders.") ||
                     n.starts_with("enc.tp_encoders.");
  return layer && (n.ends_with(".attn.qkv.weight") || n.ends_with(".attn.out.weight") ||
                   n.ends_with(".ffn.fc1.weight") || n.ends_with(".ffn.fc2.weight"));
}

const std::vector<float>& OursRunner::mel() const { return sensevoice_session(session()).features; }
int OursRunner::mel_bands() const { return sensevoice_model(model()).hp.encoder.d_input; }

std::vector<int32_t> OursRunner::emitted_ids() const { return sensevoice_session(session()).emitted; }

const std::vector<float>& OursRunner::encoded() const {
  centre_rows(sensevoice_session(session()).log_probs, static_cast<size_t>(sensevoice_model(model()).hp.vocab_size),
              centred_);
  return centred_;
}

double OrtRunner::run(const std::vector<float>& features, int width, bool keep_outputs) {
  const int64_t rows = static_cast<int64_t>(features.size()) / width;
  input_ = features;
  int32_t ids[] = {static_cast<int32_t>(rows), kLanguageAuto, kWithItn};
  const int64_t shape[] = {1, rows, width};
  const int64_t id_shape[] = {1};
  Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value in[] = {Ort::Value::CreateTensor<float>(info, input_.data(), input_.size(), shape, 3),
                     Ort::Value::CreateTensor<int32_t>(info, &ids[0], 1, id_shape, 1),
                     Ort::Value::CreateTensor<int32_t>(info, &ids[1], 1, id_shape, 1),
                     Ort::Value::CreateTensor<int32_t>(info, &ids[2], 1, id_shape, 1)};
  const char* in_names[] = {"x", "x_length", "language", "text_norm"};
  const char* out_names[] = {"log_probs"};
  double ms = 0;
  const std::vector<Ort::Value> out = timed_run(in_names, in, 4, out_names, 1, ms);
  if (keep_outputs) {
    keep_log_probs(out[0]);
    centre_rows(log_probs(), static_cast<size_t>(classes()), centred_);
  }
  return ms;
}

}  // namespace zelcor::bench
