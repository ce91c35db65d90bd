#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enc_dec_engine_session.h"
#include "models/canary/canary_model.h"

namespace zelcor::bench {

// What our engine's canary architecture gives EncDecEngineSession: the prompt of the "canary" format
// (start of transcript, source, task, target, punctuation) for an English transcription with
// punctuation.
struct CanaryRules {
  using Model = canary::CanaryModel;
  using Session = canary::CanarySession;
  static constexpr size_t kPromptTokens = 5;
  static std::vector<int32_t> prompt(const Model& m);
  static int32_t eos(const Model& m) { return m.eos; }
  static std::string text(const Model& m, const std::vector<int32_t>& tokens);
};

using OursRunner = EncDecEngineSession<CanaryRules>;

// The same model on onnxruntime: the encoder graph "<encoder>", then "<base>-cross-kv.onnx" once per
// run and "<base>-decoder.onnx" for the prompt and for each token after the first, its K/V cache
// carried from Run to Run as the graph's present_k/present_v outputs (past_k/past_v inputs). The
// greedy loop is our engine's: the prompt's best token, then one token per step on the last until
// end-of-text or `max_new` tokens.
class OrtCanaryRunner : public EncDecRunTimes {
 public:
  OrtCanaryRunner(Ort::Env& env, const std::string& encoder, const std::string& base, int threads,
                  std::vector<int32_t> prompt, int32_t eos, int max_new);
  // Runs on the features [bands, frames], band-major; returns the milliseconds of the whole run. Keeps
  // the encoder output (as [frames', d_model]) when asked to; the tokens always.
  double run(const std::vector<float>& mel, int bands, bool keep_outputs);
  const std::vector<float>& encoded() const { return encoded_; }
  const std::vector<int32_t>& tokens() const { return tokens_; }

 private:
  void decode(Ort::Value& outputs);

  std::unique_ptr<Ort::Session> encoder_, cross_kv_, decoder_;
  Ort::MemoryInfo info_;
  std::vector<int64_t> prompt_;
  int32_t eos_;
  int max_new_;
  std::vector<float> input_, encoded_;
  std::vector<int32_t> tokens_;
};

}  // namespace zelcor::bench
