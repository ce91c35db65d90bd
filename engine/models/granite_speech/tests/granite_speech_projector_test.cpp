// The query-former projector against a double-precision reference: windows of window_size encoder
// frames with zero padding, window_size / downsample_rate queries per window tiled from the three
// stored ones, post-norm self-attention, cross-attention and GELU layers, then the output linear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "granite_speech_test_support.h"
#include "models/granite_speech/granite_speech_encode.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::granite::test {
namespace {

using fixture::GraniteSpeechFixture;
using fixture::GraniteSpeechFixtureSpec;
using fixture::make_granite_speech_fixture;
using Rows = std::vector<std::vector<double>>;

// y = W x + b for W of out rows of x.size() values.
std::vector<double> project(const std::vector<double>& w, const std::vector<double>& b,
                            const std::vector<double>& x) {
  std::vector<double> y(b.size());
  for (size_t o = 0; o < y.size(); ++o) {
    double s = b[o];
    for (size_t i = 0; i < x.size(); ++i) s += w[o * x.size() + i] * x[i];
    y[o] = s;
  }
  return y;
}

std::vector<double> normed(const std::vector<double>& x, const std::vector<double>& w,
                           const std::vector<double>& b, double eps) {
  double mean = 0, var = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  for (double v : x) var += (v - mean) * (v - mean);
  var /= static_cast<double>(x.size());
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - mean) / std::sqrt(var + eps) * w[i] + b[i];
  return y;
}

// Unmasked multi-head attention of the query rows over the key and value rows.
Rows attention(const Rows& q, const Rows& k, const Rows& v, int heads) {
  const size_t width = q[0].size(), d = width / static_cast<size_t>(heads);
  Rows out(q.size(), std::vector<double>(width, 0.0));
  for (size_t i = 0; i < q.size(); ++i)
    for (size_t h = 0; h < static_cast<size_t>(heads); ++h) {
      std::vector<double> score(k.size());
      for (size_t j = 0; j < k.size(); ++j) {
        double dot = 0;
        for (size_t e = 0; e < d; ++e) dot += q[i][h * d + e] * k[j][h * d + e];
        score[j] = dot / std::sqrt(static_cast<double>(d));
      }
      const double top = *std::max_element(score.begin(), score.end());
      double total = 0;
      for (double& s : score) total += (s = std::exp(s - top));
      for (size_t j = 0; j < k.size(); ++j)
        for (size_t e = 0; e < d; ++e) out[i][h * d + e] += score[j] / total * v[j][h * d + e];
    }
  return out;
}

class ReferenceProjector {
 public:
  ReferenceProjector(const GraniteSpeechFixtureSpec& spec, const GraniteSpeechFixture& fx)
      : spec_(spec), fx_(fx) {}

  // The audio embeddings of T encoder frames (frame-major rows of encoder_hidden_size), window after window.
  std::vector<double> embeddings(const std::vector<float>& enc, int64_t t) const {
    const int64_t s = static_cast<int64_t>(enc.size()) / t, window = spec_.window_size;
    const int64_t q = window / spec_.downsample_rate, windows = (t + window - 1) / window;
    const Rows stored = rows(v("proj.query"), spec_.proj_hidden);
    std::vector<double> out;
    for (int64_t w = 0; w < windows; ++w) {
      Rows frames;
      for (int64_t j = 0; j < window; ++j) {
        const int64_t f = w * window + j;
        frames.emplace_back(static_cast<size_t>(s), 0.0);
        if (f < t) std::copy_n(enc.begin() + f * s, s, frames.back().begin());
      }
      Rows x;
      for (int64_t i = 0; i < q; ++i)
        x.push_back(normed(stored[static_cast<size_t>(i % 3)], v("proj.qformer.final_norm.weight"),
                           v("proj.qformer.final_norm.bias"), kEps));
      for (uint32_t l = 0; l < spec_.proj_layers; ++l)
        x = layer(x, frames, "proj.qformer.blocks." + std::to_string(l) + ".");
      for (const auto& row : x) {
        const std::vector<double> e = project(v("proj.linear.weight"), v("proj.linear.bias"), row);
        out.insert(out.end(), e.begin(), e.end());
      }
    }
    return out;
  }

