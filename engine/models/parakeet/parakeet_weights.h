#pragma once

#include <vector>

#include <ggml.h>

#include "core/conformer/fastconformer_weights.h"
#include "models/parakeet/parakeet_hparams.h"

namespace zelcor::parakeet {

struct LstmLayerWeights {
  ggml_tensor *wx = nullptr, *wh = nullptr, *bias = nullptr;  // [Ph, 4Ph], [Ph, 4Ph], [4Ph]
};

// A speaker kernel injected after a conformer layer: two linear maps of D.
struct SpeakerKernelWeights {
  int32_t layer = 0;
  bool background = false;
  ggml_tensor *w0 = nullptr, *b0 = nullptr, *w3 = nullptr, *b3 = nullptr;
};

// The tensors of a Parakeet file: the FastConformer encoder (pre_encode, enc_blocks), then the
// head (CTC, or the predictor and joint of a transducer), the prompt network and the speaker
// kernels when the file has them.
struct ParakeetWeights : FastConformerWeights {
  ggml_tensor *ctc_w = nullptr, *ctc_b = nullptr;  // [1, D, W], [W]
  ggml_tensor* pred_embed = nullptr;               // [Ph, Pv]
  std::vector<LstmLayerWeights> lstm;
  ggml_tensor *joint_enc_w = nullptr, *joint_enc_b = nullptr;
  ggml_tensor *joint_pred_w = nullptr, *joint_pred_b = nullptr;
  ggml_tensor *joint_out_w = nullptr, *joint_out_b = nullptr;
  ggml_tensor *prompt_w0 = nullptr, *prompt_b0 = nullptr, *prompt_w2 = nullptr, *prompt_b2 = nullptr;
  std::vector<SpeakerKernelWeights> speaker_kernels;  // in the order of the listed layers, background after
};

// The encoder's tensor sizes: biases with use_bias, running statistics with the batch norm, and
// the subsampling's output width C x pre_encode_bins.
FastConformerDims parakeet_encoder_dims(const ParakeetHParams& hp);

// Binds and checks every tensor (names, types, shapes) in order and sets hp.ctc_width for a CTC
// head: 0, or 4 at the first refusal (logged).
int bind_parakeet_weights(ggml_context* ctx, ParakeetHParams& hp, ParakeetWeights& w);

}  // namespace zelcor::parakeet
