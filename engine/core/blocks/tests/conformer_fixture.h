#pragma once

#include <cstdint>
#include <vector>

#include "block_reference.h"
#include "core/blocks/conformer_params.h"
#include "cpu_graph.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_ops.h"

namespace zelcor::blocks_test {

// Seeded weights of one conformer layer, as graph tensors and as the references' doubles.
struct ConformerFixture {
  static constexpr int64_t kModel = 8, kHeads = 2, kFeedForward = 12, kKernel = 5;

  ConformerWeights w;
  ref::Attention att;
  ref::ConvModule conv;
  ref::Vec ff1_norm_w, ff1_norm_b, ff1_w1, ff1_b1, ff1_w2, ff1_b2, att_norm_w, att_norm_b, conv_norm_w,
      conv_norm_b, ff2_norm_w, ff2_norm_b, ff2_w1, ff2_b1, ff2_w2, ff2_b2, out_norm_w, out_norm_b;

  ConformerFixture(CpuGraph& g, ggml_type matrix_type = GGML_TYPE_F32) {
    const int64_t d = kModel, f = kFeedForward, hd = kModel / kHeads;
    auto add = [&](ggml_tensor** slot, ref::Vec* values, std::vector<int64_t> ne, bool matrix, float scale) {
      int64_t n = 1;
      for (int64_t e : ne) n *= e;
      auto v = testkit::seeded_values(seed_++, static_cast<size_t>(n), scale);
      const ggml_type type = matrix ? matrix_type : GGML_TYPE_F32;
      if (type == GGML_TYPE_F16) v = rounded_to_f16(v);
      *slot = g.tensor(type, ne, v);
      *values = testkit::ref::to_double(v);
    };
    add(&w.ff1_norm_w, &ff1_norm_w, {d}, false, 1.0f);
    add(&w.ff1_norm_b, &ff1_norm_b, {d}, false, 0.2f);
    add(&w.ff1_w1, &ff1_w1, {d, f}, true, 0.4f);
    add(&w.ff1_b1, &ff1_b1, {f}, false, 0.2f);
    add(&w.ff1_w2, &ff1_w2, {f, d}, true, 0.4f);
    add(&w.ff1_b2, &ff1_b2, {d}, false, 0.2f);
    add(&w.att_norm_w, &att_norm_w, {d}, false, 1.0f);
    add(&w.att_norm_b, &att_norm_b, {d}, false, 0.2f);
    add(&w.q_w, &att.q_w, {d, d}, true, 0.5f);
    add(&w.q_b, &att.q_b, {d}, false, 0.2f);
    add(&w.k_w, &att.k_w, {d, d}, true, 0.5f);
    add(&w.k_b, &att.k_b, {d}, false, 0.2f);
    add(&w.v_w, &att.v_w, {d, d}, true, 0.5f);
    add(&w.v_b, &att.v_b, {d}, false, 0.2f);
    add(&w.out_w, &att.out_w, {d, d}, true, 0.5f);
    add(&w.out_b, &att.out_b, {d}, false, 0.2f);
    add(&w.pos_w, &att.pos_w, {d, d}, true, 0.5f);
    add(&w.pos_bias_u, &att.pos_bias_u, {hd, kHeads}, false, 0.3f);
    add(&w.pos_bias_v, &att.pos_bias_v, {hd, kHeads}, false, 0.3f);
    add(&w.conv_norm_w, &conv_norm_w, {d}, false, 1.0f);
    add(&w.conv_norm_b, &conv_norm_b, {d}, false, 0.2f);
    add(&w.pw1_w, &conv.pw1_w, {d, 2 * d}, true, 0.4f);
    add(&w.pw1_b, &conv.pw1_b, {2 * d}, false, 0.2f);
    add(&w.dw_w, &conv.dw_w, {kKernel, d}, true, 0.4f);
    add(&w.dw_b, &conv.dw_b, {d}, false, 0.2f);
    add(&w.pw2_w, &conv.pw2_w, {d, d}, true, 0.4f);
    add(&w.pw2_b, &conv.pw2_b, {d}, false, 0.2f);
    add(&w.bn_scale, &conv.bn_scale, {d}, false, 1.0f);
    add(&w.bn_shift, &conv.bn_shift, {d}, false, 0.2f);
    add(&w.ff2_norm_w, &ff2_norm_w, {d}, false, 1.0f);
    add(&w.ff2_norm_b, &ff2_norm_b, {d}, false, 0.2f);
    add(&w.ff2_w1, &ff2_w1, {d, f}, true, 0.4f);
    add(&w.ff2_b1, &ff2_b1, {f}, false, 0.2f);
    add(&w.ff2_w2, &ff2_w2, {f, d}, true, 0.4f);
    add(&w.ff2_b2, &ff2_b2, {d}, false, 0.2f);
    add(&w.out_norm_w, &out_norm_w, {d}, false, 1.0f);
    add(&w.out_norm_b, &out_norm_b, {d}, false, 0.2f);
    att.d_model = d;
    att.n_heads = kHeads;
    conv.kernel = kKernel;
    conv.left = conv.right = (kKernel - 1) / 2;
  }

  ConformerOptions options() const {
    ConformerOptions o;
    o.d_model = static_cast<int>(kModel);
    o.n_heads = static_cast<int>(kHeads);
    o.conv_kernel = static_cast<int>(kKernel);
    return o;
  }

 private:
  uint64_t seed_ = 300;
};

// One sequence of a [D, T, B] array.
inline ref::Vec sequence(const std::vector<float>& all, int64_t width, int64_t t, int64_t b) {
  return ref::Vec(all.begin() + b * width * t, all.begin() + (b + 1) * width * t);
}

inline std::vector<float> sequence_f(const std::vector<float>& all, int64_t width, int64_t t, int64_t b) {
  return std::vector<float>(all.begin() + b * width * t, all.begin() + (b + 1) * width * t);
}

}  // namespace zelcor::blocks_test
