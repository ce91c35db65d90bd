#include "runners.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "core/batch/batched_decode.h"
#include "core/batch/repetition_guard.h"
#include "core/model/model.h"
#include "models/moonshine/moonshine_model.h"
#include "ort_peer.h"
#include "peer_figures.h"

namespace zelcor::bench {
namespace {

using Clock = std::chrono::steady_clock;

const moonshine::MoonshineSession& moonshine_session(zelcor_session* s) {
  return static_cast<const moonshine::MoonshineSession&>(*s);
}

const moonshine::MoonshineModel& moonshine_model(zelcor_model* m) {
  return static_cast<const moonshine::MoonshineModel&>(*m);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> layer_names(const char* prefix, int layers) {
  std::vector<std::string> names;
  for (int l = 0; l < layers; ++l)
    for (const char* kind : {"key", "value"})
      names.push_back(std::string(prefix) + kind + "_" + std::to_string(l));
  return names;
}

std::vector<const char*> c_names(const std::vector<std::string>& names) {
  std::vector<const char*> out;
  for (const std::string& n : names) out.push_back(n.c_str());
  return out;
}

}  // namespace

OursRunner::OursRunner(const std::string& path, int threads)
    : EngineSession(path, threads, {0, 0, {ZELCOR_ERR_OUTPUT_TRUNCATED, ZELCOR_ERR_REPETITION}}) {}

const std::vector<float>& OursRunner::encoded() const { return moonshine_session(session()).encoded; }

RunSplit OursRunner::split() const {
  return {encode_ms(), decode_ms(), moonshine_session(session()).cache.n_past};
}

std::string OursRunner::text_of(const std::vector<int32_t>& ids) const {
  std::string text = moonshine_model(model()).vocab.decode(ids.data(), static_cast<int64_t>(ids.size()));
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

int32_t OursRunner::decoder_layers() const { return moonshine_model(model()).hp.dec_n_layers; }
int32_t OursRunner::start_token() const { return moonshine_model(model()).hp.decoder_start_token_id; }
int32_t OursRunner::end_token() const { return moonshine_model(model()).hp.eos_token_id; }
int32_t OursRunner::positions() const { return moonshine_model(model()).hp.max_position_embeddings; }

OrtRunner::OrtRunner(Ort::Env& env, const std::string& base, const std::string& suffix, int threads,
                     int layers, int32_t start, int32_t end, int32_t positions)
    : encoder_(ort_session(env, base + "-encoder" + suffix, threads, false)),
      cross_(ort_session(env, base + "-cross" + suffix, threads, false)),
      step_(ort_session(env, base + "-step" + suffix, threads)),
      cross_names_(layer_names("cross_", layers)),
      past_names_(layer_names("past_", layers)),
      present_names_(layer_names("present_", layers)),
      layers_(layers),
      start_(start),
      end_(end),
      positions_(positions) {}

double OrtRunner::run(const std::vector<float>& audio, bool keep_encoded) {
  input_ = audio;
  const int64_t shape[] = {1, static_cast<int64_t>(input_.size())};
  Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value in = Ort::Value::CreateTensor<float>(info, input_.data(), input_.size(), shape, 2);
  const char* in_name = "audio";
  const char* out_name = "encoded";
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_ms();
  std::vector<Ort::Value> encoded = encoder_->Run(Ort::RunOptions{nullptr}, &in_name, &in, 1, &out_name, 1);
  split_.encode_ms = ms_since(start);
  const auto decode_start = Clock::now();
  const char* encoded_name = "encoded";
  const std::vector<const char*> cross_names = c_names(cross_names_);
  std::vector<Ort::Value> cross = cross_->Run(Ort::RunOptions{nullptr}, &encoded_name, &encoded[0], 1,
                                              cross_names.data(), cross_names.size());
  decode(cross);
  split_.decode_ms = ms_since(decode_start);
  cpu_ms_ = thread_cpu_ms() - cpu_start;
  const double ms = ms_since(start);
  if (keep_encoded) {
    const float* e = encoded[0].GetTensorData<float>();
    encoded_.assign(e, e + encoded[0].GetTensorTypeAndShapeInfo().GetElementCount());
  }
  return ms;
}

void OrtRunner::decode(std::vector<Ort::Value>& cross) {
  Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The empty self-attention cache of the first position: [1, H, 0, hd].
  const std::vector<int64_t> cross_shape = cross[0].GetTensorTypeAndShapeInfo().GetShape();
  const int64_t empty_shape[] = {1, cross_shape[1], 0, cross_shape[3]};
  float none = 0;
  std::vector<Ort::Value> past;
  for (int i = 0; i < 2 * layers_; ++i)
    past.push_back(Ort::Value::CreateTensor<float>(info, &none, 0, empty_shape, 4));
  std::vector<const char*> in_names = {"token", "position"};
  for (const std::string& n : past_names_) in_names.push_back(n.c_str());
  for (const std::string& n : cross_names_) in_names.push_back(n.c_str());
  std::vector<const char*> out_names = {"logits", "next"};
  for (const std::string& n : present_names_) out_names.push_back(n.c_str());
  int64_t token = start_;
  int64_t position = 0;
  const int64_t token_shape[] = {1, 1};
  const int64_t position_shape[] = {1};
  tokens_.clear();
  bool ended = false, repeated = false;
  for (; position < positions_; ++position) {
    std::vector<Ort::Value> in;
    in.push_back(Ort::Value::CreateTensor<int64_t>(info, &token, 1, token_shape, 2));
    in.push_back(Ort::Value::CreateTensor<int64_t>(info, &position, 1, position_shape, 1));
    for (Ort::Value& v : past) in.push_back(std::move(v));
    for (Ort::Value& v : cross) {
      const Ort::TensorTypeAndShapeInfo t = v.GetTensorTypeAndShapeInfo();
      const std::vector<int64_t> dims = t.GetShape();
      in.push_back(Ort::Value::CreateTensor<float>(info, v.GetTensorMutableData<float>(), t.GetElementCount(),
                                                   dims.data(), dims.size()));
    }
    std::vector<Ort::Value> out = step_->Run(Ort::RunOptions{nullptr}, in_names.data(), in.data(), in.size(),
                                             out_names.data(), out_names.size());
    int32_t next = 0;
    if (position == 0) {
      const float* logits = out[0].GetTensorData<float>();
      next = best_token_from(
          std::span<const float>(logits, out[0].GetTensorTypeAndShapeInfo().GetElementCount()), 1);
    } else {
      next = static_cast<int32_t>(*out[1].GetTensorData<int64_t>());
    }
    past.clear();
    for (size_t i = 2; i < out.size(); ++i) past.push_back(std::move(out[i]));
    if (next == end_) {
      ended = true;
      ++position;
      break;
    }
    tokens_.push_back(next);
    token = next;
    if (position > 0 && repetition_guard_stop(tokens_, "onnxruntime decode", ZELCOR_LOG_DEBUG)) {
      repeated = true;
      ++position;
      break;
    }
  }
  if (!ended && !repeated) repetition_guard_trim(tokens_, "onnxruntime decode", ZELCOR_LOG_DEBUG);
  split_.positions = static_cast<int>(position);
}

}  // namespace zelcor::bench
