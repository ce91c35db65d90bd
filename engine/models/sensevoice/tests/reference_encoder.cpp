#include "reference_encoder.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "testkit/reference_sanm.h"

namespace zelcor::sensevoice::test {
namespace {

using Vec = std::vector<double>;
using Rows = std::vector<Vec>;
using fixture::SenseVoiceFixtureSpec;

Vec values(const SenseVoiceFixtureSpec& s, const std::string& name) {
  const std::vector<float> v = fixture::fixture_tensor_values(s, name);
  return Vec(v.begin(), v.end());
}

// y = W x + b with W stored as `out` rows of x.size() values.
Vec affine(const Vec& x, const Vec& w, const Vec& b) {
  Vec y(b);
  for (size_t o = 0; o < b.size(); ++o)
    for (size_t i = 0; i < x.size(); ++i) y[o] += w[o * x.size() + i] * x[i];
  return y;
}

}  // namespace

std::vector<double> reference_log_probs(const SenseVoiceFixtureSpec& s, const std::vector<double>& features,
                                        int32_t language, int32_t textnorm) {
  const size_t width = s.d_input;
  const size_t T = features.size() / width;
  const Vec table = values(s, "enc.embed.weight");
  Rows x;
  for (const int32_t row : {language, 1, 2, textnorm})
    x.emplace_back(table.begin() + static_cast<long>(row * width),
                   table.begin() + static_cast<long>((row + 1) * width));
  for (size_t t = 0; t < T; ++t)
    x.emplace_back(features.begin() + static_cast<long>(t * width),
                   features.begin() + static_cast<long>((t + 1) * width));

  testkit::ref::add_sanm_positions(x, std::sqrt(static_cast<double>(s.d_model)));

  const auto file_values = [&s](const std::string& name) { return values(s, name); };
  x = testkit::ref::sanm_stack(
      testkit::ref::sanm_stack_ref(file_values, static_cast<int>(s.n_blocks), static_cast<int>(s.tp_blocks),
                                   static_cast<int>(s.d_model), static_cast<int>(s.n_heads),
                                   static_cast<int>(s.kernel_size)),
      std::move(x));
  const Vec head_w = values(s, "ctc.head.weight"), head_b = values(s, "ctc.head.bias");
  std::vector<double> out;
  for (Vec& row : x) {
    const Vec logits = affine(row, head_w, head_b);
    const double top = *std::max_element(logits.begin(), logits.end());
    double sum = 0.0;
    for (double v : logits) sum += std::exp(v - top);
    for (double v : logits) out.push_back(v - top - std::log(sum));
  }
  return out;
}

}  // namespace zelcor::sensevoice::test
