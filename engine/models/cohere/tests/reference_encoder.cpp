#include "reference_encoder.h"

#include <string>

#include "core/blocks/tests/block_reference.h"
#include "testkit/reference_ops.h"

namespace zelcor::cohere::test {

std::vector<double> reference_encoder(const fixture::CohereFixtureSpec& spec, const std::vector<float>& mel,
                                      int64_t n_frames) {
  const conformer_test::TensorValues values = [&spec](const std::string& name) {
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
  int64_t frames = 0;
  const std::vector<double> x = conformer_test::reference_fastconformer(values, dims, mel, n_frames, &frames);
  return blocks_test::ref::linear(x, frames, spec.enc_d_model, values("enc_dec_proj.weight"), spec.dec_hidden,
                                  values("enc_dec_proj.bias"));
}

}  // namespace zelcor::cohere::test
