#include "granite_nar_reference.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "granite_layer_reference.h"
#include "testkit/reference_decoder.h"

namespace zelcor::granite_nar::test {
namespace {

namespace conformer = granite_conformer::reference;
using fixture::GraniteNarFixtureSpec;

Vec values_of(const GraniteNarFixtureSpec& spec, const std::string& name) {
  const std::vector<float> v = fixture::fixture_tensor_values(spec, name);
  return Vec(v.begin(), v.end());
}

conformer::LayerWeights layer_weights(const GraniteNarFixtureSpec& spec, int l) {
  const std::string p = "enc.blocks." + std::to_string(l) + ".";
  auto v = [&](const char* suffix) { return values_of(spec, p + suffix); };
  conformer::LayerWeights w;
  w.norm_ff1_w = v("norm_ff1.weight"), w.norm_ff1_b = v("norm_ff1.bias");
  w.ff1_up_w = v("ff1_up.weight"), w.ff1_up_b = v("ff1_up.bias");
  w.ff1_down_w = v("ff1_down.weight"), w.ff1_down_b = v("ff1_down.bias");
  w.norm_attn_w = v("norm_attn.weight"), w.norm_attn_b = v("norm_attn.bias");
  w.wq = v("attn_q.weight"), w.wkv = v("attn_kv.weight"), w.rel_pos_emb = v("attn_rel_pos_emb.weight");
  w.wo = v("attn_out.weight"), w.bo = v("attn_out.bias");
  w.norm_conv_w = v("norm_conv.weight"), w.norm_conv_b = v("norm_conv.bias");
  w.pw1_w = v("conv_pointwise1.weight"), w.pw1_b = v("conv_pointwise1.bias");
  w.dw_w = v("conv_depthwise.weight");
  conformer::fold_batch_norm(v("conv_bn.weight"), v("conv_bn.bias"), v("conv_bn.running_mean"),
                             v("conv_bn.running_var"), w);
  w.pw2_w = v("conv_pointwise2.weight"), w.pw2_b = v("conv_pointwise2.bias");
  w.norm_ff2_w = v("norm_ff2.weight"), w.norm_ff2_b = v("norm_ff2.bias");
  w.ff2_up_w = v("ff2_up.weight"), w.ff2_up_b = v("ff2_up.bias");
  w.ff2_down_w = v("ff2_down.weight"), w.ff2_down_b = v("ff2_down.bias");
  w.norm_out_w = v("norm_post.weight"), w.norm_out_b = v("norm_post.bias");
  return w;
}

Vec softmax(Vec x) {
  const double top = *std::max_element(x.begin(), x.end());
  double sum = 0;
  for (double& e : x) sum += (e = std::exp(e - top));
  for (double& e : x) e /= sum;
  return x;
}

Vec norm_eps(const Vec& x, const Vec& w, const Vec& b, double eps) {
  double mean = 0, var = 0;
  for (double e : x) mean += e;
  mean /= static_cast<double>(x.size());
  for (double e : x) var += (e - mean) * (e - mean);
  var /= static_cast<double>(x.size());
  Vec y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - mean) / std::sqrt(var + eps) * w[i] + b[i];
  return y;
}

double gelu_tanh(double x) {
  return 0.5 * x * (1.0 + std::tanh(std::sqrt(2.0 / std::numbers::pi) * (x + 0.044715 * x * x * x)));
}

double silu(double x) { return x / (1.0 + std::exp(-x)); }

void add_into(Vec& x, const Vec& y) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

}  // namespace

