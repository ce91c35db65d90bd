#include "ort_peer.h"

#include <algorithm>
#include <chrono>

#include "peer_figures.h"

namespace zelcor::bench {

std::unique_ptr<Ort::Session> ort_session(Ort::Env& env, const std::string& path, int threads, bool spin) {
  Ort::SessionOptions so;
  if (!spin) so.AddConfigEntry("session.intra_op.allow_spinning", "0");
  so.SetIntraOpNumThreads(threads);
  so.SetInterOpNumThreads(1);
  so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  return std::make_unique<Ort::Session>(env, path.c_str(), so);
}

std::vector<Ort::Value> run_mel_encoder(Ort::Session& session, const std::vector<float>& mel, int bands,
                                        std::vector<float>& input, const std::vector<const char*>& outputs) {
  int64_t length = static_cast<int64_t>(mel.size()) / bands;
  input = mel;
  const int64_t shape[] = {1, bands, length};
  const int64_t length_shape[] = {1};
  const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value in[] = {Ort::Value::CreateTensor<float>(info, input.data(), input.size(), shape, 3),
                     Ort::Value::CreateTensor<int64_t>(info, &length, 1, length_shape, 1)};
  const char* in_names[] = {"audio_signal", "length"};
  return session.Run(Ort::RunOptions{nullptr}, in_names, in, 2, outputs.data(), outputs.size());
}

int32_t best_token(const Ort::Value& logits) {
  const float* p = logits.GetTensorData<float>();
  const size_t n = logits.GetTensorTypeAndShapeInfo().GetElementCount();
  return static_cast<int32_t>(std::max_element(p, p + n) - p);
}

void frame_major(const Ort::Value& outputs, std::vector<float>& frames) {
  const std::vector<int64_t> dims = outputs.GetTensorTypeAndShapeInfo().GetShape();  // [1, D, T']
  const size_t d = static_cast<size_t>(dims[1]), t = static_cast<size_t>(dims[2]);
  const float* e = outputs.GetTensorData<float>();
  frames.resize(d * t);
  for (size_t c = 0; c < d; ++c)
    for (size_t f = 0; f < t; ++f) frames[f * d + c] = e[c * t + f];
}

OrtPeer::OrtPeer(Ort::Env& env, const std::string& path, int threads) : session_(ort_session(env, path, threads)) {}

template <class Run>
std::vector<Ort::Value> OrtPeer::timed(const Run& run, double& ms) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_ms();
  std::vector<Ort::Value> out = run();
  cpu_ms_ = thread_cpu_ms() - cpu_start;
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return out;
}

std::vector<Ort::Value> OrtPeer::timed_run(const char* const* in_names, const Ort::Value* in, size_t n_in,
                                           const char* const* out_names, size_t n_out, double& ms) {
  return timed([&] { return session_->Run(Ort::RunOptions{nullptr}, in_names, in, n_in, out_names, n_out); },
               ms);
}

std::vector<Ort::Value> OrtPeer::timed_mel_run(const std::vector<float>& mel, int bands, std::vector<float>& input,
                                               const std::vector<const char*>& outputs, double& ms) {
  return timed([&] { return run_mel_encoder(*session_, mel, bands, input, outputs); }, ms);
}

void OrtPeer::keep_log_probs(const Ort::Value& value) {
  const Ort::TensorTypeAndShapeInfo info = value.GetTensorTypeAndShapeInfo();
  const float* p = value.GetTensorData<float>();
  log_probs_.assign(p, p + info.GetElementCount());
  classes_ = static_cast<int>(info.GetShape().back());
}

std::vector<int32_t> greedy_ctc(const std::vector<float>& log_probs, int classes, int32_t blank) {
  std::vector<int32_t> ids;
  if (classes < 1) return ids;
  int32_t previous = -1;
  for (size_t row = 0; row + static_cast<size_t>(classes) <= log_probs.size();
       row += static_cast<size_t>(classes)) {
    const auto first = log_probs.begin() + static_cast<std::ptrdiff_t>(row);
    const auto best = static_cast<int32_t>(std::max_element(first, first + classes) - first);
    if (best != previous && best != blank) ids.push_back(best);
    previous = best;
  }
  return ids;
}

}  // namespace zelcor::bench
