#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "models/moonshine_streaming/moonshine_streaming_hparams.h"
#include "stream_run.h"

namespace zelcor::bench {

// The same model as the five ONNX graphs of a Moonshine streaming folder (make_models.py) on
// onnxruntime, driven as a live stream under our stream's rules: every chunk runs the frontend; once
// frames have the look-ahead of the encoder's right windows they are encoded with 16 frames of left
// context a decoder layer (the app's window), adapted at their positions and their cross-attention
// keys and values appended; every decode interval of newly finished frames, and at the end over every
// frame, the decoder runs greedily from the start token (stream_decode_rules.h) over all of them.
// With `int8` the encoder, cross_kv and decoder_kv graphs are onnxruntime's int8 ones.
class OrtStream {
 public:
  OrtStream(Ort::Env& env, const std::string& folder, bool int8, int threads,
            const moonshine_streaming::MoonshineStreamingHParams& hp);
  ~OrtStream();
  StreamRun run(const std::vector<float>& audio, size_t chunk, bool keep_keys);

 private:
  struct State;
  void frontend(State& s, const float* samples, size_t n) const;
  void flush(State& s, int64_t first, int64_t end) const;
  std::vector<int32_t> decode(const State& s) const;

  std::unique_ptr<Ort::Session> frontend_, encoder_, adapter_, cross_kv_, decoder_kv_;
  moonshine_streaming::MoonshineStreamingHParams hp_;
  int64_t left_context_ = 0;  // encoder frames
  int64_t right_ = 0;         // look-ahead frames a frame waits for
  int64_t interval_ = 1;      // newly finished frames between two decodes
};

}  // namespace zelcor::bench