EncoderRef reference_encoder(const GraniteNarFixtureSpec& spec, const std::vector<float>& features, int64_t T) {
  const conformer::Dims dims{static_cast<int>(spec.hidden),
                             static_cast<int>(spec.n_heads),
                             static_cast<int>(spec.head_dim),
                             static_cast<int>(spec.hidden * spec.feedforward_mult),
                             static_cast<int>(spec.hidden * spec.conv_expansion),
                             static_cast<int>(spec.conv_kernel_size),
                             static_cast<int>(spec.context_size),
                             static_cast<int>(spec.max_pos_emb)};
  const Vec in_w = values_of(spec, "enc.input_linear.weight"), in_b = values_of(spec, "enc.input_linear.bias");
  const Vec ctc_w = values_of(spec, "enc.ctc_proj.weight"), ctc_b = values_of(spec, "enc.ctc_proj.bias");
  const Vec by_w = values_of(spec, "enc.ctc_bypass.weight"), by_b = values_of(spec, "enc.ctc_bypass.bias");
  const Vec bpe_w = values_of(spec, "enc.ctc_bpe.weight"), bpe_b = values_of(spec, "enc.ctc_bpe.bias");
  const int L = static_cast<int>(spec.n_layers);
  const std::vector<int32_t> indices = spec.layer_indices.value_or(std::vector<int32_t>{-1});
  Rows x;
  for (int64_t f = 0; f < T; ++f)
    x.push_back(conformer::affine(in_w, in_b,
                                  Vec(features.begin() + f * spec.input_dim, features.begin() + (f + 1) * spec.input_dim)));
  EncoderRef out;
  std::vector<Rows> captured(indices.size());
  for (int l = 0; l < L; ++l) {
    x = conformer::layer(x, T, false, layer_weights(spec, l), dims).out;
    if (l == L / 2 - 1) {
      for (Vec& frame : x) {
        const Vec p = softmax(conformer::affine(ctc_w, ctc_b, frame));
        out.blank_probs.push_back(p[0]);
        add_into(frame, conformer::affine(by_w, by_b, p));
      }
    }
    for (size_t i = 0; i < indices.size(); ++i) {
      const int32_t index = indices[i];
      const int layer = index >= 1 ? index - 1 : index < 0 ? index + L : 0;
      if (layer == l) captured[i] = x;
    }
  }
  for (int64_t f = 0; f < T; ++f) {
    Vec row;
    for (const Rows& c : captured) row.insert(row.end(), c[f].begin(), c[f].end());
    out.captures.push_back(row);
    out.bpe_logits.push_back(conformer::affine(bpe_w, bpe_b, x[f]));
  }
  return out;
}

