#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enc_dec_engine_session.h"
#include "models/cohere/cohere_model.h"

namespace zelcor::bench {

// What our engine's cohere_asr architecture gives EncDecEngineSession.
struct CohereRules {
  using Model = cohere::CohereModel;
  using Session = cohere::CohereSession;
  static constexpr size_t kPromptTokens = 10;
  static std::vector<int32_t> prompt(const Model& m);
  static int32_t eos(const Model& m) { return m.vocab.eos_id; }
  static std::string text(const Model& m, const std::vector<int32_t>& tokens);
};

using OursRunner = EncDecEngineSession<CohereRules>;

// The same model on onnxruntime through the graphs the application's ONNX Cohere engine reads: the
// encoder graph "<encoder>" (every decoder layer's cross-attention keys and values) and
// "<base>-decoder.onnx" for the prompt and for each token after the first, its self-attention
// caches of the graph's fixed length carried from Run to Run with the position of the first new
// token. The greedy loop is our engine's: the prompt's best token, then one token per step on the
// last until end-of-text or `max_new` tokens.
class OrtCohereRunner : public EncDecRunTimes {
 public:
  OrtCohereRunner(Ort::Env& env, const std::string& encoder, const std::string& base, int threads,
                  std::vector<int32_t> prompt, int32_t eos, int max_new);
  // Runs on the features [bands, frames], band-major; returns the milliseconds of the whole run. Keeps
  // the projected encoder output (as [frames', width]) when asked to; the tokens always.
  double run(const std::vector<float>& mel, int bands, bool keep_outputs);
  const std::vector<float>& encoded() const { return encoded_; }
  const std::vector<int32_t>& tokens() const { return tokens_; }

 private:
  void decode(Ort::Value& cross_k, Ort::Value& cross_v);

  std::unique_ptr<Ort::Session> encoder_, decoder_;
  Ort::MemoryInfo info_;
  std::vector<int64_t> prompt_;
  int32_t eos_;
  int max_new_;
  std::vector<int64_t> cache_shape_;  // [layers, 1, heads, positions, head_dim]
  std::vector<float> input_, encoded_, empty_cache_;
  std::vector<int32_t> tokens_;
};

}  // namespace zelcor::bench
