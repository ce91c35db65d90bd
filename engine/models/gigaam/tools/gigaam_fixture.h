#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

// Small GigaAM model files for tests and tools: every key and tensor of the architecture with
// deterministic weights.
namespace zelcor::gigaam::fixture {

struct GigaamFixtureSpec {
  std::string head_kind = "ctc";  // "rnnt" or "ctc"
  uint32_t n_layers = 2;
  uint32_t d_model = 16;
  uint32_t n_heads = 2;
  uint32_t d_ff = 32;
  uint32_t conv_kernel = 5;
  uint32_t subs_kernel_size = 3;
  uint32_t feat_in = 16;
  std::string self_attention_model = "rotary";
  std::string conv_norm_type = "layer_norm";
  uint32_t head_feat_in = 16;  // CTC
  uint32_t num_classes = 6;    // CTC classes, or transducer vocabulary and joint classes; blank last
  uint32_t pred_vocab = 6;
  uint32_t pred_hidden = 8;
  uint32_t pred_n_layers = 1;
  uint32_t joint_hidden = 12;
  uint32_t num_mels = 16;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 400;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  ggml_type matrix_type = GGML_TYPE_F32;  // linear weights
  ggml_type conv_type = GGML_TYPE_F32;    // convolution kernels and the CTC head
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;  // keys or tensors left out of the file
};

// The vocabulary of the fixtures: "<unk>", ordinary pieces, then the blank "<blank>" at id count - 1.
std::vector<std::string> fixture_pieces(uint32_t count);

// A fixture with seeded weights. The window is a periodic Hann window and the filterbank splits the
// spectrum bins into num_mels equal bands, so the front end sees realistic tables.
testkit::GgufFixture make_gigaam_fixture(const GigaamFixtureSpec& spec);

// The values of one seeded tensor of make_gigaam_fixture, for references in tests.
std::vector<float> fixture_tensor_values(const GigaamFixtureSpec& spec, const std::string& name);

// The same values as the file holds them: rounded to the tensor's type (F16 or a quantised type).
std::vector<float> fixture_stored_values(const GigaamFixtureSpec& spec, const std::string& name);

// The scripted CTC model. Its encoder passes one feature through every layer: the subsampling keeps
// the frame's mean log-mel energy plus 20 in channel 0 (ReLU: 0 only for digital silence, whose
// log-mel is ln 1e-9 = -20.7 in every band), every
// sub-layer's output projection is zero so the residual stream keeps that value, and each layer's
// output norm turns any positive value into one fixed pattern and silence into zeros. The CTC head
// then emits "▁hi" for sounding frames and blank for silent ones, so every burst of sound separated
// by silence adds the word "hi": two bursts give the text "hi hi".
testkit::GgufFixture make_scripted_ctc_fixture();

inline constexpr const char* kScriptedWord = "hi";

}  // namespace zelcor::gigaam::fixture
