#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enc_dec_engine_session.h"
#include "models/canary/canary_model.h"

namespace zelcor::bench {

// The prompt of the "canary" format: start of transcript, source, task, target, punctuation.
inline constexpr size_t kCanaryPromptTokens = 5;

// A Canary model of ours (EncDecEngineSession) with the prompt our engine puts before the transcript
// (English, transcription with punctuation), its end-of-text token, and the text of `tokens` as it
// publishes a transcript.
class OursRunner : public EncDecEngineSession<canary::CanaryModel, canary::CanarySession> {
 public:
  OursRunner(const std::string& path, int threads, int tokens);
  std::vector<int32_t> prompt() const;
  int32_t eos() const { return typed_model().eos; }
  std::string text_of(const std::vector<int32_t>& tokens) const;
};

// The same model on onnxruntime: the encoder graph "<encoder>", then "<base>-cross-kv.onnx" once per
// run and "<base>-decoder.onnx" for the prompt and for each token after the first, its K/V cache
// carried from Run to Run as the graph's present_k/present_v outputs (past_k/past_v inputs). The
// greedy loop is our engine's: the prompt's best token, then one token per step on the last until
// end-of-text or `max_new` tokens.
class OrtCanaryRunner {
 public:
  OrtCanaryRunner(Ort::Env& env, const std::string& encoder, const std::string& base, int threads,
                  std::vector<int32_t> prompt, int32_t eos, int max_new);
  // Runs on the features [bands, frames], band-major; returns the milliseconds of the whole run. Keeps
  // the encoder output (as [frames', d_model]) when asked to; the tokens always.
  double run(const std::vector<float>& mel, int bands, bool keep_outputs);
  double cpu_ms() const { return cpu_ms_; }
  double encode_ms() const { return encode_ms_; }
  double decode_ms() const { return decode_ms_; }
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
  double cpu_ms_ = 0, encode_ms_ = 0, decode_ms_ = 0;
};

}  // namespace zelcor::bench
