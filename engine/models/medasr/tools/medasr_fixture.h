#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

// Small MedASR model files for tests: every key and tensor of the architecture with deterministic
// weights, a stored Hamming window and a filterbank whose bands differ from one another.
namespace zelcor::medasr::fixture {

struct MedAsrFixtureSpec {
  uint32_t n_layers = 2;
  uint32_t hidden = 16;
  uint32_t n_heads = 2;
  uint32_t n_kv_heads = 2;
  uint32_t head_dim = 8;
  uint32_t intermediate = 32;
  std::string hidden_act = "silu";
  uint32_t conv_kernel = 5;
  float conv_residual_w0 = 0.9f;
  float conv_residual_w1 = 1.1f;
  float ff_residual_w0 = 1.0f;
  float ff_residual_w1 = 0.5f;
  float layer_norm_eps = 1e-5f;
  uint32_t max_pos_emb = 64;
  float batch_norm_momentum = 0.1f;
  float rope_theta = 10000.0f;
  std::string rope_type = "default";
  uint32_t num_mel_bins = 8;
  uint32_t sub_kernel = 3;
  uint32_t sub_stride = 2;
  uint32_t sub_channels = 24;
  uint32_t sub_n_layers = 2;
  uint32_t vocab_size = 12;
  uint32_t blank_id = 0;
  std::optional<std::string> variant;  // stt.variant, absent by default
  uint32_t sample_rate = 16000;
  uint32_t num_mels = 8;
  uint32_t n_fft = 128;
  uint32_t win_length = 128;
  uint32_t hop_length = 160;
  float log_clamp_min = 1e-5f;
  float mel_lower_hz = 0.0f;
  float mel_upper_hz = 8000.0f;
  // The file's tensor widths where they differ from the hyperparameters (to write mismatched files).
  std::optional<uint32_t> attn_k_rows;
  ggml_type matrix_type = GGML_TYPE_F32;  // where a matrix's rows do not hold whole blocks: F32
  ggml_type conv_type = GGML_TYPE_F32;    // convolution kernels and the CTC projection
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;     // keys or tensors left out of the file
  std::set<std::string> retyped;  // keys written with the wrong type (a STRING, or a UINT32 for strings)
  std::map<std::string, uint32_t>
      written_u32;  // UINT32 keys written with these values; tensors keep their shapes
};

// The vocabulary: "<blank>", "<s>", "</s>", "<unk>", then word-start pieces; vocab_size of them.
std::vector<std::string> fixture_pieces(uint32_t count);

testkit::GgufFixture make_medasr_fixture(const MedAsrFixtureSpec& spec);

// The values of one tensor of make_medasr_fixture as the file stores them, for references.
std::vector<float> fixture_tensor_values(const MedAsrFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::medasr::fixture
