#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine_session.h"
#include "ort_peer.h"
#include "ort_tdt_runner.h"

namespace zelcor::bench {

// A Parakeet model of ours on the CPU with one session computing with `threads` threads.
class OursRunner : public EngineSession {
 public:
  using EngineSession::EngineSession;

  // Of the last run: the features [bands, frames] (band-major), the encoder output
  // [frames', d_model] and the CTC class ids the head emitted.
  const std::vector<float>& mel() const;
  const std::vector<float>& encoded() const;
  std::vector<int32_t> emitted_ids() const;
  // The tokens with their frames and durations, of a transducer head.
  std::vector<TdtEmission> emissions() const;
  int mel_bands() const;
  // The TDT head's loop rules as the model file gives them.
  TdtRules tdt_rules() const;
};

// The same model as an ONNX graph on onnxruntime: audio_signal [1, bands, frames] and length [1] ->
// outputs [1, d_model, frames'] and log_probs [1, frames', classes]; the blank is the last class.
class OrtRunner : public OrtPeer {
 public:
  using OrtPeer::OrtPeer;
  // Runs on the features [bands, frames], band-major; returns the milliseconds of the Run. Keeps the
  // encoder output (as [frames', d_model]) and the log-probabilities when asked to.
  double run(const std::vector<float>& mel, int bands, bool keep_outputs);
  const std::vector<float>& encoded() const { return encoded_; }
  int32_t blank() const { return classes() - 1; }

 private:
  std::vector<float> input_;
  std::vector<float> encoded_;
};

}  // namespace zelcor::bench
