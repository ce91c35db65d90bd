#include "reference_encoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/blocks/tests/block_reference.h"
#include "testkit/reference_ops.h"

namespace zelcor::qwen3_asr::test {
namespace {

using Vec = std::vector<double>;
namespace bref = blocks_test::ref;
namespace kref = testkit::ref;

class Weights {
 public:
  explicit Weights(const std::map<std::string, std::vector<float>>& w) : w_(w) {}
  Vec operator()(const std::string& name) const {
    const auto found = w_.find(name);
    if (found == w_.end()) throw std::invalid_argument("reference encoder: no tensor " + name);
    return kref::to_double(found->second);
  }

 private:
  const std::map<std::string, std::vector<float>>& w_;
};

int64_t halve(int64_t x) { return (x + 1) / 2; }

// One chunk's image [frames, mel_bins, 1] through the convolutions, as rows of the flattened time
// steps [W][C M'] followed by the output projection: W rows of d_model.
Vec stem_chunk(const Weights& w, const ReferenceEncoderDims& d, const Vec& image, int64_t frames,
               int64_t* width) {
  Vec x = image;
  int64_t iw = frames, ih = d.mel_bins, c_in = 1;
  for (int i = 0; i < 3; ++i) {
    const std::string p = "enc.conv." + std::to_string(i);
    int64_t ow = 0, oh = 0;
    x = bref::conv2d(x, iw, ih, c_in, w(p + ".weight"), 3, 3, d.channels, 1, 2, 1, 1, &ow, &oh);
    const Vec bias = w(p + ".bias");
    for (int64_t c = 0; c < d.channels; ++c)
      for (int64_t j = 0; j < ow * oh; ++j)
        x[static_cast<size_t>(c * ow * oh + j)] += bias[static_cast<size_t>(c)];
    x = kref::gelu_erf(x);
    iw = ow;
    ih = oh;
    c_in = d.channels;
  }
  const int64_t flat = d.channels * ih;
  Vec rows(static_cast<size_t>(iw * flat));
  for (int64_t t = 0; t < iw; ++t)
    for (int64_t c = 0; c < d.channels; ++c)
      for (int64_t f = 0; f < ih; ++f)
        rows[static_cast<size_t>(t * flat + c * ih + f)] = x[static_cast<size_t>((c * ih + f) * iw + t)];
  *width = iw;
  return bref::linear(rows, iw, flat, w("enc.conv_out.weight"), d.d_model, {});
}

void add_positions(Vec& rows, int64_t n, int64_t dim) {
  const int64_t half = dim / 2;
  const double s = std::log(10000.0) / static_cast<double>(half - 1);
  for (int64_t p = 0; p < n; ++p) {
    for (int64_t j = 0; j < half; ++j) {
      const double angle = static_cast<double>(p) * std::exp(-s * static_cast<double>(j));
      rows[static_cast<size_t>(p * dim + j)] += std::sin(angle);
      rows[static_cast<size_t>(p * dim + half + j)] += std::cos(angle);
    }
  }
}

Vec block(const Weights& w, const ReferenceEncoderDims& d, int64_t il, const Vec& x, int64_t t) {
  const std::string p = "enc.blocks." + std::to_string(il) + ".";
  const int64_t dm = d.d_model, hd = dm / d.n_heads;
  const Vec y = bref::norm_affine(x, dm, w(p + "norm_attn.weight"), w(p + "norm_attn.bias"));
  auto project = [&](const char* m, const Vec& in, int64_t width_in, int64_t width_out) {
    return bref::linear(in, t, width_in, w(p + m + ".weight"), width_out, w(p + m + ".bias"));
  };
  const Vec q = project("attn.q", y, dm, dm), k = project("attn.k", y, dm, dm),
            v = project("attn.v", y, dm, dm);
  Vec merged(static_cast<size_t>(t * dm));
  for (int64_t h = 0; h < d.n_heads; ++h) {
    Vec qh(static_cast<size_t>(t * hd)), kh(qh.size()), vh(qh.size());
    for (int64_t r = 0; r < t; ++r) {
      for (int64_t e = 0; e < hd; ++e) {
        const size_t from = static_cast<size_t>(r * dm + h * hd + e), to = static_cast<size_t>(r * hd + e);
        qh[to] = q[from];
        kh[to] = k[from];
        vh[to] = v[from];
      }
    }
    const Vec o = kref::attention(qh, kh, vh, t, t, hd, {}, 1.0 / std::sqrt(static_cast<double>(hd)));
    for (int64_t r = 0; r < t; ++r)
      for (int64_t e = 0; e < hd; ++e)
        merged[static_cast<size_t>(r * dm + h * hd + e)] = o[static_cast<size_t>(r * hd + e)];
  }
  Vec out = x;
  const Vec attn = project("attn.out", merged, dm, dm);
  for (size_t i = 0; i < out.size(); ++i) out[i] += attn[i];
  const Vec z = bref::norm_affine(out, dm, w(p + "norm_ffn.weight"), w(p + "norm_ffn.bias"));
  const Vec ffn = project("ffn.fc2", kref::gelu_erf(project("ffn.fc1", z, dm, d.ffn_dim)), d.ffn_dim, dm);
  for (size_t i = 0; i < out.size(); ++i) out[i] += ffn[i];
  return out;
}

}  // namespace

std::vector<double> reference_encoder(const std::map<std::string, std::vector<float>>& weights,
                                      const ReferenceEncoderDims& d, const std::vector<float>& mel,
                                      int64_t n_frames, int64_t* n_tokens) {
  const Weights w(weights);
  const int64_t chunk = 2 * d.n_window, n_chunks = (n_frames + chunk - 1) / chunk;
  Vec x;
  for (int64_t c = 0; c < n_chunks; ++c) {
    Vec image(static_cast<size_t>(chunk * d.mel_bins), 0.0);
    const int64_t frames = std::min(chunk, n_frames - c * chunk);
    for (int64_t m = 0; m < d.mel_bins; ++m)
      for (int64_t f = 0; f < frames; ++f)
        image[static_cast<size_t>(m * chunk + f)] = mel[static_cast<size_t>(m * n_frames + c * chunk + f)];
    int64_t width = 0;
    Vec rows = stem_chunk(w, d, image, chunk, &width);
    add_positions(rows, width, d.d_model);
    const int64_t kept = c + 1 < n_chunks ? width : halve(halve(halve(frames)));
    x.insert(x.end(), rows.begin(), rows.begin() + kept * d.d_model);
  }
  const int64_t t = static_cast<int64_t>(x.size()) / d.d_model;
  for (int64_t il = 0; il < d.n_layers; ++il) x = block(w, d, il, x, t);
  x = bref::norm_affine(x, d.d_model, w("enc.ln_post.weight"), w("enc.ln_post.bias"));
  x = kref::gelu_erf(bref::linear(x, t, d.d_model, w("enc.proj1.weight"), d.d_model, w("enc.proj1.bias")));
  x = bref::linear(x, t, d.d_model, w("enc.proj2.weight"), d.output_dim, w("enc.proj2.bias"));
  *n_tokens = t;
  return x;
}

}  // namespace zelcor::qwen3_asr::test
