#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelcor::bench {

// One token of a greedy TDT decode: its id, encoder frame and duration in frames.
struct TdtEmission {
  int32_t id = 0;
  int32_t frame = 0;
  int32_t duration = 0;
  bool operator==(const TdtEmission&) const = default;
};

// What the greedy loop needs of the head: the token classes (the blank last), the durations and
// the zero-duration steps allowed at one frame (0: no limit); the predictor's layers and width.
struct TdtRules {
  int32_t vocab = 0;
  std::vector<int32_t> durations;
  int32_t max_symbols = 0;
  int32_t pred_layers = 0;
  int32_t pred_hidden = 0;
};

// A Parakeet TDT model on onnxruntime: the encoder graph "<base>.onnx" (or its int8 twin), then the
// decoder graphs beside it, each a session of `threads` intra-op threads. A run is the encoder's Run,
// the joint's encoder projection of every frame (one Run) and our engine's greedy TDT loop driven
// over the predictor graph (one Run at the start, on the blank, and after each emission) and the
// joint graph (one Run per step).
class OrtTdtRunner {
 public:
  OrtTdtRunner(Ort::Env& env, const std::string& encoder, const std::string& base, int threads,
               TdtRules rules);
  // Runs on the features [bands, frames], band-major; returns the milliseconds of the whole run. Keeps
  // the encoder output (as [frames', d_model]) when asked to; the tokens always.
  double run(const std::vector<float>& mel, int bands, bool keep_outputs);
  // Of the last run: the calling thread's processor time, the encoder's and the decoding's time.
  double cpu_ms() const { return cpu_ms_; }
  double encode_ms() const { return encode_ms_; }
  double decode_ms() const { return decode_ms_; }
  const std::vector<float>& encoded() const { return encoded_; }
  const std::vector<TdtEmission>& tokens() const { return tokens_; }

 private:
  // The loop over the projected frames enc_proj [frames, joint].
  void decode(const float* enc_proj, int32_t frames, int32_t joint);
  void predict(int32_t token);
  const float* joint(const float* enc_row, int32_t width);

  TdtRules rules_;
  std::unique_ptr<Ort::Session> encoder_, joint_enc_, predictor_, joint_;
  Ort::MemoryInfo info_;
  std::vector<float> input_, encoded_;
  int64_t target_ = 0;
  std::vector<float> h_, c_, h_next_, c_next_, pred_, logits_;
  std::vector<TdtEmission> tokens_;
  double cpu_ms_ = 0, encode_ms_ = 0, decode_ms_ = 0;
};

}  // namespace zelcor::bench