 private:
  static constexpr double kEps = 1e-12;

  std::vector<double> v(const std::string& name) const { return tensor_values(fx_, name); }

  static Rows rows(const std::vector<double>& flat, size_t width) {
    Rows r;
    for (size_t i = 0; i + width <= flat.size(); i += width)
      r.emplace_back(flat.begin() + i, flat.begin() + i + width);
    return r;
  }

  Rows linear(const Rows& x, const std::string& name) const {
    Rows y;
    for (const auto& row : x) y.push_back(project(v(name + ".weight"), v(name + ".bias"), row));
    return y;
  }

  Rows add_norm(const Rows& x, const Rows& delta, const std::string& norm) const {
    Rows y;
    for (size_t i = 0; i < x.size(); ++i) {
      std::vector<double> sum = x[i];
      for (size_t e = 0; e < sum.size(); ++e) sum[e] += delta[i][e];
      y.push_back(normed(sum, v(norm + ".weight"), v(norm + ".bias"), kEps));
    }
    return y;
  }

  Rows layer(Rows x, const Rows& frames, const std::string& p) const {
    const int heads = static_cast<int>(spec_.proj_heads);
    Rows a = attention(linear(x, p + "self_attn.q"), linear(x, p + "self_attn.k"),
                       linear(x, p + "self_attn.v"), heads);
    x = add_norm(x, linear(a, p + "self_attn.out"), p + "norm_self_attn");
    a = attention(linear(x, p + "cross_attn.q"), linear(frames, p + "cross_attn.k"),
                  linear(frames, p + "cross_attn.v"), heads);
    x = add_norm(x, linear(a, p + "cross_attn.out"), p + "norm_cross_attn");
    Rows h = linear(x, p + "ffn.up");
    for (auto& row : h)
      for (double& e : row) e = 0.5 * e * (1.0 + std::erf(e / std::sqrt(2.0)));
    return add_norm(x, linear(h, p + "ffn.down"), p + "norm_ffn");
  }

  const GraniteSpeechFixtureSpec& spec_;
  const GraniteSpeechFixture& fx_;
};

struct ProjectorCase {
  const char* name;
  std::function<void(GraniteSpeechFixtureSpec&)> change;
  int64_t t;
  int32_t n_audio;
};

void PrintTo(const ProjectorCase& c, std::ostream* os) { *os << c.name; }

class GraniteSpeechProjectorParity : public ::testing::TestWithParam<ProjectorCase> {};

TEST_P(GraniteSpeechProjectorParity, EmbeddingsMatchTheReference) {
  const ProjectorCase& c = GetParam();
  GraniteSpeechFixtureSpec spec;
  if (c.change) c.change(spec);
  const GraniteSpeechFixture fx = make_granite_speech_fixture(spec);
  LoadedGranite m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> mel = testkit::seeded_values(78, static_cast<size_t>(c.t) * spec.input_dim, 1.5f);
  AudioEncoding enc;
  ASSERT_EQ(encode_audio(m.session(), m.model(), mel, static_cast<int32_t>(c.t), "granite run", false, enc),
            ZELCOR_OK);
  EXPECT_EQ(enc.n_audio, c.n_audio);
  const ReferenceProjector ref(spec, fx);
  EXPECT_LT(worst_error(enc.embeddings, ref.embeddings(enc.encoder_out, c.t)), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraniteSpeechProjectorParity,
    ::testing::Values(ProjectorCase{"one_whole_window", nullptr, 15, 3},
                      ProjectorCase{"padded_second_window", nullptr, 20, 6},
                      ProjectorCase{"three_windows_two_layers",
                                    [](GraniteSpeechFixtureSpec& s) { s.proj_layers = 2; }, 45, 9},
                      ProjectorCase{"six_tokens_per_window_repeat_the_queries",
                                    [](GraniteSpeechFixtureSpec& s) { s.window_size = 30; }, 31, 12},
                      ProjectorCase{"four_heads", [](GraniteSpeechFixtureSpec& s) { s.proj_heads = 4; }, 7,
                                    3}),
    [](const ::testing::TestParamInfo<ProjectorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::granite::test
