#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine_session.h"
#include "ort_peer.h"

namespace zelcor::bench {

// Whether a SenseVoice tensor is a product matrix: the attention and feed-forward matrices of every
// layer and the CTC head.
bool sensevoice_product_matrix(const char* name);

// A SenseVoice model of ours on the CPU with one session computing with `threads` threads; its runs
// ask for no language and text normalisation (the query rows lang_auto and withitn).
class OursRunner : public EngineSession {
 public:
  using EngineSession::EngineSession;

  // Of the last run: the stacked features after CMVN [rows, width] (frame-major), the width, the CTC
  // class ids emitted, and each row of log-probabilities less its mean (the logits less theirs).
  const std::vector<float>& mel() const;
  int mel_bands() const;
  std::vector<int32_t> emitted_ids() const;
  const std::vector<float>& encoded() const;

 private:
  mutable std::vector<float> centred_;
};

// The same model as an ONNX graph on onnxruntime: x [1, rows, width], x_length, language (lang_auto)
// and text_norm (withitn) -> log_probs [1, rows + 4, classes]; the blank is class 0.
class OrtRunner : public OrtPeer {
 public:
  using OrtPeer::OrtPeer;
  // Runs on the features [rows, width], frame-major; returns the milliseconds of the Run. Keeps the
  // log-probabilities and their centred rows when asked to.
  double run(const std::vector<float>& features, int width, bool keep_outputs);
  const std::vector<float>& encoded() const { return centred_; }
  int32_t blank() const { return 0; }

 private:
  std::vector<float> input_;
  std::vector<float> centred_;
};

}  // namespace zelcor::bench
