#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

// Small Granite speech 5 CTC model files for tests: every key and tensor of the architecture with
// deterministic weights, a stored periodic Hann window and a filterbank of equal bands.
namespace zelcor::granite5_ctc::fixture {

struct Granite5CtcFixtureSpec {
  uint32_t n_layers = 2;
  uint32_t hidden = 16;
  uint32_t n_heads = 2;
  uint32_t head_dim = 8;
  uint32_t intermediate = 24;
  uint32_t input_dim = 32;  // num_mels x 2 (deltas) x 2 (stacked pairs)
  uint32_t output_dim = 12;
  uint32_t conv_kernel_size = 5;
  uint32_t conv_expansion = 2;
  uint32_t context_size = 4;
  uint32_t max_pos_emb = 8;
  uint32_t self_cond_layer = 1;
  std::optional<std::vector<int32_t>> subsample_layers = std::vector<int32_t>{1};
  uint32_t blank_id = 0;
  std::optional<std::string> variant;  // stt.variant, absent by default
  uint32_t sample_rate = 16000;
  uint32_t num_mels = 8;
  uint32_t n_fft = 256;
  uint32_t win_length = 256;
  uint32_t hop_length = 160;
  uint32_t delta_win_length = 3;
  uint32_t stack_factor = 2;
  std::string window = "hann_periodic";
  std::string normalize = "per_utterance";
  std::string pad_mode = "reflect";
  std::string mel_norm = "htk";
  bool deltas = true;
  ggml_type matrix_type = GGML_TYPE_F32;
  ggml_type conv_type = GGML_TYPE_F32;  // depthwise kernels
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;     // keys or tensors left out of the file
  std::set<std::string> retyped;  // keys written with the wrong type (a STRING, or a UINT32 for strings)
};

// The vocabulary: "<blank>" then ordinary pieces, output_dim of them.
std::vector<std::string> fixture_pieces(uint32_t count);

testkit::GgufFixture make_granite5_ctc_fixture(const Granite5CtcFixtureSpec& spec);

// The values of one tensor of make_granite5_ctc_fixture as the file stores them, for references.
std::vector<float> fixture_tensor_values(const Granite5CtcFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::granite5_ctc::fixture
