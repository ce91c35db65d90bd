#include "runners.h"

#include "core/model/model.h"
#include "models/canary/canary_prompt.h"
#include "models/canary/canary_run.h"
#include "ort_peer.h"

namespace zelcor::bench {

std::vector<int32_t> CanaryRules::prompt(const Model& m) {
  canary::CanaryRequest request = canary::canary_request(nullptr);
  if (canary::resolve_canary_languages(m, false, request) != ZELCOR_OK) return {};
  return canary::build_canary_prompt(m, request, {});
}

std::string CanaryRules::text(const Model& m, const std::vector<int32_t>& tokens) {
  return canary::canary_text(m, tokens, false);
}

OrtCanaryRunner::OrtCanaryRunner(Ort::Env& env, const std::string& encoder, const std::string& base,
                                 int threads, std::vector<int32_t> prompt, int32_t eos, int max_new)
    : encoder_(ort_session(env, encoder, threads)),
      cross_kv_(ort_session(env, base + "-cross-kv.onnx", threads)),
      decoder_(ort_session(env, base + "-decoder.onnx", threads)),
      info_(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault)),
      prompt_(prompt.begin(), prompt.end()),
      eos_(eos),
      max_new_(max_new) {}

double OrtCanaryRunner::run(const std::vector<float>& mel, int bands, bool keep_outputs) {
  std::vector<Ort::Value> out;
  const double ms = timed([&] { out = run_mel_encoder(*encoder_, mel, bands, input_, {"outputs"}); },
                          [&] { decode(out[0]); });
  if (keep_outputs) frame_major(out[0], encoded_);
  return ms;
}

void OrtCanaryRunner::decode(Ort::Value& outputs) {
  tokens_.clear();
  const char* cross_in[] = {"outputs"};
  const char* cross_out[] = {"cross_k", "cross_v"};
  auto cross = cross_kv_->Run(Ort::RunOptions{nullptr}, cross_in, &outputs, 1, cross_out, 2);
  std::vector<int64_t> past_shape = cross[0].GetTensorTypeAndShapeInfo().GetShape();  // [L, 1, H, T', hd]
  past_shape[3] = 0;
  float none = 0;
  Ort::Value past_k = Ort::Value::CreateTensor<float>(info_, &none, 0, past_shape.data(), past_shape.size());
  Ort::Value past_v = Ort::Value::CreateTensor<float>(info_, &none, 0, past_shape.data(), past_shape.size());
  const char* names[] = {"tokens", "start", "past_k", "past_v", "cross_k", "cross_v"};
  const char* outs[] = {"logits", "present_k", "present_v"};
  std::vector<int64_t> ids = prompt_;
  int64_t position = 0;
  while (static_cast<int>(tokens_.size()) < max_new_) {
    const int64_t ids_shape[] = {1, static_cast<int64_t>(ids.size())};
    const int64_t start_shape[] = {1};
    Ort::Value in[] = {Ort::Value::CreateTensor<int64_t>(info_, ids.data(), ids.size(), ids_shape, 2),
                       Ort::Value::CreateTensor<int64_t>(info_, &position, 1, start_shape, 1),
                       std::move(past_k),
                       std::move(past_v),
                       std::move(cross[0]),
                       std::move(cross[1])};
    auto step = decoder_->Run(Ort::RunOptions{nullptr}, names, in, 6, outs, 3);
    cross[0] = std::move(in[4]);
    cross[1] = std::move(in[5]);
    const int32_t token = best_token(step[0]);
    if (token == eos_) return;
    tokens_.push_back(token);
    position += static_cast<int64_t>(ids.size());
    ids.assign(1, token);
    past_k = std::move(step[1]);
    past_v = std::move(step[2]);
  }
}

}  // namespace zelcor::bench
