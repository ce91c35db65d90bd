#pragma once

#include <cstdint>
#include <vector>

// Double-precision references of the encoder blocks, written as plain loops over the
// definitions. Arrays are in ggml order (first dimension fastest), as the builders see them.
namespace zelcor::blocks_test::ref {

using Vec = std::vector<double>;

// Grouped 2-D convolution of one image x [W, H, C_in] with kernel [KW, KH, C_in / groups, C_out];
// `before` and `after` zero frames are padded on both axes; result [OW, OH, C_out].
Vec conv2d(const Vec& x, int64_t w, int64_t h, int64_t c_in, const Vec& kernel, int64_t kw, int64_t kh,
           int64_t c_out, int64_t groups, int64_t stride, int64_t before, int64_t after, int64_t* ow,
           int64_t* oh);

// y = W x + b for each of n rows of x (width in); W is [in, out]; b may be empty.
Vec linear(const Vec& x, int64_t n, int64_t in, const Vec& w, int64_t out, const Vec& b);

// Layer norm (epsilon 1e-5) of each row of `width`, times weight, plus bias (either may be empty).
Vec norm_affine(const Vec& x, int64_t width, const Vec& weight, const Vec& bias);

struct ConvModule {
  Vec pw1_w, pw1_b, dw_w, dw_b, pw2_w, pw2_b, bn_scale, bn_shift, ln_w, ln_b;
  int64_t kernel = 0;
  int64_t left = 0, right = 0;  // already resolved
  bool layer_norm = false;
};

// Convolution module of one sequence x [C, T]; `cache` holds `left` earlier frames [left, C]
// (empty: zeros); `time_mask` [T] or empty. Fills `cache_out` ([left, C]) when given.
Vec conv_module(const Vec& x, int64_t c, int64_t t, const ConvModule& m, const Vec& cache,
                const Vec& time_mask, Vec* cache_out);

struct Subsampling {
  Vec conv0_w, conv0_b, conv2_w, conv2_b, conv3_w, conv3_b, conv5_w, conv5_b, conv6_w, conv6_b, out_w, out_b;
  int64_t channels = 0, d_model = 0;
  bool causal = false;
};

// Subsampling of one mel sequence [T, n_mels]; per-stage valid masks (each [T_s], or empty).
// Result [d_model, T'].
Vec subsampling(const Vec& mel, int64_t t, int64_t n_mels, const Subsampling& s,
                const std::vector<Vec>& masks, int64_t* t_out);

struct Attention {
  Vec q_w, q_b, k_w, k_b, v_w, v_b, out_w, out_b, pos_w, pos_bias_u, pos_bias_v;
  int64_t d_model = 0, n_heads = 0;
  int64_t context_left = -1, context_right = -1;  // both >= 0: limited context
};

// Relative-position attention of one sequence: queries xq [d, T_q], keys and values from
// xkv [d, T_kv] (the query i sits at key position T_kv - T_q + i), position rows pos [d, P];
// additive mask [T_kv, T_q] or empty. Result [d, T_q].
Vec rel_pos_attention(const Vec& xq, int64_t t_q, const Vec& xkv, int64_t t_kv, const Vec& pos, int64_t p,
                      const Attention& a, const Vec& mask);

}  // namespace zelcor::blocks_test::ref
