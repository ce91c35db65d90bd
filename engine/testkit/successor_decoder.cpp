#include "successor_decoder.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {
namespace {

constexpr double kMaxCosine = 0.75;  // between any two codes
constexpr int kAttemptsPerCode = 10000;
constexpr double kGateMargin = 20.0;  // gate pre-activation of the right unit; the others stay below -20

// `count` unit codes of `width` values whose pairwise cosines stay below kMaxCosine.
std::vector<ref::Vec> spread_codes(int64_t count, int64_t width, uint64_t seed) {
  std::vector<ref::Vec> codes;
  uint64_t draw = seed;
  for (int64_t c = 0; c < count; ++c) {
    bool placed = false;
    for (int attempt = 0; attempt < kAttemptsPerCode && !placed; ++attempt) {
      ref::Vec a = ref::to_double(seeded_values(++draw, static_cast<size_t>(width)));
      double norm = 0;
      for (double e : a) norm += e * e;
      norm = std::sqrt(norm);
      if (norm < 1e-6) continue;
      for (double& e : a) e /= norm;
      placed = std::all_of(codes.begin(), codes.end(), [&](const ref::Vec& b) {
        double dot = 0;
        for (size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
        return dot < kMaxCosine;
      });
      if (placed) codes.push_back(std::move(a));
    }
    if (!placed) throw FixtureError("successor decoder: d_model is too narrow to keep the vocabulary apart");
  }
  return codes;
}

}  // namespace

ref::LmRef successor_lm(const ref::DecoderDims& dims, int64_t vocab, const std::vector<int32_t>& script,
                        bool qk_norm, bool untied_head, uint64_t seed, const ref::DecoderVariant& variant) {
  const int64_t d = dims.d_model, ff = dims.d_ff, hd = dims.hp.head_dim;
  const int64_t q = dims.hp.n_head * hd, kv = dims.hp.n_head_kv * hd;
  if (dims.n_layer < 1 || d < 4 || vocab < 1) throw FixtureError("successor decoder: bad shape");
  std::map<int32_t, int32_t> successor;
  for (size_t i = 0; i + 1 < script.size(); ++i) {
    const auto [at, inserted] = successor.emplace(script[i], script[i + 1]);
    if (!inserted && at->second != script[i + 1]) {
      throw FixtureError("successor decoder: token " + std::to_string(script[i]) + " has two successors");
    }
  }
  for (int32_t t : script) {
    if (t < 0 || t >= vocab) throw FixtureError("successor decoder: token outside the vocabulary");
  }
  if (static_cast<int64_t>(successor.size()) > ff)
    throw FixtureError("successor decoder: d_ff below the script's tokens");

  const std::vector<ref::Vec> codes = spread_codes(vocab, d - 1, seed);
  double max_cosine = -1.0;
  for (size_t i = 0; i < codes.size(); ++i) {
    for (size_t j = i + 1; j < codes.size(); ++j) {
      double dot = 0;
      for (int64_t e = 0; e < d - 1; ++e)
        dot += codes[i][static_cast<size_t>(e)] * codes[j][static_cast<size_t>(e)];
      max_cosine = std::max(max_cosine, dot);
    }
  }
  const double threshold = (1.0 + std::max(max_cosine, 0.0)) / 2.0;
  const double gain = kGateMargin / (1.0 - threshold);
  const double open = gain * (1.0 - threshold);
  const double unit = open / (1.0 + std::exp(-open));  // SiLU of the open gate
  const double c = std::sqrt(static_cast<double>(d - 1));

  ref::LmRef lm;
  lm.vocab = vocab;
  lm.token_embd.resize(static_cast<size_t>(vocab * d));
  for (int64_t t = 0; t < vocab; ++t) {
    for (int64_t e = 0; e < d - 1; ++e)
      lm.token_embd[static_cast<size_t>(t * d + e)] =
          c * codes[static_cast<size_t>(t)][static_cast<size_t>(e)];
    lm.token_embd[static_cast<size_t>(t * d + d - 1)] = 1.0;
  }
  const double down_gain = variant.embedding_multiplier / variant.residual_multiplier / unit;
  uint64_t s = seed * 1000 + 7;
  for (int64_t il = 0; il < dims.n_layer; ++il) {
    ref::DecoderLayerRef l;
    l.attn_norm.assign(static_cast<size_t>(d), 1.0);
    l.ffn_norm.assign(static_cast<size_t>(d), 1.0);
    l.wq = ref::to_double(seeded_values(++s, static_cast<size_t>(d * q), 0.4f));
    l.wk = ref::to_double(seeded_values(++s, static_cast<size_t>(d * kv), 0.4f));
    l.wv = ref::to_double(seeded_values(++s, static_cast<size_t>(d * kv), 0.4f));
    l.wo.assign(static_cast<size_t>(q * d), 0.0);
    if (qk_norm) {
      l.q_norm.assign(static_cast<size_t>(hd), 1.0);
      l.k_norm.assign(static_cast<size_t>(hd), 1.0);
    }
    l.w_down.assign(static_cast<size_t>(ff * d), 0.0);
    if (il > 0) {
      l.w_gate_up = ref::to_double(seeded_values(++s, static_cast<size_t>(d * 2 * ff), 0.4f));
      lm.layers.push_back(std::move(l));
      continue;
    }
    // Unit k: gate = gain (<code_k, code> - threshold), up = 1; closed units have no code.
    l.w_gate_up.assign(static_cast<size_t>(d * 2 * ff), 0.0);
    for (int64_t k = 0; k < ff; ++k) {
      l.w_gate_up[static_cast<size_t>(k * d + d - 1)] = -gain * threshold;
      l.w_gate_up[static_cast<size_t>((ff + k) * d + d - 1)] = 1.0;
    }
    int64_t k = 0;
    for (const auto& [from, to] : successor) {
      for (int64_t e = 0; e < d - 1; ++e) {
        l.w_gate_up[static_cast<size_t>(k * d + e)] =
            gain * codes[static_cast<size_t>(from)][static_cast<size_t>(e)] / c;
      }
      for (int64_t o = 0; o < d; ++o) {
        const double delta =
            lm.token_embd[static_cast<size_t>(to * d + o)] - lm.token_embd[static_cast<size_t>(from * d + o)];
        l.w_down[static_cast<size_t>(o * ff + k)] = delta * down_gain;
      }
      ++k;
    }
    lm.layers.push_back(std::move(l));
  }
  lm.output_norm.assign(static_cast<size_t>(d), 1.0);
  if (untied_head) lm.output = lm.token_embd;
  return lm;
}

}  // namespace zelcor::testkit
