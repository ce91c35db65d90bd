#include "canary_reference.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/blocks/tests/block_reference.h"
#include "fastconformer_reference.h"
#include "testkit/reference_ops.h"

namespace zelcor::canary::test {
namespace {

namespace bref = blocks_test::ref;
namespace tref = testkit::ref;
using Vec = std::vector<double>;
using tref::multi_head;

Vec values(const fixture::CanaryFixtureSpec& spec, const std::string& name) {
  return tref::to_double(fixture::fixture_tensor_values(spec, name));
}

void add_to(Vec& x, const Vec& y) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

}  // namespace

std::vector<double> reference_encoder(const fixture::CanaryFixtureSpec& spec, const std::vector<float>& mel,
                                      int64_t n_frames, int64_t* frames) {
  const conformer_test::TensorValues file = [&spec](const std::string& name) { return values(spec, name); };
  conformer_test::ReferenceDims dims;
  dims.n_layers = spec.enc_n_layers;
  dims.d_model = spec.enc_d_model;
  dims.n_heads = spec.enc_n_heads;
  dims.d_ff = spec.enc_d_ff;
  dims.conv_kernel = spec.conv_kernel;
  dims.channels = spec.subsampling_channels;
  dims.num_mels = spec.num_mels;
  const Vec x = conformer_test::reference_fastconformer(file, dims, mel, n_frames, frames);
  if (!spec.encoder_decoder_proj) return x;
  return bref::linear(x, *frames, spec.enc_d_model, file("enc.proj.weight"), spec.dec_d_model,
                      file("enc.proj.bias"));
}

std::vector<double> reference_decoder(const fixture::CanaryFixtureSpec& spec,
                                      const std::vector<int32_t>& tokens, const std::vector<double>& enc,
                                      int64_t T) {
  const int64_t d = spec.dec_d_model, n = static_cast<int64_t>(tokens.size()), ff = spec.dec_d_ff;
  const Vec emb = values(spec, "dec.embed.token.weight"), pos = values(spec, "dec.embed.pos_enc");
  Vec x(static_cast<size_t>(n * d));
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j)
      x[static_cast<size_t>(i * d + j)] = emb[static_cast<size_t>(tokens[static_cast<size_t>(i)] * d + j)] +
                                          pos[static_cast<size_t>(i * d + j)];
  x = bref::norm_affine(x, d, values(spec, "dec.embed.norm.weight"), values(spec, "dec.embed.norm.bias"));
  for (uint32_t l = 0; l < spec.dec_n_layers; ++l) {
    const std::string p = "dec.layer." + std::to_string(l) + ".";
    auto proj = [&](const Vec& in, int64_t rows, const std::string& name) {
      return bref::linear(in, rows, d, values(spec, p + name + ".weight"), d,
                          values(spec, p + name + ".bias"));
    };
    auto norm = [&](const std::string& name) {
      return bref::norm_affine(x, d, values(spec, p + name + ".weight"), values(spec, p + name + ".bias"));
    };
    Vec h = norm("norm1");
    add_to(x, proj(multi_head(proj(h, n, "self_attn.q"), proj(h, n, "self_attn.k"), proj(h, n, "self_attn.v"),
                              n, n, d, spec.dec_n_heads, true),
                   n, "self_attn.o"));
    h = norm("norm2");
    add_to(x, proj(multi_head(proj(h, n, "cross_attn.q"), proj(enc, T, "cross_attn.k"),
                              proj(enc, T, "cross_attn.v"), n, T, d, spec.dec_n_heads, false),
                   n, "cross_attn.o"));
    h = norm("norm3");
    Vec f = bref::linear(h, n, d, values(spec, p + "ffn.up.weight"), ff, values(spec, p + "ffn.up.bias"));
    for (double& a : f) a = spec.activation == "relu" ? std::max(a, 0.0) : a / (1.0 + std::exp(-a));
    add_to(x,
           bref::linear(f, n, ff, values(spec, p + "ffn.down.weight"), d, values(spec, p + "ffn.down.bias")));
  }
  x = bref::norm_affine(x, d, values(spec, "dec.norm.weight"), values(spec, "dec.norm.bias"));
  return bref::linear(x, n, d, values(spec, "dec.head.weight"), spec.vocab_size,
                      values(spec, "dec.head.bias"));
}

std::vector<int32_t> reference_greedy(const fixture::CanaryFixtureSpec& spec, std::vector<int32_t> prompt,
                                      const std::vector<double>& enc, int64_t T, int32_t max_new) {
  std::vector<int32_t> out;
  const auto V = static_cast<int64_t>(spec.vocab_size);
  while (static_cast<int32_t>(out.size()) < max_new) {
    const Vec logits = reference_decoder(spec, prompt, enc, T);
    const auto last = logits.begin() + (static_cast<int64_t>(prompt.size()) - 1) * V;
    const auto token = static_cast<int32_t>(std::max_element(last, last + V) - last);
    if (token == fixture::kEosId) break;
    out.push_back(token);
    prompt.push_back(token);
  }
  return out;
}

}  // namespace zelcor::canary::test
