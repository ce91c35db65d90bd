#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/fastconformer_fixture.h"
#include "testkit/gguf_fixture.h"

// Small Sortformer model files for tests and tools: every key and tensor of the architecture with
// deterministic weights, stand-alone or carried inside another model's file under a name prefix.
namespace zelcor::sortformer::fixture {

struct SortformerFixtureSpec {
  std::string architecture = "sortformer";
  std::string variant;  // stt.variant, written only when not empty
  uint32_t max_speakers = 4;
  uint32_t frame_hop = 1280;
  uint32_t enc_n_layers = 2;
  uint32_t enc_d_model = 16;
  uint32_t enc_n_heads = 2;
  uint32_t enc_d_ff = 32;
  uint32_t conv_kernel = 5;
  uint32_t subsampling_factor = 8;
  uint32_t subsampling_channels = 4;
  uint32_t feat_in = 80;
  uint32_t pos_emb_max_len = 5000;
  std::string conv_norm_type = "batch_norm";
  uint32_t tf_n_layers = 2;
  uint32_t tf_d_model = 16;
  uint32_t tf_n_heads = 2;
  uint32_t tf_d_ff = 32;
  std::string activation = "relu";
  std::optional<bool> pre_ln;  // written only when set
  uint32_t num_mels = 80;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 512;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  std::string window = "hann";
  std::string normalize = "per_feature";
  float dither = 1e-5f;
  float pre_emphasis = 0.97f;
  uint32_t chunk_len = 6;
  uint32_t spkcache_len = 188;
  uint32_t fifo_len = 188;
  uint32_t spkcache_update_period = 144;
  ggml_type matrix_type = GGML_TYPE_F32;     // linear weights (rows of whole quantisation blocks)
  ggml_type conv_type = GGML_TYPE_F32;       // subsampling and depthwise kernels
  ggml_type pointwise_type = GGML_TYPE_F32;  // conformer pointwise kernels (values F16-exact)
  std::string prefix;                        // begins every tensor name
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;  // keys or tensors (with the prefix) left out of the file
};

// Every tensor of the network in the file's order: the encoder, then the head.
std::vector<testkit::FixtureTensor> sortformer_fixture_tensors(const SortformerFixtureSpec& spec);

testkit::GgufFixture make_sortformer_fixture(const SortformerFixtureSpec& spec);

// Adds the keys and tensors of `spec` to `f` (a host file carrying the network).
void add_sortformer_network(testkit::GgufFixture& f, const SortformerFixtureSpec& spec);

// The values of one tensor (name with the prefix) as written, for references in tests (empty when
// the fixture has no such tensor).
std::vector<float> fixture_tensor_values(const SortformerFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::sortformer::fixture
