#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/blocks/conformer_params.h"
#include "core/blocks/conv_subsampling.h"
#include "core/weights/batch_norm_fold.h"
#include "core/weights/conv_pw_promotion.h"
#include "core/weights/tensor_table.h"

// The tensors of a FastConformer encoder file: the subsampling "enc.pre_encode.*" and the
// conformer blocks "enc.blocks.%d.*".
namespace zelcor {

// The sizes and switches that fix the encoder's tensors.
struct FastConformerDims {
  int64_t n_layers = 0;
  int64_t d_model = 0;
  int64_t n_heads = 1;
  int64_t d_ff = 0;
  int64_t conv_kernel = 0;
  int64_t subsampling_channels = 0;  // C
  int64_t pre_encode_width = 0;      // row width of "enc.pre_encode.out.weight": C x frequency bins
  bool biases = true;                // the blocks' linear and convolution biases are in the file
  // The convolution module normalises with a batch norm (weight, bias, running mean and variance);
  // otherwise with a layer norm whose weight and bias are "conv.bn.weight" and "conv.bn.bias".
  bool batch_norm = true;
  // Begins every tensor name: the encoder of a network stored inside another model's file.
  std::string name_prefix;
};

// One conformer block: the file's tensors in the layer's slots (the pointwise kernels as stored,
// [1, D, 2D] and [1, D, D]; bn_scale and bn_shift filled by the batch-norm folding), plus the raw
// batch norm.
struct FastConformerBlock {
  ConformerWeights layer;
  ggml_tensor *bn_weight = nullptr, *bn_bias = nullptr, *bn_mean = nullptr, *bn_var = nullptr;
};

struct FastConformerWeights {
  SubsamplingWeights pre_encode;
  std::vector<FastConformerBlock> enc_blocks;
};

// The "enc.pre_encode.*" entries: five 3 x 3 convolutions (types F32 or F16) with F32 biases of C,
// and the output projection (any matrix type) of pre_encode_width to D.
std::vector<TensorEntry> fastconformer_pre_encode_entries(const FastConformerDims& dims, SubsamplingWeights& s);

// The "enc.blocks.<index>.*" entries of one block, in the file's order.
std::vector<TensorEntry> fastconformer_block_entries(const FastConformerDims& dims, int index, FastConformerBlock& b);

// Binds and checks the subsampling and every block (names, types, shapes): 0, or 4 at the first
// refusal (logged with `caller`).
int bind_fastconformer_weights(ggml_context* ctx, const FastConformerDims& dims, FastConformerWeights& w,
                               const char* caller);

// The batch norms of the blocks that have running statistics, folded into each layer's bn_scale and
// bn_shift by fold_batch_norms.
std::vector<BatchNormFold> fastconformer_batch_norms(std::vector<FastConformerBlock>& blocks);

// The two pointwise convolution kernels of each block, in block order, for
// promote_conv_pw_f16_to_f32.
std::vector<ConvPwPromotion> fastconformer_pointwise_kernels(std::vector<FastConformerBlock>& blocks);

// The weights that only the encoder's products read, for alloc_panel_weights: the subsampling's
// output projection and each block's linear ones (feed-forwards, attention projections, position
// projection). The pointwise kernels are reshaped and may be promoted, so they are not among them.
std::vector<ggml_tensor*> fastconformer_product_weights(const FastConformerWeights& w);

// Adds each block's query bias to both position biases (read back, added on the host, uploaded)
// and drops it from the block, so the graph adds it no more; blocks without a query bias or
// position biases are left alone. When d_model is not head_dim x n_heads nothing changes and
// "<caller>: d_model (%lld) != head_dim*n_heads; skipping encoder Q-bias fusion" is logged (error
// level); otherwise, when a block changed, "<caller>: fused Q bias into pos_u/pos_v for %zu encoder
// blocks" (info). Returns the number of blocks changed.
size_t fuse_query_biases(std::vector<FastConformerBlock>& blocks, int64_t d_model, int64_t n_heads,
                         const char* caller);

}  // namespace zelcor
