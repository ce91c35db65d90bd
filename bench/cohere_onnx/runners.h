#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enc_dec_engine_session.h"
#include "models/cohere/cohere_model.h"

namespace zelcor::bench {

// The prompt our engine puts before an English transcript.
inline constexpr size_t kCoherePromptTokens = 10;

// A Cohere model of ours (EncDecEngineSession) with the prompt of an English transcript, its
// end-of-text token, and the text of `tokens` as it publishes a transcript.
class OursRunner : public EncDecEngineSession<cohere::CohereModel, cohere::CohereSession> {
 public:
  OursRunner(const std::string& path, int threads, int tokens);
  std::vector<int32_t> prompt() const;
  int32_t eos() const { return typed_model().vocab.eos_id; }
  std::string text_of(const std::vector<int32_t>& tokens) const;
};

// The same model on onnxruntime through the graphs the application's ONNX Cohere engine reads: the
// encoder graph "<encoder>" (every decoder layer's cross-attention keys and values) and
// "<base>-decoder.onnx" for the prompt and for each token after the first, its self-attention
// caches of the graph's fixed length carried from Run to Run with the position of the first new
// token. The greedy loop is our engine's: the prompt's best token, then one token per step on the
// last until end-of-text or `max_new` tokens.
class OrtCohereRunner {
 public:
  OrtCohereRunner(Ort::Env& env, const std::string& encoder, const std::string& base, int threads,
                  std::vector<int32_t> prompt, int32_t eos, int max_new);
  // Runs on the features [bands, frames], band-major; returns the milliseconds of the whole run. Keeps
  // the projected encoder output (as [frames', width]) when asked to; the tokens always.
  double run(const std::vector<float>& mel, int bands, bool keep_outputs);
  double cpu_ms() const { return cpu_ms_; }
  double encode_ms() const { return encode_ms_; }
  double decode_ms() const { return decode_ms_; }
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
  double cpu_ms_ = 0, encode_ms_ = 0, decode_ms_ = 0;
};

}  // namespace zelcor::bench
