#include "canary_qwen_reference.h"

#include <string>

#include "fastconformer_reference.h"
#include "testkit/reference_ops.h"

namespace zelcor::canary_qwen::test {

std::vector<double> reference_audio_embeddings(const fixture::CanaryQwenFixtureSpec& spec,
                                               const std::vector<float>& mel, int64_t n_frames, int64_t* frames) {
  const conformer_test::TensorValues file = [&spec](const std::string& name) {
    return testkit::ref::to_double(fixture::fixture_tensor_values(spec, name));
  };
  conformer_test::ReferenceDims dims;
  dims.n_layers = spec.enc_n_layers;
  dims.d_model = spec.enc_d_model;
  dims.n_heads = spec.enc_n_heads;
  dims.d_ff = spec.enc_d_ff;
  dims.conv_kernel = spec.conv_kernel;
  dims.channels = spec.subsampling_channels;
  dims.num_mels = spec.num_mels;
  const std::vector<double> x = conformer_test::reference_fastconformer(file, dims, mel, n_frames, frames);
  // y[t][o] = sum over d of W[o][d] x[t][d] + b[o], W stored as hidden rows of d_model.
  const int64_t d = spec.enc_d_model, h = spec.hidden_size, t_count = *frames;
  const std::vector<double> w = file("enc.proj.weight"), b = file("enc.proj.bias");
  std::vector<double> y(static_cast<size_t>(h * t_count));
  for (int64_t t = 0; t < t_count; ++t) {
    for (int64_t o = 0; o < h; ++o) {
      double sum = b[static_cast<size_t>(o)];
      for (int64_t i = 0; i < d; ++i) sum += w[static_cast<size_t>(o * d + i)] * x[static_cast<size_t>(t * d + i)];
      y[static_cast<size_t>(t * h + o)] = sum;
    }
  }
  return y;
}

}  // namespace zelcor::canary_qwen::test
