#include "runners.h"

#include <functional>
#include <numeric>

#include "core/model/model.h"
#include "models/cohere/cohere_prompt.h"
#include "ort_peer.h"

namespace zelcor::bench {

std::vector<int32_t> CohereRules::prompt(const Model& m) {
  std::vector<int32_t> ids;
  std::string missing;
  if (!cohere::cohere_prompt_ids(m.vocab, nullptr, ids, missing)) return {};
  return ids;
}

std::string CohereRules::text(const Model& m, const std::vector<int32_t>& tokens) {
  // As the engine publishes it: the decoded text without one leading space.
  std::string text = m.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

OrtCohereRunner::OrtCohereRunner(Ort::Env& env, const std::string& encoder, const std::string& base, int threads,
                                 std::vector<int32_t> prompt, int32_t eos, int max_new)
    : encoder_(ort_session(env, encoder, threads)),
      decoder_(ort_session(env, base + "-decoder.onnx", threads)),
      info_(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault)),
      prompt_(prompt.begin(), prompt.end()),
      eos_(eos),
      max_new_(max_new),
      cache_shape_(decoder_->GetInputTypeInfo(1).GetTensorTypeAndShapeInfo().GetShape()) {
  const int64_t values = std::accumulate(cache_shape_.begin(), cache_shape_.end(), int64_t{1}, std::multiplies<>());
  empty_cache_.assign(static_cast<size_t>(values), 0.0f);
}

double OrtCohereRunner::run(const std::vector<float>& mel, int bands, bool keep_outputs) {
  std::vector<Ort::Value> out;
  const double ms = timed(
      [&] {
        out = run_mel_encoder(*encoder_, mel, bands, input_, {"n_layer_cross_k", "n_layer_cross_v", "encoder_out"});
      },
      [&] { decode(out[0], out[1]); });
  if (keep_outputs) {
    const float* e = out[2].GetTensorData<float>();  // [1, frames', width]
    encoded_.assign(e, e + out[2].GetTensorTypeAndShapeInfo().GetElementCount());
  }
  return ms;
}

void OrtCohereRunner::decode(Ort::Value& cross_k, Ort::Value& cross_v) {
  tokens_.clear();
  Ort::Value self_k = Ort::Value::CreateTensor<float>(info_, empty_cache_.data(), empty_cache_.size(),
                                                      cache_shape_.data(), cache_shape_.size());
  Ort::Value self_v = Ort::Value::CreateTensor<float>(info_, empty_cache_.data(), empty_cache_.size(),
                                                      cache_shape_.data(), cache_shape_.size());
  const char* names[] = {"tokens", "in_n_layer_self_k_cache", "in_n_layer_self_v_cache", "n_layer_cross_k",
                         "n_layer_cross_v", "offset"};
  const char* outs[] = {"logits", "out_n_layer_self_k_cache", "out_n_layer_self_v_cache"};
  std::vector<int64_t> ids = prompt_;
  int64_t offset = 0;
  while (static_cast<int>(tokens_.size()) < max_new_) {
    const int64_t ids_shape[] = {1, static_cast<int64_t>(ids.size())};
    Ort::Value in[] = {Ort::Value::CreateTensor<int64_t>(info_, ids.data(), ids.size(), ids_shape, 2),
                       std::move(self_k),
                       std::move(self_v),
                       std::move(cross_k),
                       std::move(cross_v),
                       Ort::Value::CreateTensor<int64_t>(info_, &offset, 1, nullptr, 0)};
    auto step = decoder_->Run(Ort::RunOptions{nullptr}, names, in, 6, outs, 3);
    cross_k = std::move(in[3]);
    cross_v = std::move(in[4]);
    const int32_t token = best_token(step[0]);
    if (token == eos_) return;
    tokens_.push_back(token);
    offset += static_cast<int64_t>(ids.size());
    ids.assign(1, token);
    self_k = std::move(step[1]);
    self_v = std::move(step[2]);
  }
}

}  // namespace zelcor::bench
