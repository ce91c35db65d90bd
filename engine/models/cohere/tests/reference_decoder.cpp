#include "reference_decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/blocks/tests/block_reference.h"
#include "testkit/reference_ops.h"

namespace zelcor::cohere::test {
namespace {

namespace bref = blocks_test::ref;
namespace tref = testkit::ref;
using Vec = std::vector<double>;
using tref::multi_head;

Vec values(const fixture::CohereFixtureSpec& spec, const std::string& name) {
  return tref::to_double(fixture::fixture_tensor_values(spec, name));
}

void add_to(Vec& x, const Vec& y) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

}  // namespace

std::vector<double> reference_decoder(const fixture::CohereFixtureSpec& spec, const std::vector<int32_t>& tokens,
                                      const std::vector<float>& enc, int64_t T,
                                      std::vector<std::vector<double>>* self_keys) {
  const int64_t d = spec.dec_hidden, n = static_cast<int64_t>(tokens.size()), inner = spec.dec_inner;
  const Vec emb = values(spec, "dec.embed.token.weight"), pos = values(spec, "dec.embed.pos_enc");
  Vec x(static_cast<size_t>(n * d));
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j)
      x[static_cast<size_t>(i * d + j)] = emb[static_cast<size_t>(tokens[static_cast<size_t>(i)] * d + j)] +
                                          pos[static_cast<size_t>(i * d + j)];
  x = bref::norm_affine(x, d, values(spec, "dec.embed.norm.weight"), values(spec, "dec.embed.norm.bias"));
  const Vec e = tref::to_double(enc);
  if (self_keys != nullptr) self_keys->clear();
  for (uint32_t l = 0; l < spec.dec_n_layers; ++l) {
    const std::string p = "dec.blocks." + std::to_string(l) + ".";
    auto proj = [&](const Vec& in, int64_t rows, const std::string& name) {
      return bref::linear(in, rows, d, values(spec, p + name + ".weight"), d, values(spec, p + name + ".bias"));
    };
    Vec h = bref::norm_affine(x, d, values(spec, p + "norm_self.weight"), values(spec, p + "norm_self.bias"));
    const Vec k = proj(h, n, "self_attn.k");
    if (self_keys != nullptr) self_keys->push_back(k);
    add_to(x, proj(multi_head(proj(h, n, "self_attn.q"), k, proj(h, n, "self_attn.v"), n, n, d, spec.dec_n_heads, true),
                   n, "self_attn.out"));
    h = bref::norm_affine(x, d, values(spec, p + "norm_cross.weight"), values(spec, p + "norm_cross.bias"));
    add_to(x, proj(multi_head(proj(h, n, "cross_attn.q"), proj(e, T, "cross_attn.k"), proj(e, T, "cross_attn.v"), n,
                              T, d, spec.dec_n_heads, false),
                   n, "cross_attn.out"));
    h = bref::norm_affine(x, d, values(spec, p + "norm_ff.weight"), values(spec, p + "norm_ff.bias"));
    Vec f = bref::linear(h, n, d, values(spec, p + "ff.dense_in.weight"), inner, values(spec, p + "ff.dense_in.bias"));
    for (double& a : f) a = spec.activation == "relu" ? std::max(a, 0.0) : a / (1.0 + std::exp(-a));
    add_to(x, bref::linear(f, n, inner, values(spec, p + "ff.dense_out.weight"), d, values(spec, p + "ff.dense_out.bias")));
  }
  x = bref::norm_affine(x, d, values(spec, "dec.final_norm.weight"), values(spec, "dec.final_norm.bias"));
  return bref::linear(x, n, d, emb, fixture::kVocabSize, values(spec, "head.bias"));
}

}  // namespace zelcor::cohere::test
