#pragma once

#include <onnxruntime_cxx_api.h>

#include <memory>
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
class OrtRunner {
 public:
  OrtRunner(Ort::Env& env, const std::string& path, int threads);
  // Runs on mel [bands, frames], band-major; returns the milliseconds of the Run. Keeps the encoder
  // output and the log-probabilities [frames', classes] when asked to.
  double run(const std::vector<float>& mel, int bands, bool keep_outputs);
  // The calling thread's processor time of the last Run.
  double cpu_ms() const { return cpu_ms_; }
  const std::vector<float>& encoded() const { return encoded_; }
  const std::vector<float>& log_probs() const { return log_probs_; }
  int classes() const { return classes_; }

 private:
  std::unique_ptr<Ort::Session> session_;
  std::vector<float> input_;
  std::vector<float> encoded_;
  std::vector<float> log_probs_;
  int classes_ = 0;
  double cpu_ms_ = 0;
};

}  // namespace zelcor::bench
