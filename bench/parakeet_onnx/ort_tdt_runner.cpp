#include "ort_tdt_runner.h"

#include <algorithm>
#include <chrono>

#include "ort_peer.h"
#include "peer_figures.h"

namespace zelcor::bench {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int32_t argmax(const float* v, int32_t n) { return static_cast<int32_t>(std::max_element(v, v + n) - v); }

}  // namespace

OrtTdtRunner::OrtTdtRunner(Ort::Env& env, const std::string& encoder, const std::string& base, int threads,
                           TdtRules rules)
    : rules_(std::move(rules)),
      encoder_(ort_session(env, encoder, threads)),
      joint_enc_(ort_session(env, base + "-joint-enc.onnx", threads)),
      predictor_(ort_session(env, base + "-predictor.onnx", threads)),
      joint_(ort_session(env, base + "-joint.onnx", threads)),
      info_(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault)) {
  const size_t state = static_cast<size_t>(rules_.pred_layers) * static_cast<size_t>(rules_.pred_hidden);
  h_.assign(state, 0.0f);
  c_ = h_next_ = c_next_ = h_;
  logits_.resize(static_cast<size_t>(rules_.vocab) + rules_.durations.size());
}

double OrtTdtRunner::run(const std::vector<float>& mel, int bands, bool keep_outputs) {
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_ms();
  auto out = run_mel_encoder(*encoder_, mel, bands, input_, {"outputs"});
  encode_ms_ = ms_since(start);
  const auto decode_start = Clock::now();
  const char* proj_in[] = {"outputs"};
  const char* proj_out[] = {"enc_proj"};
  auto proj = joint_enc_->Run(Ort::RunOptions{nullptr}, proj_in, out.data(), 1, proj_out, 1);
  const std::vector<int64_t> p = proj[0].GetTensorTypeAndShapeInfo().GetShape();  // [1, T', J]
  decode(proj[0].GetTensorData<float>(), static_cast<int32_t>(p[1]), static_cast<int32_t>(p[2]));
  decode_ms_ = ms_since(decode_start);
  cpu_ms_ = thread_cpu_ms() - cpu_start;
  const double ms = ms_since(start);
  if (keep_outputs) frame_major(out[0], encoded_);
  return ms;
}

void OrtTdtRunner::predict(int32_t token) {
  target_ = token;
  const int64_t target_shape[] = {1, 1};
  const int64_t state_shape[] = {rules_.pred_layers, 1, rules_.pred_hidden};
  const int64_t pred_shape[] = {1, static_cast<int64_t>(pred_.size())};
  Ort::Value in[] = {Ort::Value::CreateTensor<int64_t>(info_, &target_, 1, target_shape, 2),
                     Ort::Value::CreateTensor<float>(info_, h_.data(), h_.size(), state_shape, 3),
                     Ort::Value::CreateTensor<float>(info_, c_.data(), c_.size(), state_shape, 3)};
  Ort::Value out[] = {Ort::Value::CreateTensor<float>(info_, pred_.data(), pred_.size(), pred_shape, 2),
                      Ort::Value::CreateTensor<float>(info_, h_next_.data(), h_next_.size(), state_shape, 3),
                      Ort::Value::CreateTensor<float>(info_, c_next_.data(), c_next_.size(), state_shape, 3)};
  const char* in_names[] = {"targets", "h", "c"};
  const char* out_names[] = {"pred_proj", "h_out", "c_out"};
  predictor_->Run(Ort::RunOptions{nullptr}, in_names, in, 3, out_names, out, 3);
}

const float* OrtTdtRunner::joint(const float* enc_row, int32_t width) {
  const int64_t row_shape[] = {1, width};
  const int64_t logits_shape[] = {1, static_cast<int64_t>(logits_.size())};
  Ort::Value in[] = {Ort::Value::CreateTensor<float>(info_, const_cast<float*>(enc_row),
                                                     static_cast<size_t>(width), row_shape, 2),
                     Ort::Value::CreateTensor<float>(info_, pred_.data(), pred_.size(), row_shape, 2)};
  Ort::Value out = Ort::Value::CreateTensor<float>(info_, logits_.data(), logits_.size(), logits_shape, 2);
  const char* in_names[] = {"enc", "pred"};
  const char* out_names[] = {"logits"};
  joint_->Run(Ort::RunOptions{nullptr}, in_names, in, 2, out_names, &out, 1);
  return logits_.data();
}

// Our engine's greedy TDT loop (decode_tdt), step for step.
void OrtTdtRunner::decode(const float* enc_proj, int32_t T, int32_t J) {
  tokens_.clear();
  pred_.assign(static_cast<size_t>(J), 0.0f);
  std::fill(h_.begin(), h_.end(), 0.0f);
  std::fill(c_.begin(), c_.end(), 0.0f);
  const int32_t V = rules_.vocab, M = rules_.max_symbols, E = static_cast<int32_t>(rules_.durations.size());
  const int32_t blank = V - 1;
  const int64_t cap = 16 * static_cast<int64_t>(T) + 1024;
  int64_t n = 0;
  int32_t t = 0, s = 0, last = blank;
  bool predicting = true;
  do {
    if (predicting) predict(last);
    const float* logits = joint(enc_proj + static_cast<ptrdiff_t>(t) * J, J);
    const int32_t k = argmax(logits, V);
    const int32_t duration =
        E < 2 ? rules_.durations[0] : rules_.durations[static_cast<size_t>(argmax(logits + V, E))];
    if (k == blank) {
      predicting = false;
    } else {
      tokens_.push_back({k, t, duration});
      std::swap(h_, h_next_);
      std::swap(c_, c_next_);
      last = k;
      predicting = true;
    }
    t = static_cast<int32_t>(std::min<int64_t>(int64_t{t} + duration, T));
    ++n;
    if (duration > 0) {
      s = 0;
    } else if (M >= 1 && s + 1 >= M) {
      s = 0;
      ++t;
    } else if (M >= 1 && k == blank && n + (M - s - 1) < cap) {
      n += M - s - 1;
      s = 0;
      ++t;
    } else {
      ++s;
    }
  } while (t < T && n < cap);
}

}  // namespace zelcor::bench
