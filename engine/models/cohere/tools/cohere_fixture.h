#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

// Small Cohere model files for tests and tools: every key and tensor of the architecture with
// deterministic weights.
namespace zelcor::cohere::fixture {

struct CohereFixtureSpec {
  uint32_t enc_n_layers = 2;
  uint32_t enc_d_model = 16;
  uint32_t enc_n_heads = 2;
  uint32_t enc_d_ff = 32;
  uint32_t conv_kernel = 5;
  uint32_t subsampling_factor = 8;
  uint32_t subsampling_channels = 8;
  uint32_t pos_emb_max_len = 5000;
  uint32_t dec_n_layers = 2;
  uint32_t dec_hidden = 16;
  uint32_t dec_n_heads = 2;
  uint32_t dec_inner = 32;
  uint32_t max_seq_len = 64;
  std::string activation = "relu";
  std::string frontend_type = "mel";
  uint32_t num_mels = 128;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 512;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  std::string window = "hann";
  std::string normalize = "per_feature";
  float f_min = 0.0f;
  float f_max = 8000.0f;
  std::string pad_mode = "constant";  // written only when not empty
  std::string variant;                // stt.variant, written only when not empty
  bool eos = true;                    // tokenizer.ggml.eos_token_id
  ggml_type matrix_type = GGML_TYPE_F32;     // linear weights
  ggml_type conv_type = GGML_TYPE_F32;       // subsampling and depthwise kernels
  ggml_type pointwise_type = GGML_TYPE_F32;  // conformer pointwise kernels (values F16-exact)
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;  // keys or tensors left out of the file
  // When not empty, the decoder is position-scripted: the k-th produced token is script[k]
  // whatever the audio (attention and feed-forward outputs are zero; each position's row points
  // at the direction of its token, which only that token's embedding row shares).
  std::vector<int32_t> script;
};

// The vocabulary: "<unk>", the end of text, the prompt's special pieces with "<|en|>" and
// "<|de|>", then ordinary pieces up to `count`.
std::vector<std::string> fixture_pieces(uint32_t count);
inline constexpr uint32_t kVocabSize = 24;
inline constexpr int32_t kEosId = 1;
inline constexpr int32_t kPromptLength = 10;
inline constexpr int32_t kFirstOrdinaryId = 12;  // "▁hi", then "▁the", "re", "▁a", "b", "▁c", "p18", ...

testkit::GgufFixture make_cohere_fixture(const CohereFixtureSpec& spec);

// The values of one tensor of make_cohere_fixture, for references in tests (empty when the
// fixture has no such tensor).
std::vector<float> fixture_tensor_values(const CohereFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::cohere::fixture
