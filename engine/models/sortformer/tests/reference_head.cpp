#include "reference_head.h"

#include <cmath>

#include "core/blocks/tests/block_reference.h"
#include "testkit/reference_ops.h"

namespace zelcor::sortformer::test {
namespace {

namespace bref = blocks_test::ref;

Vec relu(Vec x) {
  for (double& e : x) e = e > 0.0 ? e : 0.0;
  return x;
}

Vec add(Vec a, const Vec& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

// Columns [head * hd, (head + 1) * hd) of x [H, T].
Vec head_columns(const Vec& x, int64_t h, int64_t t, int64_t head, int64_t hd) {
  Vec out(static_cast<size_t>(t * hd));
  for (int64_t r = 0; r < t; ++r)
    for (int64_t i = 0; i < hd; ++i) out[static_cast<size_t>(r * hd + i)] = x[static_cast<size_t>(r * h + head * hd + i)];
  return out;
}

}  // namespace

Vec reference_transformer_block(const TensorValues& v, const std::string& prefix, int index, const HeadDims& dims,
                                const Vec& x, int64_t t) {
  const int64_t h = dims.hidden, f = dims.d_ff, hd = dims.hidden / dims.n_heads;
  const std::string p = prefix + "tf.blocks." + std::to_string(index) + ".";
  const Vec q = bref::linear(x, t, h, v(p + "attn.q.weight"), h, v(p + "attn.q.bias"));
  const Vec k = bref::linear(x, t, h, v(p + "attn.k.weight"), h, v(p + "attn.k.bias"));
  const Vec val = bref::linear(x, t, h, v(p + "attn.v.weight"), h, v(p + "attn.v.bias"));
  Vec context(static_cast<size_t>(t * h));
  for (int64_t head = 0; head < dims.n_heads; ++head) {
    const Vec c = testkit::ref::attention(head_columns(q, h, t, head, hd), head_columns(k, h, t, head, hd),
                                          head_columns(val, h, t, head, hd), t, t, hd, {},
                                          1.0 / std::sqrt(static_cast<double>(hd)));
    for (int64_t r = 0; r < t; ++r)
      for (int64_t i = 0; i < hd; ++i)
        context[static_cast<size_t>(r * h + head * hd + i)] = c[static_cast<size_t>(r * hd + i)];
  }
  const Vec a = bref::linear(context, t, h, v(p + "attn.out.weight"), h, v(p + "attn.out.bias"));
  const Vec x1 = bref::norm_affine(add(a, x), h, v(p + "norm_1.weight"), v(p + "norm_1.bias"));
  const Vec inner = relu(bref::linear(x1, t, h, v(p + "ff.in.weight"), f, v(p + "ff.in.bias")));
  const Vec ff = bref::linear(inner, t, f, v(p + "ff.out.weight"), h, v(p + "ff.out.bias"));
  return bref::norm_affine(add(ff, x1), h, v(p + "norm_2.weight"), v(p + "norm_2.bias"));
}

Vec reference_head(const TensorValues& v, const std::string& prefix, const HeadDims& dims, const Vec& x, int64_t t) {
  const int64_t d = dims.d_model, h = dims.hidden, s = dims.speakers;
  const std::string p = prefix + "diar.";
  Vec y = bref::linear(x, t, d, v(p + "encoder_proj.weight"), h, v(p + "encoder_proj.bias"));
  for (int b = 0; b < dims.n_blocks; ++b) y = reference_transformer_block(v, prefix, b, dims, y, t);
  y = relu(bref::linear(relu(y), t, h, v(p + "fc1.weight"), h, v(p + "fc1.bias")));
  y = bref::linear(y, t, h, v(p + "single_spk_head.weight"), s, v(p + "single_spk_head.bias"));
  for (double& e : y) e = 1.0 / (1.0 + std::exp(-e));
  return y;
}

}  // namespace zelcor::sortformer::test
