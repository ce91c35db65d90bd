#include "loaded_sortformer.h"

#include <stdexcept>

#include "core/decode/host_tensor.h"
#include "testkit/reference_ops.h"

namespace zelcor::sortformer::test {

LoadedSortformer::LoadedSortformer(const fixture::SortformerFixtureSpec& spec, int n_threads)
    : loaded(std::make_unique<testkit::LoadedModel>(fixture::make_sortformer_fixture(spec), n_threads)) {}

TensorValues weight_values(ggml_context* weights) {
  return [weights](const std::string& name) {
    const ggml_tensor* t = ggml_get_tensor(weights, name.c_str());
    if (t == nullptr) throw std::invalid_argument("no tensor " + name);
    std::vector<float> values;
    tensor_to_host_f32(t, values, "test");
    return testkit::ref::to_double(values);
  };
}

conformer_test::ReferenceDims encoder_dims(const fixture::SortformerFixtureSpec& spec) {
  conformer_test::ReferenceDims d;
  d.n_layers = spec.enc_n_layers;
  d.d_model = spec.enc_d_model;
  d.n_heads = spec.enc_n_heads;
  d.d_ff = spec.enc_d_ff;
  d.conv_kernel = spec.conv_kernel;
  d.channels = spec.subsampling_channels;
  d.num_mels = spec.num_mels;
  d.xscaling = true;
  return d;
}

HeadDims head_dims(const fixture::SortformerFixtureSpec& spec) {
  HeadDims d;
  d.d_model = spec.enc_d_model;
  d.hidden = spec.tf_d_model;
  d.d_ff = spec.tf_d_ff;
  d.speakers = spec.max_speakers;
  d.n_heads = spec.tf_n_heads;
  d.n_blocks = spec.tf_n_layers;
  return d;
}

Vec reference_probs(const LoadedSortformer& m, const fixture::SortformerFixtureSpec& spec, const std::vector<float>& mel,
                    int64_t n_frames, int64_t* frames) {
  const TensorValues values = weight_values(m.model().weights_ctx);
  const Vec encoded = conformer_test::reference_fastconformer(values, encoder_dims(spec), mel, n_frames, frames);
  return reference_head(values, "", head_dims(spec), encoded, *frames);
}

}  // namespace zelcor::sortformer::test
