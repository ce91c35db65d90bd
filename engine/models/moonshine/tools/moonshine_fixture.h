#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

// Small Moonshine model files for tests and benchmarks: every key and tensor of the architecture with
// deterministic weights.
namespace zelcor::moonshine::fixture {

struct MoonshineFixtureSpec {
  uint32_t enc_n_layers = 1;
  uint32_t d_model = 32;  // encoder and decoder
  uint32_t enc_n_heads = 2;
  uint32_t enc_ffn_dim = 64;
  uint32_t dec_n_layers = 2;
  uint32_t dec_n_heads = 2;
  uint32_t dec_ffn_dim = 32;
  uint32_t vocab_size = 32;
  uint32_t max_position_embeddings = 64;
  float partial_rotary_factor = 0.9f;
  float rope_theta = 10000.0f;
  uint32_t pad_head_dim_to_multiple_of = 0;
  uint32_t stem_channel_1 = 48;  // channels are [d, this, d]
  std::vector<uint32_t> kernel_sizes = {4, 3, 2};
  std::vector<uint32_t> strides = {2, 1, 2};
  std::string variant;                    // stt.variant, written only when not empty
  ggml_type matrix_type = GGML_TYPE_F32;  // projections, feed-forward and token embedding
  ggml_type conv_type = GGML_TYPE_F32;    // stem kernels
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;  // keys or tensors left out of the file
  // When not empty, the decoder is a token chain: after the start token it emits script[0], and
  // after script[i] it emits script[i + 1] wherever it occurs (a repeated token must keep its
  // successor); the last token and tokens outside the script are followed by themselves. Attention
  // outputs are zero and the first block's feed-forward maps each token's embedding to its
  // successor's, so the output does not depend on the audio.
  std::vector<int32_t> script;
};

// The vocabulary: "<unk>", "<s>", "</s>", a few words, then "p<i>" pieces up to `count`.
std::vector<std::string> fixture_pieces(uint32_t count);
inline constexpr int32_t kPadId = 0;
inline constexpr int32_t kStartId = 1;  // bos and decoder start
inline constexpr int32_t kEosId = 2;
inline constexpr int32_t kFirstWordId = 3;  // "▁hi", then "▁the", "re", "▁a", "b", "▁c"

testkit::GgufFixture make_moonshine_fixture(const MoonshineFixtureSpec& spec);

// The values of one tensor of make_moonshine_fixture before storage rounding (empty for a name the
// fixture does not have).
std::vector<float> fixture_tensor_values(const MoonshineFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::moonshine::fixture
