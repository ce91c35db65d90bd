#pragma once

#include <vector>

#include <ggml.h>

#include "models/medasr/medasr_hparams.h"

namespace zelcor::medasr {

// One conformer layer's tensors in file order; the norms have weights only and the layer no biases.
struct MedAsrBlockWeights {
  ggml_tensor* norm_ff1_w = nullptr;
  ggml_tensor* ff1_up_w = nullptr;
  ggml_tensor* ff1_down_w = nullptr;
  ggml_tensor* norm_attn_w = nullptr;
  ggml_tensor* attn_q_w = nullptr;
  ggml_tensor* attn_k_w = nullptr;
  ggml_tensor* attn_v_w = nullptr;
  ggml_tensor* attn_o_w = nullptr;
  ggml_tensor* norm_conv_w = nullptr;
  ggml_tensor* conv_pointwise1_w = nullptr;  // as the matrix [hidden, 2 hidden]
  ggml_tensor* conv_depthwise_w = nullptr;   // [conv_kernel, 1, hidden]
  ggml_tensor* conv_pointwise2_w = nullptr;  // as the matrix [hidden, hidden]
  ggml_tensor* norm_ff2_w = nullptr;
  ggml_tensor* ff2_up_w = nullptr;
  ggml_tensor* ff2_down_w = nullptr;
  ggml_tensor* norm_post_w = nullptr;
};

// The file's tensors, and every layer's batch norm folded into a scale and a shift on the host
// (hidden values each), which runs upload into inputs of their graphs.
struct MedAsrWeights {
  ggml_tensor* mel_filterbank = nullptr;  // [num_mels, n_fft/2 + 1]
  ggml_tensor* window = nullptr;          // [win_length]
  ggml_tensor *dense_0_w = nullptr, *dense_0_b = nullptr;
  ggml_tensor *conv_0_w = nullptr, *conv_0_b = nullptr;
  ggml_tensor *conv_1_w = nullptr, *conv_1_b = nullptr;
  ggml_tensor *dense_1_w = nullptr, *dense_1_b = nullptr;
  std::vector<MedAsrBlockWeights> blocks;
  ggml_tensor* out_norm_w = nullptr;
  ggml_tensor* ctc_proj_w = nullptr;  // as the matrix [hidden, vocab_size]
  ggml_tensor* ctc_proj_b = nullptr;
  std::vector<std::vector<float>> bn_scale;
  std::vector<std::vector<float>> bn_shift;
};

// A layer's raw batch-norm tensors, kept between binding and folding within one load.
struct RawBatchNorm {
  ggml_tensor *weight = nullptr, *bias = nullptr, *running_mean = nullptr, *running_var = nullptr;
};
using RawBnCatalog = std::vector<RawBatchNorm>;

// Binds and checks every tensor (names, types, shapes) in file order, recording the batch norms in
// `catalog`: 0, 1 for a null context, or 4 at the first refusal (logged).
int bind_medasr_weights(ggml_context* ctx, const MedAsrHParams& hp, MedAsrWeights& w, RawBnCatalog& catalog);

// Folds the catalog's batch norms, read back from the loaded weights, into w.bn_scale and w.bn_shift
// and empties the catalog: 0, 1 without layers or width, 4 for a catalog that does not match the
// layers (logged).
int fuse_batch_norm(const MedAsrHParams& hp, MedAsrWeights& w, RawBnCatalog& catalog);

}  // namespace zelcor::medasr
