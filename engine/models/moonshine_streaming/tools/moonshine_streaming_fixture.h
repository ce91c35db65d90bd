#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

// Small Moonshine streaming model files for tests and benchmarks: every key and tensor of the
// architecture with deterministic weights.
namespace zelcor::moonshine_streaming::fixture {

struct MoonshineStreamingFixtureSpec {
  uint32_t enc_n_layers = 2;
  uint32_t enc_d_model = 16;  // E
  uint32_t enc_n_heads = 2;
  uint32_t enc_head_dim = 8;  // A = heads x head_dim, at most E
  uint32_t enc_ffn_dim = 32;
  uint32_t frame_len = 80;
  std::vector<uint32_t> sliding_windows = {3, 2, 3, 2};  // left and right of each layer
  uint32_t dec_n_layers = 1;
  uint32_t dec_d_model = 16;  // D = heads x head_dim
  uint32_t dec_n_heads = 2;
  uint32_t dec_head_dim = 8;
  uint32_t dec_ffn_dim = 16;
  uint32_t vocab_size = 32;
  uint32_t max_position_embeddings = 32;  // also the adapter's position rows
  float partial_rotary_factor = 0.8f;
  float rope_theta = 10000.0f;
  uint32_t pad_head_dim_to_multiple_of = 0;
  float cmvn_eps = 1e-6f;
  bool adapter_has_proj = false;  // writes the key and `adapter.proj.weight` [E, D]
  std::string variant;            // stt.variant, written only when not empty
  // Projections, feed-forward, embedder, position table, token embedding and head; rows that do not
  // hold whole blocks of the type stay F32.
  ggml_type matrix_type = GGML_TYPE_F32;
  ggml_type conv_type = GGML_TYPE_F32;  // the two embedder convolutions
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;     // keys or tensors left out of the file
  std::set<std::string> retyped;  // keys written with a wrong type: STRING, or UINT32 for a STRING
  // When not empty, the decoder is a token chain (testkit::RotaryDecoderChain): after the start
  // token it emits script[0], after script[i] script[i + 1], whatever the audio.
  std::vector<int32_t> script;
};

// The vocabulary: "<unk>", "<s>", "</s>", a few words, then "p<i>" pieces up to `count`.
std::vector<std::string> fixture_pieces(uint32_t count);
inline constexpr int32_t kPadId = 0;
inline constexpr int32_t kStartId = 1;  // bos and decoder start
inline constexpr int32_t kEosId = 2;
inline constexpr int32_t kFirstWordId = 3;  // "▁one", then "▁two", "s", "▁go"

testkit::GgufFixture make_moonshine_streaming_fixture(const MoonshineStreamingFixtureSpec& spec);

// The values of one tensor of make_moonshine_streaming_fixture before storage rounding (empty for a
// name the fixture does not have).
std::vector<float> fixture_tensor_values(const MoonshineStreamingFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::moonshine_streaming::fixture