Rows reference_projector(const GraniteNarFixtureSpec& spec, const Rows& captures) {
  const int64_t T = static_cast<int64_t>(captures.size());
  const int64_t p = spec.prj_hidden, e = spec.hidden, b = spec.block_size, r = spec.downsample_rate, q = b / r;
  const int64_t heads = spec.prj_n_heads, d = p / heads;
  const double eps = spec.layernorm_eps;
  const Vec proj_w = values_of(spec, "prj.layer_projector.weight"), proj_b = values_of(spec, "prj.layer_projector.bias");
  const Vec query = values_of(spec, "prj.query"), positions = values_of(spec, "prj.window_positions");
  const int64_t n_w = (T + b - 1) / b;
  Rows h(static_cast<size_t>(n_w * b), Vec(static_cast<size_t>(p), 0.0));
  for (int64_t t = 0; t < T; ++t) {
    Vec normed;
    for (uint32_t j = 0; j < spec.prj_num_encoder_layers; ++j) {
      const std::string n = "prj.layer_norms." + std::to_string(j) + ".";
      const Vec slice(captures[t].begin() + j * e, captures[t].begin() + (j + 1) * e);
      const Vec s = norm_eps(slice, values_of(spec, n + "weight"), values_of(spec, n + "bias"), eps);
      normed.insert(normed.end(), s.begin(), s.end());
    }
    h[t] = conformer::affine(proj_w, proj_b, normed);
    for (double& v : h[t]) v = gelu_tanh(v);
  }
  Rows out;
  for (int64_t w = 0; w < n_w; ++w) {
    Rows kv, qs;
    for (int64_t i = 0; i < b; ++i) {
      Vec row = h[w * b + i];
      for (int64_t c = 0; c < p; ++c) row[c] += positions[i * p + c];
      kv.push_back(row);
    }
    for (int64_t i = 0; i < q; ++i) {
      Vec row(static_cast<size_t>(p), 0.0);
      for (int64_t k = 0; k < r; ++k) add_into(row, h[w * b + i * r + k]);
      for (int64_t c = 0; c < p; ++c) row[c] = row[c] / static_cast<double>(r) + query[i * p + c];
      qs.push_back(row);
    }
    for (uint32_t l = 0; l < spec.prj_n_layers; ++l) {
      const std::string n = "prj.blocks." + std::to_string(l) + ".";
      auto v = [&](const char* s) { return values_of(spec, n + s); };
      const Vec kw = v("cross_attn_k.weight"), kb = v("cross_attn_k.bias"), vw = v("cross_attn_v.weight"),
                vb = v("cross_attn_v.bias");
      Rows keys, vals;
      for (const Vec& f : kv) {
        keys.push_back(conformer::affine(kw, kb, f));
        vals.push_back(conformer::affine(vw, vb, f));
      }
      for (Vec& query_row : qs) {
        const Vec qh = conformer::affine(v("cross_attn_q.weight"), v("cross_attn_q.bias"),
                                         norm_eps(query_row, v("norm_attn.weight"), v("norm_attn.bias"), eps));
        Vec attn(static_cast<size_t>(p), 0.0);
        for (int64_t head = 0; head < heads; ++head) {
          Vec scores;
          for (const Vec& key : keys) {
            double s = 0;
            for (int64_t c = 0; c < d; ++c) s += key[head * d + c] * qh[head * d + c];
            scores.push_back(s / std::sqrt(static_cast<double>(d)));
          }
          const Vec probs = softmax(scores);
          for (size_t k = 0; k < vals.size(); ++k)
            for (int64_t c = 0; c < d; ++c) attn[head * d + c] += probs[k] * vals[k][head * d + c];
        }
        add_into(query_row, conformer::affine(v("cross_attn_o.weight"), v("cross_attn_o.bias"), attn));
        Vec mid = conformer::affine(v("ffn_fc1.weight"), v("ffn_fc1.bias"),
                                    norm_eps(query_row, v("norm_ffn.weight"), v("norm_ffn.bias"), eps));
        for (double& m : mid) m = silu(m);
        add_into(query_row, conformer::affine(v("ffn_fc2.weight"), v("ffn_fc2.bias"), mid));
      }
    }
    for (const Vec& query_row : qs)
      out.push_back(conformer::affine(
          values_of(spec, "prj.out_linear.weight"), values_of(spec, "prj.out_linear.bias"),
          norm_eps(query_row, values_of(spec, "prj.out_norm.weight"), values_of(spec, "prj.out_norm.bias"), eps)));
  }
  return out;
}

Rows reference_slot_logits(const GraniteNarFixtureSpec& spec, const testkit::ref::LmRef& lm, const Rows& audio,
                           const std::vector<int32_t>& slots) {
  Rows rows = audio;
  const Rows text = testkit::ref::embed_tokens(lm, spec.dec, slots);
  rows.insert(rows.end(), text.begin(), text.end());
  testkit::ref::DecoderVariant variant;
  variant.causal = false;
  variant.attention_scale = spec.attention_multiplier;
  variant.residual_multiplier = spec.residual_multiplier;
  variant.embedding_multiplier = spec.embedding_multiplier;
  variant.logits_scaling = spec.logits_scaling;
  Rows logits = testkit::ref::lm_logits(lm, spec.dec, rows, variant);
  return Rows(logits.end() - static_cast<std::ptrdiff_t>(slots.size()), logits.end());
}

double worst_error(const std::vector<float>& got, const Rows& want) {
  size_t n = 0;
  for (const Vec& row : want) n += row.size();
  if (want.empty() || got.size() != n) return INFINITY;
  double worst = 0;
  size_t i = 0;
  for (const Vec& row : want)
    for (double w : row) {
      worst = std::max(worst, std::abs(got[i] - w) / std::max(1.0, std::abs(w)));
      ++i;
    }
  return worst;
}

LoadedNar::LoadedNar(const fixture::GraniteNarFixtureSpec& spec)
    : file(fixture::make_granite_nar_fixture(spec)), loaded(file.gguf) {}

zelcor_status nar_load_status(const fixture::GraniteNarFixtureSpec& spec) {
  return testkit::load_status_of(fixture::make_granite_nar_fixture(spec).gguf);
}

}  // namespace zelcor::granite_nar::test
