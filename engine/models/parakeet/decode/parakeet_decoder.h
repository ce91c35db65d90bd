#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/parakeet/parakeet_hparams.h"
#include "models/parakeet/parakeet_weights.h"

// The Parakeet heads as host floats, copied once at load, and the record every decoder emits.
namespace zelcor::parakeet {

// One emitted token: its id, the decoder's confidence, its encoder frame and its duration in
// encoder frames (1 for rnnt and ctc).
struct EmittedToken {
  int32_t id = 0;
  float confidence = 0.0f;
  int32_t frame = 0;
  int32_t duration = 0;
};

// The predictor's hidden and cell vectors, one pair of `hidden` floats per layer.
struct LstmState {
  std::vector<std::vector<float>> h, c;
};

// A zero state of `layers` layers of `hidden` values.
LstmState make_lstm_state(int32_t layers, int32_t hidden);

struct LstmLayer {
  std::vector<float> wx, wh;  // 4H rows of H; gate rows input, forget, cell candidate, output
  std::vector<float> bias;    // 4H
};

struct PredictorWeights {
  int32_t hidden = 0;        // H
  int32_t vocab = 0;         // V, the blank last
  std::vector<float> embed;  // V rows of H; row v is the input of token v
  std::vector<LstmLayer> layers;
  // bias + Wx·embed[v] of the first layer for every token v: V rows of 4H, so that a prediction reads one
  // row instead of the first layer's whole Wx.
  std::vector<float> embed_gates;
};

struct JointWeights {
  int32_t d_enc = 0;    // D
  int32_t hidden = 0;   // J
  int32_t outputs = 0;  // N = V + E: the token logits, then the duration logits
  std::string activation;
  std::vector<float> enc_w, enc_b;    // J rows of D, J
  std::vector<float> pred_w, pred_b;  // J rows of H, J
  std::vector<float> out_w, out_b;    // N rows of J, N
};

struct CtcHead {
  int32_t classes = 0;  // C, the blank last
  int32_t d_enc = 0;
  std::vector<float> weight;  // C rows of D
  std::vector<float> bias;    // C
};

struct ParakeetDecoder {
  HeadKind head_kind = HeadKind::Tdt;
  PredictorWeights predictor;  // transducers
  JointWeights joint;          // transducers
  CtcHead ctc;                 // ctc
  std::vector<int32_t> durations;  // tdt, in encoder frames
  int32_t max_symbols = 0;         // per frame; 0 no limit
  int32_t blank = 0;               // V - 1, or C - 1 for ctc
};

// Copies the head of `hp.head_kind` out of the bound weights: 0, or 4 when a tensor cannot be
// read or does not hold its size ("parakeet decoder: <tensor> size <n> != <expected>").
int init_decoder(const ParakeetHParams& hp, const ParakeetWeights& w, ParakeetDecoder& decoder);

}  // namespace zelcor::parakeet
