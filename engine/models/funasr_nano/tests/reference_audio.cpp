#include "reference_audio.h"

#include <cmath>
#include <string>
#include <utility>

#include "testkit/reference_ops.h"
#include "testkit/reference_sanm.h"

namespace zelcor::funasr_nano::test {
namespace {

namespace ref = testkit::ref;
using Vec = ref::Vec;

// Rows of `width` normalised with eps, times the weight, plus the bias.
Vec affine_norm(const Vec& x, int64_t width, double eps, const Vec& w, const Vec& b) {
  Vec y = ref::layer_norm(x, width, eps);
  for (size_t i = 0; i < y.size(); ++i) y[i] = y[i] * w[i % width] + b[i % width];
  return y;
}

Vec relu(Vec x) {
  for (double& v : x) v = v > 0.0 ? v : 0.0;
  return x;
}

Vec add(Vec a, const Vec& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

}  // namespace

ReferenceAudio reference_audio(const fixture::FunAsrNanoFixtureSpec& s, const fixture::FunAsrNanoFixture& fx,
                               const std::vector<double>& features) {
  const auto values = [&fx](const std::string& name) { return ref::to_double(fx.audio.at(name)); };
  const size_t width = s.d_input != 0 ? s.d_input : s.num_mels * s.lfr_m;
  const size_t T = features.size() / width;
  std::vector<Vec> x;
  for (size_t t = 0; t < T; ++t)
    x.emplace_back(features.begin() + static_cast<long>(t * width), features.begin() + static_cast<long>((t + 1) * width));
  ref::add_sanm_positions(x, std::sqrt(static_cast<double>(s.d_model)));
  x = ref::sanm_stack(ref::sanm_stack_ref(values, static_cast<int>(s.n_blocks), static_cast<int>(s.tp_blocks),
                                          static_cast<int>(s.d_model), static_cast<int>(s.n_heads),
                                          static_cast<int>(s.kernel_size)),
                      std::move(x));
  ReferenceAudio out;
  for (const Vec& row : x) out.encoder.insert(out.encoder.end(), row.begin(), row.end());

  const int64_t n = static_cast<int64_t>(T), d = s.d_model, p = s.pre_ffn_dim, l = s.adaptor_heads * s.adaptor_d_head,
                f = s.block_ffn_dim;
  auto linear = [&](const Vec& in, int64_t n_in, int64_t n_out, const std::string& name) {
    return ref::plus(ref::project(values(name + ".weight"), n_out, in, n_in), values(name + ".bias"));
  };
  Vec h = linear(relu(linear(out.encoder, d, p, "adaptor.linear1")), p, l, "adaptor.linear2");
  for (uint32_t i = 0; i < s.adaptor_blocks; ++i) {
    const std::string b = "adaptor.blocks." + std::to_string(i);
    const Vec normed = affine_norm(h, l, 1e-5, values(b + ".norm_attn.weight"), values(b + ".norm_attn.bias"));
    const Vec q = linear(normed, l, l, b + ".attn.q"), k = linear(normed, l, l, b + ".attn.k"),
              v = linear(normed, l, l, b + ".attn.v");
    h = add(h, linear(ref::multi_head(q, k, v, n, n, l, s.adaptor_heads, false), l, l, b + ".attn.out"));
    const Vec m = affine_norm(h, l, 1e-5, values(b + ".norm_ffn.weight"), values(b + ".norm_ffn.bias"));
    h = add(h, linear(relu(linear(m, l, f, b + ".ffn.fc1")), f, l, b + ".ffn.fc2"));
  }
  out.adaptor = std::move(h);
  return out;
}

}  // namespace zelcor::funasr_nano::test
