#pragma once

#include <onnxruntime_cxx_api.h>

#include <string>
#include <vector>

#include "engine_session.h"
#include "ort_peer.h"

namespace zelcor::bench {

// A GigaAM CTC model of ours on the CPU with one session computing with `threads` threads.
class OursRunner : public EngineSession {
 public:
  using EngineSession::EngineSession;

  // Of the last run: the log-mel [bands, frames] (band-major) and the encoder output [frames', d_model].
  const std::vector<float>& mel() const;
  const std::vector<float>& encoded() const;
  int mel_bands() const;
  // The text of CTC class ids as the model's tokenizer decodes them, one leading space dropped.
  std::string text_of(const std::vector<int32_t>& ids) const;
};

// The same model as an ONNX graph on onnxruntime, with `threads` intra-op threads and every graph
// optimisation.
class OrtRunner : public OrtPeer {
 public:
  using OrtPeer::OrtPeer;
  // Runs on mel [bands, frames], band-major; returns the milliseconds of the Run. Keeps the encoder
  // output and the log-probabilities [frames', classes] when asked to.
  double run(const std::vector<float>& mel, int bands, bool keep_outputs);
  const std::vector<float>& encoded() const { return encoded_; }

 private:
  std::vector<float> input_;
  std::vector<float> encoded_;
};

}  // namespace zelcor::bench
