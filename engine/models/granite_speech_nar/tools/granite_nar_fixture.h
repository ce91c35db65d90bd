#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"
#include "testkit/reference_decoder.h"

// Small Granite NAR model files for tests: every key and tensor of the architecture with
// deterministic weights, a stored filterbank of equal bands and a vocabulary whose first piece ends
// the text.
namespace zelcor::granite_nar::fixture {

struct GraniteNarFixtureSpec {
  // Encoder.
  uint32_t n_layers = 2;
  uint32_t hidden = 16;
  uint32_t n_heads = 2;
  uint32_t head_dim = 8;
  uint32_t input_dim = 16;  // 2 x num_mels
  uint32_t output_dim = 6;
  uint32_t bpe_output_dim = 12;
  uint32_t bpe_pool_window = 2;
  std::optional<uint32_t> bpe_blank_id = 0u;
  uint32_t self_cond_layer = 1;
  uint32_t feedforward_mult = 2;
  uint32_t conv_kernel_size = 3;
  uint32_t conv_expansion = 2;
  uint32_t max_pos_emb = 8;
  uint32_t context_size = 4;
  std::optional<std::vector<int32_t>> layer_indices = std::vector<int32_t>{1, -1};
  bool float_layer_indices = false;  // layer_indices written as a FLOAT32 array
  // Projector.
  uint32_t prj_n_layers = 1;
  uint32_t prj_hidden = 16;
  uint32_t prj_mlp_ratio = 2;
  uint32_t prj_n_heads = 2;
  uint32_t prj_num_encoder_layers = 2;
  uint32_t block_size = 4;
  uint32_t downsample_rate = 2;
  float layernorm_eps = 1e-5f;
  // Text decoder; its hidden width is also the projector's llm_dim.
  testkit::ref::DecoderDims dec{16, 24, 2, {4, 2, 4, 4096, 1e-6f, 10000.0f}};
  uint32_t vocab_size = 300;
  float embedding_multiplier = 12.0f;
  float logits_scaling = 8.0f;
  float attention_multiplier = 0.25f;
  float residual_multiplier = 0.5f;
  // Front end.
  uint32_t sample_rate = 16000;
  uint32_t num_mels = 8;
  uint32_t n_fft = 256;
  uint32_t win_length = 256;
  uint32_t hop_length = 160;
  std::string window = "hann_periodic";
  std::string normalize = "per_feature";
  std::optional<std::string> variant;  // stt.variant, absent by default
  bool eos = true;                     // tokenizer.ggml.eos_token_id (piece 0)
  uint32_t n_pieces = 300;             // tokenizer pieces

  ggml_type matrix_type = GGML_TYPE_F32;
  std::map<std::string, ggml_type> tensor_types;     // tensors stored in a type of their own
  std::map<std::string, std::vector<float>> values;  // tensors given these values
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;     // keys or tensors left out of the file
  std::set<std::string> retyped;  // keys written with a wrong type
  // UINT32 keys written with these values in place of the fields above; the tensors keep their shapes.
  std::map<std::string, uint32_t> u32_values;
};

inline constexpr int32_t kEos = 0;  // the end-of-text piece

// The file and the decoder it holds, as the file stores it.
struct GraniteNarFile {
  testkit::GgufFixture gguf;
  testkit::ref::LmRef lm;
};

GraniteNarFile make_granite_nar_fixture(const GraniteNarFixtureSpec& spec);

// The values of one encoder or projector tensor of the fixture as the file stores them.
std::vector<float> fixture_tensor_values(const GraniteNarFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::granite_nar::fixture
