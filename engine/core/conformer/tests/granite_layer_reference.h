#pragma once

#include <cstdint>
#include <vector>

// The block-attention conformer layer in double precision, written from its description with plain
// loops, for the tests of the layer and of every encoder built from it.
namespace zelcor::granite_conformer::reference {

using Vec = std::vector<double>;
using Frames = std::vector<Vec>;  // [frame][channel]

struct Dims {
  int d = 0, n_heads = 0, head_dim = 0, ff = 0, conv = 0, kernel = 0, block = 0, max_pos = 0;
};

// Matrices in ggml order: out rows of in values. The batch norm comes folded (scale, shift).
struct LayerWeights {
  Vec norm_ff1_w, norm_ff1_b, ff1_up_w, ff1_up_b, ff1_down_w, ff1_down_b;
  Vec norm_attn_w, norm_attn_b, wq, wkv, rel_pos_emb, wo, bo;
  Vec norm_conv_w, norm_conv_b, pw1_w, pw1_b, dw_w, bn_scale, bn_shift, pw2_w, pw2_b;
  Vec norm_ff2_w, norm_ff2_b, ff2_up_w, ff2_up_b, ff2_down_w, ff2_down_b;
  Vec norm_out_w, norm_out_b;
};

struct LayerResult {
  Frames post_conv, out;
};

// y = W x + b (b may be empty) for W of out rows of x.size() values.
Vec affine(const Vec& w, const Vec& b, const Vec& x);
// Layer norm with epsilon 1e-5, times w, plus b.
Vec layer_norm(const Vec& x, const Vec& w, const Vec& b);

// Folds the convolution module's batch norm (epsilon 1e-5) into w.bn_scale and w.bn_shift.
void fold_batch_norm(const Vec& gamma, const Vec& beta, const Vec& mean, const Vec& var, LayerWeights& w);

// One layer over the frames of one utterance; frames from `valid` on are padding (masked as keys and
// zeroed before the depthwise convolution). With `halve` the output has floor(T / 2) frames.
LayerResult layer(const Frames& x, int64_t valid, bool halve, const LayerWeights& w, const Dims& dims);

}  // namespace zelcor::granite_conformer::reference
